#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and starts Skarnbolt Builder as the calling user.
set -euo pipefail
cd "$(dirname "$0")/.."
# Without a display Qt aborts with no word of why, after the whole build: say so before it.
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
  echo "run.sh: the window needs a display, and none is set (no DISPLAY or WAYLAND_DISPLAY):" \
    "run it in a desktop session, under xvfb-run -a, or with QT_QPA_PLATFORM set;" \
    "scripts/setup.sh builds without starting the program." >&2
  exit 1
fi
source scripts/as-user.sh
scripts/setup.sh
as_user "${BUILD_DIR:-build}/builder/skarnbolt-builder" "$@"
