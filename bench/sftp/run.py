#!/usr/bin/env python3
"""SFTP download and upload throughput: Vintrel FTP's session (through the
session interface, as the transfer worker uses it) side by side with
OpenSSH's `sftp` and `curl sftp://`, against the same sshd and the same file,
in one run. Each tool runs as its own process and the wall time includes its
connect and login; runs are interleaved and the median is reported, with the
ratio of our throughput to each peer's and our peak resident set size.

    bench/sftp/run.py [--build DIR] [--size-mib N] [--runs R] [--latency MS] [--no-curl]

--latency MS puts the server behind ../shared/tools/latency/latency-pair
(MS each way, so a round trip of 2*MS; needs root). Data lives on tmpfs.
Examples:
    bench/sftp/run.py --size-mib 1024 --runs 3          # loopback, 1 GiB
    bench/sftp/run.py --size-mib 100 --latency 25       # 50 ms round trip
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LATENCY_PAIR = os.path.abspath(os.path.join(ROOT, "..", "shared", "tools", "latency", "latency-pair"))


def build_client(build):
    """The SFTP transfer client, from the build's bench targets (VT_BENCH)."""
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DVT_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "sftp_transfer", "-j2"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, "sftp_transfer")


def timed(cmd, stdin=None):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if stdin:
        proc.stdin.write(stdin.encode())
        proc.stdin.close()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed ({err.strip()}): {' '.join(cmd)}")
    return elapsed, usage.ru_maxrss


def clean_up(server, pair_up, work):
    """Stops the server's process group, takes the latency pair down if we brought it up, removes the data."""
    if server:
        os.killpg(server.pid, 15)
        server.wait()
    if pair_up:
        subprocess.run([LATENCY_PAIR, "down"])
    shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--latency", type=int, default=0, help="one-way delay in ms (0: plain loopback)")
    ap.add_argument("--no-curl", action="store_true")
    a = ap.parse_args()

    client = build_client(os.path.abspath(a.build))
    load0 = " ".join(f"{x:.2f}" for x in os.getloadavg())
    work = tempfile.mkdtemp(prefix="vt-sftp-bench.", dir="/dev/shm")
    pair_up = False
    server = None
    try:
        key = os.path.join(work, "id")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        src = os.path.join(work, "source.bin")
        with open(src, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(a.size_mib):
                f.write(block)
        size = a.size_mib << 20

        host, cli, srv = "127.0.0.1", [], []
        if a.latency:
            listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
            if "vt_cli" not in listed:
                subprocess.run([LATENCY_PAIR, "up", str(a.latency)], check=True)
                pair_up = True
            else:
                print("latency pair already up: using it as it is", file=sys.stderr)
            host, cli, srv = "198.51.100.2", ["ip", "netns", "exec", "vt_cli"], ["ip", "netns", "exec", "vt_srv"]

        server = subprocess.Popen(srv + [os.path.join(ROOT, "tests", "servers", "sftp", "sshd.sh"),
                                         "--dir", os.path.join(work, "sshd"), "--listen", host,
                                         "--authorized-keys", key + ".pub"],
                                  stdout=subprocess.PIPE, text=True, start_new_session=True)
        port = server.stdout.readline().split()[1]
        # libssh2 picks the ed25519 host key when it knows none for the host;
        # vouching for it up front spares our client a second login.
        fingerprint = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f",
                                      os.path.join(work, "sshd", "host_ed25519.pub")],
                                     check=True, capture_output=True, text=True).stdout.split()[1]
        user = os.environ.get("USER", "root")
        ssh_opts = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                    "-i", key, "-P", port]
        url = f"sftp://{user}@{host}:{port}"
        curl = ["curl", "-s", "-S", "-k", "--key", key, "--pubkey", key + ".pub"]

        def target(tool, direction):
            return os.path.join(work, f"{direction}-{tool}.bin")

        tools = {
            "vintrel": {
                "down": lambda: cli + [client, "get", host, port, user, key, src, target("vintrel", "down"), fingerprint],
                "up": lambda: cli + [client, "put", host, port, user, key, target("vintrel", "up"), src, fingerprint],
            },
            "sftp": {
                "down": lambda: (cli + ["sftp", "-q", "-b", "-"] + ssh_opts + [f"{user}@{host}"],
                                 f"get {src} {target('sftp', 'down')}\n"),
                "up": lambda: (cli + ["sftp", "-q", "-b", "-"] + ssh_opts + [f"{user}@{host}"],
                               f"put {src} {target('sftp', 'up')}\n"),
            },
        }
        if not a.no_curl:
            tools["curl"] = {
                "down": lambda: cli + curl + [url + src, "-o", target("curl", "down")],
                "up": lambda: cli + curl + ["-T", src, url + target("curl", "up")],
            }

        results = {(t, d): [] for t in tools for d in ("down", "up")}
        peak = 0
        for _ in range(a.runs):
            for direction in ("down", "up"):
                for tool, dirs in tools.items():
                    cmd = dirs[direction]()
                    stdin = None
                    if isinstance(cmd, tuple):
                        cmd, stdin = cmd
                    elapsed, rss = timed(cmd, stdin)
                    out = target(tool, direction)
                    if os.path.getsize(out) != size:
                        sys.exit(f"{tool} {direction}: wrong size {os.path.getsize(out)}")
                    os.remove(out)
                    results[(tool, direction)].append(size / elapsed / 1e6)
                    if tool == "vintrel":
                        peak = max(peak, rss)

        rtt = f"{2 * a.latency} ms round trip" if a.latency else "loopback"
        load = " ".join(f"{x:.2f}" for x in os.getloadavg())
        print(f"SFTP, {a.size_mib} MiB, {rtt}, median of {a.runs} (MB/s; ratio = Vintrel / peer); "
              f"load average {load0} before, {load} after")
        for direction in ("down", "up"):
            ours = statistics.median(results[("vintrel", direction)])
            row = [f"{direction:>4}: vintrel {ours:8.1f}"]
            for tool in tools:
                if tool == "vintrel":
                    continue
                theirs = statistics.median(results[(tool, direction)])
                row.append(f"{tool} {theirs:8.1f} (x{ours / theirs:5.2f})")
            print("  ".join(row))
        print(f"vintrel peak RSS: {peak / 1024:.1f} MiB")
    finally:
        clean_up(server, pair_up, work)


if __name__ == "__main__":
    main()
