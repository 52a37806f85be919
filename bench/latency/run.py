#!/usr/bin/env python3
"""Vintrel FTP beside its peers over a 50 ms round trip, in one run.

Brings up ../shared/tools/latency/latency-pair (25 ms each way), runs the
servers in the vt_srv namespace and every client in vt_cli, then:

  1. SFTP download and upload of the same file against sshd, beside OpenSSH's
     `sftp` (bench/sftp/run.py, run against the pair already up);
  2. FTP and FTPS download and upload of the same file against vsftpd, beside
     `curl` (our client is bench/ftp/ftp_client_bench, through the session
     interface);
  3. a folder of small files uploaded and downloaded by one folder job each
     (enqueue_transfer, as the window does it), beside `lftp -c mirror`.

Times are wall times of whole processes, connect and login included, except
the folder jobs, which are timed from enqueue to the final event on a session
connected beforehand (lftp's times include its login, a few round trips).
Medians over --runs; ratios are our throughput over the peer's.

    bench/latency/run.py [--build DIR] [--size-mib 100] [--runs 3] [--files 200] [--file-kib 4]
                         [--skip-sftp] [--skip-ftp] [--skip-folder]

Needs root, ip, ping, vsftpd, sshd, curl, lftp. Data lives on tmpfs.
"""
import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LATENCY_PAIR = os.path.abspath(os.path.join(ROOT, "..", "shared", "tools", "latency", "latency-pair"))
SERVER_IP = "198.51.100.2"
_spec = importlib.util.spec_from_file_location("sftp_bench", os.path.join(ROOT, "bench", "sftp", "run.py"))
sftp_bench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sftp_bench)
CLI = ["ip", "netns", "exec", "vt_cli"]
SRV = ["ip", "netns", "exec", "vt_srv"]


def load():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def build(build_dir):
    """Our FTP client and the folder-job driver, from the build's bench targets (VT_BENCH)."""
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DVT_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "ftp_client_bench", "latency_folder_job", "-j2"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "ftp_client_bench"), os.path.join(build_dir, "latency_folder_job")


def timed(cmd):
    start = time.perf_counter()
    proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.stderr.strip()}): {' '.join(cmd)}")
    return time.perf_counter() - start


def start_vsftpd(root):
    """vsftpd inside vt_srv, bound to the pair's server address."""
    script = os.path.join(ROOT, "tests", "servers", "ftp", "vsftpd.sh")
    server = subprocess.Popen(SRV + [script, root, "--listen", SERVER_IP], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    line = server.stdout.readline().split()
    if len(line) < 2 or line[0] != "ready":
        sys.exit("vsftpd did not start")
    return server, line[1]


def ftp_rows(a, client, work, root, port, src, size):
    url = f"ftp://{SERVER_IP}:{port}"
    results = {}
    for _ in range(a.runs):
        for proto in ("ftp", "ftps"):
            tls_ours = ["ftps"] if proto == "ftps" else []
            tls_curl = ["--ssl-reqd", "-k"] if proto == "ftps" else []
            for direction in ("down", "up"):
                for tool in ("vintrel", "curl"):
                    if direction == "down":
                        out = os.path.join(work, f"down-{tool}.bin")
                        cmd = (CLI + [client, "get", SERVER_IP, port, "", "", "/pub/src.bin", out] + tls_ours
                               if tool == "vintrel" else CLI + ["curl", "-s", "-S"] + tls_curl +
                               ["-o", out, f"{url}/pub/src.bin"])
                    else:
                        out = os.path.join(root, "pub", f"up-{tool}.bin")
                        cmd = (CLI + [client, "put", SERVER_IP, port, "", "", f"/pub/up-{tool}.bin", src] + tls_ours
                               if tool == "vintrel" else CLI + ["curl", "-s", "-S"] + tls_curl +
                               ["-T", src, f"{url}/pub/up-{tool}.bin"])
                    secs = timed(cmd)
                    if os.path.getsize(out) != size:
                        sys.exit(f"{proto} {direction} {tool}: wrong size {os.path.getsize(out)}")
                    os.remove(out)
                    results.setdefault((proto, direction, tool), []).append(size / secs / 1e6)
    print(f"FTP and FTPS (vsftpd), {a.size_mib} MiB, 50 ms round trip, median of {a.runs} "
          f"(MB/s; ratio = Vintrel / curl); load average {load()}")
    for proto in ("ftp", "ftps"):
        for direction in ("down", "up"):
            ours = statistics.median(results[(proto, direction, "vintrel")])
            theirs = statistics.median(results[(proto, direction, "curl")])
            print(f"  {proto:>4} {direction:>4}: vintrel {ours:8.1f}  curl {theirs:8.1f} (x{ours / theirs:5.2f})")


def folder_rows(a, folder_job, work, root, port):
    local = os.path.join(work, "tree")
    os.makedirs(local)
    block = os.urandom(a.file_kib * 1024)
    for i in range(a.files):
        with open(os.path.join(local, f"f{i:04d}.bin"), "wb") as f:
            f.write(block)
    out = subprocess.run(CLI + [folder_job, "ftp", SERVER_IP, port, "anonymous", "x", local, "/pub/tree-vintrel",
                                os.path.join(work, "down-vintrel")], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"folder job failed: {out.stderr.strip()}")
    up_ours, down_ours = (float(x) for x in out.stdout.split())
    # Plain FTP like our job: lftp would otherwise upgrade to TLS on its own.
    lftp = (f"set cmd:fail-exit yes; set xfer:clobber on; set ftp:ssl-allow no; "
            f"open -u anonymous,x -p {port} {SERVER_IP}; ")
    up_lftp = timed(CLI + ["lftp", "-c", lftp + f"mirror -R {local} /pub/tree-lftp"])
    down_lftp = timed(CLI + ["lftp", "-c", lftp + f"mirror /pub/tree-lftp {os.path.join(work, 'down-lftp')}"])
    for name in ("down-vintrel", "down-lftp"):
        got = len(os.listdir(os.path.join(work, name)))
        if got != a.files:
            sys.exit(f"{name}: {got} files, expected {a.files}")
    n = a.files
    print(f"{n} files of {a.file_kib} KiB over FTP, 50 ms round trip, one run (files per second); "
          f"load average {load()}")
    print(f"  upload:   vintrel folder job {n / up_ours:6.1f}  lftp mirror -R {n / up_lftp:6.1f}")
    print(f"  download: vintrel folder job {n / down_ours:6.1f}  lftp mirror    {n / down_lftp:6.1f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--size-mib", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--files", type=int, default=200)
    ap.add_argument("--file-kib", type=int, default=4)
    ap.add_argument("--skip-sftp", action="store_true")
    ap.add_argument("--skip-ftp", action="store_true")
    ap.add_argument("--skip-folder", action="store_true")
    a = ap.parse_args()
    build_dir = os.path.abspath(a.build)
    client, folder_job = build(build_dir)

    print(f"load average at start {load()}")
    pair_up = False
    server = None
    work = tempfile.mkdtemp(prefix="vt-latency-bench.", dir="/dev/shm")
    os.chmod(work, 0o755)
    try:
        if "vt_cli" not in subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout:
            subprocess.run([LATENCY_PAIR, "up", "25"], check=True)
            pair_up = True
        if not a.skip_sftp:
            sys.stdout.flush()
            subprocess.run([sys.executable, os.path.join(ROOT, "bench", "sftp", "run.py"), "--build", build_dir,
                            "--size-mib", str(a.size_mib), "--runs", str(a.runs), "--latency", "25", "--no-curl"],
                           check=True)
        if a.skip_ftp and a.skip_folder:
            return
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "pub"))
        src = os.path.join(work, "src.bin")
        with open(src, "wb") as f:
            for _ in range(a.size_mib):
                f.write(os.urandom(1 << 20))
        shutil.copy(src, os.path.join(root, "pub", "src.bin"))
        server, port = start_vsftpd(root)
        if not a.skip_ftp:
            ftp_rows(a, client, work, root, port, src, a.size_mib << 20)
        if not a.skip_folder:
            folder_rows(a, folder_job, work, root, port)
    finally:
        sftp_bench.clean_up(server, pair_up, work)


if __name__ == "__main__":
    main()
