#!/usr/bin/env bash
# The end-to-end run of GameEndToEnd.test.sh on Direct3D 9 with its shaders: Wine loads no Direct3D
# 11, so graphics falls back to Direct3D 9, which the log must show together with the shaders in
# use; everything else is checked as on Direct3D 11.
# Run by hand on the x86-64 build, alone on the machine (it measures the frame rate), through
# Scripts/common.sh's Wine set-up as the tests are; not yet among the registered tests: the blocks
# the result holds differ by one between the passes on Direct3D 9.
export E2E_DRAWING_PATH=direct3d9
export E2E_RUN_NAME=GameEndToEndDirect3D9
exec bash "$(cd "$(dirname "$0")" && pwd)/GameEndToEnd.test.sh"
