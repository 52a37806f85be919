#!/usr/bin/env python3
"""Vintrel FTP beside its peers over a 50 ms round trip, in one run.

Brings up ../shared/tools/latency/latency-pair (25 ms each way), runs the
servers in the vt_srv namespace and every client in vt_cli, then:

  1. SFTP download and upload of the same file against sshd, beside OpenSSH's
     `sftp` (bench/sftp/run.py, run against the pair already up);
  2. FTP and FTPS download and upload of the same file against vsftpd, beside
     `curl` (our client is bench/ftp/ftp_client_bench, through the session
     interface);
  3. folders of small files uploaded and downloaded by one folder job each
     (enqueue_transfer, as the window does it) over N connections, beside
     `lftp -c mirror` and `lftp -c 'mirror --parallel=N'`: FTP and FTPS with
     --parallel connections, SFTP with the default two, a tree of 100 folders
     of 10 files (download), and 2,000 files over plain loopback (FTP with one
     and N connections, SFTP with two).

Times are wall times of whole processes, connect and login included, except
the folder jobs, which are timed from enqueue to the final event on a session
connected beforehand (lftp's times include its login, a few round trips).
Medians over --runs; ratios are our throughput over the peer's.

    bench/latency/run.py [--build DIR] [--size-mib 100] [--runs 3] [--files 200] [--file-kib 4]
                         [--skip-sftp] [--skip-ftp] [--skip-folder] [--skip-loopback] [--parallel 10]
                         [--folder-rows ftp,ftps,tree,sftp]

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


def make_tree(path, files, file_kib, folders=0):
    """`files` files of `file_kib` KiB, flat or spread over `folders` folders."""
    block = os.urandom(file_kib * 1024)
    for i in range(files):
        d = os.path.join(path, f"d{i % folders:03d}") if folders else path
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"f{i:04d}.bin"), "wb") as f:
            f.write(block)


def count_files(path):
    return sum(len(files) for _, _, files in os.walk(path))


def lftp_setup(proto, host, port, user, secret):
    """lftp's opening commands for a session like ours (FTPS with TLS on data too, SFTP with the key)."""
    base = "set cmd:fail-exit yes; set xfer:clobber on; "
    if proto == "sftp":
        return (base + f"set sftp:connect-program 'ssh -a -x -i {secret} -o StrictHostKeyChecking=no "
                f"-o UserKnownHostsFile=/dev/null'; open -u {user}, -p {port} sftp://{host}; ")
    tls = ("set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:verify-certificate no; "
           if proto == "ftps" else "set ftp:ssl-allow no; ")
    return base + tls + f"open -u {user},{secret} -p {port} {host}; "


def many_files(a, folder_job, work, cli, proto, host, port, user, secret, remote_top, n, label,
               files, folders=0, down_only=False, sequential_peer=True):
    """Our folder jobs with N connections beside lftp mirror, sequential and --parallel=N, on one server."""
    tag = f"{proto}-{files}-{folders}-{n}"
    local = os.path.join(work, f"tree-{tag}")
    make_tree(local, files, a.file_kib, folders)
    ours_remote = f"{remote_top}/ours-{tag}"
    down = os.path.join(work, f"down-ours-{tag}")
    out = subprocess.run(cli + [folder_job, proto, host, str(port), user, secret, local, ours_remote, down,
                                "--transfers", str(n)], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"folder job failed: {out.stderr.strip()}")
    up_ours, down_ours, rss = out.stdout.split()
    up_ours, down_ours = float(up_ours), float(down_ours)
    if count_files(down) != files:
        sys.exit(f"ours {tag}: {count_files(down)} files, expected {files}")
    setup = lftp_setup(proto, host, port, user, secret)
    peers = {}
    for par in (sorted({1, n}) if sequential_peer else [n]):
        opt = f"--parallel={par} " if par > 1 else ""
        remote = f"{remote_top}/lftp-{tag}-{par}"
        got = os.path.join(work, f"down-lftp-{tag}-{par}")
        if down_only:
            up = None
            # The peer fetches what our upload put there, so both read the same tree.
            down_secs = timed(cli + ["lftp", "-c", setup + f"mirror {opt}{ours_remote} {got}"])
        else:
            up = files / timed(cli + ["lftp", "-c", setup + f"mirror -R {opt}{local} {remote}"])
            down_secs = timed(cli + ["lftp", "-c", setup + f"mirror {opt}{remote} {got}"])
        if count_files(got) != files:
            sys.exit(f"lftp {tag} --parallel={par}: {count_files(got)} files, expected {files}")
        peers[par] = (up, files / down_secs)
    print(f"{label}: {files} files of {a.file_kib} KiB{f' in {folders} folders' if folders else ''}, {proto}, "
          f"ours with {n} connections (files per second; ratio = ours / peer); host peak RSS {int(rss) // 1024} MiB; "
          f"load average {load()}")
    rows = [("download", files / down_ours, 1)]
    if not down_only:
        rows.insert(0, ("upload", files / up_ours, 0))
    for name, ours, i in rows:
        line = f"  {name:>8}: ours {ours:7.1f}"
        if 1 in peers:
            seq = peers[1][i]
            line += f"  lftp mirror {seq:7.1f} (x{ours / seq:5.2f})"
        if n > 1:
            par = peers[n][i]
            line += f"  lftp mirror --parallel={n} {par:7.1f} (x{ours / par:5.2f})"
        print(line)
    sys.stdout.flush()


def start_sshd(work, key, host=SERVER_IP, in_namespace=True):
    """sshd (inside vt_srv unless on plain loopback) with our key authorised."""
    server = subprocess.Popen((SRV if in_namespace else []) +
                              [os.path.join(ROOT, "tests", "servers", "sftp", "sshd.sh"), "--dir",
                               os.path.join(work, f"sshd-{host}"), "--listen", host, "--authorized-keys",
                               key + ".pub"], stdout=subprocess.PIPE, text=True, start_new_session=True)
    return server, server.stdout.readline().split()[1]


def folder_rows(a, folder_job, work, port):
    ftp = dict(host=SERVER_IP, port=port, user="anonymous", secret="x", remote_top="/pub")
    for proto in ("ftp", "ftps"):
        if proto in a.folder_rows:
            many_files(a, folder_job, work, CLI, proto, n=a.parallel, label="50 ms", files=a.files, **ftp)
    if "tree" in a.folder_rows:
        many_files(a, folder_job, work, CLI, "ftp", n=a.parallel, label="50 ms, tree", files=1000, folders=100,
                   down_only=True, sequential_peer=False, **ftp)
    if "sftp" in a.folder_rows:
        sftp_rows(a, folder_job, work, CLI, SERVER_IP, "50 ms", a.files)


def sftp_rows(a, folder_job, work, cli, host, label, files):
    """SFTP folder jobs with the default two connections, against sshd on `host`."""
    key = os.path.join(work, f"id-{label.replace(' ', '')}")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
    sshd, sport = start_sshd(work, key, host, cli is CLI)
    try:
        remote = os.path.join(work, f"sftp-root-{label.replace(' ', '')}")
        os.makedirs(remote)
        many_files(a, folder_job, work, cli, "sftp", host, sport, os.environ.get("USER", "root"), key, remote,
                   n=2, label=label, files=files)
    finally:
        os.killpg(sshd.pid, 15)
        sshd.wait()


def loopback_rows(a, folder_job, work):
    """The same work on plain loopback, where round trips cost next to nothing."""
    root = os.path.join(work, "loop-root")
    os.makedirs(os.path.join(root, "pub"))
    script = os.path.join(ROOT, "tests", "servers", "ftp", "vsftpd.sh")
    server = subprocess.Popen([script, root, "--plain"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, start_new_session=True)
    try:
        port = server.stdout.readline().split()[1]
        # One connection is the worker as it was before jobs ran in parallel.
        for n in (1, a.parallel):
            many_files(a, folder_job, work, [], "ftp", "127.0.0.1", port, "anonymous", "x", "/pub", n=n,
                       label="loopback", files=2000)
    finally:
        os.killpg(server.pid, 15)
        server.wait()
    if "sftp" in a.folder_rows:
        sftp_rows(a, folder_job, work, [], "127.0.0.1", "loopback", 2000)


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
    ap.add_argument("--skip-loopback", action="store_true")
    ap.add_argument("--parallel", type=int, default=10, help="connections for the FTP folder jobs and lftp")
    ap.add_argument("--folder-rows", default="ftp,ftps,tree,sftp",
                    help="which folder rows to run (comma-separated: ftp, ftps, tree, sftp)")
    a = ap.parse_args()
    a.folder_rows = set(a.folder_rows.split(","))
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
        if not a.skip_loopback:
            loopback_rows(a, folder_job, work)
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
            folder_rows(a, folder_job, work, port)
    finally:
        sftp_bench.clean_up(server, pair_up, work)


if __name__ == "__main__":
    main()
