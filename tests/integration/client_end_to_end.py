#!/usr/bin/env python3
"""The tavonix program end to end, as a person would use it, under Xvfb.

Starts the development service with the example accounts, one Squid per catalogue server (with a
hosts entry for the HTTPS origin's name, since browsers never send loopback through a PAC), a local
HTTPS origin, Xvfb, and the real program with its test control socket (the Xvfb display has no
notification area whose tray menu could be clicked). Then: sign in, connect from the tray, check the
GSettings proxy mode "auto" with the route PAC URL, load the origin's page in headless Chromium through
that PAC, disconnect (mode "none" again) and quit from the tray, which must end the process with 0.
Then the ends a session brings: a second start signs in by itself and connects, and SIGTERM (what
logout and shutdown send) must end it with 0 and the system proxy restored; the third start, after
that end while connected, connects again by itself, and quitting from the tray restores the proxy
and writes the teardown lines.

The desktop is a screen-reader user's: a session bus with the accessibility bus on it and a reader
that reads back every accessibility event, so each change on screen is also answered over D-Bus, late.
On it the first start goes through ten rounds of connect, traffic and disconnect, the card's button
pressed through the accessibility bus as a screen-reader user presses it, with the connections view
open over one of them."""
import os
import re
import shutil
import signal
import socket
import subprocess
import time
import sys

from e2e_support import (MARKER, ORIGIN_NAME, TestRun, fail, read_from, start_origin, check_live_traffic,
                         click_widget, client_test_arguments, fetch_through_local_proxy, linux_client_environment,
                         press_through_accessibility, program_with_test_control, start_screen_reader_desktop,
                         start_xvfb, wait_for)


class Control:
    """The program's test control: one command line out, one answer line back."""

    def __init__(self, path):
        self.path = path
        self.sock = None

    def connect(self):
        try:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(self.path)
            self.sock, self.reader = sock, sock.makefile("r", encoding="utf-8")
            return True
        except OSError:
            return False

    def ask(self, line):
        self.sock.sendall((line + "\n").encode())
        return self.reader.readline().strip()

    def must(self, line):
        answer = self.ask(line)
        if answer != "ok":
            fail(f"control command {line!r} answered {answer!r}")


def proxy_settings(config_home):
    keyfile = os.path.join(config_home, "glib-2.0", "settings", "keyfile")
    try:
        text = open(keyfile, encoding="utf-8").read()
    except OSError:
        return None, None
    section = re.search(r"\[system/proxy\](.*?)(?:\n\[|\Z)", text, re.S)
    if not section:
        return None, None
    mode = re.search(r"^mode='([^']*)'", section.group(1), re.M)
    url = re.search(r"^autoconfig-url='([^']*)'", section.group(1), re.M)
    return (mode.group(1) if mode else None), (url.group(1) if url else None)


def fetched_through_local_proxy(url):
    if not fetch_through_local_proxy(url, timeout=20):
        fail(f"curl through the local proxy did not load {url}")


def connect_traffic_disconnect_rounds(program, control, display, desktop_env, origin_url, rounds):
    """Connect, traffic, disconnect with the card's button pressed through the accessibility bus, as a
    screen-reader user does. In the second round the connections view is opened with the pointer
    while the connection carries traffic, and (it is modal) the tray ends the connection under it."""
    for round_number in range(1, rounds + 1):
        press_through_accessibility(program, desktop_env, "连接")
        wait_for(f"the connection of round {round_number}", lambda: control.ask("has 断开连接") == "yes", limit=90)
        fetched_through_local_proxy(origin_url)
        if round_number == 2:
            click_widget(control, display, "活动连接")
            wait_for("the connections view", lambda: control.ask("has 活动连接列表") == "yes")
            fetched_through_local_proxy(origin_url)
            control.must("tray 断开连接")
        else:
            press_through_accessibility(program, desktop_env, "断开连接")
        wait_for(f"the disconnect of round {round_number}", lambda: control.ask("has 连接") == "yes", limit=60)
        if round_number == 2:
            control.must("press 关闭")


def main():
    args = client_test_arguments()
    chromium = shutil.which("chromium") or fail("chromium is not installed (Debian package chromium)")

    run = TestRun("tavonix-e2e.")
    workdir, processes = run.workdir, run.processes
    try:
        program_path = program_with_test_control(workdir, args.program, args.test_module)
        origin = start_origin(workdir, tls=True)
        origin_url = f"https://{ORIGIN_NAME}:{origin.server_address[1]}/"
        stand_ins = run.start_stand_ins(args.root, args.devservice)
        xvfb, display = start_xvfb()
        processes.append(xvfb)

        control_path = os.path.join(workdir, "control.sock")
        env = linux_client_environment(workdir, display, control_path, stand_ins)
        desktop_env = start_screen_reader_desktop(workdir, display, processes)
        env.update(desktop_env)
        log_path = os.path.join(workdir, "tavonix.out")
        # The program writes its log next to itself when it can, else under XDG_STATE_HOME.
        program_logs = [os.path.join(os.path.dirname(program_path), "tavonix_app.log"),
                        os.path.join(env["XDG_STATE_HOME"], "tavonix", "tavonix_app.log")]
        log_offsets = {path: (os.path.getsize(path) if os.path.exists(path) else 0) for path in program_logs}
        change_record = os.path.join(env["XDG_DATA_HOME"], "Tavonix", "Tavonix", "system_changes_pending")

        def start_program():
            started = subprocess.Popen([program_path], env=env, stdout=open(log_path, "a"), stderr=subprocess.STDOUT)
            processes.append(started)
            connected_control = Control(control_path)
            wait_for("the test control socket", connected_control.connect)
            return started, connected_control

        def program_log_since(offsets):
            return "".join(read_from(path, offset) for path, offset in offsets.items())

        def ended_with_zero(process, how):
            try:
                status = process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                fail(f"the program did not end after {how}")
            if status != 0:
                fail(f"the program ended with {status} after {how}")

        def restored_after(process, how, offsets):
            ended_with_zero(process, how)
            mode = proxy_settings(env["XDG_CONFIG_HOME"])[0]
            if mode != "none":
                fail(f"after {how} the proxy mode is {mode!r}, expected 'none'")
            if os.path.exists(change_record):
                fail(f"after {how} the change record is still there")
            text = program_log_since(offsets)
            if "本地代理已停止，系统设置已恢复" not in text:
                fail(f"after {how} the log has no teardown lines:\n{text[-3000:]}")

        def proxy_mode_auto():
            return wait_for("proxy mode auto", lambda: (lambda s: s if s[0] == "auto" else None)(
                proxy_settings(env["XDG_CONFIG_HOME"])))

        program, control = start_program()
        wait_for("the login screen", lambda: control.ask("has 登录") == "yes")
        control.must("type 用户名 / 邮箱地址\tdemo")
        control.must("type 密码 / 服务密码\tdemo-password")
        control.must("press 登录")
        wait_for("the home screen", lambda: control.ask("has 连接") == "yes")

        control.must("tray 连接")
        wait_for("the connection", lambda: control.ask("has 断开连接") == "yes", limit=90)
        pac_url = stand_ins.pac_url
        mode, url = proxy_mode_auto()
        if url != pac_url:
            fail(f"autoconfig-url is {url!r}, expected {pac_url!r}")

        browser = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={os.path.join(workdir, 'chromium')}", f"--proxy-pac-url={url}",
             "--ignore-certificate-errors", "--dump-dom", origin_url],
            capture_output=True, text=True, timeout=90, env={**os.environ, "HOME": env["HOME"]})
        if MARKER not in browser.stdout:
            fail(f"Chromium did not load {origin_url} through the PAC:\n{browser.stdout[-2000:]}\n{browser.stderr[-3000:]}")
        proxy_log = "".join(read_from(path, offset) for path, offset in log_offsets.items())
        if f"处理 CONNECT 请求: {ORIGIN_NAME}" not in proxy_log:
            fail("the local proxy's log shows no request for the origin")

        check_live_traffic(control)

        # Another program turns the system proxy off while connected: the card says so within 10 s, and
        # its button writes the PAC back.
        def outside_proxy_mode(mode):
            subprocess.run(["gsettings", "set", "org.gnome.system.proxy", "mode", mode], env=env, check=True)

        outside_proxy_mode("none")
        wait_for("the card's notice of the outside change",
                 lambda: control.ask("has 系统代理已被其他程序更改") == "yes", limit=10)
        press_through_accessibility(program, desktop_env, "恢复系统代理")
        mode, url = proxy_mode_auto()
        if url != pac_url:
            fail(f"after 恢复系统代理 autoconfig-url is {url!r}, expected {pac_url!r}")
        wait_for("the notice to go", lambda: control.ask("has 恢复系统代理") == "no", limit=10)

        # Global mode while connected: manual mode towards the local proxy at once, then the PAC again.
        control.must("tray 全局模式")
        wait_for("proxy mode manual", lambda: proxy_settings(env["XDG_CONFIG_HOME"])[0] == "manual")
        keyfile = read_from(os.path.join(env["XDG_CONFIG_HOME"], "glib-2.0", "settings", "keyfile"))
        if not re.search(r"\[system/proxy/https\][^\[]*^host='127\.0\.0\.1'[^\[]*^port=20888", keyfile, re.M):
            fail(f"global mode did not name the local proxy for HTTPS:\n{keyfile}")
        control.must("tray PAC模式")
        proxy_mode_auto()
        # The card's switch through the accessibility bus, as voice control and switch access use it: its
        # one action does what a click does, both ways.
        press_through_accessibility(program, desktop_env, "全局模式")
        wait_for("proxy mode manual from the switch's accessible action",
                 lambda: proxy_settings(env["XDG_CONFIG_HOME"])[0] == "manual")
        press_through_accessibility(program, desktop_env, "全局模式")
        proxy_mode_auto()

        control.must("tray 断开连接")
        wait_for("proxy mode none", lambda: proxy_settings(env["XDG_CONFIG_HOME"])[0] == "none")
        wait_for("the connect button again", lambda: control.ask("has 连接") == "yes")

        # Disconnected, what another program writes is the user's: it stays, and nothing is said.
        outside_proxy_mode("manual")
        time.sleep(6)
        if proxy_settings(env["XDG_CONFIG_HOME"])[0] != "manual":
            fail("an outside change of the system proxy after 断开连接 was undone")
        if control.ask("has 系统代理已被其他程序更改") != "no":
            fail("an outside change of the system proxy after 断开连接 brought a notice")
        outside_proxy_mode("none")

        connect_traffic_disconnect_rounds(program, control, display, desktop_env, origin_url, rounds=10)
        if program.poll() is not None:
            fail(f"the program ended ({program.returncode}) during the connect and disconnect rounds")

        control.ask("tray 退出")
        ended_with_zero(program, "退出")

        # Second start: signed in by itself; connected, then ended from outside.
        program, control = start_program()
        wait_for("the home screen after the automatic sign-in", lambda: control.ask("has 连接") == "yes")
        control.must("tray 连接")
        wait_for("the second connection", lambda: control.ask("has 断开连接") == "yes", limit=90)
        proxy_mode_auto()
        offsets = {path: (os.path.getsize(path) if os.path.exists(path) else 0) for path in program_logs}
        program.send_signal(signal.SIGTERM)
        restored_after(program, "SIGTERM", offsets)
        if "收到结束请求 (SIGTERM)" not in program_log_since(offsets):
            fail("the log does not tell that SIGTERM ended the program")

        # Third start: it was connected when it ended, so it connects again without being asked.
        program, control = start_program()
        wait_for("the connection made again at start", lambda: control.ask("has 断开连接") == "yes", limit=90)
        proxy_mode_auto()
        offsets = {path: (os.path.getsize(path) if os.path.exists(path) else 0) for path in program_logs}
        control.ask("tray 退出")
        restored_after(program, "退出 while connected", offsets)
        print("PASS: signed in, connected from the tray, browsed through the PAC, disconnected, quit with 0; "
              "ten connect/traffic/disconnect rounds with a screen reader listening; SIGTERM while connected "
              "restored the proxy; the next start connected again; 退出 restored it")
    except SystemExit:
        run.report_failure()
        raise
    finally:
        run.close()


if __name__ == "__main__":
    main()
