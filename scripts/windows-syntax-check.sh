#!/usr/bin/env bash
# Compiles every source of the product (src/core, link, flash, wizard, gui,
# app) for Windows, syntax only, with the MinGW cross compiler and the Qt
# headers of this machine; with --with-tests also the test programs and
# benchmarks that a Windows build builds (those tests/CMakeLists.txt and
# bench/CMakeLists.txt do not keep for Linux), which takes several times as
# long. No Windows Qt is needed and nothing is linked.
#
# What it shows: every product source, and every header it includes, parses
# and type-checks with the Windows headers in force (<windows.h>, the Win32
# calls of the real port, macros such as the ones <winbase.h> defines), with
# Q_OS_WIN set and Q_OS_LINUX unset, so that the Windows branches are the
# ones compiled. What it cannot show: that it links (winmm, Qt's Windows
# libraries), Qt's Windows-only configuration (the headers here are Linux's
# build of Qt, the same API), MSVC's own diagnostics, and anything at run
# time.
#
# Environment: QZ_MINGW_CXX (default x86_64-w64-mingw32-g++-posix),
# QZ_QT_HEADERS (default: what qtpaths6 reports, else
# /usr/include/x86_64-linux-gnu/qt6), JOBS (default 2).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
with_tests=0
case "${1:-}" in
  "") ;;
  --with-tests) with_tests=1 ;;
  *) echo "usage: $0 [--with-tests]" >&2; exit 2 ;;
esac
cxx=${QZ_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
jobs=${JOBS:-2}

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "windows-syntax-check: $cxx not found (Debian: apt-get install g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi

qt=${QZ_QT_HEADERS:-}
if [ -z "$qt" ] && command -v qtpaths6 >/dev/null 2>&1; then
  qt=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || true)
fi
qt=${qt:-/usr/include/x86_64-linux-gnu/qt6}
for module in QtCore QtGui QtWidgets QtSerialPort; do
  if [ ! -d "$qt/$module" ]; then
    echo "windows-syntax-check: no $module headers under $qt" >&2
    exit 1
  fi
done

# The version numbers CMake passes to every source.
version=$(sed -n 's/^project(qzupdate VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
IFS=. read -r major minor patch <<<"$version"

flags=(-std=c++20 -fsyntax-only -Wall -Wextra
       -DUNICODE -D_UNICODE
       -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB -DQT_SERIALPORT_LIB
       "-DQZ_VERSION_MAJOR=$major" "-DQZ_VERSION_MINOR=$minor" "-DQZ_VERSION_PATCH=$patch"
       -I"$qt" -I"$qt/QtCore" -I"$qt/QtGui" -I"$qt/QtWidgets" -I"$qt/QtSerialPort"
       -I"$root/src")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# First make sure the check checks what it claims: Qt's headers must take
# their Windows branches with this compiler, or every file below would
# compile as for Linux and prove nothing.
cat >"$work/probe.cpp" <<'EOF'
#include <QSerialPort>
#include <qt_windows.h>
#include <type_traits>
#include <utility>
#if !defined(Q_OS_WIN) || defined(Q_OS_LINUX) || defined(Q_OS_UNIX)
#error "Qt's headers did not take their Windows branches"
#endif
static_assert(std::is_same_v<decltype(std::declval<const QSerialPort&>().handle()), HANDLE>,
              "QSerialPort's handle is not a Win32 HANDLE");
EOF
if ! "$cxx" "${flags[@]}" "$work/probe.cpp"; then
  echo "windows-syntax-check: the Qt headers at $qt cannot be used for a Windows check" >&2
  exit 1
fi

# Every product source; the Linux halves of the per-system files are left
# out, as the Windows build leaves them out.
mapfile -t sources < <(cd "$root" && find src/core src/link src/flash src/wizard src/gui src/app \
  -name '*.cpp' ! -name '*_linux.cpp' | sort)
if [ "${#sources[@]}" -eq 0 ]; then
  echo "windows-syntax-check: no sources found under $root/src" >&2
  exit 1
fi
product=${#sources[@]}
tests=()
benches=()
if [ "$with_tests" -eq 1 ]; then
  # The tests outside the Linux-only block of tests/CMakeLists.txt, and the
  # benchmarks outside the Linux-only addition of bench/CMakeLists.txt.
  mapfile -t tests < <(awk '
    /^if\(CMAKE_SYSTEM_NAME STREQUAL "Linux"\)/ { linux = 1; next }
    linux && /^endif\(\)/ { linux = 0; next }
    !linux && /^qz_test\(/ { sub(/^qz_test\(/, ""); print "tests/" $1 "/" $2 ".cpp" }
  ' "$root/tests/CMakeLists.txt")
  mapfile -t benches < <(sed -n 's/^set(QZ_BENCHES \(.*\))$/\1/p' "$root/bench/CMakeLists.txt" |
    tr ' ' '\n' | sed -n 's|^\(bench_[a-z_]*\)$|bench/\1.cpp|p')
  if [ "${#tests[@]}" -eq 0 ] || [ "${#benches[@]}" -eq 0 ]; then
    echo "windows-syntax-check: cannot read the test or benchmark lists" >&2
    exit 1
  fi
  for f in "${tests[@]}" "${benches[@]}"; do
    if [ ! -f "$root/$f" ]; then
      echo "windows-syntax-check: $f is listed but not there" >&2
      exit 1
    fi
  done

  # A test program includes the meta-object code of its own classes; moc's
  # output does not depend on the system.
  moc=""
  if command -v qtpaths6 >/dev/null 2>&1; then
    moc="$(qtpaths6 --query QT_HOST_LIBEXECS 2>/dev/null || true)/moc"
  fi
  [ -x "$moc" ] || moc=/usr/lib/qt6/libexec/moc
  if [ ! -x "$moc" ]; then
    echo "windows-syntax-check: moc not found" >&2
    exit 1
  fi
  mkdir -p "$work/moc"
  for f in "${tests[@]}"; do
    if grep -q "#include \"$(basename "$f" .cpp).moc\"" "$root/$f"; then
      "$moc" "$root/$f" -o "$work/moc/$(basename "$f" .cpp).moc"
    fi
  done
  flags+=(-DQT_TESTLIB_LIB -I"$qt/QtTest" -I"$root/tests" -I"$work/moc")
  sources+=("${tests[@]}" "${benches[@]}")
fi

export cxx root work
printf '%s\n' "${sources[@]}" |
  xargs -P "$jobs" -I{} bash -c '
    log="$work/$(echo "{}" | tr / _).log"
    if ! "$cxx" "$@" "$root/{}" >"$log" 2>&1; then
      echo "FAILED {}"
      cat "$log"
      exit 1
    fi' _ "${flags[@]}" || {
  echo "windows-syntax-check: some sources do not compile for Windows" >&2
  exit 1
}
# main.cpp once more as the console program (qzupdate.com).
if ! "$cxx" "${flags[@]}" -DQZ_CONSOLE_PROGRAM "$root/src/app/main.cpp" >"$work/console.log" 2>&1; then
  cat "$work/console.log"
  echo "windows-syntax-check: the console program does not compile for Windows" >&2
  exit 1
fi
if [ "$with_tests" -eq 1 ]; then
  echo "windows-syntax-check: $product product sources, ${#tests[@]} tests and ${#benches[@]} benchmarks compile for Windows (syntax only)"
else
  echo "windows-syntax-check: $product product sources and the console program compile for Windows (syntax only)"
fi
