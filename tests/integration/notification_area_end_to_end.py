#!/usr/bin/env python3
"""Closing the window of the real program under Xvfb, with and without a notification area.

Without one (GNOME as installed, with no extension) a hidden window could never come back, so closing it
ends the program through its teardown with exit status 0 and one log line saying why. With one, an
XEmbed tray (trayer) or a StatusNotifier host on a private session bus, closing only hides the window,
and a second start brings it back. The program asks at each close: a notification area that goes away
while the program runs makes the next close end it.

The window is closed the way a window manager's close button does it, with a WM_DELETE_WINDOW message.
No service is needed: the program stays on its splash or login screen.

Usage: notification_area_end_to_end.py --program build/bin/tavonix --watcher build/.../status_notifier_watcher
Needs Xvfb, xdotool, trayer and dbus-daemon; starts and stops everything it uses, and changes no setting
outside its own throw-away folder."""
import argparse
import ctypes
import os
import select
import shutil
import subprocess
import sys
import time

from e2e_support import TestRun, fail, read_from, start_private_bus, start_xvfb, stop_process, wait_for

WHY_LINE = "桌面没有系统托盘，关闭窗口即退出程序"
TEARDOWN_LINE = "本地代理已停止，系统设置已恢复"


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def close_window(display, window):
    """What a window manager does when the user presses the close button: WM_DELETE_WINDOW."""
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display.encode()) or fail(f"cannot open display {display}")
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        xlib.XSendEvent(connection, window, 0, 0, ctypes.byref(event)) or fail("XSendEvent failed")
        xlib.XFlush(connection)
    finally:
        xlib.XCloseDisplay(connection)


def shown_windows(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tavonix$"], env=env,
                           capture_output=True, text=True)
    return [int(window) for window in found.stdout.split()]


class Client:
    """The program in a private home, its log read from where it writes it."""

    def __init__(self, program, workdir, env, processes):
        self.program, self.env, self.processes = program, env, processes
        self.out = os.path.join(workdir, "tavonix.out")
        # Next to the program when that folder is writable, else under XDG_STATE_HOME.
        self.logs = [os.path.join(os.path.dirname(program), "tavonix_app.log"),
                     os.path.join(env["XDG_STATE_HOME"], "tavonix", "tavonix_app.log")]
        self.process = None
        self.offsets = {}

    def start(self):
        self.offsets = {path: (os.path.getsize(path) if os.path.exists(path) else 0) for path in self.logs}
        self.process = subprocess.Popen([self.program], env=self.env, stdout=open(self.out, "a"),
                                        stderr=subprocess.STDOUT)
        self.processes.append(self.process)
        return wait_for("the window", lambda: shown_windows(self.env))[0]

    def log(self):
        return "".join(read_from(path, offset) for path, offset in self.offsets.items())

    def close(self, window):
        close_window(self.env["DISPLAY"], window)

    def show_again(self):
        """A second start hands a request to show the window to the running instance and ends."""
        second = subprocess.run([self.program], env=self.env, capture_output=True, timeout=60)
        if second.returncode != 0:
            fail(f"a second start ended with {second.returncode}")
        return wait_for("the window shown again", lambda: shown_windows(self.env))[0]

    def expect_hidden_and_running(self, what):
        wait_for(f"the window hidden ({what})", lambda: not shown_windows(self.env))
        time.sleep(1.5)
        if self.process.poll() is not None:
            fail(f"{what}: closing the window ended the program ({self.process.returncode}):\n{self.log()[-3000:]}")
        if WHY_LINE in self.log():
            fail(f"{what}: the log says there is no notification area")

    def expect_ended(self, what):
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail(f"{what}: closing the window did not end the program:\n{self.log()[-3000:]}")
        if status != 0:
            fail(f"{what}: the program ended with {status}")
        text = self.log()
        if text.count(WHY_LINE) != 1:
            fail(f"{what}: the log should say once why closing ended the program:\n{text[-3000:]}")
        if TEARDOWN_LINE not in text or text.index(TEARDOWN_LINE) < text.index(WHY_LINE):
            fail(f"{what}: no teardown after the close:\n{text[-3000:]}")


def line_within(stream, seconds):
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline().strip() if ready else ""


def private_environment(workdir, display):
    home = os.path.join(workdir, "home")
    env = dict(os.environ)
    for name, sub in (("HOME", ""), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
        env[name] = os.path.join(home, sub)
        os.makedirs(env[name], mode=0o700, exist_ok=True)
    env.update({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "GSETTINGS_BACKEND": "keyfile",
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus",
                # A closed port: no sign-in happens, the program stays on its first screens.
                "TAVONIX_API_BASE": "http://127.0.0.1:9/", "TAVONIX_WEB_BASE": "http://127.0.0.1:9",
                "TAVONIX_SERVER_HOSTS": "127.0.0.1"})
    for name in ("WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "TAVONIX_TEST_CONTROL"):
        env.pop(name, None)
    return env


def start_trayer(env, processes, workdir):
    """trayer, once its window is up (then it owns the tray selection). On a loaded machine it has been
    seen not to show its window at all: it is given three starts, each with its output kept."""
    for attempt in range(1, 4):
        output = os.path.join(workdir, f"trayer-{attempt}.out")
        tray = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                 "--height", "28", "--SetDockType", "true"], env=env,
                                stdout=open(output, "w"), stderr=subprocess.STDOUT)
        processes.append(tray)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and tray.poll() is None:
            if subprocess.run(["xdotool", "search", "--class", "trayer"], env=env, capture_output=True,
                              text=True).stdout.strip():
                time.sleep(0.5)
                return tray
            time.sleep(0.2)
        sys.stderr.write(f"trayer start {attempt} showed no window (status {tray.poll()}):\n"
                         f"{read_from(output)[-2000:]}\n")
        stop_process(tray)
    fail("trayer's window never came up")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--watcher", required=True)
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "trayer", "dbus-daemon"):
        shutil.which(tool) or fail(f"{tool} is not installed")

    run = TestRun("tavonix-notification-area.")
    workdir, processes = run.workdir, run.processes
    client = None
    try:
        xvfb, display = start_xvfb()
        processes.append(xvfb)
        env = private_environment(workdir, display)
        client = Client(args.program, workdir, env, processes)

        # No notification area at all: the close ends the program.
        window = client.start()
        time.sleep(1)
        client.close(window)
        client.expect_ended("no notification area")

        # An XEmbed tray: the close hides; the tray then goes away, and the next close ends the program.
        tray = start_trayer(env, processes, workdir)
        window = client.start()
        time.sleep(1)
        client.close(window)
        client.expect_hidden_and_running("XEmbed tray")
        window = client.show_again()
        stop_process(tray)
        time.sleep(1)
        client.close(window)
        client.expect_ended("XEmbed tray gone while running")

        # A StatusNotifier host on the session bus: the same.
        bus, address = start_private_bus(workdir, "session")
        processes.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        watcher = subprocess.Popen([args.watcher], env=env, stdout=subprocess.PIPE, text=True)
        processes.append(watcher)
        if watcher.stdout.readline().strip() != "ready":
            fail("the StatusNotifier host stand-in did not start")
        window = client.start()
        if not line_within(watcher.stdout, 30).startswith("item "):
            fail("the program's icon did not register with the StatusNotifier host")
        client.close(window)
        client.expect_hidden_and_running("StatusNotifier host")
        window = client.show_again()
        stop_process(watcher)
        time.sleep(1)
        client.close(window)
        client.expect_ended("StatusNotifier host gone while running")

        print("PASS: without a notification area closing the window ends the program with 0 through its "
              "teardown and says why; with an XEmbed tray or a StatusNotifier host it only hides the window, "
              "until the notification area goes away")
    except SystemExit:
        if client:
            sys.stderr.write(read_from(client.out)[-4000:])
        raise
    finally:
        run.close()


if __name__ == "__main__":
    main()
