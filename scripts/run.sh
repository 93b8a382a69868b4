#!/usr/bin/env bash
# Installs what is missing, builds the two programs (qzupdate and qz-sim; the
# test programs are built by scripts/test.sh) and starts the wizard.
# Arguments go to qzupdate. Without a display, the wizard is started under
# Xvfb, where nobody sees it: a line on the standard error output says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target qzupdate qz-sim
exe="$build/src/qzupdate"
# The command-line modes need no display.
needs_window=1
for arg in "$@"; do
  case "$arg" in
    --cli|--inventory|--list-ports|--help|-h|--version|-v) needs_window=0 ;;
  esac
done
if [ "$needs_window" -eq 1 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display, so the window runs under Xvfb where nobody sees it (Ctrl-C ends it); to see it, run from a desktop session (DISPLAY set), or use the command line: $0 --cli --help" >&2
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$exe" "$@"
fi
exec "$exe" "$@"
