#!/usr/bin/env python3
"""The Windows setup program under Wine, in a fresh prefix of its own, with Xvfb as the display.

Installs silently (/S /AUTOSTART) and checks the installed files against the deployed folder, the
Start menu entry, the tavonix: scheme, the start at sign-in and the entry in the list of apps
(name, version, publisher, icon, size); `tavonix.exe --version` prints the packages' version; the
installed program starts, and a tavonix://auth/callback link started through the registry reaches
it. Then, with the program running and its change record saying the system proxy is still
changed, the silent uninstall ends the program, resets the proxy (the record goes), and leaves no
program file, shortcut or key behind while the user's data stays. A second install and uninstall
with /REMOVEDATA removes the user's data and log as well. Last, the per-machine install (/S /ALLUSERS)
puts the program into Program Files with the machine's Start menu entry, scheme and uninstall entry
(none of the user's), and its silent uninstall removes them all. Finally the setup program is clicked
through (Return on every page, the finish page's "启动 Tavonix" left checked): Wine gives every
process administrator rights, as a per-machine setup has them on Windows, so the program must not be
started by the setup itself but by the desktop's shell; the prefix's explorer.exe is the argument
recorder there, and it must be asked to open the installed program while the program itself does not
start."""
import argparse
import getpass
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from e2e_support import TestRun, fail, read_from, start_xvfb, wait_for  # noqa: E402

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavonix"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
SCHEME_KEY = r"HKCU\Software\Classes\tavonix"
MACHINE_UNINSTALL_KEY = "HKLM" + UNINSTALL_KEY[len("HKCU"):]
MACHINE_SCHEME_KEY = "HKLM" + SCHEME_KEY[len("HKCU"):]


class Placement:
    """Where one kind of install puts the program, its shortcut and its keys."""

    def __init__(self, install_dir, windows_install_dir, shortcut, scheme_key, uninstall_key):
        self.install_dir = install_dir
        self.windows_install_dir = windows_install_dir
        self.shortcut = shortcut
        self.scheme_key = scheme_key
        self.uninstall_key = uninstall_key


class WinePrefix:
    def __init__(self, wine, workdir, display):
        self.wine = wine
        self.path = os.path.join(workdir, "prefix")
        home = os.path.join(workdir, "home")
        os.makedirs(home)
        # winemenubuilder would copy shortcuts and the link scheme into the Linux desktop's menus.
        self.env = {**os.environ, "WINEPREFIX": self.path, "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d", "HOME": home,
                    "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DATA_HOME": os.path.join(home, ".local/share"),
                    "DISPLAY": display,
                    # No service is needed here; nothing may leave the machine.
                    "TAVONIX_API_BASE": "http://127.0.0.1:9/", "TAVONIX_WEB_BASE": "http://127.0.0.1:9",
                    "TAVONIX_SERVER_HOSTS": "127.0.0.1"}
        user = os.path.join(self.path, "drive_c", "users", getpass.getuser())
        self.per_user = Placement(
            os.path.join(user, "AppData", "Local", "Programs", "Tavonix"),
            rf"C:\users\{getpass.getuser()}\AppData\Local\Programs\Tavonix",
            os.path.join(user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Tavonix.lnk"),
            SCHEME_KEY, UNINSTALL_KEY)
        self.per_machine = Placement(
            os.path.join(self.path, "drive_c", "Program Files", "Tavonix"), r"C:\Program Files\Tavonix",
            os.path.join(self.path, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                         "Tavonix.lnk"),
            MACHINE_SCHEME_KEY, MACHINE_UNINSTALL_KEY)
        self.user_data = os.path.join(user, "AppData", "Roaming", "Tavonix")
        # The log lives in the user's local folder, wherever the program is installed.
        self.log_folder = os.path.join(user, "AppData", "Local", "Tavonix")
        self.change_record = os.path.join(self.user_data, "Tavonix", "system_changes_pending")
        self.run(["wineboot", "-i"], timeout=300)

    def run(self, args, timeout=120):
        return subprocess.run([self.wine, *args], env=self.env, capture_output=True, timeout=timeout)

    def start(self, args, stderr):
        return subprocess.Popen([self.wine, *args], env=self.env, stdout=subprocess.DEVNULL, stderr=stderr)

    def wait_until_idle(self):
        """Until every Windows process of the prefix has ended (the uninstaller runs from a copy)."""
        subprocess.run([os.path.join(os.path.dirname(self.wine), "wineserver"), "-w"], env=self.env, timeout=180)

    def registry(self, key):
        """The values of a key as name -> text, or None when the key does not exist."""
        query = self.run(["reg", "query", key])
        if query.returncode != 0:
            return None
        text = query.stdout.decode("utf-8", "replace")
        return {name: value.strip() for name, value in re.findall(r"^[ \t]+(.+?)[ \t]+REG_\w+[ \t]*(.*?)\r?$", text, re.M)}


def installed_files(folder):
    return {os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "\\")
            for root, _, names in os.walk(folder) for name in names}


def check_installation(prefix, place, folder, version, autostart):
    if not os.path.isdir(place.install_dir):
        fail(f"nothing installed in {place.install_dir}")
    expected = installed_files(folder) | {"uninstall.exe"}
    found = installed_files(place.install_dir)
    if found != expected:
        fail(f"installed files differ from the deployed folder: missing {sorted(expected - found)}, "
             f"extra {sorted(found - expected)}")
    if not os.path.isfile(place.shortcut):
        fail(f"no Start menu shortcut {place.shortcut}")

    program = place.windows_install_dir + r"\tavonix.exe"
    expectations = [
        (place.scheme_key, "URL Protocol", ""),
        (place.scheme_key + r"\shell\open\command", "(Default)", f'"{program}" "%1"'),
        (place.uninstall_key, "DisplayName", "Tavonix"),
        (place.uninstall_key, "DisplayVersion", version),
        (place.uninstall_key, "Publisher", "Tavonix"),
        (place.uninstall_key, "DisplayIcon", f'"{program}",0'),
        (place.uninstall_key, "UninstallString", f'"{place.windows_install_dir}\\uninstall.exe"'),
    ]
    for key, name, value in expectations:
        values = prefix.registry(key) or fail(f"no registry key {key}")
        if values.get(name) != value:
            fail(f"{key} {name} is {values.get(name)!r}, not {value!r}")
    size = int(prefix.registry(place.uninstall_key).get("EstimatedSize", "0"), 0)
    if size < 1024:
        fail(f"the list of apps shows {size} KB for the program")
    expected_run_value = f'"{program}"' if autostart else None
    run_value = (prefix.registry(RUN_KEY) or {}).get("Tavonix")
    if run_value != expected_run_value:
        # On a loaded machine a query once came back without the value the setup program had written;
        # a second one, and what reg.exe printed, tell a slow answer from a missing value.
        time.sleep(1)
        run_value = (prefix.registry(RUN_KEY) or {}).get("Tavonix")
    if run_value != expected_run_value:
        answer = prefix.run(["reg", "query", RUN_KEY])
        fail(f"start at sign-in is {run_value!r} (asked for: {autostart}); reg query {RUN_KEY} answered "
             f"{answer.returncode}: {answer.stdout!r} {answer.stderr!r}")
    # Neither kind of install writes the other kind's keys.
    for other in (prefix.per_user, prefix.per_machine):
        if other is not place:
            for key in (other.scheme_key, other.uninstall_key):
                if prefix.registry(key) is not None:
                    fail(f"the install wrote {key} too")


def check_removal(prefix, place):
    if os.path.exists(place.install_dir):
        fail(f"the uninstall left {sorted(installed_files(place.install_dir))} in {place.install_dir}")
    if os.path.exists(place.shortcut):
        fail("the uninstall left the Start menu shortcut")
    for key in (place.scheme_key, place.uninstall_key):
        if prefix.registry(key) is not None:
            fail(f"the uninstall left {key}")
    if "Tavonix" in (prefix.registry(RUN_KEY) or {}):
        fail("the uninstall left the start at sign-in")


def click_through_setup(prefix, setup, recorder, workdir):
    """Runs the setup program with its pages, pressing Return on each, with the argument recorder as
    %WINDIR%\\explorer.exe. Returns what the recorder was started with (None: not started)."""
    explorer = os.path.join(prefix.path, "drive_c", "windows", "explorer.exe")
    kept = os.path.join(workdir, "explorer.exe.prefix")
    record = os.path.join(workdir, "explorer-arguments")
    shutil.copy(explorer, kept)
    shutil.copy(recorder, explorer)
    # Native first for the recorder; Wine's own placeholder in system32 (its desktop process) still
    # falls back on the built-in one.
    env = {**prefix.env, "WINEDLLOVERRIDES": prefix.env["WINEDLLOVERRIDES"] + ";explorer.exe=n,b",
           "TAVONIX_ARGUMENT_RECORD": "Z:" + record.replace("/", "\\")}
    try:
        setup_process = subprocess.Popen([prefix.wine, setup], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        deadline = time.time() + 180
        while setup_process.poll() is None and time.time() < deadline:
            time.sleep(1.5)
            windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Tavonix"], env=env,
                                     capture_output=True, text=True).stdout.split()
            if windows:
                subprocess.run(["xdotool", "windowfocus", "--sync", windows[-1]], env=env, capture_output=True)
                subprocess.run(["xdotool", "key", "Return"], env=env, capture_output=True)
        if setup_process.poll() is None:
            setup_process.kill()
            fail("the setup program's pages did not come to their end with Return")
        try:
            prefix.wait_until_idle()
        except subprocess.TimeoutExpired:
            fail("a program the setup program started still runs: it started Tavonix itself, with its own rights")
    finally:
        shutil.copy(kept, explorer)
    if not os.path.exists(record):
        return None
    with open(record, "rb") as f:
        return [argument.decode("utf-8", "replace") for argument in f.read().split(b"\0")[:-1]]


def check_finish_page_start(prefix, setup, recorder, workdir):
    place = prefix.per_user
    program_log = os.path.join(prefix.log_folder, "tavonix_app.log")
    starts_before = read_from(program_log).count("=== Application started at")
    started_through_shell = click_through_setup(prefix, setup, recorder, workdir)
    program = place.windows_install_dir + r"\tavonix.exe"
    if started_through_shell != [program]:
        fail(f"the finish page asked the desktop's shell to open {started_through_shell!r}, not [{program!r}]")
    if read_from(program_log).count("=== Application started at") != starts_before:
        fail("the finish page started the program itself, with the setup program's administrator rights")
    if prefix.run([place.windows_install_dir + r"\uninstall.exe", "/S"]).returncode != 0:
        fail("the silent uninstall after the clicked-through install failed")
    prefix.wait_until_idle()
    check_removal(prefix, place)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup", required=True, help="Tavonix-<version>-setup.exe")
    parser.add_argument("--folder", required=True, help="the deployed folder the setup program was made from")
    parser.add_argument("--wine", required=True)
    parser.add_argument("--argument-recorder", required=True,
                        help="argument_recorder.exe, which stands in for the desktop's shell")
    args = parser.parse_args()
    version = re.fullmatch(r"Tavonix-(.+)-setup\.exe", os.path.basename(args.setup)) or fail("setup program name")
    version = version.group(1)

    run = TestRun("tavonix-wine-setup.")
    workdir = run.workdir
    program_log = None
    prefix = None
    log_before_uninstall = ""
    try:
        xvfb, display_name = start_xvfb()
        run.processes.append(xvfb)
        prefix = WinePrefix(args.wine, workdir, display_name)
        place = prefix.per_user
        program_log = os.path.join(prefix.log_folder, "tavonix_app.log")

        if prefix.run([args.setup, "/S", "/AUTOSTART"], timeout=300).returncode != 0:
            fail("the silent install failed")
        check_installation(prefix, place, args.folder, version, autostart=True)
        # Started by its Windows path, as the Start menu and the link scheme start it.
        installed_program = place.windows_install_dir + r"\tavonix.exe"
        printed = prefix.run([installed_program, "--version"])
        if printed.returncode != 0 or printed.stdout.decode().strip() != f"Tavonix {version}":
            fail(f"tavonix.exe --version printed {printed.stdout!r} (exit {printed.returncode})")

        program = prefix.start([installed_program], stderr=open(os.path.join(workdir, "wine.err"), "w"))
        run.processes.append(program)
        wait_for("the installed program's channels", lambda: "Method Channels已设置" in read_from(program_log), limit=120)

        link = "tavonix://auth/callback?state=installer-test"
        # Windows' shell sees the user's classes merged into HKEY_CLASSES_ROOT; Wine's does not, so
        # the test mirrors the installed key there, and Wine's shell then resolves the link as Windows'.
        prefix.run(["reg", "copy", SCHEME_KEY, r"HKCR\tavonix", "/s", "/f"])
        started = prefix.run(["start", link])
        prefix.run(["reg", "delete", r"HKCR\tavonix", "/f"])
        if started.returncode != 0:
            fail(f"starting {link} through the registry failed: {started.stderr!r}")
        wait_for("the running instance to take the link",
                 lambda: "收到深度链接: tavonix://auth/callback" in read_from(program_log))

        # A connection whose teardown never ran, as far as the program's change record knows.
        os.makedirs(os.path.dirname(prefix.change_record), exist_ok=True)
        with open(prefix.change_record, "w") as record:
            record.write("pac\n")
        log_before_uninstall = read_from(program_log)
        # Logs that versions before kept next to the program, with a rotated part: the uninstall takes them.
        for name in ("tavonix_app.log", "tavonix_app.log.1"):
            with open(os.path.join(place.install_dir, name), "w") as earlier_log:
                earlier_log.write("log of an earlier version\n")
        uninstaller = place.windows_install_dir + r"\uninstall.exe"
        if prefix.run([uninstaller, "/S"]).returncode != 0:
            fail("the silent uninstall failed")
        prefix.wait_until_idle()
        try:
            status = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            fail("the uninstall did not end the running program")
        if status != 0:
            fail(f"the program ended with {status} when the uninstaller asked it to quit")
        if os.path.exists(prefix.change_record):
            fail("the uninstall did not reset the system proxy that the change record names")
        check_removal(prefix, place)
        if not os.path.isdir(prefix.user_data) or not os.path.isfile(program_log):
            fail("the uninstall removed the user's data or log without being asked")

        if prefix.run([args.setup, "/S"], timeout=300).returncode != 0:
            fail("the second silent install failed")
        check_installation(prefix, place, args.folder, version, autostart=False)
        if prefix.run([uninstaller, "/S", "/REMOVEDATA"]).returncode != 0:
            fail("the silent uninstall with /REMOVEDATA failed")
        prefix.wait_until_idle()
        check_removal(prefix, place)
        if os.path.exists(prefix.user_data) or os.path.exists(prefix.log_folder):
            fail("/REMOVEDATA kept the user's data or log")

        # For every user: Wine runs everything with administrator rights, so no prompt comes up here.
        machine = prefix.per_machine
        if prefix.run([args.setup, "/S", "/ALLUSERS"], timeout=300).returncode != 0:
            fail("the silent per-machine install failed")
        check_installation(prefix, machine, args.folder, version, autostart=False)
        printed = prefix.run([machine.windows_install_dir + r"\tavonix.exe", "--version"])
        if printed.returncode != 0 or printed.stdout.decode().strip() != f"Tavonix {version}":
            fail(f"the per-machine tavonix.exe --version printed {printed.stdout!r} (exit {printed.returncode})")
        if prefix.run([machine.windows_install_dir + r"\uninstall.exe", "/S"]).returncode != 0:
            fail("the silent per-machine uninstall failed")
        prefix.wait_until_idle()
        check_removal(prefix, machine)

        check_finish_page_start(prefix, args.setup, args.argument_recorder, workdir)
        print(f"PASS (Wine): setup {version} installed silently with its files, shortcut, link scheme, start at "
              "sign-in and uninstall entry; --version; the installed program started and took a link through the "
              "registry; the uninstall ended it, reset the recorded proxy change and left nothing behind; the "
              "per-machine install and uninstall used Program Files and the machine's entries only; the finish page "
              "had the desktop's shell start the program, never the setup program itself")
    except SystemExit:
        if program_log:
            sys.stderr.write("--- tavonix_app.log\n" + (read_from(program_log) or log_before_uninstall)[-6000:])
        sys.stderr.write("--- wine\n" + read_from(os.path.join(workdir, "wine.err"))[-3000:])
        raise
    finally:
        if prefix:
            subprocess.run([os.path.join(os.path.dirname(args.wine), "wineserver"), "-k"], env=prefix.env)
        run.close()


if __name__ == "__main__":
    main()
