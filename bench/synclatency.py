#!/usr/bin/env python3
"""How long the keys of a paused sync editor take to show in `fxhost play --sync`.

An editor of this script's own on 127.0.0.1 starts listening once fxhost's window is up (fxhost
tries once a second), answers fxhost's greeting paused, reads its track requests and sends a
key for do.todnak at once; the time from its answer to the title that shows the key is the
first figure. Then it sends ROUNDS keys one after another at the row the window
stands at, as one types them in the editor at its cursor, each once the one before has shown,
and times each from its sending to its title. Run under a
display (Xvfb) from the source folder:

    DISPLAY=:1 python3 bench/synclatency.py build/fxhost [SIZE]

The title is read with xdotool a few milliseconds apart, so each figure is late by up to that.
"""
import re
import socket
import statistics
import struct
import subprocess
import sys
import time

FXHOST = sys.argv[1]
SIZE = sys.argv[2] if len(sys.argv) > 2 else "1280x720"
ROUNDS = 20
LIMIT = 30
KEYS = ["do.todnak", "showdis", "partic.reset", "effutime"]
TODNAK = re.compile(r" - do\.todnak (-?\d+) ")
TIME = re.compile(r"^fxhost - (\d+):([\d.]+) step ")
ROWSPERSECOND = 120 / 60 * 8  # the defaults --bpm 120 --rows-per-beat 8


def window():
    ids = subprocess.run(["xdotool", "search", "--name", "^fxhost"], capture_output=True,
                         text=True).stdout.split()
    return ids[0] if ids else None


def shows(win, value):
    """Waits until the title shows do.todnak `value`; when it did, on the monotonic clock."""
    end = time.monotonic() + LIMIT
    while time.monotonic() < end:
        title = subprocess.run(["xdotool", "getwindowname", win], capture_output=True,
                               text=True).stdout
        m = TODNAK.search(title)
        if m and int(m[1]) == value:
            return time.monotonic()
        time.sleep(0.002)
    raise TimeoutError("the title never showed do.todnak %d" % value)


def receive(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            raise ConnectionError("fxhost closed the connection")
        data += part
    return data


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
port = listener.getsockname()[1]
proc = subprocess.Popen([FXHOST, "play", "--size", SIZE, "--sync", "127.0.0.1:%d" % port],
                        stderr=subprocess.DEVNULL)
try:
    win = None
    while not win:
        win = window()
    shows(win, 200)  # drawing, with the host's value
    listener.listen(1)
    listener.settimeout(LIMIT)
    conn, _ = listener.accept()
    conn.settimeout(LIMIT)
    receive(conn, len(b"hello, synctracker!"))
    answered = time.monotonic()
    conn.sendall(b"hello, demo!" + struct.pack(">BB", 4, 1))  # and paused
    for key in KEYS:
        _, length = struct.unpack(">BI", receive(conn, 5))
        receive(conn, length)
    conn.sendall(struct.pack(">BIIfB", 0, 0, 0, 37.0, 0))
    first = shows(win, 37) - answered
    title = subprocess.run(["xdotool", "getwindowname", win], capture_output=True,
                           text=True).stdout
    m = TIME.match(title)
    row = int((int(m[1]) * 60 + float(m[2])) * ROWSPERSECOND)
    typed = []
    for i in range(ROUNDS):
        value = 40 + i
        sent = time.monotonic()
        conn.sendall(struct.pack(">BIIfB", 0, 0, row, float(value), 0))
        typed.append(shows(win, value) - sent)
    print("keys shown after the editor's answer: %.0f ms" % (1e3 * first))
    print("each key typed, shown after: median %.0f ms, max %.0f ms (%d keys)" %
          (1e3 * statistics.median(typed), 1e3 * max(typed), ROUNDS))
finally:
    proc.kill()
    proc.wait()
