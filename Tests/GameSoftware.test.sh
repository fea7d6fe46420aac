#!/usr/bin/env bash
# GameSmoke.test.sh on the software rasterizer, for the 32-bit program under the emulator: where the
# game runs at the processor's speed, GameEndToEndSoftware plays it through on that path instead.
# RUVIO_TEST_ONLY_UNDER_EMULATOR
# RUVIO_TEST_NEEDS_WINDOW
exec bash "$(cd "$(dirname "$0")" && pwd)/GameSmoke.test.sh" software
