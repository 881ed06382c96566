#!/usr/bin/env python3
"""The Windows build of tavonix end to end under Wine, with Xvfb as its display.

Runs a copy of the deployed folder (so its log starts empty) against the development service and an
authenticating Squid per catalogue server, all on the Linux side of loopback. Checks: the window
"Tavonix" appears 350 wide; the log next to the program holds the banner and the channel set-up; the
sign-in form takes real typing and clicks; connecting starts the local proxy on 127.0.0.1:20888,
which serves curl (HTTPS through CONNECT and plain HTTP) through Squid; the system proxy settings are
applied and reset as far as Wine keeps them; global mode, switched from the tray while connected, puts the
local proxy into the per-user proxy values and the PAC mode and disconnecting take it out again;
disconnecting stops the local proxy; a second start hands
its link to the first and ends; the settings file holds no secret in clear text; quitting from the
tray while connected disconnects and ends the program with 0. Screenshots go to --screenshots: the login
screen, the home screen idle, the server list measured over it, and the home screen connected with its
live rates.

The program's test control is a named pipe, which only Windows processes reach: control_relay.exe
carries the lines across."""
import argparse
import glob
import getpass
import os
import re
import shutil
import subprocess
import sys
import time

from e2e_support import (LOCAL_PROXY_PORT, MARKER, ORIGIN_NAME, TestRun, fail, port_in_use, read_from, start_origin,
                         check_live_traffic, start_xvfb, stop_process, wait_for)

INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
GLOBAL_PROXY = f"127.0.0.1:{LOCAL_PROXY_PORT}"
DEMO_PASSWORD = "demo-password"


class RelayedControl:
    def __init__(self, wine, relay, name, env):
        self.process = subprocess.Popen([wine, relay, name], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, encoding="utf-8", env=env)
        greeting = self.process.stdout.readline().strip()
        if greeting != "connected":
            fail(f"the control relay did not reach the program ({greeting!r})")

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def must(self, line):
        answer = self.ask(line)
        if answer != "ok":
            fail(f"control command {line!r} answered {answer!r}")

    def close(self):
        self.process.stdin.close()
        stop_process(self.process)


class Display:
    """Real input and pictures on the Xvfb display that Wine draws on."""

    def __init__(self, display):
        self.env = {**os.environ, "DISPLAY": display}

    def run(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True)

    def windows_named(self, title):
        found = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$")
        return found.stdout.split()

    def geometry(self, window):
        shell = self.run("xdotool", "getwindowgeometry", "--shell", window).stdout
        return {key: int(value) for key, value in re.findall(r"^(\w+)=(\d+)$", shell, re.M)}

    def click(self, x, y):
        self.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def type(self, text):
        self.run("xdotool", "type", "--delay", "40", text)

    def key(self, name):
        self.run("xdotool", "key", name)

    def screenshot(self, window, path):
        taken = self.run("import", "-window", window, path)
        if taken.returncode != 0:
            fail(f"no screenshot of window {window}: {taken.stderr}")

    def screenshot_over(self, window, path):
        """The screen where the window is, with whatever lies over it (a dialog centred on it)."""
        where = self.geometry(window)
        area = f"{where['WIDTH']}x{where['HEIGHT']}+{where['X']}+{where['Y']}"
        taken = self.run("import", "-window", "root", "-crop", area, "+repage", path)
        if taken.returncode != 0:
            fail(f"no screenshot of the screen over window {window}: {taken.stderr}")


def click_widget(control, display, name):
    position = control.ask(f"where {name}")
    match = re.fullmatch(r"(-?\d+) (-?\d+)", position) or fail(f"no widget {name!r} on the screen ({position!r})")
    display.click(int(match.group(1)), int(match.group(2)))


def registry_value(wine, env, name):
    query = subprocess.run([wine, "reg", "query", INTERNET_SETTINGS, "/v", name], env=env, capture_output=True,
                           text=True, encoding="utf-8", errors="replace")
    match = re.search(rf"{name}\s+REG_\w+\s+(\S+)", query.stdout)
    return match.group(1) if match else None


def proxy_enabled(wine, env):
    return registry_value(wine, env, "ProxyEnable") == "0x1"


def check_global_mode_in_registry(wine, env):
    """The per-user proxy values as WinINet left them in global mode (Wine keeps no bypass list)."""
    wait_for("the proxy server switched on", lambda: proxy_enabled(wine, env), limit=30)
    server = registry_value(wine, env, "ProxyServer")
    if server != GLOBAL_PROXY:
        fail(f"global mode left ProxyServer = {server!r}, not {GLOBAL_PROXY!r}")


def switch_proxy_mode_while_connected(control, wine, env, program_log):
    """Global mode and back from the tray, then global again: disconnecting must reset it too."""
    control.must("tray 全局模式")
    check_global_mode_in_registry(wine, env)
    wait_for("the switch in the log", lambda: "已切换到全局模式" in read_from(program_log))
    control.must("tray PAC模式")
    wait_for("the proxy server switched off", lambda: not proxy_enabled(wine, env), limit=30)
    wait_for("the switch back in the log", lambda: "已切换到PAC模式" in read_from(program_log))
    control.must("tray 全局模式")
    check_global_mode_in_registry(wine, env)


def curl_through_local_proxy(url, insecure):
    args = ["curl", "-sS", "--max-time", "30", "--proxy", f"http://127.0.0.1:{LOCAL_PROXY_PORT}", url]
    if insecure:
        args.insert(1, "-k")
    fetched = subprocess.run(args, capture_output=True, text=True)
    if MARKER not in fetched.stdout:
        fail(f"curl through the local proxy did not fetch {url}: {fetched.stderr}")


def check_settings_file(prefix):
    files = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming", "**", "settings.json"),
                      recursive=True)
    if not files:
        fail("no settings file under the Wine user's AppData")
    text = read_from(files[0])
    if DEMO_PASSWORD in text:
        fail(f"{files[0]} holds the password in clear text")
    for key in ("token", "vpnPassword", "savedPassword"):
        match = re.search(rf'"tavonix\.{key}"\s*:\s*"([^"]*)"', text)
        if match and not match.group(1).startswith("aes256gcm:"):
            fail(f"{files[0]} holds {key} unsealed")
    if not re.search(r'"tavonix\.token"\s*:\s*"aes256gcm:', text):
        fail(f"{files[0]} holds no sealed token after signing in:\n{text}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True, help="the deployed Windows folder")
    parser.add_argument("--relay", required=True, help="control_relay.exe")
    parser.add_argument("--test-module", required=True, help="the module built with the test control")
    parser.add_argument("--wine", required=True)
    parser.add_argument("--devservice", required=True, help="the development service (Linux build)")
    parser.add_argument("--root", required=True)
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()

    prefix = os.environ.get("WINEPREFIX") or fail("WINEPREFIX must name the Wine prefix to run in")
    if port_in_use(LOCAL_PROXY_PORT):
        fail(f"port {LOCAL_PROXY_PORT} on 127.0.0.1 is taken; the local proxy needs it for this test")

    run = TestRun("tavonix-wine-e2e.")
    workdir, processes = run.workdir, run.processes
    folder = os.path.join(workdir, "Tavonix")
    shutil.copytree(args.folder, folder)
    shutil.copy(args.relay, folder)
    # The deployed module carries no test control; the test build of it takes its place in this copy.
    shutil.copy(args.test_module, os.path.join(folder, "data", "app.so"))
    # The program logs into the user's local folder of the prefix; this run's log starts empty.
    program_log = os.path.join(prefix, "drive_c", "users", getpass.getuser(), "AppData", "Local", "Tavonix",
                               "tavonix_app.log")
    for part in (program_log, program_log + ".1"):
        if os.path.exists(part):
            os.remove(part)
    control = None
    try:
        https_origin = start_origin(workdir, tls=True)
        http_origin = start_origin(workdir, tls=False)
        stand_ins = run.start_stand_ins(args.root, args.devservice)
        xvfb, display_name = start_xvfb()
        processes.append(xvfb)
        display = Display(display_name)

        control_name = f"tavonix-test-control-{os.getpid()}"
        env = {**os.environ, "DISPLAY": display_name, "TAVONIX_TEST_CONTROL": control_name, **stand_ins.environment()}
        program = subprocess.Popen([args.wine, os.path.join(folder, "tavonix.exe")], env=env,
                                   stdout=subprocess.DEVNULL, stderr=open(os.path.join(workdir, "wine.err"), "w"))
        processes.append(program)

        window = wait_for("the window Tavonix", lambda: display.windows_named("Tavonix"), limit=120)[0]
        log = wait_for("the channel set-up in the log", lambda: (lambda t: t if "Method Channels已设置" in t else None)(
            read_from(program_log)))
        if "=== Application started at " not in log:
            fail("the log next to the program has no start banner")

        control = RelayedControl(args.wine, os.path.join(folder, "control_relay.exe"), control_name, env)
        wait_for("the login screen", lambda: control.ask("has 登录") == "yes")
        width = display.geometry(window).get("WIDTH")
        if width != 350:
            fail(f"the window is {width} wide, not 350")
        display.screenshot(window, os.path.join(args.screenshots, "windows-login.png"))

        click_widget(control, display, "用户名 / 邮箱地址")
        display.type("demo")
        click_widget(control, display, "密码 / 服务密码")
        display.type(DEMO_PASSWORD)
        display.key("Return")
        wait_for("the home screen", lambda: control.ask("has 连接") == "yes")
        time.sleep(1)  # the cards fill in from the account request
        display.screenshot(window, os.path.join(args.screenshots, "windows-home.png"))

        click_widget(control, display, "选择服务器")
        wait_for("the servers measured", lambda: control.ask("text 测速状态").startswith("自动"), limit=60)
        time.sleep(0.5)
        display.screenshot_over(window, os.path.join(args.screenshots, "windows-server-list.png"))
        click_widget(control, display, "取消")
        wait_for("the server list closed", lambda: control.ask("has 重新测速") == "no")

        click_widget(control, display, "连接")
        wait_for("the connection", lambda: control.ask("has 断开连接") == "yes", limit=90)
        wait_for("the local proxy", lambda: port_in_use(LOCAL_PROXY_PORT))
        curl_through_local_proxy(f"https://{ORIGIN_NAME}:{https_origin.server_address[1]}/", insecure=True)
        curl_through_local_proxy(f"http://{ORIGIN_NAME}:{http_origin.server_address[1]}/", insecure=False)
        check_live_traffic(control)
        display.screenshot(window, os.path.join(args.screenshots, "windows-home-connected-rates.png"))
        log = read_from(program_log)
        for line in ("成功设置系统PAC为: " + stand_ins.pac_url, f"处理 CONNECT 请求: {ORIGIN_NAME}"):
            if line not in log:
                fail(f"the log lacks {line!r}")
        # Wine's WinINet keeps the connection type but not the script address: proxy servers stay off.
        if registry_value(args.wine, env, "ProxyEnable") not in (None, "0x0"):
            fail("Wine's proxy settings name a proxy server after connecting")
        switch_proxy_mode_while_connected(control, args.wine, env, program_log)
        curl_through_local_proxy(f"http://{ORIGIN_NAME}:{http_origin.server_address[1]}/", insecure=False)

        control.must("tray 断开连接")
        wait_for("the connect button again", lambda: control.ask("has 连接") == "yes", limit=60)
        wait_for("the local proxy to stop", lambda: not port_in_use(LOCAL_PROXY_PORT))
        if "成功重置系统PAC设置" not in read_from(program_log):
            fail("the log does not show the system proxy reset to direct")
        if proxy_enabled(args.wine, env):
            fail("disconnecting in global mode left the proxy server switched on")

        second = subprocess.run([args.wine, os.path.join(folder, "tavonix.exe"), "tavonix://auth/callback?probe=1"],
                                env=env, capture_output=True, timeout=120)
        if second.returncode != 0 or "已有实例在运行，请求已转交，本次启动结束" not in read_from(program_log):
            fail(f"a second start did not hand over to the first (exit {second.returncode})")
        # Both programs append to one log, and Wine does not keep two processes' appends apart: the
        # line's first bytes may be overwritten by the second start's last line.
        wait_for("the running instance to take the link",
                 lambda: "深度链接: tavonix://auth/callback" in read_from(program_log))

        check_settings_file(prefix)

        # Quitting while connected (in the global mode kept from before): the tray's quit stops the
        # connection before the program ends.
        control.must("tray 连接")
        wait_for("the connection from the tray", lambda: control.ask("has 断开连接") == "yes", limit=90)
        check_global_mode_in_registry(args.wine, env)
        connected_log_size = len(read_from(program_log).encode())
        control.ask("tray 退出")
        try:
            status = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            fail("the program did not end after 退出")
        if status != 0:
            fail(f"the program ended with {status}")
        teardown = read_from(program_log, connected_log_size)
        for line in ("停止VPN连接", "成功重置系统PAC设置"):
            if line not in teardown:
                fail(f"quitting while connected did not log {line!r}")
        if port_in_use(LOCAL_PROXY_PORT):
            fail("the local proxy still listens after quitting")
        if proxy_enabled(args.wine, env):
            fail("quitting in global mode left the proxy server switched on")
        print("PASS (Wine): window, log, signed in with real input, connected, curl through the local proxy and "
              "Squid, global mode and back, disconnected, second start handed over, secrets sealed, quit with 0")
    except SystemExit:
        sys.stderr.write("--- tavonix_app.log\n" + read_from(program_log)[-8000:])
        sys.stderr.write("--- wine\n" + read_from(os.path.join(workdir, "wine.err"))[-3000:])
        run.report_failure()
        raise
    finally:
        if control:
            control.close()
        run.close()


if __name__ == "__main__":
    main()
