#!/usr/bin/env bash
# The end-to-end run of GameEndToEnd.test.sh on the software rasterizer: Wine is given no Direct3D
# libraries, so graphics falls back from Direct3D 11 and 9 to software drawing, which the log must
# show; everything else is checked as on Direct3D 11.
# RUVIO_TEST_NOT_UNDER_EMULATOR: the tree built for the processor plays it under the emulator's route,
# as it does the Direct3D paths; the 32-bit program starts and ends on this path in GameSoftware.
# RUVIO_TEST_RUNS_ALONE: the frame rate is measured, and no other test may load the machine meanwhile.
# RUVIO_TEST_REAL_TIME: the frame rate, the play's length in frames and the blocks the result holds
# (as many voices as the throws and hits made) are checks of real time.
export E2E_DRAWING_PATH=software
export E2E_RUN_NAME=GameEndToEndSoftware
exec bash "$(cd "$(dirname "$0")" && pwd)/GameEndToEnd.test.sh"
