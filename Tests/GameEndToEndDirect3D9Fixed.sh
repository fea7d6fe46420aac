#!/usr/bin/env bash
# The end-to-end run of GameEndToEnd.test.sh on Direct3D 9 without shaders: Wine loads no Direct3D
# 11 and reports a Direct3D 9 device without vertex or pixel shaders to the program, so graphics
# draws on the fixed texture stages, which the log must show; everything else is checked as on
# Direct3D 11.
# Run by hand on the x86-64 build, alone on the machine (it measures the frame rate), through
# Scripts/common.sh's Wine set-up as the tests are; not yet among the registered tests: the blocks
# the result holds differ by one between the passes on Direct3D 9.
export E2E_DRAWING_PATH=direct3d9-fixed
export E2E_RUN_NAME=GameEndToEndDirect3D9Fixed
export E2E_EXE_NAME=NivaroFixedStages.exe
exec bash "$(cd "$(dirname "$0")" && pwd)/GameEndToEnd.test.sh"
