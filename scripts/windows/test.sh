#!/usr/bin/env bash
# Runs every Windows test program of the Windows build (scripts/windows/
# build.sh) under Wine, headless (the offscreen platform), each with a time
# limit, two at a time. The programs find Qt, its plugins and the MinGW
# runtime in the deploy folder (Qt Test alone in the Qt of the build), so
# that folder is tried as well.
#
# Prints a line per program, the tests skipped with their reasons, and
#   N passed, M failed, K skipped
# counted in test functions (each data row one); a program that crashes or
# runs past its limit counts as one failure. Exits 0 only when none failed.
#
#   QZ_WINDOWS_BUILD_DIR  the Windows build (default ./build-windows)
#   QZ_WINDOWS_TEST_LIMIT seconds per program (default 300)
#   JOBS                  programs at once (default 2)
#   WINEPREFIX            Wine's folder (default <build>/wine, made on first use)
# Arguments: a pattern (grep -E) choosing programs by name, e.g. 'core_|link_'.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QZ_WINDOWS_BUILD_DIR:-$root/build-windows}
limit=${QZ_WINDOWS_TEST_LIMIT:-300}
jobs=${JOBS:-2}
pattern=${1:-.}

command -v wine >/dev/null 2>&1 || { echo "test.sh: wine not found (scripts/setup.sh --windows installs it)" >&2; exit 1; }
build=$(cd "$build" 2>/dev/null && pwd) || { echo "test.sh: no Windows build at ${QZ_WINDOWS_BUILD_DIR:-$root/build-windows} (scripts/windows/build.sh)" >&2; exit 1; }
deploy=$build/deploy
for f in Qt6Core.dll libstdc++-6.dll platforms/qoffscreen.dll; do
  [ -f "$deploy/$f" ] || { echo "test.sh: $deploy/$f is missing (scripts/windows/build.sh makes it)" >&2; exit 1; }
done
# Qt Test's own DLL is no part of the product: it comes from the Qt the
# build used.
qt=$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -f "$qt/bin/Qt6Test.dll" ] || { echo "test.sh: no Qt6Test.dll in the Qt of the build ($qt)" >&2; exit 1; }
mapfile -t programs < <(find "$build/tests" -maxdepth 1 -name '*_tst_*.exe' -printf '%f\n' | sort | grep -E -- "$pattern" || true)
[ "${#programs[@]}" -gt 0 ] || { echo "test.sh: no test programs in $build/tests match '$pattern'" >&2; exit 1; }

export WINEPREFIX=${WINEPREFIX:-$build/wine}
export WINEDEBUG=-all
# No Mono or Gecko: the tests need neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Headless: no window reaches a screen, and none needs one.
unset DISPLAY WAYLAND_DISPLAY
# Wine hands no QT_* variable of this side to a Windows program (they are
# meant for the host's Qt); WINEQT_X reaches it as QT_X, WINEPATH as PATH.
export WINEQT_QPA_PLATFORM=offscreen
export WINEQT_PLUGIN_PATH=$deploy
export WINEPATH="$deploy;$qt/bin"
export QZ_TEST_BINARY_DIR=$build
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Preparing Wine in $WINEPREFIX"
  wineboot --init >/dev/null 2>&1
fi
# The offscreen platform draws with the fonts of one folder (QT_QPA_FONTDIR),
# and Wine brings no Japanese font: this machine's TrueType and OpenType
# fonts, gathered into one folder.
fonts=$build/test-fonts
if [ ! -d "$fonts" ]; then
  mkdir -p "$fonts"
  find /usr/share/fonts /usr/local/share/fonts -type f \( -name '*.ttf' -o -name '*.otf' -o -name '*.ttc' \) \
    -exec ln -sf {} "$fonts/" \; 2>/dev/null || true
fi
WINEQT_QPA_FONTDIR=$(winepath -w "$fonts" 2>/dev/null)
export WINEQT_QPA_FONTDIR

logs=$build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
export build logs limit
start=$(date +%s)
# A Qt Test program's own output goes to a file: under Wine its console
# output does not always arrive.
# Now and then Wine does not start a program at all (it ends at once,
# having written nothing): such a one is started once more, and says so.
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c '
  name=$(basename "{}" .exe)
  cd "$build/tests"
  t0=$(date +%s)
  set +e
  for attempt in 1 2; do
    rm -f "$logs/$name.txt"
    timeout -k 10 "$limit" wine "{}" -o "$logs/$name.txt,txt" >"$logs/$name.console" 2>&1
    rc=$?
    if [ -s "$logs/$name.txt" ] || [ -s "$logs/$name.console" ] || [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
      break
    fi
    echo "$name: Wine ended it at once with exit $rc and no output; started again" >"$logs/$name.restarted"
  done
  set -e
  echo "$rc $(( $(date +%s) - t0 ))" >"$logs/$name.rc"
'

passed=0 failed=0 skipped=0 broken=()
for exe in "${programs[@]}"; do
  name=$(basename "$exe" .exe)
  read -r rc secs <"$logs/$name.rc"
  totals=$(grep -E '^Totals: ' "$logs/$name.txt" 2>/dev/null | tail -n 1 || true)
  p=0 f=0 s=0
  if [ -n "$totals" ]; then
    read -r p f s < <(sed -E 's/^Totals: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped.*/\1 \2 \3/' <<<"$totals")
  fi
  verdict=ok
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    verdict="TIMED OUT after ${limit} s"
    f=$((f + 1))
  elif [ -z "$totals" ]; then
    verdict="ENDED WITHOUT RESULTS (exit $rc)"
    f=$((f + 1))
  elif [ "$f" -gt 0 ] || [ "$rc" -ne 0 ]; then
    verdict="FAILED (exit $rc)"
    [ "$f" -gt 0 ] || f=1
  fi
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  printf '%-40s %4d passed %3d failed %3d skipped %4d s  %s\n' "$name" "$p" "$f" "$s" "$secs" "$verdict"
  [ "$verdict" = ok ] || broken+=("$name")
done

for exe in "${programs[@]}"; do
  name=$(basename "$exe" .exe)
  [ ! -f "$logs/$name.restarted" ] || cat "$logs/$name.restarted"
done
if [ "$skipped" -gt 0 ]; then
  echo
  echo "Skipped:"
  for exe in "${programs[@]}"; do
    name=$(basename "$exe" .exe)
    grep -E '^SKIP   : ' "$logs/$name.txt" 2>/dev/null | sed -E 's/^SKIP   : /  /' || true
  done
fi
for name in "${broken[@]}"; do
  echo
  echo "--- $name ($logs/$name.txt)"
  grep -E -A4 '^(FAIL!|XPASS|QFATAL)' "$logs/$name.txt" 2>/dev/null | head -n 60 || true
  tail -n 5 "$logs/$name.console" || true
done
echo
echo "${#programs[@]} programs in $(( $(date +%s) - start )) s under $(wine --version 2>/dev/null || echo Wine)"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
