#!/usr/bin/python3
"""A scripted SSH/SFTP server for the cases OpenSSH's sshd cannot play.

Usage: asyncssh_server.py [options]
  --user NAME           the one user name accepted (default: tester)
  --password PW         the password accepted (default: secret)
  --kbdint-only         refuse the "password" method; accept keyboard-interactive
                        with the same password (two prompts, as PAM often asks)
  --banner TEXT         send TEXT as the user-authentication banner
  --no-sftp             no SFTP subsystem: session channels are refused
  --root DIR            folder the SFTP client sees as "/" (default: a temporary
                        folder, removed at exit)
  --fail-write N        refuse the Nth SFTP write request (1-based) with status 4
                        (failure; SFTP version 3 has no "disk full") and the
                        message "disk full"; every later write succeeds
  --short-read N        files end after N bytes for reads, though stat gives
                        their whole size (a server that loses the end of a file)
  --odd-names           listings of "/" also hold names a client must not use as
                        they are: "../escape" and "a/b"
  --host-key-dir DIR    keep the server's ed25519 host key in DIR (made when
                        missing), so that restarts keep the server's identity
  --garbage             not SSH at all: answer every connection with lines of junk
  --stall               accept connections and never send a byte
Prints "ready PORT" (a free loopback port) once listening, then runs until killed.
"""
import argparse
import asyncio
import os
import shutil
import sys
import tempfile
import warnings

warnings.simplefilter("ignore")  # the cryptography package's deprecation notices
import asyncssh  # noqa: E402


def broken_server(garbage):
    async def handle(reader, writer):
        if garbage:
            writer.write(b"HTTP/1.0 200 OK\r\n" + b"\x00\xff junk \x01" * 64 + b"\r\n")
            await writer.drain()
        await reader.read()  # hold the connection until the client gives up

    async def start():
        server = await asyncio.start_server(handle, "127.0.0.1", 0)
        print(f"ready {server.sockets[0].getsockname()[1]}", flush=True)
        await asyncio.Event().wait()

    run_until_killed(start)


def run_until_killed(start):
    try:
        asyncio.run(start())
    except KeyboardInterrupt:
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--user", default="tester")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--kbdint-only", action="store_true")
    ap.add_argument("--banner")
    ap.add_argument("--no-sftp", action="store_true")
    ap.add_argument("--root")
    ap.add_argument("--fail-write", type=int, default=0)
    ap.add_argument("--short-read", type=int, default=-1)
    ap.add_argument("--odd-names", action="store_true")
    ap.add_argument("--host-key-dir")
    ap.add_argument("--garbage", action="store_true")
    ap.add_argument("--stall", action="store_true")
    args = ap.parse_args()
    if args.garbage or args.stall:
        return broken_server(args.garbage)

    own_root = args.root is None
    root = tempfile.mkdtemp(prefix="vt-asyncssh.") if own_root else args.root

    if args.host_key_dir:
        os.makedirs(args.host_key_dir, exist_ok=True)
        path = os.path.join(args.host_key_dir, "host_ed25519")
        if not os.path.exists(path):
            asyncssh.generate_private_key("ssh-ed25519").write_private_key(path)
        host_key = asyncssh.read_private_key(path)
    else:
        host_key = asyncssh.generate_private_key("ssh-ed25519")

    class Server(asyncssh.SSHServer):
        def connection_made(self, conn):
            self._conn = conn

        def begin_auth(self, username):
            if args.banner is not None:
                self._conn.send_auth_banner(args.banner)
            return True

        def password_auth_supported(self):
            return not args.kbdint_only

        def validate_password(self, username, password):
            return username == args.user and password == args.password

        def kbdint_auth_supported(self):
            return True

        def get_kbdint_challenge(self, username, lang, submethods):
            return "", "", "", [("Password: ", False), ("Password again: ", False)]

        def validate_kbdint_response(self, username, responses):
            return username == args.user and list(responses) == [args.password, args.password]

    writes = {"count": 0}

    class Sftp(asyncssh.SFTPServer):
        def __init__(self, chan):
            super().__init__(chan, chroot=root)

        def write(self, file_obj, offset, data):
            writes["count"] += 1
            if writes["count"] == args.fail_write:
                raise asyncssh.SFTPError(asyncssh.FX_FAILURE, "disk full")
            return super().write(file_obj, offset, data)

        def read(self, file_obj, offset, size):
            if args.short_read >= 0:
                size = max(0, min(size, args.short_read - offset))
                if size == 0:
                    return b""
            return super().read(file_obj, offset, size)

        def listdir(self, path):
            names = super().listdir(path)
            if args.odd_names and self.map_path(path) == os.fsencode(os.path.realpath(root)):
                names = list(names) + [b"../escape", b"a/b"]
            return names

        def lstat(self, path):
            if args.odd_names and (path.endswith(b"/../escape") or path.endswith(b"/a/b")):
                try:
                    return super().lstat(path)
                except Exception:
                    return asyncssh.SFTPAttrs(size=3, permissions=0o100644, mtime=1)
            return super().lstat(path)

    async def start():
        server = await asyncssh.listen(
            "127.0.0.1", 0,
            server_host_keys=[host_key],
            server_factory=Server,
            sftp_factory=None if args.no_sftp else Sftp,
        )
        port = server.sockets[0].getsockname()[1]
        print(f"ready {port}", flush=True)
        await asyncio.Event().wait()

    try:
        run_until_killed(start)
    finally:
        if own_root:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    main()
