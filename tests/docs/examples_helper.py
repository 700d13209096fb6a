#!/usr/bin/python3
"""What the documentation examples test needs beyond the shell, with Python's standard library only.

  examples_helper.py terminal COMMAND...
      Runs COMMAND on a terminal of its own (a pseudo-terminal), copies what it prints to standard
      output, and answers each "Proceed? [y/N] " question with "y", as the examples tell the reader
      to. Exits with COMMAND's exit status.

  examples_helper.py close-window DISPLAY TITLE SECONDS [PID]
      Waits up to SECONDS for a shown top-level window titled TITLE on the X display DISPLAY (":N",
      a local display), then asks it to close as a window manager does (WM_DELETE_WINDOW). Exits 0
      once asked, 1 when no such window appeared in time or the process PID ended first.
"""

import errno
import os
import pty
import select
import signal
import socket
import struct
import sys
import termios
import fcntl
import time

QUESTION = b"Proceed? [y/N] "


def run_on_terminal(command):
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    # A wide terminal, so that the live lines are not cut.
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 160, 0, 0))
    # Ctrl+C or a stop of the test reaches the command's process group as it would on a terminal.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda sig, frame: os.killpg(pid, sig))
    seen = b""
    out = sys.stdout.buffer
    status = None
    reads_after_end = 0
    # One read a turn, and a look at the command between reads: a process the command left
    # behind, still writing to the terminal, must not keep this loop once the command has ended.
    while True:
        if status is None:
            done, code = os.waitpid(pid, os.WNOHANG)
            if done:
                status = code
        try:
            ready, _, _ = select.select([master], [], [], 0.2 if status is None else 0)
        except InterruptedError:
            continue
        if not ready:
            if status is None:
                continue
            break
        if status is not None:
            reads_after_end += 1
            if reads_after_end > 100:
                break
        try:
            data = os.read(master, 65536)
        except OSError as error:
            if error.errno != errno.EIO:  # EIO: every writer of the terminal has ended
                raise
            data = b""
        if not data:
            if status is None:
                _, status = os.waitpid(pid, 0)
            break
        out.write(data)
        out.flush()
        seen = (seen + data)[-4096:]
        if seen.endswith(QUESTION):
            os.write(master, b"y\n")
            seen = b""
    os.close(master)
    return os.waitstatus_to_exitcode(status)


class X11:
    """Just enough of the X protocol to find a window by its title and ask it to close."""

    def __init__(self, display):
        number = display.split(":", 1)[1].split(".", 1)[0]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect("/tmp/.X11-unix/X" + number)
        # Little-endian, protocol 11.0, no authorization (the test's own server asks for none).
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self.read(8)
        if head[0] != 1:
            raise OSError("the X server refused the connection")
        extra = self.read(struct.unpack_from("<H", head, 6)[0] * 4)
        vendor_length = struct.unpack_from("<H", extra, 16)[0]
        formats = extra[21]
        screens_at = 32 + (vendor_length + 3) // 4 * 4 + 8 * formats
        self.root = struct.unpack_from("<I", extra, screens_at)[0]

    def read(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise OSError("the X server closed the connection")
            data += chunk
        return data

    def request(self, data):
        """Sends one request and returns its reply, or None for an error (a window gone meanwhile)."""
        self.sock.sendall(data)
        while True:
            head = self.read(32)
            if head[0] == 0:
                return None
            if head[0] == 1:
                return head + self.read(struct.unpack_from("<I", head, 4)[0] * 4)
            # An event: none is asked for, but skip any that comes.

    def atom(self, name):
        raw = name.encode()
        padded = raw + b"\0" * (-len(raw) % 4)
        reply = self.request(struct.pack("<BBHHxx", 16, 0, 2 + len(padded) // 4, len(raw)) + padded)
        return struct.unpack_from("<I", reply, 8)[0]

    def children(self, window):
        reply = self.request(struct.pack("<BxHI", 15, 2, window))
        if reply is None:
            return []
        count = struct.unpack_from("<H", reply, 16)[0]
        return list(struct.unpack_from("<%dI" % count, reply, 32))

    def shown(self, window):
        reply = self.request(struct.pack("<BxHI", 3, 2, window))
        return reply is not None and reply[26] == 2  # map state: viewable

    def text(self, window, prop):
        reply = self.request(struct.pack("<BBHIIIII", 20, 0, 6, window, prop, 0, 0, 256))
        if reply is None:
            return None
        fmt = reply[1]
        length = struct.unpack_from("<I", reply, 16)[0]
        return reply[32 : 32 + length * (fmt // 8)].decode("utf-8", "replace")

    def find(self, title, names):
        for window in self.children(self.root):
            if self.shown(window) and any(self.text(window, name) == title for name in names):
                return window
        return None

    def ask_to_close(self, window):
        protocols, delete = self.atom("WM_PROTOCOLS"), self.atom("WM_DELETE_WINDOW")
        event = struct.pack("<BBHII5I", 33, 32, 0, window, protocols, delete, 0, 0, 0, 0)
        # SendEvent with no event mask: the event goes to the client that made the window.
        self.sock.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
        self.request(struct.pack("<BxH", 43, 1))  # GetInputFocus: a round trip, so it was sent


def running(pid):
    """Whether the process PID is still there (a process that ended and is not yet waited for is not)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def close_window(display, title, seconds, pid):
    deadline = time.monotonic() + seconds
    x = None
    names = None
    while True:
        try:
            # One connection for the whole wait: a server whose last client leaves starts over, and
            # a window that is just connecting would then find no server.
            if x is None:
                x = X11(display)
                names = [39, x.atom("_NET_WM_NAME")]  # WM_NAME, and the UTF-8 name
            window = x.find(title, names)
            if window is not None:
                # A moment to let the window draw itself and settle before it is closed.
                time.sleep(1.0)
                x.ask_to_close(window)
                print("examples: the window \"%s\" was shown; asked it to close" % title, flush=True)
                return 0
        except OSError:
            x = None
        if pid is not None and not running(pid):
            print("examples: the example ended before a window \"%s\" was shown" % title, flush=True)
            return 1
        if time.monotonic() > deadline:
            print("examples: no window \"%s\" was shown within %d s" % (title, seconds), flush=True)
            return 1
        time.sleep(0.2)


def main(argv):
    if len(argv) >= 2 and argv[0] == "terminal":
        return run_on_terminal(argv[1:])
    if len(argv) in (4, 5) and argv[0] == "close-window":
        return close_window(argv[1], argv[2], int(argv[3]), int(argv[4]) if len(argv) == 5 else None)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
