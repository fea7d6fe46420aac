#!/usr/bin/env bash
# Sets up the machine, builds everything and starts Nivaro, the 32-bit program, under Wine: on your
# display when there is one, else under a virtual display.
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ -n "${RUVIO_INSIDE_32BIT_NAMESPACE:-}" ] || build_everything
reenter_with_32bit_programs "$0" "$@"
start_display user
trap 'stop_wine; stop_display' EXIT
prepare_wine_prefix "$RUVIO_BUILD_DIR" wine
step "starting Nivaro (Escape ends it)"
cd "$RUVIO_BUILD_DIR/Game"
LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 "$RUVIO_WINE" Nivaro.exe
