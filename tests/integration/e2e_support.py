"""What the end-to-end tests of the real program share: free ports, waiting, a local HTTPS origin,
and the stand-ins for the service (the development service and one authenticating Squid per
catalogue server)."""
import argparse
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCAL_PROXY_PORT = 20888
ORIGIN_NAME = "origin.tavonix.test"
MARKER = "tavonix-e2e-origin-page"


def fail(message):
    raise SystemExit("FAIL: " + message)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def port_in_use(port):
    with socket.socket() as probe:
        # Connections of an earlier run may linger in TIME_WAIT; only a listener counts as taken.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            probe.listen()
        except OSError:
            return True
    return False


def wait_for(what, condition, limit=60.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    fail(f"timed out waiting for {what}")


def check_live_traffic(control):
    """The status card follows the local proxy's once-a-second totals: the rates line appears, and the
    session's totals include what was just fetched through the proxy."""
    amount = r"\d+(\.\d)? [KMGT]?B"
    rates = wait_for("the live rates", lambda: (lambda t: t if t.startswith("↑ ") else None)(
        control.ask("text 实时速率")))
    if not re.fullmatch(f"↑ {amount}/s ↓ {amount}/s", rates):
        fail(f"the rates line reads {rates!r}")
    wait_for("the session totals", lambda: (lambda t: re.fullmatch(f"本次 ↑ {amount} ↓ {amount}", t)
                                            and "↓ 0 B" not in t)(control.ask("text 本次流量")))


class Origin(BaseHTTPRequestHandler):
    def do_GET(self):
        body = f"<html><body><p id='m'>{MARKER}</p></body></html>".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_origin(workdir, tls):
    """A page with MARKER on a free loopback port, over HTTPS (self-signed for ORIGIN_NAME) or HTTP."""
    server = ThreadingHTTPServer(("127.0.0.1", 0), Origin)
    if tls:
        cert, key = os.path.join(workdir, "origin.crt"), os.path.join(workdir, "origin.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        f"/CN={ORIGIN_NAME}", "-addext", f"subjectAltName=DNS:{ORIGIN_NAME}", "-keyout", key,
                        "-out", cert], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class ServiceStandIns:
    """The development service with the example accounts and one Squid with Basic auth per catalogue
    server; Squid resolves ORIGIN_NAME to loopback, since browsers never send loopback through a PAC."""

    def __init__(self, root, devservice, workdir):
        self.scripts = os.path.join(root, "scripts")
        self.upstreams = os.path.join(workdir, "upstreams")
        fixture = os.path.join(workdir, "accounts.json")
        subprocess.run([os.path.join(self.scripts, "demo-fixture"),
                        os.path.join(root, "tools/devservice/accounts.example.json"), fixture,
                        str(free_port()), str(free_port())], check=True)
        subprocess.run([os.path.join(self.scripts, "demo-upstreams"), "start", self.upstreams, fixture,
                        f"127.0.0.1 {ORIGIN_NAME}"], check=True)
        self.devservice, self.fixture = devservice, fixture
        self.start_service()

    def start_service(self, *options):
        """The development service on a free port, with the fixture's accounts and `options`."""
        self.service = subprocess.Popen([self.devservice, "--port", "0", "--accounts", self.fixture, *options],
                                        stdout=subprocess.PIPE, text=True)
        banner = self.service.stdout.readline()
        match = re.search(r"listening on (http://\S+/)", banner) or fail(f"dev service banner: {banner!r}")
        self.api_base = match.group(1)
        self.web_base = self.api_base.rstrip("/")
        self.pac_url = self.web_base + "/app/route.pac"
        threading.Thread(target=lambda: [None for _ in self.service.stdout], daemon=True).start()

    def environment(self):
        return {"TAVONIX_API_BASE": self.api_base, "TAVONIX_WEB_BASE": self.web_base,
                "TAVONIX_SERVER_HOSTS": "127.0.0.1"}

    def report_squid_logs(self):
        for squid in sorted(os.listdir(self.upstreams)) if os.path.isdir(self.upstreams) else []:
            for name in ("cache.log", "squid.out"):
                try:
                    text = open(os.path.join(self.upstreams, squid, name), encoding="utf-8", errors="replace").read()
                    sys.stderr.write(f"--- {squid}/{name}\n{text[-3000:]}\n")
                except OSError:
                    pass

    def stop(self):
        stop_process(self.service)
        subprocess.run([os.path.join(self.scripts, "demo-upstreams"), "stop", self.upstreams])


class TestRun:
    """One run's throw-away folder and what it started, ended in reverse order by close()."""

    def __init__(self, prefix):
        self.workdir = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.workdir, 0o755)  # Squid runs as its own user and must reach its folder below
        self.processes = []
        self.stand_ins = None

    def start_stand_ins(self, root, devservice):
        self.stand_ins = ServiceStandIns(root, devservice, self.workdir)
        return self.stand_ins

    def report_failure(self):
        """The end of what the program printed (tavonix.out in the run's folder) and the Squids' logs."""
        sys.stderr.write(read_from(os.path.join(self.workdir, "tavonix.out"))[-8000:])
        if self.stand_ins:
            self.stand_ins.report_squid_logs()

    def close(self):
        for process in reversed(self.processes):
            stop_process(process)
        if self.stand_ins:
            self.stand_ins.stop()
        if os.environ.get("TAVONIX_E2E_KEEP"):  # a developer looking into a failure keeps the folder
            sys.stderr.write(f"kept {self.workdir}\n")
        else:
            shutil.rmtree(self.workdir, ignore_errors=True)


def program_with_test_control(workdir, program, test_module):
    """A copy of the program with the test build of its module, which alone carries the test control:
    the program, its assets and that module as data/app.so (the program looks for data/ next to itself,
    links resolved, so the copy is made of files). Returns the copied program's path."""
    folder = os.path.join(workdir, "program")
    os.makedirs(os.path.join(folder, "data"))
    shutil.copy2(program, folder)
    shutil.copytree(os.path.join(os.path.dirname(program), "data", "assets"), os.path.join(folder, "data", "assets"))
    shutil.copy2(test_module, os.path.join(folder, "data", "app.so"))
    return os.path.join(folder, os.path.basename(program))


def start_xvfb():
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, text=True)
    return xvfb, ":" + xvfb.stdout.readline().strip()


def client_test_arguments():
    """The arguments every end-to-end test of the Linux client takes; the local proxy's port must be free."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--test-module", required=True, help="the module built with the test control")
    parser.add_argument("--devservice", required=True)
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    if port_in_use(LOCAL_PROXY_PORT):
        fail(f"port {LOCAL_PROXY_PORT} on 127.0.0.1 is taken; the local proxy needs it for this test")
    return args


def start_private_bus(workdir, kind):
    """A D-Bus bus of our own that starts no services by itself (so no keyring daemon comes up).
    Returns the bus process and its address."""
    config = os.path.join(workdir, f"{kind}-bus.conf")
    with open(config, "w") as f:
        f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>unix:path={os.path.join(workdir, kind + "-bus")}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
    bus = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip() or fail(f"the private {kind} bus did not start")
    return bus, address


AT_SPI_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
SYSTEM_PYTHON = "/usr/bin/python3"  # the one python3-pyatspi is installed for


def start_screen_reader_desktop(workdir, display, processes):
    """What a screen-reader user's desktop runs: a session bus, the accessibility bus that
    at-spi-bus-launcher starts on it, and a reader that reads back every event the program sends.
    Every process is added to `processes`; returns the environment entries a program needs to be
    read (its accessibility switched on as GNOME does when a reader runs)."""
    for needed in (AT_SPI_BUS_LAUNCHER, SYSTEM_PYTHON):
        if not os.path.exists(needed):
            fail(f"{needed} is missing (Debian packages at-spi2-core and python3-pyatspi)")
    bus, address = start_private_bus(workdir, "session")
    processes.append(bus)
    env = {**os.environ, "DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": address}
    launcher = subprocess.Popen([AT_SPI_BUS_LAUNCHER, "--launch-immediately"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(launcher)
    wait_for("the accessibility bus", lambda: subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
        env=env, capture_output=True).returncode == 0, limit=30)
    reader = subprocess.Popen([SYSTEM_PYTHON, os.path.join(os.path.dirname(__file__), "screen_reader_stand_in.py")],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    processes.append(reader)
    if reader.stdout.readline().strip() != "listening":
        fail("the screen reader stand-in did not start")
    threading.Thread(target=lambda: [None for _ in reader.stdout], daemon=True).start()
    return {"DBUS_SESSION_BUS_ADDRESS": address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}


def press_through_accessibility(program, desktop_env, name):
    """Presses the program's button NAME through its accessibility tree, as a screen-reader user does;
    the tree may lag a moment behind the screen, so it is asked again for a while."""
    env = {**os.environ, **desktop_env}
    press = [SYSTEM_PYTHON, os.path.join(os.path.dirname(__file__), "atspi_press.py"), str(program.pid), name]
    wait_for(f"the button {name!r} pressed through the accessibility bus",
             lambda: subprocess.run(press, env=env, capture_output=True, timeout=30).returncode == 0, limit=20)


def click_at(display, x, y):
    # From outside the window, as a hand moves: a pointer already resting on the spot would neither
    # enter nor hover the widget under it.
    subprocess.run(["xdotool", "mousemove", "0", "0", "sleep", "0.1", "mousemove", str(x), str(y), "sleep", "0.2",
                    "click", "1"],
                   env={**os.environ, "DISPLAY": display}, check=True, capture_output=True)


def click_widget(control, display, name):
    """Real input: the pointer moves to the widget's centre and clicks there."""
    position = control.ask(f"where {name}")
    match = re.fullmatch(r"(-?\d+) (-?\d+)", position) or fail(f"no widget {name!r} on the screen ({position!r})")
    x, y = match.group(1), match.group(2)
    # A notice may lie over it for a moment; a person waits until it is gone.
    wait_for(f"{name!r} uncovered", lambda: control.ask(f"at {x} {y}") == name, limit=10)
    click_at(display, int(x), int(y))


def linux_client_environment(workdir, display, control_path, stand_ins):
    """The Linux program's environment: a private home (config, data, state, runtime and temporary
    folders), GSettings in a key file there, no session bus, the test control and the stand-ins."""
    home = os.path.join(workdir, "home")
    env = dict(os.environ)
    for name, sub in (("HOME", ""), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
        env[name] = os.path.join(home, sub)
        os.makedirs(env[name], mode=0o700, exist_ok=True)
    env.update({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "GSETTINGS_BACKEND": "keyfile",
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus", "TAVONIX_TEST_CONTROL": control_path,
                **stand_ins.environment()})
    return env


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def read_from(path, offset=0):
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def squid_ports(workdir):
    """The ports of the Squids that ServiceStandIns started, from the fixture it wrote."""
    import json
    with open(os.path.join(workdir, "accounts.json"), encoding="utf-8") as f:
        return [server["port"] for server in json.load(f)["servers"]]


def restart_service_with_servers(stand_ins, devservice, workdir, servers):
    """Starts the development service again with `servers` ("host:port:title" items) as its catalogue
    instead of the fixture's; the Squids stay."""
    stop_process(stand_ins.service)
    stand_ins.start_service("--servers", ",".join(servers))


def start_relay(host, port, target_port):
    """A stand-in upstream server relaying to the Squid on target_port; kill it to make it die."""
    relay = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tcp_relay.py"),
                              host, str(port), str(target_port)], stdout=subprocess.PIPE, text=True)
    if relay.stdout.readline().strip() != "ready":
        fail(f"the relay on {host}:{port} did not start")
    return relay


def fetch_through_local_proxy(url, timeout=5):
    """True when curl fetches url through the local proxy and gets the origin's page."""
    result = subprocess.run(["curl", "-sk", "--max-time", str(timeout), "-x", f"http://127.0.0.1:{LOCAL_PROXY_PORT}",
                             url], capture_output=True, text=True)
    return result.returncode == 0 and MARKER in result.stdout
