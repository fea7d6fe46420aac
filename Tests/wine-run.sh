#!/usr/bin/env bash
# Runs one Windows test program under Wine, in a fresh working folder of its own.
set -u
source "$(dirname "$0")/wine-env.sh"
exe=$1
shift
prepare_wine_test_dir "$(basename "$exe" .exe)" || exit 1
exec "${RUVIO_WINE:-wine}" "$exe" "$@"
