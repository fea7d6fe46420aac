#!/usr/bin/env bash
# GameSmoke.test.sh on Direct3D 9, for the 32-bit program under the emulator: where the game runs at
# the processor's speed, GameEndToEndDirect3D9 plays it through on Direct3D 9 instead.
# RUVIO_TEST_ONLY_UNDER_EMULATOR
# RUVIO_TEST_NEEDS_WINDOW
exec bash "$(cd "$(dirname "$0")" && pwd)/GameSmoke.test.sh" direct3d9
