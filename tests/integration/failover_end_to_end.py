#!/usr/bin/env python3
"""The next server when the one in use dies, with the real program under Xvfb.

The catalogue holds two stand-in servers (127.0.0.1 and 127.0.0.2), each relaying to the rig's
authenticating Squid. After signing in and connecting, the stand-in in use is killed while a client
keeps fetching an HTTPS page through 127.0.0.1:20888. Within 20 s the fetches must succeed again and
the status card must name the other server; the system proxy stays as it was (mode "auto") and the
connection was never ended."""
import os
import re
import subprocess
import sys
import time

from client_end_to_end import Control, proxy_settings
from e2e_support import (LOCAL_PROXY_PORT, ORIGIN_NAME, TestRun, client_test_arguments, fail, fetch_through_local_proxy,
                         free_port, linux_client_environment, program_with_test_control, read_from,
                         restart_service_with_servers, squid_ports, start_origin, start_relay, start_xvfb, wait_for)

FAILOVER_LIMIT = 20.0


def main():
    args = client_test_arguments()

    run = TestRun("tavonix-failover.")
    workdir, processes = run.workdir, run.processes
    try:
        program_path = program_with_test_control(workdir, args.program, args.test_module)
        origin = start_origin(workdir, tls=True)
        origin_url = f"https://{ORIGIN_NAME}:{origin.server_address[1]}/"
        stand_ins = run.start_stand_ins(args.root, args.devservice)
        squid = squid_ports(workdir)[0]
        relays = {}
        for host, title in (("127.0.0.1", "中继 A"), ("127.0.0.2", "中继 B")):
            port = free_port()
            relays[title] = (host, port, start_relay(host, port, squid))
            processes.append(relays[title][2])
        restart_service_with_servers(stand_ins, args.devservice, workdir,
                                     [f"{host}:{port}:{title}" for title, (host, port, _) in relays.items()])
        xvfb, display = start_xvfb()
        processes.append(xvfb)

        control_path = os.path.join(workdir, "control.sock")
        env = linux_client_environment(workdir, display, control_path, stand_ins)
        log_path = os.path.join(workdir, "tavonix.out")
        program = subprocess.Popen([program_path], env=env, stdout=open(log_path, "a"), stderr=subprocess.STDOUT)
        processes.append(program)
        control = Control(control_path)
        wait_for("the test control socket", control.connect)
        wait_for("the login screen", lambda: control.ask("has 登录") == "yes")
        control.must("type 用户名 / 邮箱地址\tdemo")
        control.must("type 密码 / 服务密码\tdemo-password")
        control.must("press 登录")
        wait_for("the home screen", lambda: control.ask("has 连接") == "yes")
        control.must("tray 连接")
        wait_for("the connection", lambda: control.ask("has 断开连接") == "yes", limit=90)
        wait_for("a fetch through the local proxy", lambda: fetch_through_local_proxy(origin_url))

        in_use = wait_for("the server on the card", lambda: next(
            (title for title in relays if control.ask(f"has 服务器: {title}") == "yes"), None))
        other = next(title for title in relays if title != in_use)

        killed_at = time.monotonic()
        relays[in_use][2].kill()
        relays[in_use][2].wait()
        recovered_at = None
        while time.monotonic() - killed_at < FAILOVER_LIMIT:
            if fetch_through_local_proxy(origin_url, timeout=2):
                recovered_at = time.monotonic()
                break
            time.sleep(0.3)
        if recovered_at is None:
            fail(f"no fetch through 127.0.0.1:{LOCAL_PROXY_PORT} succeeded within {FAILOVER_LIMIT:.0f} s of the kill")
        left = FAILOVER_LIMIT - (recovered_at - killed_at)
        wait_for("the card naming the other server", lambda: control.ask(f"has 服务器: {other}") == "yes",
                 limit=max(left, 0.5))
        if control.ask("has 断开连接") != "yes":
            fail("the connection was ended instead of moved")
        if proxy_settings(env["XDG_CONFIG_HOME"])[0] != "auto":
            fail("the system proxy did not stay on the PAC")
        logs = read_from(log_path) + read_from(os.path.join(os.path.dirname(program_path), "tavonix_app.log")) + \
            read_from(os.path.join(env["XDG_STATE_HOME"], "tavonix", "tavonix_app.log"))
        if f"当前服务器无响应，已切换到: {other}" not in logs:
            fail("the log does not tell about the switch")
        if not re.search(r"代理服务器已切换目标代理: ", logs):
            fail("the local proxy did not switch its upstream")
        print(f"PASS: {in_use} killed; fetches through the local proxy worked again after "
              f"{recovered_at - killed_at:.1f} s and the card names {other}")
        control.ask("tray 退出")
        program.wait(timeout=30)
    except SystemExit:
        run.report_failure()
        raise
    finally:
        run.close()


if __name__ == "__main__":
    main()
