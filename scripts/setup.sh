#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian machine.
# Only packages that are missing are installed; run as root (or with sudo available).
set -euo pipefail

# dpkg-dev and file: the Debian package's dependencies (dpkg-shlibdeps).
packages=(build-essential cmake qt6-base-dev qt6-serialport-dev libqt6serialport6-dev
          xvfb xauth fonts-liberation fonts-ipafont-gothic dpkg-dev file)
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
