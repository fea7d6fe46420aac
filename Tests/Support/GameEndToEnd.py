#!/usr/bin/env python3
"""Plays Nivaro as a player would, from outside, and checks what is seen, heard and logged.

Run by Tests/GameEndToEnd.test.sh, which starts a private X server whose screen is kept in a file
(Xvfb -fbdir), prepares the Wine environment with the sound capture and enters the working folder.
The game is started under Wine and driven with xdotool through title, explanation, play and result
twice, then once more into the play, where Escape ends it. Checked on the way and afterwards:
  - pictures: regions of the screen against the generated assets, where the game draws them;
  - texts: red text where the game writes its score, time and result (the text itself is not read);
  - sound: the captured output is not silent while music plays, and silent after Escape;
  - the log: every start-up and shut-down step, no failure line, an empty dump of live blocks;
  - the drawing path: Direct3D 11 by default; the software rasterizer when E2E_DRAWING_PATH is
    'software' (the run then makes the Direct3D libraries unavailable to Wine); Direct3D 9 with
    its shaders when it is 'direct3d9' (Wine then loads no Direct3D 11), and Direct3D 9 on its
    fixed texture stages when it is 'direct3d9-fixed' (the run then also has Wine report a device
    without shaders to the program, which runs under a name of its own for that);
  - the frame rate: the frames' presents (the swap chain's on Direct3D, the copies of the screen to
    the window on the software path), counted in Wine's own time-stamped traces, within 58 to 62 a
    second while a scene runs;
  - memory: the tracked allocator's live block count and total size, read out of the running
    process as a debugger would, are the same at the same point of each pass.
"""
import concurrent.futures
import functools
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import time

GAME_DIR = os.environ['RUVIO_GAME_DIR']
WINE = os.environ.get('RUVIO_WINE', 'wine')
FRAMEBUFFER = os.environ['E2E_FRAMEBUFFER']
CAPTURE = os.environ['RUVIO_SOUND_CAPTURE']
WORK = os.getcwd()
TRACE = os.path.join(WORK, 'wine-trace.txt')
# The program's name: the run on Direct3D 9 without shaders gives it a name of its own, under
# which Wine's per-program settings hold the shader models the device reports.
EXE_NAME = os.environ.get('E2E_EXE_NAME', 'Nivaro.exe')
EXE = os.path.join(WORK, EXE_NAME)

SCREEN_W, SCREEN_H = 640, 480


def now():
    """The clock of Wine's trace time stamps."""
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW)


STARTED = now()
# (check, state, detail); state is 'ok', 'FAIL', 'not checked', or 'elsewhere' for a check left to
# the other run of a run under an emulator (see REAL_TIME_CHECKS).
results = []


def note(text):
    print('[%6.1f] %s' % (now() - STARTED, text), flush=True)


# Checks of real time (frame rate, the play's length in frames) need the processor's own speed. A
# run under an emulator leaves them to a run on the processor (RUVIO_REAL_TIME_CHECKS=skip), and
# that run checks only them (=only).
REAL_TIME_CHECKS = os.environ.get('RUVIO_REAL_TIME_CHECKS', 'all')

# The drawing path the run expects the game to start on.
DRAWING_PATH = os.environ.get('E2E_DRAWING_PATH', 'direct3d11')


def check(name, passed, detail='', unavailable=None, real_time=False, every_run=False):
    """Records a check. With unavailable set, a failing check is reported with that reason and
    does not fail the run: the part of the engine it needs is not in this build."""
    elsewhere = None
    if every_run:
        pass
    elif real_time and REAL_TIME_CHECKS == 'skip':
        elsewhere = 'real time is checked on a build that runs at the processor\'s speed'
    elif not real_time and REAL_TIME_CHECKS == 'only':
        elsewhere = 'checked on the build that runs at the emulator\'s speed'
    state = 'ok' if passed else 'elsewhere' if elsewhere else 'not checked' if unavailable else 'FAIL'
    if state in ('not checked', 'elsewhere'):
        detail = (elsewhere if state == 'elsewhere' else unavailable) + ('; ' + detail if detail else '')
    results.append((name, state, detail))
    note('%-11s %s%s' % (state + ':', name, ' (%s)' % detail if detail else ''))
    return passed


class Abort(Exception):
    pass


# ---------------------------------------------------------------- pictures

def read_ppm(data):
    """Parses a binary PPM into (width, height, RGB bytes)."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b'P6' or fields[3] != b'255':
        raise ValueError('not an 8-bit PPM')
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


class Picture:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return self.rgb[at], self.rgb[at + 1], self.rgb[at + 2]


def magick(*args):
    """A picture made by ImageMagick's convert from args."""
    out = subprocess.run(['convert', *args, '-alpha', 'off', '-depth', '8', 'ppm:-'], check=True,
                         stdout=subprocess.PIPE).stdout
    return Picture(*read_ppm(out))


def graph(name):
    return os.path.join(GAME_DIR, 'Graph', name)


def expected(first, *layers):
    """The 640 x 480 frame the game should show: first at (0, 0), then each (name, x, y) over it."""
    args = [graph(first)]
    for name, x, y in layers:
        args += [graph(name), '-geometry', '%+d%+d' % (x, y), '-composite']
    return magick(*args, '-crop', '%dx%d+0+0' % (SCREEN_W, SCREEN_H), '+repage')


def with_grade(grade):
    """The result picture with a grade drawn at scale 0.75, centred on (500, 405)."""
    return magick(graph('result.png'), '(', graph(grade), '-resize', '75%', ')', '-geometry',
                  '+%d+%d' % (500 - 90, 405 - 45), '-composite')


def mismatch(actual, wanted, region, step=2, tolerance=40, slack=0):
    """Fraction of the sampled pixels of region (x, y, w, h) that differ by more than tolerance in
    a channel. With slack 1 a pixel also matches a neighbour of its expected place: scaled
    pictures may be resampled a little differently."""
    x0, y0, w, h = region
    bad = total = 0
    a, b = actual.rgb, wanted.rgb

    def near(at, bt):
        return (abs(a[at] - b[bt]) <= tolerance and abs(a[at + 1] - b[bt + 1]) <= tolerance
                and abs(a[at + 2] - b[bt + 2]) <= tolerance)

    for y in range(y0, y0 + h, step):
        for x in range(x0, x0 + w, step):
            total += 1
            at = (y * actual.width + x) * 3
            if near(at, (y * wanted.width + x) * 3):
                continue
            if slack and any(near(at, (yy * wanted.width + xx) * 3)
                             for yy in range(max(0, y - slack), min(wanted.height, y + slack + 1))
                             for xx in range(max(0, x - slack), min(wanted.width, x + slack + 1))):
                continue
            bad += 1
    return bad / total if total else 1.0


def red_pixels(actual, region):
    """How many pixels of region are red, the colour of all the game's texts."""
    x0, y0, w, h = region
    count = 0
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            r, g, b = actual.pixel(x, y)
            if r > 170 and g < 80 and b < 80:
                count += 1
    return count


class Screen:
    """The X screen, read straight from the file Xvfb keeps it in (XWD format)."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY)
        head = struct.unpack('>20I', os.pread(self.fd, 80, 0))
        header_size, depth, byte_order, bits_per_pixel, self.pitch = head[0], head[3], head[7], head[11], head[12]
        red_mask, blue_mask, colours = head[14], head[16], head[19]
        if bits_per_pixel != 32 or depth != 24 or byte_order != 0 or red_mask != 0xFF0000 or blue_mask != 0xFF:
            raise Abort('the virtual screen is not a 24-bit screen with 32-bit pixels')
        self.data_at = header_size + colours * 12
        self.origin = (0, 0)
        self.saved = []

    def grab(self, region=None):
        """The client area, or only a region of it, as a 640 x 480 Picture."""
        x0, y0, w, h = region or (0, 0, SCREEN_W, SCREEN_H)
        ox, oy = self.origin
        rgb = bytearray(SCREEN_W * SCREEN_H * 3)
        for y in range(y0, y0 + h):
            raw = os.pread(self.fd, w * 4, self.data_at + (oy + y) * self.pitch + (ox + x0) * 4)
            at = (y * SCREEN_W + x0) * 3
            rgb[at:at + w * 3:3] = raw[2::4]
            rgb[at + 1:at + w * 3:3] = raw[1::4]
            rgb[at + 2:at + w * 3:3] = raw[0::4]
        return Picture(SCREEN_W, SCREEN_H, bytes(rgb))

    def save(self, name):
        """Keeps a screenshot for whoever looks into a failure. The screen file is only copied
        while the game runs: making a PNG of it takes the processors for a good part of a second."""
        os.makedirs(os.path.join(WORK, 'shots'), exist_ok=True)
        shutil.copyfile(FRAMEBUFFER, os.path.join(WORK, 'shots', name + '.xwd'))
        self.saved.append(name)

    def convert_saved(self):
        """Makes the screenshots kept by save PNG files, once the game has ended."""
        def convert(name):
            xwd = os.path.join(WORK, 'shots', name + '.xwd')
            made = subprocess.run(['convert', 'xwd:' + xwd, os.path.join(WORK, 'shots', name + '.png')],
                                  stderr=subprocess.DEVNULL).returncode == 0
            if made:
                os.remove(xwd)
        with concurrent.futures.ThreadPoolExecutor() as pool:
            list(pool.map(convert, self.saved))


# ---------------------------------------------------------------- sound

def capture_size():
    try:
        return os.path.getsize(CAPTURE)
    except OSError:
        return 0


def loudness(start, end):
    """RMS and peak of the captured samples (32-bit float) between two byte offsets."""
    start -= start % 4
    end -= end % 4
    if end <= start:
        return 0.0, 0.0
    with open(CAPTURE, 'rb') as f:
        f.seek(start)
        data = f.read(end - start)
    samples = [s for s in struct.unpack('<%df' % (len(data) // 4), data) if s == s]
    if not samples:
        return 0.0, 0.0
    return (sum(s * s for s in samples) / len(samples)) ** 0.5, max(abs(s) for s in samples)


def describe(start, end):
    rms, peak = loudness(start, end)
    return rms, 'rms %.4f, peak %.3f over %d samples' % (rms, peak, max(0, end - start) // 4)


AUDIBLE = 0.01   # RMS of a quiet tune is some hundredths
SHUTDOWN_SECONDS = 2.0  # the engine stops its sound early in its shut-down


# ---------------------------------------------------------------- the allocator's figures

def debug_information(exe):
    """The program's debug information as objdump prints it."""
    try:
        return subprocess.run(['objdump', '--dwarf=info', exe], check=True, stdout=subprocess.PIPE,
                              text=True).stdout
    except (subprocess.CalledProcessError, OSError):
        return ''


class AllocatorFigures:
    """The tracked allocator's live block count and total size, read out of the running process as
    a debugger would: the address of the allocator's state from the program's symbols, the places
    of the two figures in it from its debug information, the bytes from /proc."""

    def __init__(self, exe, dwarf):
        self.error = None
        try:
            symbols = subprocess.run(['nm', exe], check=True, stdout=subprocess.PIPE, text=True).stdout
            self.symbol = int(re.search(r'^([0-9a-f]+) b _?_ZN5Ruvio12_GLOBAL__N_19allocatorE$', symbols,
                                        re.M).group(1), 16)
            headers = subprocess.run(['objdump', '-p', exe], check=True, stdout=subprocess.PIPE,
                                     text=True).stdout
            self.base = int(re.search(r'^ImageBase\s+([0-9a-fA-F]+)', headers, re.M).group(1), 16)
            at = dwarf.index('DW_AT_name        : ALLOCATOR_STATE')
            block = dwarf[at:at + 4000]
            member = r'DW_AT_name        : %s\n(?:.*\n)*?.*DW_AT_data_member_location: (\d+)'
            self.total_offset = int(re.search(member % 'TotalSize', block).group(1))
            self.count_offset = int(re.search(member % 'LiveCount', block).group(1))
        except (subprocess.CalledProcessError, AttributeError, ValueError, OSError) as e:
            self.error = 'the allocator\'s state is not in the program\'s symbols (%s)' % e

    def read(self, pid):
        """(live count, total size), or None with self.error set."""
        if self.error:
            return None
        try:
            loaded = None
            with open('/proc/%d/maps' % pid) as maps:
                for line in maps:
                    if line.rstrip().endswith(EXE) and ' 00000000 ' in line:
                        loaded = int(line.split('-')[0], 16)
                        break
            if loaded is None:
                self.error = 'the program is not mapped in process %d' % pid
                return None
            address = self.symbol - self.base + loaded
            with open('/proc/%d/mem' % pid, 'rb') as mem:
                mem.seek(address + self.total_offset)
                total = struct.unpack('<I', mem.read(4))[0]
                mem.seek(address + self.count_offset)
                count = struct.unpack('<i', mem.read(4))[0]
            return count, total
        except OSError as e:
            self.error = 'the process memory could not be read (%s)' % e
            return None


def find_game_process():
    """The Linux process that runs the Windows program: Wine's loader becomes it."""
    for name in os.listdir('/proc'):
        if name.isdigit():
            try:
                with open('/proc/%s/maps' % name) as maps:
                    if EXE in maps.read():
                        return int(name)
            except OSError:
                continue
    return None


class ProcessorWatch(threading.Thread):
    """Samples, once a second, how long each thread on a frame's way has waited for a processor
    while it could run (the kernel's run-queue delay), and the processor time the machine's host
    gave to others (steal) on each of the machine's processors. Under Wine a frame passes in turn through the game's main thread, Wine's
    Direct3D command thread and the X server. A frame that comes late while one of them was kept
    waiting is the busy machine's, not the game's. (The CPU rasterizer's threads share each frame's
    work among themselves: their waits overlap and do not add up to a frame's delay.)"""

    @staticmethod
    def on_frame_way(name, is_main):
        return is_main or name == 'wined3d_cs'

    def __init__(self, pid, xserver_pid=None):
        super().__init__(daemon=True)
        self.pid = pid
        self.xserver_pid = xserver_pid
        self.samples = []  # (time, {(thread, name): run-queue delay in seconds}, {processor: steal in seconds})
        self.running = True

    def read_waits(self):
        waits = {}
        for tid in os.listdir('/proc/%d/task' % self.pid):
            name = thread_name(self.pid, tid)
            if not self.on_frame_way(name, int(tid) == self.pid):
                continue
            delay = read_run_delay('/proc/%d/task/%s' % (self.pid, tid))
            if delay is not None:
                waits[(tid, name)] = delay
        if self.xserver_pid:
            delay = read_run_delay('/proc/%d' % self.xserver_pid)
            if delay is not None:
                waits[(0, 'the X server')] = delay
        return waits

    def run(self):
        while self.running:
            try:
                self.samples.append((now(), self.read_waits(), read_steal()))
            except OSError:
                return
            time.sleep(1.0)

    def waits_by_second(self):
        """For each second between two samples: (start, end, {whose: time it waited})."""
        seconds = []
        for (t0, waits0, steal0), (t1, waits1, steal1) in zip(self.samples, self.samples[1:]):
            waited = {(0, 'the host on processor %s' % cpu): steal1[cpu] - steal0[cpu]
                      for cpu in steal1 if cpu in steal0}
            for key, delay in waits1.items():
                if key in waits0:
                    waited[key] = delay - waits0[key]
            seconds.append((t0, t1, waited))
        return seconds

    def extra_waits(self):
        """For each second: (start, end, (extra wait, whose)), the longest wait beyond what that
        thread waits in a usual second. A busy machine makes every thread wait a little at each
        wake-up; a lost frame needs a wait beyond that. Time the host gave to others counts whole:
        it is never the game's own, and on a host that takes it all along its usual second holds
        it too."""
        seconds = self.waits_by_second()
        usual = {}
        for key in {key for _, _, waited in seconds for key in waited}:
            waits = sorted(waited[key] for _, _, waited in seconds if key in waited)
            usual[key] = 0.0 if key[0] == 0 and key[1].startswith('the host') else waits[len(waits) // 2]
        return [(t0, t1, max([(w - usual[key], key[1]) for key, w in waited.items()], default=(0.0, '')))
                for t0, t1, waited in seconds]


def read_run_delay(task):
    try:
        with open(task + '/schedstat') as f:
            return int(f.read().split()[1]) / 1e9
    except (OSError, ValueError, IndexError):
        return None


def read_steal():
    """Processor time the host gave to others, for each of the machine's processors: a frame is
    held by what its own processor lost, and the sum over all of them would add up the small losses
    of every processor into one that looks like a frame's."""
    ticks = os.sysconf('SC_CLK_TCK')
    steal = {}
    with open('/proc/stat') as f:
        for line in f:
            fields = line.split()
            if fields and fields[0].startswith('cpu') and fields[0] != 'cpu' and len(fields) > 8:
                steal[fields[0][3:]] = int(fields[8]) / ticks
    return steal


def thread_name(pid, tid):
    try:
        with open('/proc/%d/task/%s/comm' % (pid, tid)) as f:
            return f.read().strip()
    except OSError:
        return 'thread %s' % tid


# ---------------------------------------------------------------- input

def xdotool(*args):
    subprocess.run(['xdotool', *[str(a) for a in args]], stderr=subprocess.DEVNULL)


class Player:
    def __init__(self, screen):
        self.screen = screen

    def move(self, x, y):
        ox, oy = self.screen.origin
        xdotool('mousemove', ox + x, oy + y)

    def click(self, x, y, button=1, hold=0.15):
        """Held long enough for a frame to see it: the game reads the button state once a frame."""
        self.move(x, y)
        time.sleep(0.05)
        xdotool('mousedown', button)
        time.sleep(hold)
        xdotool('mouseup', button)

    def away(self):
        """The pointer out of the window: X draws it into the screen file, the game its cursor."""
        self.move(-60, -60)

    def key(self, name, hold=0.3):
        """With no window manager the keyboard follows the pointer: it goes into the window first."""
        self.move(*CORNER)
        time.sleep(0.05)
        xdotool('keydown', name)
        time.sleep(hold)
        xdotool('keyup', name)

    def throw(self, seconds):
        """Holds the left button (cakes) and the right one (pies) by turns, aimed at the near lane:
        the game throws every 20 frames while a button is held, and with the figures' fixed paths
        this scores whatever the timing."""
        end = now() + seconds
        self.move(320, 370)
        button = 1
        while now() < end:
            xdotool('mousedown', button)
            time.sleep(min(1.0, max(0.05, end - now())))
            xdotool('mouseup', button)
            button = 4 - button


# ---------------------------------------------------------------- the game's screens

FULL = (0, 0, SCREEN_W, SCREEN_H)
BAND = (0, 165, 640, 150)           # the countdown, start and finish pictures
FIELD = (0, 0, 640, 330)            # the lanes the figures cross
PAVEMENT = (0, 425, 640, 55)        # below the lanes, with the launcher at (290, 420)
SCORE_TEXT = (500, 20, 140, 60)     # "スコア: %d" at (500, 20)
TIME_TEXT = (30, 20, 250, 60)       # "残り時間: %d" at (30, 20)
RESULT_SCORE = (340, 170, 300, 75)  # "%d" at (340, 170), size 64
RESULT_RATE = (340, 250, 240, 75)   # "%3.1f" at (340, 250)
RESULT_LABELS = (0, 0, 330, 340)    # the result picture left of the numbers
GRADE = (410, 360, 180, 90)         # a grade at scale 0.75 centred on (500, 405)
START_BUTTON = (160, 370)
CORNER = (600, 455)                 # a click that lands on no button


def build_expectations():
    note('making the expected pictures from the generated assets')
    play = ('GameScr.png', ('15.png', 290, 420))
    # One convert process a picture, all at once.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        e = {
            'title': pool.submit(expected, 'title_girl.png', ('title.png', 0, -80), ('begin.png', 40, 300)),
            'explain': pool.submit(expected, 'explain.png'),
            'play': pool.submit(expected, *play),
            'result': pool.submit(expected, 'result.png'),
        }
        for name in ('3', '2', '1', 'start', 'finish'):
            e[name] = pool.submit(expected, *play, (name + '.png', 0, 165))
        for name in ('great', 'good', 'ok', 'bad'):
            e['grade ' + name] = pool.submit(with_grade, name + '.png')
        return {name: picture.result() for name, picture in e.items()}


def band_state(shot, e):
    """Which of the countdown, start and finish pictures the band shows ('none': the bare field)."""
    scores = {name: mismatch(shot, e[name], BAND, step=4) for name in ('3', '2', '1', 'start', 'finish', 'play')}
    best = min(scores, key=scores.get)
    if scores[best] > 0.10:
        return 'unknown'
    return 'none' if best == 'play' else best


class Game:
    def __init__(self):
        self.screen = Screen(FRAMEBUFFER)
        self.player = Player(self.screen)
        self.e = build_expectations()
        self.dwarf = debug_information(EXE)
        self.figures = AllocatorFigures(EXE, self.dwarf)
        self.memory = {}
        self.periods = []      # (scene, start, end) while a scene runs, on the trace clock
        self.plays = []        # (pass, end of the start picture, finish picture seen)
        self.sound = {}        # what was heard: name -> (start, end) of the captured output
        self.texts = {}        # what was written: name -> (passed, detail)
        # Checks of what was seen, worked out once the game has ended: while it runs, the
        # harness takes only pictures and offsets, so that it takes no processor from the
        # frames it measures.
        self.later = []
        self.process = None
        self.pid = None
        self.watch = None

    def alive(self):
        return self.process.poll() is None

    def wait_for(self, name, region, timeout, limit=0.02):
        """Waits until region shows the expected picture; True when it did."""
        end = now() + timeout
        while True:
            if mismatch(self.screen.grab(region), self.e[name], region, step=4) <= limit:
                return True
            if now() > end or not self.alive():
                return False
            time.sleep(0.05)

    def wait_gone(self, name, region, timeout, limit=0.02):
        """Waits until region no longer shows the picture; True when it went."""
        end = now() + timeout
        while True:
            if mismatch(self.screen.grab(region), self.e[name], region, step=4) > limit:
                return True
            if now() > end or not self.alive():
                return False
            time.sleep(0.02)

    def listen(self, name, seconds):
        before = capture_size()
        time.sleep(seconds)
        self.sound[name] = (before, capture_size())

    def check_later(self):
        for work in self.later:
            work()
        self.later = []

    def sample_memory(self, key, seconds=1.0):
        if self.pid is None:
            self.figures.error = self.figures.error or 'the game\'s process was not found'
            return
        # A scene may free and make blocks within every frame: the result screen deletes its font
        # and makes it again at another size twice a frame, and the large size holds a block more
        # while it draws. Which of these states a few readings catch most often follows how long
        # each takes on the drawing path and under the machine's load, so the most frequent reading
        # could differ between passes by that block. Readings every millisecond for a second catch
        # the moment the font is gone altogether in many frames: the fewest blocks read are the
        # scene's own, the same in every frame, and a leak raises them too. A state seen in fewer
        # than three separate stretches of readings is a passing one the game was held in by the
        # machine's load (seen: a block of a megabyte freed and made again), not a frame's own;
        # a scene that holds still gives one long stretch, its own figure.
        readings = []
        end = now() + seconds
        while now() < end:
            value = self.figures.read(self.pid)
            if value is None:
                return
            readings.append(value)
            time.sleep(0.001)
        stretches = {}
        for i, reading in enumerate(readings):
            if i == 0 or readings[i - 1] != reading:
                stretches[reading] = stretches.get(reading, 0) + 1
        value = min((r for r, count in stretches.items() if count >= 3),
                    default=max(set(readings), key=readings.count))
        self.memory[key] = value
        spread = sorted({r[0] for r in readings})
        note('allocator at %s: %d blocks, %d bytes (fewest seen in three stretches of %d readings%s)' % (
            key, *value, len(readings), '; blocks read: %s' % ', '.join(map(str, spread)) if len(spread) > 1 else ''))

    # ---- the run

    def start(self):
        env = dict(os.environ)
        # Time-stamped traces of the window's device contexts and messages: they show each copy
        # of the screen to the window and each front-screen timer message.
        # On Direct3D the swap chain's presents are traced instead, and every call of the device,
        # so that the time spent inside its calls can be told from the game's own.
        channels = 'trace+win,trace+msg,trace+d3d9,trace+dxgi' + (',trace+d3d11' if DRAWING_PATH == 'direct3d11' else '')
        env['WINEDEBUG'] = '+timestamp,-all,' + channels
        if DRAWING_PATH == 'software':
            # Without these libraries no Direct3D device can be made: graphics falls back.
            env['WINEDLLOVERRIDES'] = 'd3d11,dxgi,d3d9='
        elif DRAWING_PATH.startswith('direct3d9'):
            # Without Direct3D 11 graphics falls back to Direct3D 9.
            env['WINEDLLOVERRIDES'] = 'd3d11='
        note('starting %s under Wine' % EXE_NAME)
        with open(TRACE, 'w') as trace:
            self.process = subprocess.Popen([WINE, 'start', '/wait', '/b', EXE_NAME], stdout=subprocess.DEVNULL, stderr=trace, env=env)
        window = None
        for _ in range(600):
            found = subprocess.run(['xdotool', 'search', '--name', '^Ruvio$'], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True).stdout.split()
            if found:
                window = found[0]
                break
            if not self.alive():
                raise Abort('the game ended before its window appeared (status %d)' % self.process.returncode)
            time.sleep(0.1)
        if window is None:
            raise Abort('no window titled Ruvio appeared within a minute')
        geometry = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', window], stdout=subprocess.PIPE,
                                  text=True).stdout
        g = dict(line.split('=', 1) for line in geometry.split())
        x, y, w, h = int(g['X']), int(g['Y']), int(g['WIDTH']), int(g['HEIGHT'])
        check('the window holds a 640 x 480 client area', w >= SCREEN_W and h >= SCREEN_H, '%dx%d' % (w, h))
        # Wine draws the window's frame itself: equal borders left, right and below, a caption
        # (if any) above. The title screen then confirms where the client area is.
        border = (w - SCREEN_W) // 2
        self.screen.origin = (x + border, y + h - SCREEN_H - border)
        self.player.away()
        if not self.wait_for('title', FULL, 30):
            found = self.find_client_area(x, y)
            if found is None:
                self.screen.save('no-title')
                raise Abort('the title screen is not on the screen')
            self.screen.origin = found
        note('window at %d,%d, %dx%d: client area at %d,%d' % (x, y, w, h, *self.screen.origin))
        self.pid = find_game_process()
        if self.pid is not None:
            self.watch = ProcessorWatch(self.pid, int(os.environ.get('E2E_XSERVER_PID', '0')) or None)
            self.watch.start()

    def find_client_area(self, x, y):
        """Looks for the title screen near the window's corner, for the report."""
        for dy in range(0, 40):
            for dx in range(0, 12):
                self.screen.origin = (x + dx, y + dy)
                if mismatch(self.screen.grab(FULL), self.e['title'], FULL, step=8) <= 0.02:
                    return self.screen.origin
        return None

    def title(self, n):
        ok = self.wait_for('title', FULL, 20)
        self.screen.save('pass%d-1-title' % n)
        if not check('pass %d: the title screen shows its pictures' % n, ok,
                     'mismatch %.3f' % mismatch(self.screen.grab(), self.e['title'], FULL, step=4)):
            raise Abort('the title screen did not appear')
        shown = now()
        time.sleep(0.5)
        self.listen('pass %d: the title music plays' % n, 1.0)
        time.sleep(0.5)
        self.sample_memory('the title of pass %d' % n)
        # A click beside the button does nothing.
        self.player.click(40, 370)
        self.player.away()
        time.sleep(0.3)
        check('pass %d: a click beside the start button stays on the title' % n,
              mismatch(self.screen.grab(), self.e['title'], FULL, step=4) <= 0.02)
        self.player.click(*START_BUTTON)
        self.periods.append(('title', shown, now()))
        self.player.away()

    def explanation(self, n):
        ok = self.wait_for('explain', FULL, 10)
        self.screen.save('pass%d-2-explain' % n)
        if not check('pass %d: the start button leads to the explanation' % n, ok):
            raise Abort('the explanation screen did not appear')
        shown = now()
        time.sleep(1.3)  # a click in the first second is ignored
        self.player.click(*CORNER)
        self.periods.append(('explanation', shown, now()))
        self.player.away()
        # The second is the game's frames, which a busy machine can slow down: a player whose
        # click came too early clicks again, for up to half a minute.
        for _ in range(20):
            if self.wait_gone('explain', FULL, 1.5):
                break
            self.player.click(*CORNER)
            self.player.away()

    def countdown(self, n):
        """Polls the band: 3, 2 and 1 show for half a second each, start for one second."""
        seen = []
        self.texts_at_start = None
        speech_end = capture_size()
        end = now() + 30
        while now() < end and self.alive():
            shot = self.screen.grab()
            state = band_state(shot, self.e)
            if state != 'unknown' and (not seen or seen[-1] != state):
                if not seen:
                    speech_end = capture_size()
                seen.append(state)
                if seen[-2:] == ['1', 'none']:
                    # From t = 3630 the texts are written; until t = 3600 nothing moves yet.
                    self.texts_at_start = shot
                if state != 'none':
                    self.screen.save('pass%d-3-count-%s' % (n, state))
            if 'start' in seen and seen[-1] == 'none':
                break
            time.sleep(0.01)
        order = [s for s in seen if s != 'none']
        check('pass %d: the countdown shows 3, 2, 1 and start' % n, order == ['3', '2', '1', 'start'],
              'seen: ' + ' '.join(seen))
        if 'start' not in seen:
            raise Abort('the play did not begin')
        self.sound['pass %d: the explanation is spoken' % n] = (self.explain_size, speech_end)
        if self.texts_at_start is not None:
            self.later.append(functools.partial(
                self.text_shown, 'pass %d: the score and the time are written in red' % n, self.texts_at_start,
                SCORE_TEXT, TIME_TEXT))
        return now()

    def play(self, n, started):
        field = self.screen.grab()
        before = capture_size()
        crossing = []
        for _ in range(8):
            self.player.throw(2.0)
            crossing.append(self.screen.grab(FIELD))
        self.sound['pass %d: the play music plays' % n] = (before, capture_size())
        self.screen.save('pass%d-4-play' % n)
        self.later.append(functools.partial(self.check_field, n, field, crossing))
        # Throw on until the finish picture shows; it stays for 151 frames.
        finish = None
        # A busy machine stretches the play's 3600 frames: the wait is generous.
        while now() < started + 240 and self.alive():
            if self.finish_shown(self.screen.grab(BAND)):
                finish = now()
                break
            self.player.throw(0.3)
        self.player.away()
        self.periods.append(('play', started, finish or now()))
        # From t = 0 no figure is drawn and the remaining time is gone; the score stays.
        time.sleep(0.1)
        end = self.screen.grab()
        self.screen.save('pass%d-5-finish' % n)
        # Counted in frames once the trace is read: a busy machine stretches the seconds.
        self.plays.append((n, started, finish))
        if finish is not None:
            self.later.append(functools.partial(self.check_finish, n, self.texts_at_start, end))

    def finish_shown(self, shot):
        """Whether the band shows the finish picture, told from the bare field alone: the other
        pictures of the band show only in the countdown, and this is read during the play."""
        finish = mismatch(shot, self.e['finish'], BAND, step=4)
        return finish <= 0.10 and finish < mismatch(shot, self.e['play'], BAND, step=4)

    def check_field(self, n, field, crossing):
        drawn = mismatch(field, self.e['play'], PAVEMENT, step=1)
        check('pass %d: the play field and the launcher are drawn' % n, drawn <= 0.02, 'mismatch %.3f' % drawn)
        changed = [mismatch(shot, self.e['play'], FIELD, step=4) for shot in crossing]
        check('pass %d: figures cross the field' % n, sum(1 for c in changed if c > 0.01) >= 6,
              'changed: ' + ' '.join('%.3f' % c for c in changed))

    def check_finish(self, n, texts_at_start, end):
        gone = mismatch(end, self.e['finish'], TIME_TEXT, step=1)
        check('pass %d: the remaining time is no longer written after the end' % n, gone <= 0.01,
              'mismatch with the bare field %.3f' % gone)
        if texts_at_start is not None:
            changed = mismatch(texts_at_start, end, SCORE_TEXT, step=1)
            self.texts['pass %d: hits raise the score' % n] = (
                changed > 0.01 and red_pixels(end, SCORE_TEXT) >= 30,
                'the score text changed %.3f from the start, red pixels %d' % (changed, red_pixels(end, SCORE_TEXT)))

    def result(self, n):
        ok = self.wait_for('result', RESULT_LABELS, 60)
        if not check('pass %d: the result screen follows' % n, ok):
            raise Abort('the result screen did not appear')
        shown = now()
        self.listen('pass %d: the result music plays' % n, 0.5)
        shot = self.screen.grab()
        self.screen.save('pass%d-6-result' % n)
        self.later.append(functools.partial(self.check_result, n, shot))
        # Clicks in the first three seconds are ignored.
        time.sleep(max(0.0, shown + 1.5 - now()))
        self.player.click(*CORNER)
        self.player.away()
        time.sleep(0.5)
        check('pass %d: a click within three seconds stays on the result' % n,
              mismatch(self.screen.grab(), self.e['result'], RESULT_LABELS, step=4) <= 0.02)
        self.sample_memory('the result of pass %d' % n)
        time.sleep(max(0.0, shown + 3.6 - now()))
        self.player.click(*CORNER)
        self.periods.append(('result', shown, now()))
        self.player.away()
        # The three seconds are the game's frames, which a busy machine can slow down: a player
        # whose click came too early clicks again, for up to a minute.
        for _ in range(40):
            if self.wait_for('title', FULL, 1.5):
                break
            self.player.click(*CORNER)
            self.player.away()

    def check_result(self, n, shot):
        grades = {g: mismatch(shot, self.e['grade ' + g], GRADE, step=1, slack=1) for g in ('great', 'good', 'ok', 'bad')}
        best = min(grades, key=grades.get)
        check('pass %d: the result shows a grade' % n, grades[best] <= 0.10, '%s, mismatch %.3f' % (best, grades[best]))
        self.text_shown('pass %d: the score and the hit rate are written in red' % n, shot, RESULT_SCORE, RESULT_RATE)

    def text_shown(self, name, shot, *regions):
        counts = [red_pixels(shot, r) for r in regions]
        self.texts[name] = (all(c >= 30 for c in counts), 'red pixels: ' + ', '.join(map(str, counts)))

    def escape(self):
        """Ends the program in the middle of the play, while its music plays."""
        self.player.throw(3.0)
        self.player.away()
        before, started = capture_size(), now()
        self.listen('pass 3: the play music plays', 0.5)
        self.escape_size = capture_size()
        escaped = now()
        self.rate_before_escape = (self.escape_size - before) / (escaped - started)
        self.player.key('Escape')
        while now() < escaped + 15 and self.alive():
            time.sleep(0.1)
        if not check('Escape in the play ends the program within 15 seconds', not self.alive()):
            return
        check('the program ends with status 0', self.process.returncode == 0, 'status %d' % self.process.returncode)
        self.exit_size = capture_size()
        time.sleep(1.0)
        self.final_size = capture_size()

    def run(self):
        self.start()
        for n in (1, 2, 3):
            self.title(n)
            self.explanation(n)
            self.explain_size = capture_size()
            started = self.countdown(n)
            if n == 3:
                self.escape()
                return
            self.play(n, started)
            self.result(n)


# ---------------------------------------------------------------- frame rate from Wine's traces

GETDC = re.compile(r'^(\d+)\.(\d{3}):([0-9a-f]+):trace:win:NtUserGetDCEx hwnd (0x[0-9a-f]+), clip_rgn \(nil\), '
                   r'flags 00010000$')
TIMER = re.compile(r'^(\d+)\.(\d{3}):([0-9a-f]+):trace:msg:peek_message got type \d+ msg 113 \(WM_TIMER\) '
                   r'hwnd (0x[0-9a-f]+) wp 7fff ')
# The Direct3D paths present through their swap chains instead.
SWAP_CHAIN_PRESENT = re.compile(r'^(\d+)\.(\d{3}):([0-9a-f]+):trace:(?:d3d9:d3d9_(?:device|swapchain)|dxgi:d3d11_swapchain)_Present(?:Ex)? '
                          r'iface ([0-9A-Fa-fx]+),')


def read_trace():
    """The time stamps of the frames' presents, and the spans in which the thread that presents
    them stayed inside Direct3D calls (read_device_hold says which).

    The software path copies its screen to the window once a frame (GetDC, SetDIBitsToDevice,
    ReleaseDC); while the game draws on the front screen, a 32 ms timer copies it once more right
    after taking its WM_TIMER message. Those copies are not frames."""
    gets = []
    timer_at = {}
    holds = {}  # thread: [(start, end)]
    last = {}  # thread: (time, channel) of its last line
    with open(TRACE, errors='replace') as f:
        for line in f:
            read_device_hold(line.split(':', 4), last, holds)
            m = GETDC.match(line)
            if m:
                t = int(m.group(1)) + int(m.group(2)) / 1000
                key = (m.group(3), m.group(4))
                if key in timer_at and t - timer_at.pop(key) <= 0.008:
                    continue
                gets.append((t, key))
                continue
            m = SWAP_CHAIN_PRESENT.match(line)
            if m:
                t = int(m.group(1)) + int(m.group(2)) / 1000
                key = (m.group(3), m.group(4))
                if m.group(3) in timer_at and t - timer_at.pop(m.group(3)) <= 0.008:
                    continue
                gets.append((t, key))
                continue
            m = TIMER.match(line)
            if m:
                t = int(m.group(1)) + int(m.group(2)) / 1000
                timer_at[(m.group(3), m.group(4))] = t
                timer_at[m.group(3)] = t
    counts = {}
    for _, key in gets:
        counts[key] = counts.get(key, 0) + 1
    if not counts:
        return [], []
    main = max(counts, key=counts.get)  # the main window's thread and handle
    return [t for t, key in gets if key == main], holds.get(main[0], [])


# Wine's channels of the Direct3D calls.
DEVICE_CHANNELS = ('d3d9', 'dxgi', 'd3d11')


def read_device_hold(fields, last, holds):
    """Takes one trace line, split at its first four colons, into the spans in which a thread
    stayed more than a frame and a half in a Direct3D call: from the call's line to the thread's
    next one. Under Wine a draw or a present can wait there for the CPU rasterizer to finish
    earlier frames; a real device keeps that work off the processor."""
    if len(fields) < 5 or fields[2] != 'trace':
        return
    try:
        t = float(fields[0])
    except ValueError:
        return
    thread = fields[1]
    before = last.get(thread)
    if before and before[1] in DEVICE_CHANNELS and t - before[0] > 0.025:
        holds.setdefault(thread, []).append((before[0], t))
    last[thread] = (t, fields[3])


def held_within(holds, t0, t1):
    """The time of the holds that lies between t0 and t1."""
    return sum(max(0.0, min(end, t1) - max(start, t0)) for start, end in holds)


def check_frame_rate(game):
    frames, holds = read_trace()
    if not check('the frames are seen in Wine\'s traces', len(frames) > 1000, '%d presents' % len(frames)):
        return
    # 3540 frames from the end of the start picture (t = 3540) to the finish picture (t = 0): with
    # the 60 before, the play lasts 3600 frames, 60 seconds at 60 frames a second. The finish is
    # seen up to half a second late.
    for n, started, finish in game.plays:
        count = sum(1 for t in frames if started <= t < finish) if finish else 0
        check('pass %d: the finish picture ends the play after 60 seconds of frames' % n,
              finish is not None and 3520 <= count <= 3590,
              '%d frames after the start picture' % count if finish else 'the finish picture was not seen',
              real_time=True)
    extra_waits = game.watch.extra_waits() if game.watch else []
    seconds = []  # (scene, frames a second, why the machine may have lost frames: [(seconds, text)])
    for scene, start, end in game.periods:
        # The first second of a scene loads its pictures and sounds.
        start += 1.0 if scene in ('title', 'explanation', 'result') else 0.5
        # A wait late in one second can make the frames late in the next.
        extra_before = (0.0, '')
        for t0, t1, extra in extra_waits:
            if t0 >= start and t1 <= end:
                count = sum(1 for t in frames if t0 <= t < t1)
                waited, whose = max(extra, extra_before)
                held = held_within(holds, t0 - (t1 - t0), t1)
                seconds.append((scene, count / (t1 - t0), [
                    (waited, '%s waited %.0f ms more for a processor' % (whose, waited * 1000)),
                    (held, 'Direct3D calls held the game %.0f ms' % (held * 1000))], (t0, t1, count)))
            extra_before = extra
    note('frames a second: %s' % ' '.join('%.0f' % r for _, r, _, _ in seconds))
    # A frame shown a few milliseconds late counts in the next second: a second outside the range
    # whose frames are made up by the second before or after it (the two together within the
    # range) lost none.
    def made_up(i):
        t0, t1, count = seconds[i][3]
        for j in (i - 1, i + 1):
            if 0 <= j < len(seconds) and seconds[j][0] == seconds[i][0]:
                u0, u1, other = seconds[j][3]
                if (u1 == t0 or t1 == u0) and 58.0 <= (count + other) / (max(t1, u1) - min(t0, u0)) <= 62.0:
                    return True
        return False
    # A second outside the range is lost by the busy machine, not by the game, when a thread on the
    # frame's way waited for a processor a frame and a half longer than it usually does, or when
    # the game waited as long inside Direct3D calls for the CPU rasterizer.
    outside = [(s, r, why) for i, (s, r, why, _) in enumerate(seconds) if not 58.0 <= r <= 62.0 and not made_up(i)]
    excused = [(s, r, why) for s, r, why in outside if max(why)[0] > 0.025]
    faults = [(s, r, why) for s, r, why in outside if max(why)[0] <= 0.025]
    detail = '%d seconds measured' % len(seconds)
    if faults:
        detail += ', outside: ' + ', '.join('%s %.1f (%s)' % (s, r, '; '.join(text for _, text in why))
                                            for s, r, why in faults[:8])
    if excused:
        detail += '; %d seconds outside while the machine held the frames: %s' % (
            len(excused), ', '.join('%s %.1f (%s)' % (s, r, max(why)[1]) for s, r, why in excused[:8]))
    busy = None
    if not faults and len(excused) > len(seconds) / 10:
        busy = 'the machine was too busy to measure'
    check('the frame rate stays within 58 to 62 frames a second', seconds and not faults and not busy, detail,
          unavailable=busy, real_time=True)


# ---------------------------------------------------------------- the log

def read_steps():
    """The log's steps in their order, each with its system ('' for the engine's core); those of the
    sound and font systems are looked for only where those systems are in the program."""
    steps = []
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'GameLogSteps.txt'), encoding='utf-8') as f:
        for line in f:
            if line.strip() and not line.startswith('#'):
                system, step = line.rstrip('\n').split('\t', 1)
                steps.append(('' if system == '-' else system, step))
    return steps


STEPS = read_steps()
SOFTWARE_PATH = 'ソフトウェアレンダリングで描画します'
DIRECT3D11_PATH = '使用する機能レベル'
DIRECT3D9_START = re.compile(r'IDirect3D9(Ex)? オブジェクトを取得します')
DIRECT3D9_SHADERS = 'プログラマブルシェーダーを使用します'
DIRECT3D9_NO_SHADERS = 'プログラマブルシェーダーを使用しません'
FAILURE = re.compile(r'失敗|エラー|error|不正|破壊|できません|見つかりません', re.I)


def read_log():
    try:
        raw = open(os.path.join(WORK, 'Log.txt'), 'rb').read()
    except OSError:
        return None, b''
    text = raw[2:].decode('utf-16-le', errors='replace').replace('\r\n', '\n')
    with open(os.path.join(WORK, 'log.utf8'), 'w') as out:
        out.write(text)
    return text, raw[:2]


def check_log(text, bom):
    if text is None:
        return check('the log exists', False, 'no Log.txt in the game\'s folder')
    check('the log is UTF-16LE with a byte-order mark', bom == b'\xff\xfe')
    lines = text.split('\n')
    steps = [step for system, step in STEPS]
    at = 0
    missing = []
    for step in steps:
        for i in range(at, len(lines)):
            if step in lines[i]:
                at = i + 1
                break
        else:
            missing.append(step)
    check('the log has every start-up and shut-down step in order', not missing,
          'missing: ' + ', '.join(missing) if missing else '%d steps' % len(steps))
    # On the software path the attempts at a Direct3D device fail first, as they must: only the
    # lines after the switch to software drawing count there.
    software = next((i for i, line in enumerate(lines) if SOFTWARE_PATH in line), None)
    on_direct3d11 = any(DIRECT3D11_PATH in line for line in lines)
    # On Direct3D 9 the attempt at Direct3D 11 fails first: only the lines after Direct3D 9
    # starts count there.
    direct3d9 = next((i for i, line in enumerate(lines) if DIRECT3D9_START.search(line)), None)
    counted = lines
    if DRAWING_PATH == 'software':
        check('the game draws on the software path', software is not None and not on_direct3d11,
              'the switch to software drawing is not in the log' if software is None else '')
        if software is not None:
            counted = lines[software + 1:]
    elif DRAWING_PATH.startswith('direct3d9'):
        fixed = DRAWING_PATH == 'direct3d9-fixed'
        stage_line = DIRECT3D9_NO_SHADERS if fixed else DIRECT3D9_SHADERS
        on_stages = any(stage_line in line for line in lines)
        why = ('Direct3D 11 started' if on_direct3d11 else 'the log shows software drawing' if software is not None
               else 'Direct3D 9 did not start' if direct3d9 is None else '' if on_stages
               else 'no line "%s"' % stage_line)
        check('the game draws on Direct3D 9 ' + ('on its fixed texture stages' if fixed else 'with its shaders'),
              not why, why)
        if direct3d9 is not None:
            counted = lines[direct3d9:]
    else:
        check('the game draws on Direct3D 11', on_direct3d11 and software is None,
              'the log shows software drawing' if software is not None else 'no feature-level line')
    failures = [line.strip() for line in counted if FAILURE.search(line)]
    check('the log has no failure line', not failures, ' | '.join(failures[:5]))

    # The dump of live blocks at exit: a heading, one line per block, the totals line.
    heading = max((i for i, line in enumerate(lines) if 'Alloc memory dump' in line), default=None)
    if heading is None:
        return check('the dump of live blocks at exit is empty', False, 'no dump in the log')
    blocks, totals = [], None
    for line in lines[heading + 1:]:
        if 'Total size:' in line:
            totals = line.split(':', 1)[1].strip()
            break
        if not re.fullmatch(r'(\d+:)?\s*', line):
            blocks.append(line.strip())
    empty = not blocks and totals is not None and re.fullmatch(r'Total size:0\(0\.000kb\)\s+Alloc num:0', totals)
    check('the dump of live blocks at exit is empty', empty,
          (totals or 'no totals line') + ('; ' + ' | '.join(blocks[:5]) if blocks else ''))


# ---------------------------------------------------------------- the rest

def capture_peak():
    """The largest magnitude in the whole captured output (32-bit float, stereo at 48000 Hz) and
    the second of output where it lies."""
    import array
    peak, at, offset = 0.0, 0, 0
    if not os.path.exists(CAPTURE):
        return peak, 0.0
    with open(CAPTURE, 'rb') as f:
        while True:
            data = f.read(1 << 22)
            data = data[:len(data) - len(data) % 4]
            if not data:
                return peak, at / 2 / 48000.0
            chunk = array.array('f')
            chunk.frombytes(data)
            for i, s in enumerate(chunk):
                if abs(s) > peak:  # false for NaN
                    peak, at = abs(s), offset + i
            offset += len(chunk)


def check_sound(game):
    for name, (start, end) in sorted(game.sound.items()):
        rms, detail = describe(start, end)
        check(name, rms >= AUDIBLE, detail)
    # What goes beyond full scale clips on a real device: no moment of the output may.
    peak, at = capture_peak()
    check('the sound stays within full scale', peak <= 1.0, 'peak %.3f at %.1f s of output' % (peak, at))
    if not hasattr(game, 'exit_size'):
        return
    # Escape was pressed while the play music played. The sound goes on only while the program
    # shuts down, and after that nothing more comes out. The capture runs at the pace the
    # output is mixed, measured just before the key.
    rate = game.rate_before_escape
    after = game.exit_size - game.escape_size
    seconds = after / rate if rate > 0 else 0.0
    check('the sound is silent after Escape',
          game.final_size == game.exit_size and rate > 0 and seconds <= SHUTDOWN_SECONDS,
          'sound after the key: %.1f s of output (%d bytes at %.0f bytes/s), written after the exit: %d bytes'
          % (seconds, after, rate, game.final_size - game.exit_size))


def check_texts(game):
    for name, (passed, detail) in sorted(game.texts.items()):
        check(name, passed, detail)


def check_memory(game):
    m = game.memory
    if game.figures.error or not m:
        return check('memory stays flat across the passes', False, game.figures.error or 'no figures read')
    # At the title everything of the last game has been released: blocks and bytes must match, so
    # nothing piles up from pass to pass. At the result the game scene's sounds are still held until
    # the next scene change, and their sizes there follow how that game went (seen: the same blocks,
    # 9 KB apart), so only the number of blocks must match there. How many voices the game made
    # follows the throws and hits the player's timing gave, so that is a check of real time.
    if 'the title of pass 1' in m and 'the title of pass 2' in m:
        note('allocator growth over the first pass (caches filled by the first game): %+d blocks, %+d bytes'
             % (m['the title of pass 2'][0] - m['the title of pass 1'][0], m['the title of pass 2'][1] - m['the title of pass 1'][1]))
    for a, b, blocks_only, name, real_time in (
            ('the title of pass 2', 'the title of pass 3', False, 'memory stays flat across the passes at the title', False),
            ('the result of pass 1', 'the result of pass 2', True, 'the result holds as many blocks in every pass', True)):
        if a not in m or b not in m:
            check(name, False, 'not read at: ' + ', '.join(k for k in (a, b) if k not in m), real_time=real_time)
            continue
        same = m[b][0] == m[a][0] if blocks_only else m[b] == m[a]
        check(name, same, '%s: %d blocks, %d bytes -> %s: %d blocks, %d bytes' % (a, *m[a], b, *m[b]),
              real_time=real_time)


def report():
    failed = [r for r in results if r[1] == 'FAIL']
    skipped = [r for r in results if r[1] == 'not checked']
    elsewhere = [r for r in results if r[1] == 'elsewhere']
    print()
    print('GameEndToEnd: %d checks, %d failed, %d not checked, %d left to the other run'
          % (len(results), len(failed), len(skipped), len(elsewhere)))
    for name, state, detail in failed + skipped:
        print('  %s: %s%s' % (state.upper(), name, ' (%s)' % detail if detail else ''))
    # A run that left checks unchecked is reported as skipped (77), with those checks named above.
    return 1 if failed else 77 if skipped else 0


def main():
    game = Game()
    try:
        game.run()
    except Abort as stop:
        check('the game can be played through', False, str(stop), every_run=True)
    finally:
        if game.watch:
            game.watch.running = False
        if game.process and game.process.poll() is None:
            game.process.kill()
            game.process.wait()
    game.check_later()
    game.screen.convert_saved()
    text, bom = read_log()
    check_log(text, bom)
    check_sound(game)
    check_texts(game)
    check_frame_rate(game)
    check_memory(game)
    return report()


if __name__ == '__main__':
    sys.exit(main())
