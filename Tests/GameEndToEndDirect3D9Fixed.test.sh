#!/usr/bin/env bash
# The end-to-end run of GameEndToEnd.test.sh on Direct3D 9 without shaders: Wine loads no Direct3D
# 11 and reports a Direct3D 9 device without vertex or pixel shaders to the program, so graphics
# draws on the fixed texture stages, which the log must show; everything else is checked as on
# Direct3D 11.
# RUVIO_TEST_NOT_UNDER_EMULATOR: under the emulator a Direct3D device draws too slowly for the game to
# be played; the tree built for the processor plays it on this drawing path and checks everything.
# RUVIO_TEST_RUNS_ALONE: the frame rate is measured, and no other test may load the machine meanwhile.
# RUVIO_TEST_REAL_TIME: the frame rate, the play's length in frames and the blocks the result holds
# are checks of real time, as on Direct3D 11.
export E2E_DRAWING_PATH=direct3d9-fixed
export E2E_RUN_NAME=GameEndToEndDirect3D9Fixed
export E2E_EXE_NAME=NivaroFixedStages.exe
exec bash "$(cd "$(dirname "$0")" && pwd)/GameEndToEnd.test.sh"
