#!/usr/bin/env python3
"""fxhost play --sync under Xvfb, against a small sync editor of this script's own on 127.0.0.1.

Without an editor fxhost says so once and connects when one listens; it greets and asks for its
tracks only once the editor has answered; the editor's keys show in the title and the picture at
once (and a key deleted while paused gives back the same picture), SET_ROW moves the clock, PAUSE
pauses and plays, and while it plays fxhost sends its rows; a far row is reached in slices, and a
row back to the step shown meanwhile ends that seek, fxhost at rest again; SAVE_TRACKS writes the
export; a bad message closes the connection with one line and fxhost connects again; an editor
that goes away is said once, and the values stay; the keys of an editor paused from the start
show. The export, read back with --params, gives the same values and picture.
Usage: sync_test.py FXHOST (run from the source folder)
"""
import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

FXHOST = sys.argv[1]
ROWSPERSECOND = 120 / 60 * 8  # the defaults --bpm 120 --rows-per-beat 8
KEYS = ["do.todnak", "showdis", "partic.reset", "effutime"]
LIMIT = 30  # seconds any one wait may take
SIZE = "160x90"
FARROW = 60 * 60 * int(ROWSPERSECOND)  # an hour in: a fast-forward of many seconds
IDLESPAN = 2.0  # seconds over which an idle fxhost's CPU time is taken

# in the suite's own folder in TMPDIR, as the other tests' scratch; kept when a check fails
scratchroot = os.path.join(tempfile.gettempdir(), "fxhost-tests")
os.makedirs(scratchroot, mode=0o700, exist_ok=True)
tmp = tempfile.mkdtemp(prefix="sync-", dir=scratchroot)
base = os.path.join(tmp, "export", "tracks")
checks = failures = 0


def check(what, ok):
    global checks, failures
    checks += 1
    print(("ok: " if ok else "FAILED: ") + what, flush=True)
    failures += 0 if ok else 1
    return ok


def poll(condition, limit=LIMIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return None


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


# ---- the window


def window():
    """The window of the fxhost run started last, found by its process."""
    ids = run("xdotool", "search", "--pid", str(proc.pid), "--name", "^fxhost").stdout.split()
    return ids[0] if ids else None


TITLE = re.compile(r"^fxhost - (\d+):([\d.]+) step (\d+)( \(paused\))? - .* - showdis (-?\d+) - "
                   r"do\.todnak (-?\d+) - ")


def title():
    """The title as (seconds, step, paused, showdis, do.todnak), or None."""
    win = window()
    m = TITLE.match(run("xdotool", "getwindowname", win).stdout) if win else None
    if not m:
        return None
    return (int(m[1]) * 60 + float(m[2]), int(m[3]), bool(m[4]), int(m[5]), int(m[6]))


def seekingtitle():
    """The title while a seek goes on over several frames, or None."""
    win = window()
    name = run("xdotool", "getwindowname", win).stdout if win else ""
    return name if name.startswith("fxhost - seeking to ") else None


def titled(seconds=None, paused=None, showdis=None, todnak=None):
    """Waits for a title with these values; the title, or None."""
    def matches():
        t = title()
        if not t:
            return None
        if seconds is not None and abs(t[0] - seconds) > 0.015:
            return None
        if paused is not None and t[2] != paused:
            return None
        if showdis is not None and t[3] != showdis:
            return None
        if todnak is not None and t[4] != todnak:
            return None
        return t
    return poll(matches)


shots = 0


def shot():
    global shots
    shots += 1
    path = os.path.join(tmp, "shot%d.png" % shots)
    run("import", "-window", window(), path)
    return path


def differ(a, b):
    out = run("compare", "-metric", "AE", a, b, "null:").stderr
    return int(float(out.split()[0])) if out else -1


def shotlike(reference, same):
    """Waits for the window to show the picture of `reference` (or another one)."""
    return poll(lambda: (lambda s: s if (differ(reference, s) == 0) == same else None)(shot()))


def settled():
    """Waits for two shots in a row to be the same: the picture drawn to its end, once the title
    shows that what it waits for was drawn. The last shot, settled or not."""
    last = [shot()]
    def same():
        before, last[0] = last[0], shot()
        return differ(before, last[0]) == 0
    poll(same)
    return last[0]


# ---- the editor's side of the protocol


def setkey(track, row, value, interp=0):
    return struct.pack(">BIIfB", 0, track, row, value, interp)


def deletekey(track, row):
    return struct.pack(">BII", 1, track, row)


def setrow(row):
    return struct.pack(">BI", 3, row)


def pause(flag):
    return struct.pack(">BB", 4, flag)


SAVE = bytes([5])


def receive(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            raise ConnectionError("fxhost closed the connection")
        data += part
    return data


def drain(conn):
    """Reads what fxhost has sent already, without waiting."""
    while select.select([conn], [], [], 0)[0] and conn.recv(4096):
        pass


def closed(conn):
    """Whether fxhost closes the connection (what it sent before is dropped)."""
    try:
        while conn.recv(4096):
            pass
        return True
    except OSError:
        return False


def greet(listener):
    """Accepts fxhost, reads its greeting and answers, then reads its requests; the connection,
    the greeting and the names. An editor acts only on bytes that arrive after its answer: fxhost
    must not ask for its tracks before it."""
    listener.settimeout(LIMIT)
    conn, _ = listener.accept()
    conn.settimeout(LIMIT)
    hello = receive(conn, len(b"hello, synctracker!"))
    check("fxhost did not ask for its tracks before the editor answered",
          not select.select([conn], [], [], 0)[0])
    conn.sendall(b"hello, demo!")
    names = []
    for _ in KEYS:
        cmd, length = struct.unpack(">BI", receive(conn, 5))
        names.append((cmd, receive(conn, length).decode()))
    return conn, hello, names


def bound(port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    return s


def lines(path, text):
    with open(path, errors="replace") as f:
        return sum(text in line for line in f)


def readtrack(path):
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack("<i", data[:4])[0]
    return [struct.unpack("<ifB", data[4 + 9 * i:13 + 9 * i]) for i in range(count)]


def cputicks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # user and system time


def idle(what):
    """Checks that fxhost, paused, only looks at the editor and draws nothing: its CPU time over
    IDLESPAN seconds of the wall clock from now, a measure taken once it should be at rest."""
    ticks = cputicks(proc.pid)
    time.sleep(IDLESPAN)
    ticks = cputicks(proc.pid) - ticks
    # drawing 50 times a second takes twice the bound
    check("%s (%d ticks in %g s)" % (what, ticks, IDLESPAN), ticks < os.sysconf("SC_CLK_TCK") / 10)


def press(key):
    win = window()
    run("xdotool", "windowfocus", "--sync", win)
    run("xdotool", "key", "--window", win, key)
    # a key that closes the window before xdotool's release would stay down in the X server,
    # held for the next window from its start
    run("xdotool", "keyup", key)


def quit(proc):
    press("q")
    try:
        return proc.wait(LIMIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        return -1


# ---- no editor yet: said once, then it connects when one listens
listener = bound()  # bound, not listening: connections are refused
port = listener.getsockname()[1]
err = os.path.join(tmp, "play.log")
proc = subprocess.Popen([FXHOST, "play", "--size", SIZE, "--sync", "127.0.0.1:%d" % port,
                         "--params", base], stderr=open(err, "w"))
check("no editor: fxhost says it is not connected",
      poll(lambda: lines(err, "not connected to the editor")))
poll(title)
press("F1")  # the panel hidden, before the editor is there: the pictures compared are the effect's
time.sleep(2.5)
check("no editor: said once in 2.5 s of tries", lines(err, "not connected") == 1)
listener.listen(4)
conn, hello, names = greet(listener)
check("fxhost greets the editor", hello == b"hello, synctracker!")
check("fxhost asks for its tracks in order (%s)" % names, names == [(2, k) for k in KEYS])
check("connected, it says so", poll(lambda: lines(err, "connected to the editor at")))

# ---- PAUSE and SET_ROW steer the clock
conn.sendall(pause(1) + setrow(32))
check("PAUSE 1 pauses and SET_ROW 32 seeks to 2 s", titled(seconds=2.0, paused=True))

# ---- keys show at once; a key deleted while paused gives back the same picture
conn.sendall(setkey(0, 0, 37.0))
check("SET_KEY do.todnak 37 shows in the title", titled(seconds=2.0, todnak=37, showdis=0))
calm = settled()
conn.sendall(setkey(1, 16, 1.0))
check("SET_KEY showdis 1 at row 16 shows in the title", titled(showdis=1))
check("the overlay shows in the picture", shotlike(calm, same=False))
conn.sendall(deletekey(1, 16))
check("DELETE_KEY takes it away again", titled(showdis=0))
check("the picture is again the one before, pixel for pixel", shotlike(calm, same=True))

# ---- playing, fxhost sends its rows
drain(conn)  # those it sent while it played before the editor paused it
conn.sendall(setrow(48))
check("SET_ROW 48 seeks to 3 s", titled(seconds=3.0, paused=True))
conn.sendall(pause(0))
check("PAUSE 0 plays", titled(paused=False))
rows = []
end = time.monotonic() + LIMIT
while time.monotonic() < end and (not rows or rows[-1] < 64):
    cmd, row = struct.unpack(">BI", receive(conn, 5))
    rows.append(row if cmd == 3 else -1)
check("playing, it sends SET_ROW from 48 on, one row after another (%s)" % rows,
      rows and rows[0] >= 48 and rows[-1] >= 64 and rows == sorted(set(rows)))
conn.sendall(pause(1))
check("PAUSE 1 pauses again", titled(paused=True))
idle("paused, it only looks at the editor and draws nothing")

# ---- back to the step shown during a long fast-forward: the seek ends, the window at rest
conn.sendall(setrow(0))
check("SET_ROW 0 seeks to 0 s", titled(seconds=0.0, paused=True))
conn.sendall(setrow(FARROW))
check("SET_ROW %d is reached in slices: the title says so" % FARROW, poll(seekingtitle))
conn.sendall(setrow(0))
check("SET_ROW 0 during that fast-forward ends it: the title's own form again",
      titled(seconds=0.0, paused=True))
idle("the seek ended, it goes back to looking at the editor alone")

# ---- paused, a seek of fxhost's own moves the editor's cursor
drain(conn)
before = title()
press("Right")
try:
    cmd, row = struct.unpack(">BI", receive(conn, 5))
except OSError:
    cmd, row = -1, -1
want = int((before[0] + 1) * ROWSPERSECOND) if before else -2
check("paused, Right sends the editor the row a second on (%d, about %d)" % (row, want),
      cmd == 3 and abs(row - want) <= 1)

# ---- SAVE_TRACKS writes the export
conn.sendall(setkey(0, 64, 100.0, 1) + setkey(1, 0, 0.0) + setkey(1, 40, 1.0) + SAVE)
path = lambda key: "%s_%s.track" % (base, key)
check("SAVE_TRACKS writes a file a track", poll(lambda: all(os.path.exists(path(k)) for k in KEYS)))
check("the export holds the editor's keys",
      readtrack(path("do.todnak")) == [(0, 37.0, 0), (64, 100.0, 1)] and
      readtrack(path("showdis")) == [(0, 0.0, 0), (40, 1.0, 0)] and readtrack(path("effutime")) == [])
check("it says where it saved them", lines(err, "saved the tracks as " + base) == 1)

# ---- a bad message closes the connection with one line; it connects again
conn.sendall(bytes([9]))
check("an unknown command closes the connection", closed(conn))
conn.close()
conn, hello, names = greet(listener)
check("it connects again and asks for its tracks", names == [(2, k) for k in KEYS])
check("the bad message was said in one line", lines(err, "unknown command 9") == 1)
conn.sendall(setkey(0, 0, 37.0) + setkey(1, 40, 1.0))

# ---- the editor goes away: said once, the values stay
conn.close()
listener.close()
listener = bound(port)  # refused again
check("an editor gone away is said", poll(lambda: lines(err, "lost the connection")))
time.sleep(2.5)
check("it is said once", lines(err, "lost the connection") == 1 and
      lines(err, "not connected") == 1)
check("the values stay: do.todnak 37", titled(todnak=37))
listener.listen(4)
conn, hello, names = greet(listener)
check("it connects to the editor when it is back", names == [(2, k) for k in KEYS])

# ---- an editor paused from the start: the keys it sends right after the requests show
conn.sendall(pause(1) + setkey(0, 0, 55.0) + setkey(1, 0, 1.0))
check("paused from the start, the editor's first keys show in the title",
      titled(paused=True, todnak=55, showdis=1))
conn.close()
listener.close()
check("the window quits cleanly", quit(proc) == 0)

# ---- the export, read back: the same values and the same picture
proc = subprocess.Popen([FXHOST, "play", "--size", SIZE, "--params", os.path.dirname(base),
                         "--start", "2"], stderr=open(os.path.join(tmp, "back.log"), "w"))
poll(title)
press("F1")
press("space")
titled(paused=True)
press("Home")
check("read back, at 2 s: do.todnak 37, showdis 0",
      titled(seconds=2.0, paused=True, todnak=37, showdis=0))
check("read back: the picture at 2 s is the synced one", shotlike(calm, same=True))
press("Right")
check("read back, at 3 s: showdis 1", titled(seconds=3.0, showdis=1, todnak=37))
check("the read-back window quits cleanly", quit(proc) == 0)

print("%d passed, %d failed" % (checks - failures, failures))
if failures:
    print("scratch kept: " + tmp)
else:
    subprocess.run(["rm", "-rf", tmp])
    try:
        os.rmdir(scratchroot)
    except OSError:
        pass  # another test's scratch is in it
sys.exit(1 if failures else 0)
