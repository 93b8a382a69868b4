#!/usr/bin/env python3
"""Soak: whole updates of `qzupdate --cli` against qz-sim playing a USB
adapter and a busy PC, counted by how each one ended. Not a test: it prints
figures.

Each run starts qz-sim (with the qz-sim options given after --), runs a
whole update with --yes, and, while it runs, stops the tool (SIGSTOP) for
--stop-ms of every --period-ms (SIGCONT between). A run is
  completed  exit 0 and the controller holds its identity and item 4 again,
  wiped      the controller's model name or serial number is blank at the end,
  hung       the tool had not ended after --timeout seconds (then killed),
  wrong      any other end (an exit code other than 0, or 0 with other values).

  scripts/soak.py -n 40 -- --split 7 --latency 16
  scripts/soak.py --tool old/qzupdate --sim build/src/qz-sim -n 40
"""

import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

HEADER = 48
MARKER = b"QZ-SYSTEM FIRMWARE P.MERIDALE VER"
VERSION_OFFSETS = (33, 35, 37)


def write_firmware(path, version=(1, 2, 0), image_bytes=131072):
    data = bytearray(HEADER + image_bytes)
    data[: len(MARKER)] = MARKER
    for off, v in zip(VERSION_OFFSETS, version):
        data[off] = v
    x = 0x2545F491
    for i in range(image_bytes):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        data[HEADER + i] = x & 0xFF
    with open(path, "wb") as f:
        f.write(data)


def stopper(pid, stop_ms, period_ms, done, seed):
    """Stops the process stop_ms of every period_ms (a jitter of a few ms)."""
    rnd = random.Random(seed)
    while not done.is_set():
        time.sleep(max(0.0, (period_ms - stop_ms) / 1000.0 + rnd.uniform(0, 0.004)))
        try:
            os.kill(pid, signal.SIGSTOP)
            time.sleep(stop_ms / 1000.0 + rnd.uniform(0, 0.004))
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            return


def read_sim(sim):
    out, _ = sim.communicate(timeout=20)
    held = {}
    for line in out.decode("latin-1").splitlines():
        if ": " in line:
            k, v = line.split(": ", 1)
            held[k] = v
    return held


def one_run(args, firmware, work, n):
    sim = subprocess.Popen([args.sim, "--model", "QZA-4411", "--serial", "04213", "--item04", "200",
                            "--new-version", "1.2.0"] + args.sim_args,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    pty = sim.stdout.readline().decode().strip()
    env = dict(os.environ, LANG="C", LC_ALL="C", XDG_DATA_HOME=os.path.join(work, "data%d" % n))
    for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(k, None)
    started = time.monotonic()
    tool = subprocess.Popen([args.tool, "--cli", "--port", pty, "--firmware", firmware, "--yes"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
    done = threading.Event()
    t = None
    if args.stop_ms > 0:
        t = threading.Thread(target=stopper, args=(tool.pid, args.stop_ms, args.period_ms, done, n), daemon=True)
        t.start()
    hung = False
    try:
        rc = tool.wait(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        hung = True
        done.set()
        tool.kill()
        rc = tool.wait()
    done.set()
    if t:
        t.join()
    try:
        os.kill(tool.pid, signal.SIGCONT)
    except ProcessLookupError:
        pass
    err = tool.stderr.read().decode("utf-8", "replace")
    sim.send_signal(signal.SIGTERM)
    held = read_sim(sim)
    seconds = time.monotonic() - started
    model, serial = held.get("model", ""), held.get("serial", "")
    wiped = model.strip('"').strip() == "" or serial.strip('"').strip() == ""
    same = model == '"QZA-4411"' and serial == '" 04213"' and held.get("item04") == "200"
    if hung:
        kind = "hung"
    elif wiped:
        kind = "wiped"
    elif rc == 0 and same and held.get("updates") == "1":
        kind = "completed"
    else:
        kind = "wrong"
    return kind, rc, seconds, held, err


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.environ.get("BUILD_DIR", os.path.join(here, "..", "build"))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("-n", "--runs", type=int, default=20)
    p.add_argument("--tool", default=os.path.join(build, "src", "qzupdate"))
    p.add_argument("--sim", default=os.path.join(build, "src", "qz-sim"))
    p.add_argument("--timeout", type=float, default=200, help="seconds before a run counts as hung")
    p.add_argument("--stop-ms", type=int, default=12, help="the tool is stopped this long ... (0: never)")
    p.add_argument("--period-ms", type=int, default=20, help="... of every period")
    p.add_argument("sim_args", nargs="*", help="qz-sim options (after --)")
    args = p.parse_args()
    counts = {"completed": 0, "wiped": 0, "hung": 0, "wrong": 0}
    with tempfile.TemporaryDirectory(prefix="qz-soak-") as work:
        firmware = os.path.join(work, "QZA4411_v1_2_0.bin")
        write_firmware(firmware)
        for n in range(1, args.runs + 1):
            kind, rc, seconds, held, err = one_run(args, firmware, work, n)
            counts[kind] += 1
            last = err.strip().splitlines()[-1] if err.strip() else ""
            print("run %3d: %-9s exit %3s %6.1f s  model %s serial %s item04 %s  %s" %
                  (n, kind, rc, seconds, held.get("model"), held.get("serial"), held.get("item04"), last[:100]),
                  flush=True)
    print("runs %d: completed %d, wiped %d, hung %d, wrong code %d" %
          (args.runs, counts["completed"], counts["wiped"], counts["hung"], counts["wrong"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
