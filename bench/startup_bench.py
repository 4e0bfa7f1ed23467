#!/usr/bin/env python3
"""Start-up benchmark: wall time from process start to the page's
load-finished, the launcher against a minimal WebKitGTK program, run
alternately in one session. Run under a display (xvfb-run -a) with the
build directory as argument, then the number of rounds.

With --profile instead of a number of rounds, runs startup_profile once for
each program and prints where the time went.

Further build directories after the number of rounds add their launchers to
the same rounds, each with its ratio to the one reference: a change is then
compared with its base under the same load (startup_bench.py build 9
../base/build).

With BENCH_RESULTS=FILE the medians are also appended to FILE as
"key value" lines (bench/run-all.sh reads them)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
profile = len(sys.argv) > 2 and sys.argv[2] == "--profile"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 and not profile else 15
programs = {
    "reference": os.path.join(build, "bench", "startup_reference"),
    "launcher": os.path.join(build, "bench", "startup_launcher"),
}
for other in sys.argv[3:] if not profile else []:
    programs[f"launcher ({other})"] = os.path.join(other, "bench", "startup_launcher")


def once(path):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home)
        env.pop("XDG_DATA_HOME", None)
        start = time.monotonic()
        proc = subprocess.Popen([path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        line = proc.stdout.readline()
        elapsed = time.monotonic() - start
        proc.wait()
        if line.strip() != b"loaded":
            raise SystemExit(f"{path} did not reach load-finished")
        return elapsed


def show_profile():
    path = os.path.join(build, "bench", "startup_profile")
    for args in (["--reference"], []):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, RAZORIV_T0_US=str(time.monotonic_ns() // 1000))
            env.pop("XDG_DATA_HOME", None)
            print("reference:" if args else "launcher:", flush=True)
            subprocess.run([path] + args, stderr=subprocess.DEVNULL, env=env)


if profile:
    show_profile()
    sys.exit(0)


def load_average():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


print(f"load average before: {load_average()}")
times = {name: [] for name in programs}
for name, path in programs.items():
    once(path)  # warm the page cache
# Each round in a turned order, every other round backwards: no program
# always follows the same one.
order = list(programs.items())
for round in range(rounds):
    turned = order[round % len(order):] + order[:round % len(order)]
    for name, path in reversed(turned) if round % 2 else turned:
        times[name].append(once(path))
for name, values in times.items():
    print(f"{name}: median {statistics.median(values) * 1000:.0f} ms "
          f"(min {min(values) * 1000:.0f}, max {max(values) * 1000:.0f}, n={len(values)})")
print(f"load average after: {load_average()}")
for name, values in times.items():
    if name == "reference":
        continue
    ratio = statistics.median(values) / statistics.median(times["reference"])
    print(f"ratio {name}/reference: {ratio:.2f} (goal <= 1.05)")
if os.environ.get("BENCH_RESULTS"):
    keys = ["reference", "ours"] + ["base"] * (len(times) > 2)
    with open(os.environ["BENCH_RESULTS"], "a") as f:
        for key, values in zip(keys, times.values()):
            f.write(f"startup.{key}_ms {statistics.median(values) * 1000:.1f}\n")
