#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A connected foreground `kestvpn connect`, watched while it sits idle.

For each build given, logs in to the test gateway on loopback with the
tunnel-service stand-in, waits until the session is up, then measures over
SECONDS: CPU use (share of one core), wake-ups per second (context switches
of all its threads: each one is a sleep that ended), status lines per second
(the refresh must stay at one a second) and memory: resident (RSS), its
proportional share (PSS: a shared library page counts 1/N in each of the N
processes using it) and private (pages no other process shares), with where
the resident memory goes. A build that has bench/client/kest_memory_floor
(QtCore, OpenSSL with the system trust store, the credential store, idle)
also gets that program measured: the floor under kestvpn. Builds are measured
one after another and printed side by side. Runs inside its own session bus
and keyring, like the tests; uses UDP port 4444 and the fixed /tmp paths, so
take the test lock:

  flock /work/.kest-ctest.lock bench/client/idle_connect.py [--seconds 60] [--top 8] before=/tmp/old/build after=build
"""
import argparse
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])   # utime, stime


def switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def status_value(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split()[1]
    return "?"


def memory_rollup(pid):
    """RSS, PSS and private (clean + dirty) kB of the whole process."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                values[parts[0][:-1]] = int(parts[1])
    return {"rss": values["Rss"], "pss": values["Pss"],
            "private": values["Private_Clean"] + values["Private_Dirty"]}


def memory_figures(pid, top):
    figures = memory_rollup(pid)
    figures["threads"] = int(status_value(pid, "Threads"))
    figures["breakdown"] = memory_breakdown(pid, top)
    return figures


def memory_breakdown(pid, top=8):
    """Resident kB per mapped file (libraries) and for anonymous memory and stacks."""
    per = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = re.match(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$", line)
            if m:
                path = m.group(1).strip()
                name = os.path.basename(path) if path.startswith("/") else (path or "[anonymous]")
                continue
            if line.startswith("Rss:") and name is not None:
                per[name] = per.get(name, 0) + int(line.split()[1])
    return sorted(per.items(), key=lambda kv: -kv[1])[:top]


def wait_for(pred, limit):
    end = time.time() + limit
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.1)
    return False


def measure_floor(build, top):
    """The floor program of the build, once it is ready and has settled; None without one."""
    program = os.path.join(build, "bench/client/kest_memory_floor")
    if not os.path.exists(program):
        return None
    floor = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        ready, _, _ = select.select([floor.stdout], [], [], 30)
        if not ready or floor.stdout.readline().strip() != "ready":
            raise RuntimeError("the memory-floor program did not get ready")
        time.sleep(2)
        return memory_figures(floor.pid, top)
    finally:
        floor.terminate()
        floor.wait(10)


def measure(build, seconds, work, top):
    mac = os.path.join(build, "KestVPN-Client.app/Contents/MacOS/kestvpn")
    testbed = os.path.join(build, "testbed")
    store = os.path.join(work, "store")
    os.makedirs(store, exist_ok=True)
    cli = [mac, "--store", store]
    procs = []
    try:
        gw = subprocess.Popen([os.path.join(testbed, "kest-testgw"), "--port", "0"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
        procs.append(gw)
        port = int(gw.stdout.readline())
        launcher_log = open(os.path.join(work, "launcher.log"), "w+")
        launcher = subprocess.Popen([os.path.join(testbed, "svclient-launcher"), "--map",
                                     os.path.realpath(os.path.join(build, "KestVPN-Client.app")) +
                                     "/Contents/Daemon/svclient=" + os.path.join(testbed, "svclient")],
                                    stdout=launcher_log, stderr=subprocess.STDOUT)
        procs.append(launcher)
        if not wait_for(lambda: "listening" in open(launcher_log.name).read(), 10):
            raise RuntimeError("tunnel-service launcher did not start (UDP 4444 taken?)")
        subprocess.run(cli + ["settings", "trust-anchor", os.path.join(testbed, "certs/ca.crt")], check=True,
                       capture_output=True)
        subprocess.run(cli + ["profiles", "add", "Office", "--type", "userItem", "--method", "singleItem",
                              "--address", f"127.0.0.1:{port}"], check=True, capture_output=True)
        out_path = os.path.join(work, "connect.out")
        out = open(out_path, "w+")
        connect = subprocess.Popen(cli + ["connect", "Office", "--user", "alice", "--password-stdin"],
                                   stdin=subprocess.PIPE, stdout=out, stderr=subprocess.DEVNULL, text=True)
        procs.append(connect)
        connect.stdin.write("alice-pass\n")
        connect.stdin.flush()
        # Connected once the status shows up; give the start-up a moment to settle.
        if not wait_for(lambda: open(out_path).read().count("\n") >= 2, 30):
            raise RuntimeError("kestvpn connect did not reach the connected state")
        time.sleep(2)
        pid = connect.pid
        lines = lambda: open(out_path).read().count("\n")
        t0, c0, s0, l0 = time.time(), cpu_ticks(pid), switches(pid), lines()
        time.sleep(seconds)
        t1, c1, s1, l1 = time.time(), cpu_ticks(pid), switches(pid), lines()
        figures = {
            "refreshes": (l1 - l0) / (t1 - t0),
            "cpu": 100.0 * (c1 - c0) / CLK_TCK / (t1 - t0),
            "wakeups": (s1 - s0) / (t1 - t0),
            **memory_figures(pid, top),
        }
        connect.send_signal(signal.SIGINT)   # disconnects and logs out, as the status window does
        connect.wait(30)
        # The floor while the same stand-ins run, so that PSS and private
        # memory see the same neighbours sharing the libraries.
        return figures, measure_floor(build, top)
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--top", type=int, default=8, help="largest parts of resident memory shown")
    ap.add_argument("builds", nargs="+", help="NAME=BUILD_DIR")
    args = ap.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ or "KEST_BENCH_HOME" not in os.environ:
        # Our own home, session bus and unlocked keyring, as the tests have.
        home = tempfile.mkdtemp(prefix="kest-bench-home.")
        for d in ("run", ".config", ".local/share"):
            os.makedirs(os.path.join(home, d), mode=0o700, exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home + "/run", XDG_CONFIG_HOME=home + "/.config",
                   XDG_DATA_HOME=home + "/.local/share", KEST_BENCH_HOME=home)
        inner = ('eval "$(printf %s kest-bench | gnome-keyring-daemon --unlock --components=secrets)"; '
                 'export GNOME_KEYRING_CONTROL; exec "$@"')
        rc = subprocess.call(["dbus-run-session", "--", "sh", "-c", inner, "sh", sys.executable,
                              os.path.abspath(__file__)] + sys.argv[1:], env=env)
        subprocess.call(["rm", "-rf", home])
        return rc

    results = []
    for entry in args.builds:
        name, _, build = entry.partition("=")
        work = tempfile.mkdtemp(prefix=f"kest-bench-{name}.", dir=os.environ["KEST_BENCH_HOME"])
        results.append((name, *measure(os.path.abspath(build), args.seconds, work, args.top)))

    mb = lambda kb: f"{kb / 1024:.1f}"
    print(f"connected `kestvpn connect`, idle for {args.seconds} s")
    print(f"{'build':<10} {'CPU % of a core':>16} {'wake-ups/s':>11} {'status lines/s':>15} {'RSS MB':>8} "
          f"{'PSS MB':>8} {'private MB':>11} {'threads':>8}")
    for name, f, _ in results:
        print(f"{name:<10} {f['cpu']:>16.2f} {f['wakeups']:>11.1f} {f['refreshes']:>15.2f} {mb(f['rss']):>8} "
              f"{mb(f['pss']):>8} {mb(f['private']):>11} {f['threads']:>8}")
    floors = [(name, floor) for name, _, floor in results if floor]
    if floors:
        print("\nmemory floor (kest_memory_floor: QtCore, OpenSSL with the system trust store, credential store)")
        print(f"{'build':<10} {'RSS MB':>8} {'PSS MB':>8} {'private MB':>11} {'threads':>8}")
        for name, f in floors:
            print(f"{name:<10} {mb(f['rss']):>8} {mb(f['pss']):>8} {mb(f['private']):>11} {f['threads']:>8}")
    for name, f, floor in results:
        for title, figures in ((name, f), (f"{name} floor", floor)):
            if not figures:
                continue
            print(f"\nresident memory of {title}, largest parts (kB):")
            for part, kb in figures["breakdown"]:
                print(f"  {kb:>7}  {part}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
