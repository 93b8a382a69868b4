#!/usr/bin/env bash
# The Wine 10 system of the Windows end-to-end suite (scripts/windows/e2e.sh):
# a Debian 13 (trixie) minimal system with Debian's Wine 10, kept in a cache
# folder and entered in a mount namespace of its own. Debian 12's Wine 8
# runs the unit suite but cannot drive the tool's serial port; Wine 10 can.
#
#   wine10.sh make          makes it once (downloads about 1.4 GB); a made one
#                           is used again as it is
#   wine10.sh path          prints its folder; exits 1 when it is not made
#   wine10.sh run CMD ARG…  runs CMD inside it, as root, with /dev, /proc,
#                           /sys and /tmp of this machine, and the folders
#                           named in QZ_WINE10_BIND (separated by ':') at the
#                           same paths; the environment is passed through
#
#   QZ_WINDOWS_CACHE   the cache folder (default ~/.cache/qzupdate-windows)
#   QZ_DEBIAN_MIRROR   the Debian mirror (default: the one apt uses here,
#                      else http://deb.debian.org/debian)
# Needs root (debootstrap, unshare, chroot).
set -euo pipefail

cache=${QZ_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qzupdate-windows}
dir=$cache/wine10-trixie

say() { echo "wine10: $*" >&2; }
fail() { say "$*"; exit 1; }
made() { [ -f "$dir/.qzupdate-complete" ]; }

mirror() {
  if [ -n "${QZ_DEBIAN_MIRROR:-}" ]; then echo "$QZ_DEBIAN_MIRROR"; return; fi
  # The first plain Debian archive apt is configured with (a deb822 URIs
  # line or a one-line entry), not its security archive.
  local m
  m=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null |
      grep -oE 'https?://[^ ]+/debian/?( |$)' | grep -v security | head -n 1 | tr -d ' ' || true)
  echo "${m:-http://deb.debian.org/debian}"
}

make_it() {
  if made; then echo "$dir"; return; fi
  [ "$(id -u)" -eq 0 ] || fail "making the Wine 10 system needs root (debootstrap)"
  if ! command -v debootstrap >/dev/null 2>&1; then
    "$(cd "$(dirname "$0")/.." && pwd)/setup.sh" --windows
  fi
  mkdir -p "$cache"
  local tmp start m
  tmp=$(mktemp -d "$cache/wine10-trixie.making.XXXXXX")
  m=$(mirror)
  start=$(date +%s)
  say "making Debian 13 with Wine 10 in $dir from $m (about 1.4 GB; log: $tmp.log)"
  if ! debootstrap --variant=minbase --include=wine,wine64,libwine trixie "$tmp" "$m" >"$tmp.log" 2>&1; then
    tail -n 20 "$tmp.log" >&2
    rm -rf "$tmp"
    fail "debootstrap failed (log: $tmp.log)"
  fi
  # Downloaded packages are not needed any more.
  rm -rf "$tmp"/var/cache/apt/archives/*.deb
  local secs=$(( $(date +%s) - start ))
  echo "made in $secs s from $m" >"$tmp/.qzupdate-complete"
  rm -rf "$dir"
  mv "$tmp" "$dir"
  say "made in $secs s: $dir ($(du -sh "$dir" | cut -f1))"
  echo "$dir"
}

run_in() {
  made || fail "no Wine 10 system in $dir (scripts/windows/wine10.sh make)"
  [ "$(id -u)" -eq 0 ] || fail "entering the Wine 10 system needs root (unshare, chroot)"
  [ $# -gt 0 ] || fail "usage: $0 run CMD [ARG…]"
  # A private mount namespace: the binds end with the command and are never
  # seen outside it.
  QZ_WINE10_DIR=$dir exec unshare -m --propagation private bash -c '
    set -e
    d=$QZ_WINE10_DIR
    for m in /dev /proc /sys /tmp; do mount --rbind "$m" "$d$m"; done
    IFS=: read -r -a extra <<<"${QZ_WINE10_BIND:-}"
    for m in "${extra[@]}"; do
      [ -n "$m" ] || continue
      mkdir -p "$d$m"
      mount --bind "$m" "$d$m"
    done
    cd "$d"
    exec chroot "$d" "$@"
  ' wine10 "$@"
}

case "${1:-}" in
  make) make_it ;;
  path) made || exit 1; echo "$dir" ;;
  run) shift; run_in "$@" ;;
  *) echo "usage: $0 make | path | run CMD [ARG…]" >&2; exit 2 ;;
esac
