#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test under Wine in a virtual display.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build_everything
start_display
trap 'stop_wine; stop_display' EXIT
prepare_wine_prefix
step "running the tests"
cd "$RUVIO_RUN_DIR"
ctest --output-on-failure -j "$(nproc)" "$@"
