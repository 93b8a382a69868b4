#!/usr/bin/env bash
# Installs what is missing, builds, and starts the wizard. Arguments go to qzupdate.
# Without a display, the wizard is started under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exe="${BUILD_DIR:-$root/build}/src/qzupdate"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$exe" "$@"
fi
exec "$exe" "$@"
