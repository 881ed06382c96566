#!/usr/bin/env python3
"""Takes docs/screenshots/notification.png: the real program under Xvfb with an XEmbed tray (trayer), signed
in with the example account that has no bundle, presses 连接 and photographs the screen while the tray's
notification of the refused connect is up (the window shows its dialog at the same time).

Usage: notification_screenshot.py --program build/bin/tavonix --test-module build/bin/test-control/app.so
                                  --devservice build/bin/tavonix-devservice --root .
                                  --output docs/screenshots/notification.png
Needs trayer and ImageMagick's import (Debian packages trayer, imagemagick); starts and stops everything
it uses, and changes no setting outside its own throw-away folder."""
import argparse
import os
import shutil
import subprocess
import sys
import time

from client_end_to_end import Control
from e2e_support import TestRun, fail, linux_client_environment, program_with_test_control, start_xvfb, wait_for

SCREEN = (1280, 800)
WINDOW = (350, 600)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--test-module", required=True, help="the module built with the test control")
    parser.add_argument("--devservice", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    for tool in ("trayer", "import"):
        shutil.which(tool) or fail(f"{tool} is not installed")

    run = TestRun("tavonix-notification.")
    workdir, processes = run.workdir, run.processes
    try:
        stand_ins = run.start_stand_ins(args.root, args.devservice)
        xvfb, display = start_xvfb()
        processes.append(xvfb)
        control_path = os.path.join(workdir, "control.sock")
        env = linux_client_environment(workdir, display, control_path, stand_ins)
        # The notification area the icon (and its notifications) live in.
        processes.append(subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                           "--height", "28", "--SetDockType", "true", "--tint", "0x30343b",
                                           "--transparent", "true", "--alpha", "0"], env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1)
        program = subprocess.Popen([program_with_test_control(workdir, args.program, args.test_module)], env=env, stdout=open(os.path.join(workdir, "tavonix.out"), "w"),
                                   stderr=subprocess.STDOUT)
        processes.append(program)

        control = Control(control_path)
        wait_for("the test control socket", control.connect)
        wait_for("the login screen", lambda: control.ask("has 登录") == "yes")
        control.must("type 用户名 / 邮箱地址\tnobundle")
        control.must("type 密码 / 服务密码\tnobundle-password")
        control.must("press 登录")
        wait_for("the home screen", lambda: control.ask("has 连接") == "yes")
        time.sleep(1)
        control.must("press 连接")
        wait_for("the no-bundle dialog", lambda: control.ask("has 无法连接") == "yes")
        time.sleep(1.5)  # the notification fades in
        left = (SCREEN[0] - WINDOW[0]) // 2 - 40
        top = (SCREEN[1] - WINDOW[1]) // 2 - 60
        subprocess.run(["import", "-display", display, "-window", "root", "-crop",
                        f"{SCREEN[0] - left}x{SCREEN[1] - top}+{left}+{top}", "+repage", args.output], check=True)
        control.ask("tray 退出")
        print(f"wrote {args.output}")
    except SystemExit:
        sys.stderr.write(open(os.path.join(workdir, "tavonix.out"), errors="replace").read()[-4000:])
        raise
    finally:
        run.close()


if __name__ == "__main__":
    main()
