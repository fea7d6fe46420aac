#!/usr/bin/env bash
# Sets up the machine and builds everything into build/.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build_everything
