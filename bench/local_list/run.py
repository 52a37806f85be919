#!/usr/bin/env python3
"""local_list of a folder of 100,000 files, side by side with `ls -l` and
`find -printf` on the same folder, in one run.

Each tool runs as its own process (whole command: for ours, parse the call,
list, sort, encode the reply); the median wall time of several runs and the
peak resident set size are reported, with ratios against `ls -l`.

    bench/local_list/run.py BUILD_DIR [--files N] [--runs R]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def measure(cmd, runs):
    """Median wall time, median CPU time (user + system; steadier than wall
    time on a busy machine) and peak RSS in MiB."""
    times, cpus, peak = [], [], 0
    for i in range(runs + 1):  # the first run only warms the caches
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"failed: {' '.join(cmd)}")
        if i:
            times.append(elapsed)
            cpus.append(usage.ru_utime + usage.ru_stime)
            peak = max(peak, usage.ru_maxrss)  # KiB on Linux
    return statistics.median(times), statistics.median(cpus), peak / 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--files", type=int, default=100_000)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()

    exe = os.path.join(a.build, "bench_local_list")
    if not os.access(exe, os.X_OK):
        sys.exit(f"{exe} not built (cmake -S . -B {a.build} -DVT_BENCH=ON && cmake --build {a.build} --target bench_local_list)")
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None  # tmpfs: no disk in the figures
    root = tempfile.mkdtemp(prefix="vt-bench-list-", dir=base)
    try:
        folder = os.path.join(root, "files")
        os.mkdir(folder)
        for i in range(a.files):
            # Mixed-case names of varied length, a few non-ASCII, some sizes.
            name = f"{'Report' if i % 3 else 'älbum'}_{i:06d}{'.TXT' if i % 2 else '.dat'}"
            with open(os.path.join(folder, name), "wb") as f:
                if i % 10 == 0:
                    f.write(b"x" * (i % 4096))
        for i in range(a.files // 100):
            os.mkdir(os.path.join(folder, f"Dir{i:04d}"))

        rows = [
            ("local_list (parse, list, sort, encode)", [exe, folder]),
            ("ls -l --color=never", ["ls", "-l", "--color=never", folder]),
            ("find -printf", ["find", folder, "-mindepth", "1", "-maxdepth", "1",
                              "-printf", "%f\t%y\t%s\t%T@\n"]),
        ]
        results = [(label, *measure(cmd, a.runs)) for label, cmd in rows]
        ls_time, ls_cpu = results[1][1], results[1][2]
        entries = a.files + a.files // 100
        print(f"{entries} entries on {'tmpfs' if base else 'disk'}, median of {a.runs} runs, "
              f"LANG={os.environ.get('LANG', '')} LC_ALL={os.environ.get('LC_ALL', '')}")
        print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        print(f"{'command':42} {'wall ms':>9} {'vs ls -l':>9} {'cpu ms':>9} {'vs ls -l':>9} {'peak MiB':>9}")
        for label, t, cpu, rss in results:
            print(f"{label:42} {t * 1000:9.1f} {t / ls_time:8.2f}x {cpu * 1000:9.1f} {cpu / ls_cpu:8.2f}x {rss:9.1f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
