#!/usr/bin/env bash
# The Windows end-to-end suite: the Windows build of `qzupdate --cli`,
# through the real Windows serial code (QSerialPort's Win32 backend and the
# tool's own Win32 calls), against qz-sim, under Wine 10.
#
# qz-sim (the Linux build) runs on a pseudo-terminal; the pty is COM5 of a
# Wine prefix of its own ($WINEPREFIX/dosdevices/com5); Wine 10 runs in the
# Debian 13 system of scripts/windows/wine10.sh, with modem-lines.c loaded
# into it so that the pty has CTS. Each case checks the tool's exit code and
# what qz-sim holds at the end (identity, item 4, updates, the flash's
# SHA-256 against the firmware file's image).
#
#   QZ_WINDOWS_BUILD_DIR  the Windows build (default ./build-windows)
#   QZ_WINDOWS_DEPLOY     the folder with qzupdate.com and its DLLs
#                         (default <build>/deploy)
#   QZ_LINUX_BUILD_DIR    the Linux build with qz-sim (default ./build)
#   QZ_E2E_LIMIT          seconds per run of the tool (default 240)
#   QZ_E2E_NATIVE=1       the same cases with the Linux build of the tool on
#                         the pty itself, no Wine (a check of the cases)
# Arguments: a pattern (grep -E) choosing cases by name, e.g. 'whole|nak'.
# Prints a line per case and "N passed, M failed"; exits 0 only when none
# failed. Needs root (the Wine 10 system is entered with unshare and chroot).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QZ_WINDOWS_BUILD_DIR:-$root/build-windows}
linux=${QZ_LINUX_BUILD_DIR:-$root/build}
limit=${QZ_E2E_LIMIT:-240}
pattern=${1:-.}
wine10=$root/scripts/windows/wine10.sh

native=${QZ_E2E_NATIVE:-0}
fail() { echo "e2e: $*" >&2; exit 1; }
sim=$linux/src/qz-sim
if [ "$native" = 1 ]; then
  build=$linux
  [ -x "$linux/src/qzupdate" ] || fail "$linux/src/qzupdate is missing (scripts/build.sh)"
else
"$wine10" path >/dev/null || fail "no Wine 10 system (scripts/windows/wine10.sh make makes it, about 4 minutes)"
build=$(cd "$build" 2>/dev/null && pwd) || fail "no Windows build at ${QZ_WINDOWS_BUILD_DIR:-$root/build-windows} (scripts/windows/build.sh)"
deploy=${QZ_WINDOWS_DEPLOY:-$build/deploy}
deploy=$(cd "$deploy" 2>/dev/null && pwd) || fail "no deploy folder at ${QZ_WINDOWS_DEPLOY:-$build/deploy}"
[ -f "$deploy/qzupdate.com" ] || fail "$deploy/qzupdate.com is missing (scripts/windows/build.sh)"
fi
[ -x "$sim" ] || fail "$sim is missing (scripts/build.sh)"
command -v cc >/dev/null 2>&1 || fail "no C compiler for the modem-line shim (scripts/setup.sh installs it)"

work=$build/e2e-wine10
prefix=$build/wine10
rm -rf "$work"
mkdir -p "$work/backups"
start=$(date +%s)
winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
if [ "$native" = 1 ]; then
  winpath() { printf '%s' "$1"; }
else

# The shim, built here (the C library of this machine is older than the
# Wine system's, so it loads there).
shim=$build/modem-lines.so
if [ ! -f "$shim" ] || [ "$root/scripts/windows/modem-lines.c" -nt "$shim" ]; then
  cc -shared -fPIC -O2 -Wall -o "$shim" "$root/scripts/windows/modem-lines.c" -ldl
fi

# Inside the Wine system: this tree, the build and the deploy folder at the
# same paths (Wine's Z: is /).
binds=$root:$build:$deploy
export QZ_WINE10_BIND=$binds
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine passes WINEQT_X on as QT_X.
export WINEQT_QPA_PLATFORM=offscreen
in_wine10() { "$wine10" run /usr/bin/env LD_PRELOAD="$shim" "$@"; }

if [ ! -f "$prefix/system.reg" ]; then
  echo "Preparing Wine 10 in $prefix"
  in_wine10 wineboot --init >/dev/null 2>&1 || true
fi
# One Wine server for the whole suite: each run of the tool then starts in
# a moment. It ends with the suite.
in_wine10 wineserver -p >/dev/null 2>&1 &
server=$!
cleanup() {
  in_wine10 wineserver -k >/dev/null 2>&1 || true
  wait "$server" 2>/dev/null || true
  [ -z "${sim_pid:-}" ] || kill "$sim_pid" 2>/dev/null || true
}
trap cleanup EXIT
fi

# The firmware file: the marker, version 1.3.0, 100000 bytes that look like
# code (the same as the Linux suite's demo firmware).
firmware=$work/demo.bin
python3 - "$firmware" <<'EOF'
import sys
marker = b"QZ-SYSTEM FIRMWARE P.MERIDALE VER"
data = bytearray(48 + 100000)
data[0:len(marker)] = marker
for off, v in zip((33, 35, 37), (1, 3, 0)):
    data[off] = v
x = 0x2545F491
for i in range(100000):
    x ^= (x << 13) & 0xFFFFFFFF
    x ^= x >> 17
    x ^= (x << 5) & 0xFFFFFFFF
    data[48 + i] = x & 0xFF
open(sys.argv[1], "wb").write(data)
EOF
# What the flash holds after a complete update: the image, then FFh.
digest=$( { tail -c +49 "$firmware"; head -c $((512 * 256 - 100000)) /dev/zero | tr '\0' '\377'; } | sha256sum | cut -d' ' -f1)

# --- One case ---------------------------------------------------------------
passed=0 failed=0 failures=()
case_dir=
sim_pid=
tool_rc=
problems=()

start_sim() {
  : >"$case_dir/sim.out"
  "$sim" "$@" >"$case_dir/sim.out" 2>"$case_dir/sim.err" &
  sim_pid=$!
  local i pty=
  for i in $(seq 100); do
    pty=$(head -n 1 "$case_dir/sim.out" 2>/dev/null || true)
    [ -n "$pty" ] && break
    sleep 0.1
  done
  [ -n "$pty" ] || { problems+=("qz-sim did not start"); return 1; }
  sim_pty=$pty
  [ "$native" = 1 ] || ln -sfn "$pty" "$prefix/dosdevices/com5"
}

# Runs the tool on COM5 with the firmware file and the arguments given.
run_tool() {
  set +e
  if [ "$native" = 1 ]; then
    timeout -k 10 "$limit" env -u DISPLAY -u WAYLAND_DISPLAY LANG=C LC_ALL=C "$linux/src/qzupdate" --cli \
      --port "$sim_pty" --firmware "$firmware" --yes --backup-dir "$work/backups" "$@" \
      >"$case_dir/tool.out" 2>"$case_dir/tool.err" </dev/null
  else
  timeout -k 10 "$limit" "$wine10" run /usr/bin/env LD_PRELOAD="$shim" wine "$deploy/qzupdate.com" --cli \
    --port COM5 --firmware "$(winpath "$firmware")" --yes --backup-dir "$(winpath "$work/backups")" "$@" \
    >"$case_dir/tool.out" 2>"$case_dir/tool.err" </dev/null
  fi
  tool_rc=$?
  set -e
  [ "$tool_rc" -ne 124 ] && [ "$tool_rc" -ne 137 ] || problems+=("the tool ran past ${limit} s")
}

# Ends qz-sim (or waits for it to end by itself) and reads what it holds.
declare -A held
stop_sim() {
  local how=${1:-terminate} i
  if [ "$how" = wait ]; then
    for i in $(seq 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  held=()
  local key value
  while IFS= read -r line; do
    [[ "$line" == *": "* ]] || continue
    key=${line%%: *}
    value=${line#*: }
    held[$key]=$value
  done <"$case_dir/sim.out"
}

expect_exit() {
  [ "$tool_rc" = "$1" ] || problems+=("exit code $tool_rc, expected $1")
}
expect_held() {
  [ "${held[$1]:-}" = "$2" ] || problems+=("qz-sim holds $1 ${held[$1]:-(nothing)}, expected $2")
}
expect_err() {
  grep -qF -- "$1" "$case_dir/tool.err" || problems+=("the error output lacks: $1")
}
expect_no_err() {
  ! grep -qF -- "$1" "$case_dir/tool.err" || problems+=("the error output has: $1")
}
# Where the update stopped: the last progress line it printed.
expect_stopped_at() {
  local last
  last=$(tr '\r' '\n' <"$case_dir/tool.out" | grep -E 'started|completed|Block' | tail -n 1 || true)
  [[ "$last" == *"$1"* ]] || problems+=("stopped after \"$last\", expected after \"$1\"")
}
# A complete update: the identity kept, the flash the image.
expect_updated() {
  expect_held mode normal
  expect_held updates 1
  expect_held flash-sha256 "$digest"
}
# A failed update: the identity the controller started with.
expect_identity() {
  expect_held model "\"$1\""
  expect_held serial "\"$2\""
}

run_case() {
  local name=$1
  grep -qE -- "$pattern" <<<"$name" || return 0
  case_dir=$work/$name
  mkdir -p "$case_dir"
  problems=()
  tool_rc=-
  local t0
  t0=$(date +%s)
  "case_$name"
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; sim_pid=; fi
  local secs=$(( $(date +%s) - t0 ))
  if [ "${#problems[@]}" -eq 0 ]; then
    passed=$((passed + 1))
    printf '%-32s ok      %4d s  exit %s\n' "$name" "$secs" "$tool_rc"
  else
    failed=$((failed + 1))
    failures+=("$name")
    printf '%-32s FAILED  %4d s  exit %s\n' "$name" "$secs" "$tool_rc"
    printf '    %s\n' "${problems[@]}"
  fi
}

# --- The cases --------------------------------------------------------------
silence_fault=
silence_code=

case_whole_update_38400() {
  start_sim --model QZA-4411 --serial 31415 --item04 200 --version 1.2.3 --new-version 1.3.0 \
    --exit-after-update || return 0
  run_tool --update-baud 38400
  stop_sim wait
  expect_exit 0
  expect_updated
  expect_identity QZA-4411 " 31415"
  expect_held item04 200
  expect_held version 1.3.0
  grep -qF "After update  : Ver.1.3.0" "$case_dir/tool.out" || problems+=("no \"After update  : Ver.1.3.0\"")
}

case_whole_update_153600() {
  start_sim --model QZA-4410 --serial 27182 --item04 77 --item06 5 --exit-after-update || return 0
  run_tool --update-baud 153600
  stop_sim wait
  expect_exit 0
  expect_updated
  expect_identity QZA-4410 " 27182"
  expect_held item04 77
}

case_answers_in_pieces() {
  # The initialisation's answer in pieces of 1, 3 and 8 bytes 20 ms apart
  # (the answers the tool waits for longest).
  start_sim --model QZA-4411 --serial 16180 --item04 42 \
    --fault normal-split:always,code=124,pieces=1/3/8,gap=20 || return 0
  run_tool --update-baud 153600
  stop_sim
  expect_exit 0
  expect_updated
  expect_identity QZA-4411 " 16180"
  expect_held item04 42
}

case_busy_answers() {
  # "Busy" three times, then the parameter writes answered busy once each.
  start_sim --model QZA-4411 --serial 11235 --item04 8 --fault normal-busy:3 \
    --fault normal-busy:dir=write,start=2 || return 0
  run_tool --update-baud 153600
  stop_sim
  expect_exit 0
  expect_updated
  expect_identity QZA-4411 " 11235"
  expect_held item04 8
}

case_silent_in_normal_mode() {
  # No answer at all: the resends run out, nothing is changed.
  start_sim --model QZA-4411 --serial 10001 --fault normal-silence:always || return 0
  run_tool --update-baud 153600
  stop_sim
  expect_exit 12
  expect_held mode normal
  expect_held updates 0
  expect_identity QZA-4411 " 10001"
}

# A controller that falls silent at one stage of boot mode: the fault, the
# exit code, the last progress line, and whether the whole image was
# programmed before it.
silent_at() {
  start_sim --model QZA-4411 --serial 20002 --item04 3 --fault "$1" || return 0
  run_tool --update-baud 153600
  stop_sim
  expect_exit "$2"
  expect_stopped_at "$3"
  expect_held updates 0
  expect_identity QZA-4411 " 20002"
  if [ "${4:-}" != programmed ]; then
    [ "${held[flash-sha256]:-}" != "$digest" ] || problems+=("the flash holds the whole image after a failure")
  fi
  if [ "$native" != 1 ] && [ "$2" = 33 ]; then
    # Where the values are, as a Windows path.
    expect_err "in the backup file Z:\\"
    expect_no_err "Z:/"
  fi
}
case_silent_at_reset() { silent_at boot-silence:reset,always 33 "Connection started"; }
case_silent_at_clock() { silent_at boot-silence:clock 33 "Clock setting started"; }
case_silent_at_baud_reset() { silent_at boot-silence:baud-reset 33 "Baud rate setting started"; }
case_silent_at_erase() { silent_at boot-silence:erase 33 "Erasing the old firmware started"; }
case_silent_at_program() { silent_at boot-silence:program 33 "Writing new firmware started"; }
case_silent_at_block_100() { silent_at boot-silence:program-data,block=100 33 "Now writing new firmware 64 Block"; }
case_silent_at_program_end() {
  silent_at boot-silence:program-end 33 "Now writing new firmware 511 Block" programmed
}
case_silent_at_verify_data() { silent_at boot-silence:verify-data,block=7 33 "Now verifying 0 Block" programmed; }
case_silent_at_security() { silent_at boot-silence:security-data1 33 "Final setting started" programmed; }

# A stage refused with NAK.
nak_at() {
  start_sim --model QZA-4411 --serial 30003 --item04 4 --fault "$1" || return 0
  run_tool --update-baud 153600
  stop_sim
  expect_exit "$2"
  expect_stopped_at "$3"
  expect_held updates 0
  expect_identity QZA-4411 " 30003"
}
case_nak_at_clock() { nak_at boot-nak:clock 34 "Clock setting started"; }
case_nak_at_erase() { nak_at boot-nak:erase 35 "Erasing the old firmware started"; }
case_nak_at_block_100() { nak_at boot-nak:program-data,block=100 36 "Now writing new firmware 64 Block"; }
case_nak_at_verify() { nak_at boot-nak:verify-data,block=9 37 "Now verifying 0 Block"; }

case_restore() {
  # The backup of the first case (QZA-4411, 31415, item 4 200; run it
  # first), written back into the same controller whose item 4 has
  # changed since.
  local backup
  backup=$(ls "$work"/backups/QZA-4411_31415_*.json 2>/dev/null | head -n 1 || true)
  [ -n "$backup" ] || { problems+=("no backup from the first case to restore"); return 0; }
  start_sim --model QZA-4411 --serial 31415 --item04 9 || return 0
  run_tool --update-baud 38400 --restore "$(winpath "$backup")"
  stop_sim
  expect_exit 0
  expect_updated
  expect_identity QZA-4411 " 31415"
  expect_held item04 200
}

case_forced_update() {
  # A controller whose model name is lost; the label says QZA-4410, 04213.
  start_sim --model '\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF' --serial 04213 --item04 9 || return 0
  run_tool --update-baud 153600 --model QZA-4410 --serial 04213
  stop_sim
  expect_exit 0
  expect_updated
  expect_identity QZA-4410 " 04213"
}

if [ "$native" = 1 ]; then
  echo "End-to-end cases with the Linux build: $linux/src/qzupdate on qz-sim's pty"
else
  echo "Windows end-to-end suite: $deploy/qzupdate.com under $(in_wine10 wine --version 2>/dev/null), qz-sim on COM5"
fi
for name in whole_update_38400 whole_update_153600 answers_in_pieces busy_answers silent_in_normal_mode \
            silent_at_reset silent_at_clock silent_at_baud_reset silent_at_erase silent_at_program \
            silent_at_block_100 silent_at_program_end silent_at_verify_data silent_at_security \
            nak_at_clock nak_at_erase nak_at_block_100 nak_at_verify restore forced_update; do
  run_case "$name"
done

echo
echo "$passed passed, $failed failed in $(( $(date +%s) - start )) s (logs: $work)"
[ "$failed" -eq 0 ]
