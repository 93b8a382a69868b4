#!/usr/bin/env bash
# Makes the Qt for Windows (MinGW-w64, x86-64) that the Windows build of the
# tool uses: Qt 6.4.2's base and QtSerialPort, the same version as the
# host's Qt (whose moc, rcc and uic the cross build runs), installed into a
# cache folder. Prints the folder (the CMAKE_PREFIX_PATH of the Windows
# build) on its last line.
#
#   QZ_QT_MINGW_ARCHIVE=path/qt-6.4.2-mingw-x86_64.tar.xz  unpack that made
#       copy instead of building (a tar archive holding one folder with
#       lib/cmake/Qt6 in it)
#   QZ_WINDOWS_CACHE   the cache folder (default ~/.cache/qzupdate-windows)
#   QZ_QTBASE_SOURCE   an unpacked qtbase 6.4.2 source tree; default: Debian's
#                      source package (apt-get source qt6-base), which needs a
#                      deb-src entry for the same Debian archive
#   QZ_QTSERIALPORT_SOURCE  an unpacked QtSerialPort 6.4.2 source tree, or
#   QZ_QTSERIALPORT_ARCHIVE a tar archive of one; default: Debian's source
#                      package (apt-get source qt6-serialport)
#   JOBS               parallel compile jobs (default: the number of cores)
#
# With --sources-only it fetches the sources, mends them and stops (a quick
# check that the mends still apply).
#
# From sources this takes about 37 minutes on two cores (qtbase; QtSerialPort
# under one); a finished folder is used again as it is.
set -euo pipefail

sources_only=0
case "${1:-}" in
  "") ;;
  --sources-only) sources_only=1 ;;
  *) echo "usage: $0 [--sources-only]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/../.." && pwd)
version=6.4.2
cache=${QZ_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qzupdate-windows}
prefix=$cache/qt-$version-mingw-x86_64
jobs=${JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64-x86_64.cmake

say() { echo "build-qt: $*" >&2; }
fail() { say "$*"; exit 1; }

usable() {
  [ -f "$1/lib/cmake/Qt6/Qt6Config.cmake" ] &&
    [ -f "$1/lib/cmake/Qt6SerialPort/Qt6SerialPortConfig.cmake" ] &&
    [ -f "$1/bin/Qt6Core.dll" ] &&
    [ -f "$1/plugins/platforms/qwindows.dll" ] &&
    [ -f "$1/plugins/platforms/qoffscreen.dll" ]
}

if [ "$sources_only" -eq 0 ] && usable "$prefix" && [ -f "$prefix/.qzupdate-complete" ]; then
  echo "$prefix"
  exit 0
fi
mkdir -p "$cache"

# --- A made copy -----------------------------------------------------------
if [ "$sources_only" -eq 0 ] && [ -n "${QZ_QT_MINGW_ARCHIVE:-}" ]; then
  [ -f "$QZ_QT_MINGW_ARCHIVE" ] || fail "no archive at $QZ_QT_MINGW_ARCHIVE"
  unpack=$(mktemp -d "$cache/unpack.XXXXXX")
  trap 'rm -rf "$unpack"' EXIT
  say "unpacking $QZ_QT_MINGW_ARCHIVE"
  tar -xf "$QZ_QT_MINGW_ARCHIVE" -C "$unpack"
  mapfile -t tops < <(find "$unpack" -mindepth 1 -maxdepth 1)
  [ "${#tops[@]}" -eq 1 ] && [ -d "${tops[0]}" ] ||
    fail "$QZ_QT_MINGW_ARCHIVE does not hold exactly one folder"
  usable "${tops[0]}" ||
    fail "$QZ_QT_MINGW_ARCHIVE is not a Qt for MinGW with QtSerialPort and the windows and offscreen plugins"
  version_file=${tops[0]}/lib/cmake/Qt6Core/Qt6CoreConfigVersionImpl.cmake
  [ -f "$version_file" ] || version_file=${tops[0]}/lib/cmake/Qt6Core/Qt6CoreConfigVersion.cmake
  grep -q "PACKAGE_VERSION \"$version\"" "$version_file" ||
    fail "$QZ_QT_MINGW_ARCHIVE is not Qt $version (the host's tools are $version)"
  rm -rf "$prefix"
  mv "${tops[0]}" "$prefix"
  touch "$prefix/.qzupdate-complete"
  echo "$prefix"
  exit 0
fi

# --- From sources ----------------------------------------------------------
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix cmake ninja; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool not found (scripts/setup.sh --windows installs it)"
done
[ -x /usr/lib/qt6/libexec/moc ] || fail "the host's Qt $version tools are missing (qt6-base-dev-tools)"

src=$cache/src
mkdir -p "$src"

# Debian's source package of NAME, unpacked under $src; prints its folder.
debian_source() {
  local name=$1 dir
  dir=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$name-$version*" | head -n 1)
  if [ -z "$dir" ]; then
    say "fetching Debian's source of $name"
    if ! (cd "$src" && apt-get source -qq "$name" >&2); then
      fail "apt-get source $name failed; it needs a deb-src entry for the Debian archive in /etc/apt/sources.list.d (Types: deb-src, the same URIs and Suites as the deb entry), then apt-get update"
    fi
    dir=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$name-$version*" | head -n 1)
  fi
  [ -n "$dir" ] || fail "Debian's $name source is not version $version"
  echo "$dir"
}

qtbase=${QZ_QTBASE_SOURCE:-}
[ -n "$qtbase" ] || qtbase=$(debian_source qt6-base)
[ -f "$qtbase/src/plugins/platforms/windows/CMakeLists.txt" ] || fail "$qtbase is not a qtbase source tree"

serialport=${QZ_QTSERIALPORT_SOURCE:-}
if [ -z "$serialport" ] && [ -n "${QZ_QTSERIALPORT_ARCHIVE:-}" ]; then
  serialport=$src/qtserialport-$version
  if [ ! -d "$serialport" ]; then
    tar -xf "$QZ_QTSERIALPORT_ARCHIVE" -C "$src"
  fi
fi
[ -n "$serialport" ] || serialport=$(debian_source qt6-serialport)
[ -f "$serialport/src/serialport/qserialport.h" ] || fail "$serialport is not a QtSerialPort source tree"

# The three mends to the windows platform plugin for this configuration.
# Each edit must find what it changes (or what it changed on an earlier run);
# a source that differs stops here rather than building something else.
plugin=$qtbase/src/plugins/platforms/windows
mend() {  # FILE PERL-EXPRESSION DONE-MARKER
  local file=$plugin/$1
  grep -q -- "$3" "$file" && return 0
  perl -0pi -e "$2" "$file"
  grep -q -- "$3" "$file" || fail "cannot mend $file (not the $version source?)"
}
# 1. Debian's source leaves out src/3rdparty/wintab: Wintab tablet support
#    only where its header is there. Pen input through Windows' own pointer
#    messages stays.
mend CMakeLists.txt \
  's{CONDITION QT_FEATURE_tabletevent\n}{CONDITION QT_FEATURE_tabletevent AND EXISTS "\${QtBase_SOURCE_DIR}/src/3rdparty/wintab/wintab.h"\n    DEFINES QT_WINDOWS_HAVE_WINTAB\n}' \
  'QT_WINDOWS_HAVE_WINTAB'
mend qwindowscontext.cpp \
  's{#if QT_CONFIG\(tabletevent\)}{#if QT_CONFIG(tabletevent) && defined(QT_WINDOWS_HAVE_WINTAB)}g' \
  'defined(QT_WINDOWS_HAVE_WINTAB)'
mend qwindowspointerhandler.cpp \
  's{#if QT_CONFIG\(tabletevent\)\n#  include "qwindowstabletsupport.h"}{#if QT_CONFIG(tabletevent) && defined(QT_WINDOWS_HAVE_WINTAB)\n#  include "qwindowstabletsupport.h"}' \
  'defined(QT_WINDOWS_HAVE_WINTAB)'
# 2. dynamicgl stays on with opengl off: its code needs opengl too.
mend qwindowswindow.cpp \
  's{#if QT_CONFIG\(dynamicgl\)}{#if QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)}g' \
  'QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)'
# 3. QWindowsDirectWriteFontDatabase is built only with direct2d.
mend qwindowsintegration.cpp \
  's{#if QT_CONFIG\(directwrite3\)}{#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)}g' \
  'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)'

if [ "$sources_only" -eq 1 ]; then
  say "sources ready and mended: $qtbase, $serialport"
  exit 0
fi

# Installed straight into its place; only a finished one is marked complete.
stage=$prefix
rm -rf "$stage"
build=$cache/build
mkdir -p "$build"
cross=(-G Ninja
       -DCMAKE_TOOLCHAIN_FILE="$toolchain"
       -DCMAKE_BUILD_TYPE=Release
       -DQT_HOST_PATH=/usr
       -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
features_off=(pkg_config sql network dbus xml concurrent printsupport opengl vulkan direct2d
              icu glib jpeg gif pdf textodfwriter textmarkdownreader textmarkdownwriter)
bundled=(zlib pcre2 png harfbuzz doubleconversion freetype)
qtbase_options=(-DCMAKE_INSTALL_PREFIX="$stage"
                -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
                -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
                -DFEATURE_freetype=ON)
for f in "${features_off[@]}"; do qtbase_options+=("-DFEATURE_$f=OFF"); done
for f in "${bundled[@]}"; do qtbase_options+=("-DFEATURE_system_$f=OFF"); done

start=$(date +%s)
say "qtbase: configuring ($qtbase)"
rm -rf "$build/qtbase"
cmake -S "$qtbase" -B "$build/qtbase" "${cross[@]}" "${qtbase_options[@]}" >"$build/qtbase-configure.log" 2>&1 ||
  { tail -n 40 "$build/qtbase-configure.log" >&2; fail "qtbase does not configure (log: $build/qtbase-configure.log)"; }
say "qtbase: building with $jobs jobs (about 37 minutes on two cores)"
cmake --build "$build/qtbase" -j"$jobs" >"$build/qtbase-build.log" 2>&1 ||
  { tail -n 40 "$build/qtbase-build.log" >&2; fail "qtbase does not build (log: $build/qtbase-build.log)"; }
cmake --install "$build/qtbase" >/dev/null

say "QtSerialPort: configuring and building ($serialport)"
rm -rf "$build/qtserialport"
cmake -S "$serialport" -B "$build/qtserialport" "${cross[@]}" \
  -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_INSTALL_PREFIX="$stage" \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF >"$build/qtserialport.log" 2>&1 &&
  cmake --build "$build/qtserialport" -j"$jobs" >>"$build/qtserialport.log" 2>&1 &&
  cmake --install "$build/qtserialport" >/dev/null ||
  { tail -n 40 "$build/qtserialport.log" >&2; fail "QtSerialPort does not build (log: $build/qtserialport.log)"; }

usable "$stage" || fail "the build finished but $stage lacks a part the tool needs"
touch "$prefix/.qzupdate-complete"
say "done in $(( ($(date +%s) - start) / 60 )) minutes"
echo "$prefix"
