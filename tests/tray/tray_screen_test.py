#!/usr/bin/env python3
"""The real voxhall-tray.exe under Wine on a virtual X server (Xvfb).

Started in a temporary folder on free loopback ports, it shows its splash
and puts its icon in the small window Wine shows when the desktop has no
notification area. The test right-clicks that icon as a user would (through
tray_probe.exe, a Win32 helper run in the same Wine prefix, which sends the
mouse and keyboard input), opens "Your Ip's", checks the items the menu
shows (the front writes them to its trace file, read back from the Win32
menu), leaves through "&Exit" and checks the closing banner of the log and
the exit status. With the site off, "&Administration" is greyed out, and the
end of the session stops the server. Another process's address update and
stop requests (the process's named events) are honoured. A start-up that
fails shows its message box and ends with status 1. Screenshots come from the X server's frame buffer (Xvfb -fbdir):
splash.png, menu.png and error.png in the output folder.

Skipped (status 77) when Xvfb or Wine is missing.
"""
import argparse
import contextlib
import http.server
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SKIP = 77
SCREEN = (1024, 768)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def read(path):
    try:
        with open(path, "rb") as file:
            return file.read().decode("utf-8", "replace")
    except OSError:
        return ""


def xwd_to_png(xwd_path, png_path, box):
    """Cuts `box` (left, top, right, bottom) out of the X server's frame
    buffer, an XWD file of 24-bit pixels in 32 bits, and saves it as PNG."""
    with open(xwd_path, "rb") as file:
        data = file.read()
    order = ">" if struct.unpack(">I", data[:4])[0] < 0x10000 else "<"
    header = struct.unpack(order + "25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits, line_bytes, colours = header[7], header[11], header[12], header[19]
    check(bits == 32, "frame buffer of %d bits per pixel" % bits)
    left, top = max(box[0], 0), max(box[1], 0)
    right, bottom = min(box[2], width), min(box[3], height)
    pixels = header_size + 12 * colours
    red, green, blue = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
    rows = []
    for y in range(top, bottom):
        line = data[pixels + y * line_bytes + 4 * left:pixels + y * line_bytes + 4 * right]
        rgb = bytearray(len(line) // 4 * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[red::4], line[green::4], line[blue::4]
        rows.append(b"\0" + bytes(rgb))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(png_path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n"
                   + chunk(b"IHDR", struct.pack(">IIBBBBB", right - left, bottom - top, 8, 2, 0, 0, 0))
                   + chunk(b"IDAT", zlib.compress(b"".join(rows)))
                   + chunk(b"IEND", b""))
    return set(rows)  # distinct rows: a blank picture has one


class Session:
    """An X server, a Wine prefix of the test's own (so that its explorer,
    which shows the tray icons, runs on this X server) and the helper."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.frame_dir = os.path.join(work, "frame")
        os.makedirs(self.frame_dir)
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
             "-fbdir", self.frame_dir, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        check(number, "Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number, WINEPREFIX=args.prefix,
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        # A Wine server left from an interrupted run would show the tray
        # on its old display.
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        if not os.path.isdir(os.path.join(args.prefix, "drive_c")):
            subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=600,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        self.xvfb.terminate()
        self.xvfb.wait()

    def probe(self, *words, timeout=60):
        done = subprocess.run(["wine", self.args.probe] + [str(w) for w in words], env=self.env,
                              capture_output=True, text=True, timeout=timeout)
        return done.returncode, done.stdout

    def wait_window(self, class_name, seconds=30):
        status, out = self.probe("wait", class_name, seconds, timeout=seconds + 60)
        check(status == 0, "no visible window of class %s" % class_name)
        return [int(n) for n in out.split()]

    def screenshot(self, name, box):
        time.sleep(0.5)  # let the last paint reach the frame buffer
        path = os.path.join(self.args.out, name)
        rows = xwd_to_png(os.path.join(self.frame_dir, "Xvfb_screen0"), path, box)
        check(len(rows) > 1, name + " is blank")
        print("screenshot", path)

    @contextlib.contextmanager
    def tray(self, folder, arguments):
        """Runs voxhall-tray.exe in `folder`; ends it if the case did not."""
        trace = os.path.join(folder, "trace.txt")
        env = dict(self.env, VOXHALL_TRAY_TRACE=trace)
        process = subprocess.Popen(["wine", self.args.tray] + arguments, cwd=folder, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            yield Tray(process, trace, os.path.join(folder, "server.log"))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

    def open_menu(self):
        """Right-clicks the icon; answers the open menu's rectangle."""
        status, out = self.probe("tray-icon")
        check(status == 0, "no tray window")
        self.probe("right-click", *out.split())
        return self.wait_window("#32768")


class Tray:
    def __init__(self, process, trace, log):
        self.process, self.trace, self.log = process, trace, log

    def menus_shown(self):
        return [line for line in read(self.trace).splitlines() if line.startswith("menu: ")]

    def wait_exit(self, expected):
        status = self.process.wait(timeout=120)
        check(status == expected, "exit status %d" % status)


def write_ini(folder, main_config):
    """server.ini with `main_config` lines and one server on a free port."""
    with open(os.path.join(folder, "server.ini"), "w") as ini:
        ini.write("[Main Config]\n%s\n[WebPost]\nEnabled=0\n[Servers]\n0=server_cfg Default\n"
                  "[server_cfg Default]\nServerUDPPort=%d\n"
                  % (main_config, free_port(socket.SOCK_DGRAM)))


def check_closing_banner(tray):
    text = read(tray.log)
    check("Server shutdown finished" in text and "log ended at" in text, text)


def serve_external_ip():
    """A web service on 127.0.0.1 that answers the address check."""

    class Answer(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = b"IP=203.0.113.7<br>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def menu_walk_and_exit(session, folder):
    """Splash, tray icon, menu with its addresses, "&Exit"."""
    web = serve_external_ip()
    write_ini(folder, "HTTPServer Port=%d\nTCPQueryPort=%d\nExternalIPDectection=1\n"
                      "ExternalIPCheckURL=http://127.0.0.1:%d/ip"
              % (free_port(socket.SOCK_STREAM), free_port(socket.SOCK_STREAM),
                 web.server_address[1]))
    try:
        with session.tray(folder, ["-pid=tray.pid"]) as tray:
            wait_for(lambda: "splash shown" in read(tray.trace), 120, "the splash")
            check(re.search(r"splash shown: v2\.0\.r18\.b31 \S", read(tray.trace)), read(tray.trace))
            left, top, right, bottom = session.wait_window("VoxhallServerMain")
            check((right - left, bottom - top) == (250, 200),
                  "splash of %dx%d" % (right - left, bottom - top))
            session.screenshot("splash.png", (left, top, right, bottom))

            wait_for(lambda: "Server startup finished" in read(tray.log), 120, "the start-up")
            wait_for(lambda: "splash ended" in read(tray.trace), 30, "the end of the splash")
            wait_for(lambda: "addresses:" in read(tray.trace), 60, "the address check")
            check("external 203.0.113.7" in read(tray.trace), read(tray.trace))
            check(os.path.exists(os.path.join(folder, "tray.pid")), "no pid file")

            menu = session.open_menu()
            # Down twice selects "Your Ip's" (separators are skipped), Right opens it.
            for key in ("down", "down", "right"):
                session.probe("key", key)
            time.sleep(1)
            status, out = session.probe("windows")
            menus = [[int(n) for n in line.split("\t")[2].split()]
                     for line in out.splitlines() if line.startswith("#32768\t")]
            check(len(menus) == 2 and menu in menus, "the address submenu did not open:\n" + out)
            session.screenshot("menu.png", (min(m[0] for m in menus) - 16, min(m[1] for m in menus) - 16,
                                            max(m[2] for m in menus) + 8, max(m[3] for m in menus) + 8))
            shown = tray.menus_shown()
            check(len(shown) == 1 and re.fullmatch(
                r"menu: &Administration \| - \| Your Ip's "
                r"\[(\S+ \\t Local IP \| )*203\.0\.113\.7 \\t External IP \| - \| "
                r"Update IP's\] \| - \| &Exit", shown[0]), read(tray.trace))

            session.probe("key", "escape")  # closes the submenu
            session.probe("key", "e")       # "&Exit"
            tray.wait_exit(0)
            check_closing_banner(tray)
            check(not os.path.exists(os.path.join(folder, "tray.pid")), "the pid file stayed")
    finally:
        web.shutdown()


def session_end_with_the_site_off(session, folder):
    """"&Administration" greyed out; the end of the session stops the server."""
    write_ini(folder, "HTTPServer Enabled=0\nTCPQueryPort=0\nExternalIPDectection=0")
    with session.tray(folder, []) as tray:
        wait_for(lambda: "addresses:" in read(tray.trace), 240, "the address check")
        session.open_menu()
        session.probe("key", "escape")
        shown = tray.menus_shown()
        check(len(shown) == 1 and re.fullmatch(
            r"menu: &Administration \(greyed\) \| - \| Your Ip's "
            r"\[(\S+ \\t Local IP \| )*- \| Update IP's\] \| - \| &Exit", shown[0]),
            read(tray.trace))

        status, out = session.probe("end-session")
        check(out.strip() == "1", "the window refused the end of the session: " + out)
        tray.wait_exit(0)
        check_closing_banner(tray)
        check("session ending" in read(tray.trace), read(tray.trace))


def requests_from_another_process(session, folder):
    """The named events of the process: an address update, then a stop."""
    write_ini(folder, "HTTPServer Enabled=0\nTCPQueryPort=0\nExternalIPDectection=0")
    with session.tray(folder, ["-pid=tray.pid"]) as tray:
        wait_for(lambda: "addresses:" in read(tray.trace), 240, "the address check")
        pid = read(os.path.join(folder, "tray.pid")).strip()
        check(pid.isdigit(), "pid file: " + pid)
        status, _ = session.probe("set-event", "Local\\VoxhallServer.UpdateIps." + pid)
        check(status == 0, "no address update event")
        wait_for(lambda: read(tray.trace).count("addresses:") == 2, 60, "a second address check")
        status, _ = session.probe("set-event", "Local\\VoxhallServer.Stop." + pid)
        check(status == 0, "no stop event")
        tray.wait_exit(0)
        check_closing_banner(tray)


def failed_start_shows_a_message_box(session, folder):
    os.mkdir(os.path.join(folder, "config-is-a-folder"))
    with session.tray(folder, ["-ini=config-is-a-folder"]) as tray:
        box = session.wait_window("#32770", 120)
        session.screenshot("error.png", box)
        check("error box: " in read(tray.trace), read(tray.trace))
        session.probe("key", "enter")
        tray.wait_exit(1)
        check("GENERAL,\tcritical error, shutdown initiated" in read(tray.log), read(tray.log))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tray", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--prefix", required=True, help="the test's Wine prefix")
    parser.add_argument("--out", required=True, help="folder for the screenshots")
    args = parser.parse_args()
    for program in ("Xvfb", "wine", "wineserver", "wineboot"):
        if shutil.which(program) is None:
            print("skipped: %s is not installed" % program)
            return SKIP
    os.makedirs(args.out, exist_ok=True)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="voxhall-tray-") as work:
        session = Session(args, work)
        try:
            for case in (menu_walk_and_exit, session_end_with_the_site_off,
                         requests_from_another_process, failed_start_shows_a_message_box):
                folder = os.path.join(work, case.__name__)
                os.mkdir(folder)
                try:
                    case(session, folder)
                    print("PASSED", case.__name__)
                except (Failure, subprocess.TimeoutExpired) as error:
                    failures += 1
                    print("FAILED", case.__name__ + ":", error)
                    print("trace:\n" + read(os.path.join(folder, "trace.txt")))
        finally:
            session.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
