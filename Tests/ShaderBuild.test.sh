#!/usr/bin/env bash
# The shader build on the host: its checks fail on broken byte codes, constant buffers indexed by a
# register are declared for dynamic indexing, and two builds give the same packages.
set -euo pipefail
build=${RUVIO_BUILD_DIR:?}
source_dir=${RUVIO_SOURCE_DIR:?}
run=$build/ShaderBuild/rvshaderc-run
objects=$build/ShaderBuild/Objects
packer=$source_dir/Tools/ShaderBuild/shader_packages.py
work=$(mktemp -d -t shaderbuild.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

check() { # name, then the command that must succeed
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAILED: $name" >&2; failures=$((failures + 1)); fi
}

# Runs the checker and succeeds when it fails with the given text in its message.
fails_with() {
  local text=$1 output
  shift
  if output=$("$run" check "$@" 2>&1); then
    echo "accepted: $*" >&2
    return 1
  fi
  grep -q -- "$text" <<<"$output" || { echo "unexpected message: $output" >&2; return 1; }
}

flip_byte() { # file, offset
  python3 - "$1" "$2" <<'PY'
import sys
path, offset = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, 'rb').read())
data[offset] ^= 0x5A
open(path, 'wb').write(bytes(data))
PY
}

# 1. Every built container passes; one flipped byte in the code or in the checksum fails.
check "built Direct3D 11 shaders pass" "$run" check ps_4_0 "$objects"/d3d11/base/ps_*.bin
check "built Direct3D 11 vertex shaders pass" "$run" check vs_4_0 "$objects"/d3d11/base/vs_*.bin
# The Direct3D 9 shaders by the model their version token names.
d3d9_ps2=() d3d9_ps3=() d3d9_vs3=()
while read -r version f; do
  case $version in
  ffff0300) d3d9_ps3+=("$f") ;;
  fffe0300) d3d9_vs3+=("$f") ;;
  *) d3d9_ps2+=("$f") ;;
  esac
done < <(python3 -c 'import sys; [print(open(f, "rb").read(4)[::-1].hex(), f) for f in sys.argv[1:]]' "$objects"/d3d9/base/*.bin)
check "built Direct3D 9 shaders pass" "$run" check ps_2_0 "${d3d9_ps2[@]}"
check "built Direct3D 9 shader model 3.0 shaders pass" "$run" check ps_3_0 "${d3d9_ps3[@]}"
check "built Direct3D 9 shader model 3.0 vertex shaders pass" "$run" check vs_3_0 "${d3d9_vs3[@]}"
cp "$objects/d3d11/base/ps_tex_b1_c3_f0_o0_v1.bin" "$work/flipped.bin"
flip_byte "$work/flipped.bin" $(( $(stat -c %s "$work/flipped.bin") / 2 ))
check "a flipped code byte fails the checksum" fails_with "checksum is wrong" ps_4_0 "$work/flipped.bin"
cp "$objects/d3d11/base/vs_kind2.bin" "$work/flipped-sum.bin"
flip_byte "$work/flipped-sum.bin" 9
check "a flipped checksum byte fails" fails_with "checksum is wrong" vs_4_0 "$work/flipped-sum.bin"

# 2. Limits: a pixel shader too long for ps_2_0 fails the build, naming the variant and the limit,
#    and leaves no output; the same source fits ps_3_0.
mkdir -p "$work/src"
cat >"$work/src/Long.hlsl" <<'HLSL'
float4 Values[STEPS] : register(c0);
float4 main(float4 colour : COLOR0) : COLOR0
{
    float4 x = colour;
    [unroll] for (int i = 0; i < STEPS; ++i)
        x = x * Values[i] + sin(x.wzyx);
    return x;
}
HLSL
printf 'long_ps2\tps_2_0\tLong.hlsl\tmain\tSTEPS=12\n' >"$work/long2.txt"
printf 'long_ps3\tps_3_0\tLong.hlsl\tmain\tSTEPS=12\n' >"$work/long3.txt"
if "$run" build -I "$work/src" -o "$work/out" "$work/long2.txt" 2>"$work/long2.log"; then
  echo "FAILED: an over-long ps_2_0 shader was accepted" >&2; failures=$((failures + 1))
else
  check "the limit message names the variant" grep -q "long_ps2: ps_2_0 allows 64 arithmetic instruction slots" "$work/long2.log"
  check "a failed variant leaves no output" test ! -e "$work/out/long_ps2.bin"
fi
check "the same shader fits ps_3_0" "$run" build -I "$work/src" -o "$work/out" "$work/long3.txt"
#    A temporary register past the profile's twelve fails too.
python3 - "$objects/d3d9/base/ps_blend0_type3_igcolor0_igtalpha0_ach1.pso.bin" "$work/temps.bin" <<'PY'
import struct, sys
tokens = list(struct.unpack('<%dI' % (len(open(sys.argv[1], 'rb').read()) // 4), open(sys.argv[1], 'rb').read()))
i = 1
while tokens[i] & 0xFFFF != 0xFFFF:
    op, length = tokens[i] & 0xFFFF, (tokens[i] >> 24) & 0xF
    if op == 0xFFFE:
        i += 1 + ((tokens[i] >> 16) & 0x7FFF)
        continue
    if op not in (31, 81) and length:
        dest = tokens[i + 1]
        if ((dest >> 28) & 7) == 0 and ((dest >> 11) & 3) == 0:   # a temporary register
            tokens[i + 1] = (dest & ~0x7FF) | 13
            break
    i += 1 + length
open(sys.argv[2], 'wb').write(struct.pack('<%dI' % len(tokens), *tokens))
PY
check "a thirteenth temporary register fails ps_2_0" fails_with "has 12 temporary registers, the shader uses 14" ps_2_0 "$work/temps.bin"

# 3. A constant buffer indexed by a register is declared with dynamic indexing, checksum rewritten.
cat >"$work/src/Rows.hlsl" <<'HLSL'
cbuffer Rows : register(b3) { float4 Row[8]; };
cbuffer Fixed : register(b0) { float4 Offset; };
float4 main(float4 p : POSITION, uint i : BLENDINDICES) : SV_Position { return Row[i] + p + Offset; }
HLSL
printf 'rows\tvs_4_0\tRows.hlsl\tmain\n' >"$work/rows.txt"
check "a register-indexed buffer compiles" "$run" build -I "$work/src" -o "$work/out" "$work/rows.txt"
check "its checksum is right after the rewrite" "$run" check vs_4_0 "$work/out/rows.bin"
check "only the indexed buffer is dynamic" python3 - "$work/out/rows.bin" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
count = struct.unpack_from('<I', data, 28)[0]
for k in range(count):
    offset = struct.unpack_from('<I', data, 32 + 4 * k)[0]
    if data[offset:offset + 4] in (b'SHDR', b'SHEX'):
        size = struct.unpack_from('<I', data, offset + 4)[0]
        tokens = struct.unpack_from('<%dI' % (size // 4), data, offset + 8)
dynamic = {}
i = 2
while i < len(tokens):
    op = tokens[i] & 0x7FF
    length = tokens[i + 1] if op == 0x35 else (tokens[i] >> 24) & 0x7F
    if op == 0x59:
        dynamic[tokens[i + 2]] = bool(tokens[i] & (1 << 11))
    i += length
sys.exit(0 if dynamic == {0: False, 3: True} else 1)
PY

# 4. Determinism: variants made again from nothing are byte-identical, and so are the packages made
#    with them, to the build tree's. A quarter of the variants, and the first of each source file, are
#    made again (all of them would take minutes where the machine is slow).
python3 "$packer" jobs "$work/jobs1.txt"
cp -r "$build/ShaderBuild/Objects" "$work/objects1"
again() { # remove|compare: the chosen variants' outputs in objects1, kept aside in before/
  python3 - "$1" "$work/jobs1.txt" "$work/objects1" "$work/before" <<'PY'
import os, shutil, sys
action, jobs, objects, before = sys.argv[1:]
chosen, previous = [], None
for n, line in enumerate(open(jobs)):
    name, _, source = line.split('\t')[:3]
    if n % 4 == 0 or source != previous:
        chosen.append(name)
    previous = source
for name in chosen:
    built, kept = os.path.join(objects, name + '.bin'), os.path.join(before, name + '.bin')
    if action == 'remove':
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        shutil.move(built, kept)
        os.remove(os.path.join(objects, name + '.deps'))
    elif open(built, 'rb').read() != open(kept, 'rb').read():
        sys.exit('made again, %s differs' % name)
print('%d variants' % len(chosen))
PY
}
again remove >/dev/null
"$run" build -I "$source_dir/Source/Library/Main/Shaders" -o "$work/objects1" -j "$(nproc)" "$work/jobs1.txt"
check "variants made again from nothing are the same" again compare
mkdir -p "$work/raw1"
python3 "$packer" pack "$work/objects1" "$work/blobs1.cpp" "$work/raw1"
check "the build tree's blobs are the same" cmp "$work/blobs1.cpp" "$build/Generated/RvShaderBlobs.cpp"
check "the build tree's packages are the same" \
  bash -c 'for f in "$1"/*.bin; do cmp "$f" "$2/$(basename "$f")" || exit 1; done' _ "$work/raw1" "$build/ShaderBuild"
check "the packer makes every package" test "$(ls "$work/raw1"/*.bin | wc -l)" -eq "$(ls "$build/ShaderBuild"/*.bin | wc -l)"

# 5. Incremental: a changed source recompiles only the variants that read it (a rewritten output is
#    a new file), and an unchanged tree recompiles nothing.
cp -r "$source_dir/Source/Library/Main/Shaders" "$work/shaders"
cp -r "$work/objects1" "$work/incremental"
inodes() { stat -c '%n %i' "$work"/incremental/d3d11/base/*.bin "$work"/incremental/d3d9/base/*.bin; }
"$run" build -I "$work/shaders" -o "$work/incremental" -j 2 "$work/jobs1.txt"
inodes >"$work/before.txt"
"$run" build -I "$work/shaders" -o "$work/incremental" -j 2 "$work/jobs1.txt"
inodes >"$work/after.txt"
check "an unchanged tree recompiles nothing" cmp "$work/before.txt" "$work/after.txt"
echo "// changed" >>"$work/shaders/D3D11Transfer.hlsl"
"$run" build -I "$work/shaders" -o "$work/incremental" -j 2 "$work/jobs1.txt"
inodes >"$work/changed.txt"
rebuilt=$({ diff "$work/after.txt" "$work/changed.txt" || true; } | grep '^>' | sed 's|.*/base/||; s| .*||' | sort | tr '\n' ' ')
expected=$(grep -P '\tD3D11Transfer.hlsl\t' "$work/jobs1.txt" | cut -f1 | sed 's|.*/||; s|$|.bin|' | sort | tr '\n' ' ')
check "only the variants of the changed source are rebuilt" test "$rebuilt" = "$expected"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
