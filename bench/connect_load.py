#!/usr/bin/env python3
"""CONNECT load for proxy-bench.

  connect_load.py rate  PROXY_PORT TARGET SECONDS [USER:PASSWORD]  -> prints CONNECT setups per second
  connect_load.py idle  PROXY_PORT TARGET COUNT SECONDS PID [USER:PASSWORD]
                                                                   -> prints "cpu_seconds rss_kib threads"
"""
import base64
import os
import resource
import socket
import sys
import time


def open_tunnel(port, target, credentials=None):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    head = f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\n"
    if credentials:
        head += "Proxy-Authorization: Basic " + base64.b64encode(credentials.encode()).decode() + "\r\n"
    s.sendall((head + "\r\n").encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("proxy closed the connection")
        reply += chunk
    if not reply.startswith(b"HTTP/1.") or reply.split(b" ", 2)[1] != b"200":
        raise RuntimeError("CONNECT refused: " + reply.split(b"\r\n")[0].decode(errors="replace"))
    return s


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def rate(port, target, seconds, credentials=None):
    done = 0
    end = time.monotonic() + seconds
    start = time.monotonic()
    while time.monotonic() < end:
        open_tunnel(port, target, credentials).close()
        done += 1
    print(f"{done / (time.monotonic() - start):.0f}")


def idle(port, target, count, seconds, pid, credentials=None):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64), hard))
    tunnels = [open_tunnel(port, target, credentials) for _ in range(count)]
    time.sleep(1)  # let every relay settle into its wait
    before = cpu_seconds(pid)
    time.sleep(seconds)
    used = cpu_seconds(pid) - before
    print(f"{used:.3f} {status_field(pid, 'VmRSS')} {status_field(pid, 'Threads')}")
    for t in tunnels:
        t.close()


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "rate":
        rate(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), sys.argv[5] if len(sys.argv) > 5 else None)
    elif mode == "idle":
        idle(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]),
             sys.argv[7] if len(sys.argv) > 7 else None)
