#!/usr/bin/env python3
"""Idle benchmark: processor time the launcher takes while it just sits
there, its window focused and unfocused, against a minimal WebKitGTK program
showing a small page (startup_reference --stay), in the same session.

Counted is the user and system time of every process of the program: the UI
process and its WebKit web and network processes (the whole process tree,
from /proc), over a fixed window of idle time after the page has loaded and
settled. Drawing is done in software (WEBKIT_DISABLE_COMPOSITING_MODE=1), as
in the test session and on machines without working GPU acceleration.

Focus under Xvfb: there is no window manager, so the X input focus is moved
directly with xdotool (Debian package "xdotool"): "windowfocus --sync" on the
program's window gives it the focus, on the root window takes it away. The
pointer goes to the screen's far corner first, outside both windows: with the
focus on the root window, GTK counts a window under the pointer as focused.
GTK reports the change to WebKit like any focus change, and the page hears
blur and focus (the shell tests check that with the real window).

Run under a display with the build directory as argument, then the seconds
of the focused measurement (default 10), the rounds (default 3) and the
seconds of the unfocused one (default: as the focused one), e.g.
  xvfb-run -a -s "-screen 0 1920x1080x24" bench/idle_cpu_bench.py build
  xvfb-run -a -s "-screen 0 1920x1080x24" bench/idle_cpu_bench.py build 60 3 10
The focused figure is a share of a core over its whole window, so a long
window catches work that comes back only every so often; the unfocused one
is a ratio to the reference measured over the same window, which a short
window gives as well.
Needs: xdotool, Xvfb (xvfb-run).

With BENCH_RESULTS=FILE the figures are also appended to FILE as
"key value" lines (bench/run-all.sh reads them)."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
unfocused_seconds = float(sys.argv[4]) if len(sys.argv) > 4 else seconds
# Start-up work (the page's entrance, its update check, the first frames of
# the storm) is over well within this.
SETTLE_S = 6.0

programs = {
    "reference": [os.path.join(build, "bench", "startup_reference"), "--stay"],
    "launcher": [os.path.join(build, "bench", "idle_launcher")],
}
TICK = os.sysconf("SC_CLK_TCK")


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def cpu_seconds(root):
    """User plus system time of the whole tree so far, and its size."""
    total = 0
    pids = process_tree(root)
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # utime and stime: fields 14 and 15 of stat, 12 and 13 after the name.
        total += int(fields[11]) + int(fields[12])
    return total / TICK, len(pids)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout.strip()


def window_of(pid):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.2)
    raise SystemExit(f"no window for process {pid}")


def root_window():
    for line in subprocess.run(["xwininfo", "-root"], check=True, capture_output=True, text=True).stdout.splitlines():
        if "Window id:" in line:
            return str(int(line.split("Window id:")[1].split()[0], 16))
    raise SystemExit("no root window")


def measure(pid, window, focused):
    if not focused:
        width, height = xdotool("getdisplaygeometry").split()
        xdotool("mousemove", str(int(width) - 1), str(int(height) - 1))
    xdotool("windowfocus", "--sync", window if focused else root_window())
    # Let the page hear it and stop (or start) drawing.
    time.sleep(1.0)
    has_focus = xdotool("getwindowfocus") == window
    if has_focus != focused:
        raise SystemExit(f"focus did not move (wanted {'on' if focused else 'off'} the window)")
    before, _ = cpu_seconds(pid)
    time.sleep(seconds if focused else unfocused_seconds)
    after, count = cpu_seconds(pid)
    return after - before, count


def run(command):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, WEBKIT_DISABLE_COMPOSITING_MODE="1")
        env.pop("XDG_DATA_HOME", None)
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        try:
            if proc.stdout.readline().strip() != b"loaded":
                raise SystemExit(f"{command[0]} did not reach load-finished")
            window = window_of(proc.pid)
            xdotool("windowfocus", "--sync", window)
            time.sleep(SETTLE_S)
            focused, count = measure(proc.pid, window, True)
            unfocused, _ = measure(proc.pid, window, False)
            return focused, unfocused, count
        finally:
            proc.terminate()
            proc.wait()


def main():
    for tool in ("xdotool", "xwininfo"):
        if shutil.which(tool) is None:
            raise SystemExit(f"the idle benchmark needs {tool} (Debian packages xdotool and x11-utils)")
    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"CPU seconds of the whole process tree per {seconds:g} s idle focused, {unfocused_seconds:g} s "
          f"unfocused, software drawing")
    results = {name: {"focused": [], "unfocused": []} for name in programs}
    for _ in range(rounds):
        for name, command in programs.items():
            focused, unfocused, count = run(command)
            results[name]["focused"].append(focused)
            results[name]["unfocused"].append(unfocused)
            print(f"  {name}: focused {focused:.2f}, unfocused {unfocused:.2f} ({count} processes)", flush=True)
    med = {name: {k: statistics.median(v) for k, v in r.items()} for name, r in results.items()}
    for name in programs:
        print(f"{name}: median focused {med[name]['focused']:.2f} s, unfocused {med[name]['unfocused']:.2f} s "
              f"(n={rounds})")
    # /proc counts in clock ticks: a reference that took none is counted as
    # one, or any tick of the launcher's would make the ratio infinite.
    tick = 1 / TICK
    ref = max(med["reference"]["unfocused"], tick)
    ours = med["launcher"]
    ratio = max(ours["unfocused"], tick) / ref
    share = ours["focused"] / seconds * 100
    print(f"unfocused launcher/reference: {ratio:.2f} (goal <= 1.10; both at least one tick, {tick:.2f} s)")
    print(f"focused launcher: {share:.1f} % of one core over {seconds:g} s (goal <= 3 %)")
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    if os.environ.get("BENCH_RESULTS"):
        with open(os.environ["BENCH_RESULTS"], "a") as f:
            f.write(f"idle.unfocused_ratio {ratio:.3f}\nidle.focused_share {share:.2f}\n"
                    f"idle.focused_seconds {seconds:g}\n"
                    f"idle.unfocused_ours {ours['unfocused']:.3f}\nidle.unfocused_reference {ref:.3f}\n")


main()
