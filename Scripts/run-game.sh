#!/usr/bin/env bash
# Sets up the machine, builds everything and starts Nivaro under Wine: on your display when there
# is one, else under a virtual display.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build_everything
start_display user
trap 'stop_wine; stop_display' EXIT
prepare_wine_prefix
step "starting Nivaro (Escape ends it)"
cd "$RUVIO_RUN_DIR/Game"
LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 "$RUVIO_WINE" Nivaro.exe
