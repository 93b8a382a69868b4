#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian machine.
# Only packages that are missing are installed; run as root (or with sudo available).
# With --windows also what the Windows build needs (scripts/windows/): the
# MinGW-w64 cross compilers, Ninja, Wine to run the Windows programs and
# tests, NSIS for the installer, zip, the host's Qt tools of the same
# version (moc, rcc, uic), and debootstrap (the Wine 10 system of the
# end-to-end suite, scripts/windows/wine10.sh).
set -euo pipefail

windows=0
case "${1:-}" in
  "") ;;
  --windows) windows=1 ;;
  *) echo "usage: $0 [--windows]" >&2; exit 2 ;;
esac

# Real package names only: a virtual one (libqt6serialport6-dev, which
# qt6-serialport-dev provides) never shows as installed and would run
# apt-get every time. dpkg-dev and file: the Debian package's dependencies
# (dpkg-shlibdeps). qt6-translations-l10n: Qt's own dialogs in Japanese.
packages=(build-essential cmake qt6-base-dev qt6-serialport-dev qt6-translations-l10n
          xvfb xauth fonts-liberation fonts-ipafont-gothic dpkg-dev file)
if [ "$windows" -eq 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix ninja-build qt6-base-dev-tools
             wine wine64 nsis zip xz-utils perl debootstrap)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
