#!/usr/bin/env python3
"""CONNECT load for proxy-bench.

  connect_load.py rate  PROXY_PORT TARGET SECONDS [USER:PASSWORD]  -> prints CONNECT setups per second
  connect_load.py tls   PROXY_PORT TARGET COUNT [USER:PASSWORD]   -> COUNT CONNECTs one after another, each
                                                                      with a TLS handshake with TARGET
  connect_load.py idle  PROXY_PORT TARGET COUNT SECONDS PID [USER:PASSWORD]
                                                                   -> prints "cpu_seconds rss_kib threads"
  connect_load.py soak  PROXY_PORT HTTP_ORIGIN TLS_TARGET CLIENTS SECONDS PID
                                     -> CLIENTS clients of four kinds (keep-alive requests, one request a
                                        connection, CONNECT downloads, idle tunnels opened and closed)
                                        for SECONDS; prints "rss_start rss_middle rss_end fds_start
                                        fds_middle fds_end requests failures" (RSS in KiB)
  connect_load.py pipeline PROXY_BINARY CLIENTS MIB_PER_CLIENT SECONDS
                                     -> starts PROXY_BINARY in front of an upstream that reads slowly; CLIENTS
                                        clients each pipeline MIB_PER_CLIENT MiB of 40-byte requests for at
                                        most SECONDS; prints "rss_before_kib peak_rss_kib growth_kib"
"""
import base64
import os
import resource
import socket
import ssl
import subprocess
import sys
import threading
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


def tls_setups(port, target, count, credentials=None):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    for _ in range(count):
        with context.wrap_socket(open_tunnel(port, target, credentials)) as s:
            s.do_handshake()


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


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def read_response(s, pending=b""):
    """Reads one response with a Content-Length body; returns what came after it."""
    while b"\r\n\r\n" not in pending:
        chunk = s.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed before the response head")
        pending += chunk
    head, _, rest = pending.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = s.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed inside the body")
        rest += chunk
    return rest[length:]


def soak(port, origin, tls_target, clients, seconds, pid):
    """Mixed traffic through the proxy; the process's RSS and descriptors at start, middle and end."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 4 * clients + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4 * clients + 64), hard))
    stop = threading.Event()
    counts = {"requests": 0, "failures": 0}
    lock = threading.Lock()
    small = f"GET http://{origin}/small.bin HTTP/1.1\r\nHost: {origin}\r\n\r\n".encode()

    def count(name):
        with lock:
            counts[name] += 1

    def keep_alive():
        s = socket.create_connection(("127.0.0.1", port))
        pending = b""
        while not stop.is_set():
            s.sendall(small)
            pending = read_response(s, pending)
            count("requests")
        s.close()

    def one_per_connection():
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(small)
            read_response(s)
        count("requests")

    def connect_download():
        with open_tunnel(port, origin) as s:
            s.sendall(f"GET /medium.bin HTTP/1.1\r\nHost: {origin}\r\n\r\n".encode())
            read_response(s)
        count("requests")

    def idle_tunnel():
        with open_tunnel(port, tls_target):
            stop.wait(1 + (time.monotonic() % 2))
        count("requests")

    kinds = [keep_alive, one_per_connection, connect_download, idle_tunnel]

    def client(kind):
        while not stop.is_set():
            try:
                kind()
            except (OSError, RuntimeError):
                count("failures")
                stop.wait(0.1)

    start_rss, start_fds = status_field(pid, "VmRSS"), open_descriptors(pid)
    threads = [threading.Thread(target=client, args=(kinds[i % len(kinds)],), daemon=True) for i in range(clients)]
    for t in threads:
        t.start()
    time.sleep(seconds / 2)
    middle_rss, middle_fds = status_field(pid, "VmRSS"), open_descriptors(pid)
    time.sleep(seconds / 2)
    stop.set()
    for t in threads:
        t.join(10)
    time.sleep(3)  # the proxy closes what the clients closed, and after a quiet second the pipes it kept
    end_rss, end_fds = status_field(pid, "VmRSS"), open_descriptors(pid)
    print(f"{start_rss} {middle_rss} {end_rss} {start_fds} {middle_fds} {end_fds} "
          f"{counts['requests']} {counts['failures']}")


PIPELINED_REQUEST = b"GET /01234567 HTTP/1.1\r\nHost: a.test\r\n\r\n"
assert len(PIPELINED_REQUEST) == 40


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def slow_upstream(listener, stop):
    """Accepts every connection and reads it at about 400 KiB/s, never answering."""
    def drain(connection):
        with connection:
            while not stop.is_set():
                try:
                    if not connection.recv(4096):
                        return
                except OSError:
                    return
                time.sleep(0.01)
    while not stop.is_set():
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=drain, args=(connection,), daemon=True).start()


def pipeline(binary, clients, mib, seconds):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 4 * clients + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4 * clients + 64), hard))
    stop = threading.Event()
    listener = socket.create_server(("127.0.0.1", 0))
    threading.Thread(target=slow_upstream, args=(listener, stop), daemon=True).start()
    port = free_port()
    proxy = subprocess.Popen([binary, "--listen", f"127.0.0.1:{port}", "--upstream",
                              f"127.0.0.1:{listener.getsockname()[1]}", "--user", "bench"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=dict(os.environ, TAVONIX_PROXY_PASSWORD="bench-password"))
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.05)
        time.sleep(0.5)
        before = status_field(proxy.pid, "VmRSS")
        payload = PIPELINED_REQUEST * (mib * 1024 * 1024 // len(PIPELINED_REQUEST))
        sockets = []

        def send(s):
            try:
                s.sendall(payload)
            except OSError:
                pass
        for _ in range(clients):
            s = socket.create_connection(("127.0.0.1", port))
            s.settimeout(seconds)
            sockets.append(s)
        senders = [threading.Thread(target=send, args=(s,), daemon=True) for s in sockets]
        for t in senders:
            t.start()
        peak = before
        end = time.monotonic() + seconds
        while time.monotonic() < end and any(t.is_alive() for t in senders):
            peak = max(peak, status_field(proxy.pid, "VmRSS"))
            time.sleep(0.05)
        peak = max(peak, status_field(proxy.pid, "VmRSS"))
        print(f"{before} {peak} {peak - before}")
        for s in sockets:
            s.close()
    finally:
        stop.set()
        listener.close()
        proxy.terminate()
        proxy.wait()


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "rate":
        rate(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), sys.argv[5] if len(sys.argv) > 5 else None)
    elif mode == "tls":
        tls_setups(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5] if len(sys.argv) > 5 else None)
    elif mode == "idle":
        idle(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]),
             sys.argv[7] if len(sys.argv) > 7 else None)
    elif mode == "soak":
        soak(int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]), float(sys.argv[6]), int(sys.argv[7]))
    elif mode == "pipeline":
        pipeline(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
