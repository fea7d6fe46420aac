// The image filters on the software path against each device: a table of filter runs, each run on
// the software path once and on every device its row names, over graphs of the layouts that device
// is checked with; the device's pixels must agree with the software's within the row's tolerance.
#pragma once

#include "FilterTestGraphs.h"

#include <functional>
#include <string>
#include <vector>

namespace RuvioTest {

// The graphs of the comparisons are of this odd size: the device textures are larger than them.
const int FILTER_GW = 23, FILTER_GH = 13;

// The devices a row can name; a new device or device variant adds a name here and a column to the
// rows that run on it.
enum FILTER_DEVICE { FILTER_DEVICE_D3D11, FILTER_DEVICE_D3D9, FILTER_DEVICE_COUNT };

// Where the filters run now. The engine starts once on the software path; Direct3D 11 is brought
// up inside it, Direct3D 9 starts the engine again. UseFilterPath switches only when the path
// differs, so the tests of one path share one start; false when the path could not be had.
enum FILTER_PATH { FILTER_PATH_OFF, FILTER_PATH_SOFTWARE, FILTER_PATH_D3D11, FILTER_PATH_D3D9 };
bool UseFilterPath(FILTER_PATH path);
FILTER_PATH DevicePath(FILTER_DEVICE device);
const char *DeviceName(FILTER_DEVICE device);

// Which of a run's graphs are drawable (render targets on a device); the second graph never is.
enum FILTER_GRAPHS { FILTER_GRAPHS_PLAIN, FILTER_GRAPHS_DRAWABLE_DEST, FILTER_GRAPHS_DRAWABLE, FILTER_GRAPHS_COUNT };

// The layouts each device is checked with.
const std::vector<FILTER_GRAPHS> &DeviceLayouts(FILTER_DEVICE device);

// The graphs of one run: the source, a second picture (blend, gradient or chroma graph) and a
// destination that holds pixels of its own; the run names the graphs it uses.
struct RUN_GRAPHS {
    int Source, Second, Dest;
};
typedef std::function<int(const RUN_GRAPHS &)> FILTER_RUN;

// What a row checks on one device.
struct FILTER_ON_DEVICE {
    int Runs;            // 0: the row does not run on this device
    int Tolerance;       // the largest channel difference from the software pixels
    const char *Shader;  // the filter shader the device must draw the row with; null: none by name
    int MixSlot;         // the filter package's channel mix it must draw with; -1: none
};
inline FILTER_ON_DEVICE On(int tolerance, const char *shader = nullptr, int mixSlot = -1) {
    return {1, tolerance, shader, mixSlot};
}
const FILTER_ON_DEVICE NotRun = {0, 0, nullptr, -1};

struct FILTER_CASE {
    std::string Name;  // unique within the program: it keys the software pixels
    FILTER_RUN Run;
    int AllowedMisses;  // threshold filters: pixels right at the threshold may go either way
    FILTER_ON_DEVICE Device[FILTER_DEVICE_COUNT];
};

// Pictures of FILTER_GW x FILTER_GH pixels, and graphs of their top-left width x height pixels.
Pixels FilterPicture(uint32_t seed);
int MakeSizedFilterTestGraph(const Pixels &picture, int width, int height, int drawable);
int MakeFilterTestGraph(const Pixels &picture, int drawable);

// Makes the graphs of a run in the layout (pictures of seeds 1, 2 and 3), runs it on the current
// path and returns the source's pixels followed by the destination's; result gets the run's
// return, -2 when the graphs could not be made.
Pixels RunOnCurrentPath(const FILTER_RUN &run, FILTER_GRAPHS layout, int *result);

// On the software path (switched to): keeps the pixels of every row that runs on the device, in
// each of the given layouts, that are not kept yet. Call it before the device comes up.
void KeepSoftwarePixels(const std::vector<FILTER_CASE> &cases, FILTER_DEVICE device,
                        const std::vector<FILTER_GRAPHS> &layouts);
// The kept software pixels of the row of that name in the layout; empty when none were kept.
const Pixels &SoftwarePixels(const std::string &name, FILTER_GRAPHS layout);

// On the device (the current path): runs every row that names it in each of its layouts and
// compares the pixels with the kept software pixels; each row must have drawn with its shader.
void ExpectDeviceGivesSoftwarePixels(const std::vector<FILTER_CASE> &cases, FILTER_DEVICE device);

// The device's filter shaders: made on it by name or channel-mix slot, and all released (they are
// made again when a filter next needs them).
int DeviceShaderLoaded(FILTER_DEVICE device, const char *name);
int DeviceMixShaderLoaded(FILTER_DEVICE device, int slot);
void ReleaseDeviceFilterShaders(FILTER_DEVICE device);

}  // namespace RuvioTest
