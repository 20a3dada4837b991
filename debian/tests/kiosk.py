# A kiosk for the installed programs inside a private mount namespace (installed-programs
# makes it): /dev, /etc and /tmp are overlays whose changes go to a scratch tmpfs, the USB
# controller is a FIFO at /dev/input/qvusb and the serial one a pseudo-terminal bound over
# /dev/ttyS0.
import os
import pty
import select
import struct
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 1024, 768
# Three touches for the targets (170,128), (853,128), (170,640) and the file they give.
TOUCHES = [(560, 610), (3490, 590), (575, 3540)]
EXAMPLE = "8585200,2001190,-10245,345067050,10240,1500160,178073600,"
RESTART = "Please restart your computer or restartx!"


def fail(why):
    print(f"FAIL: {why}")
    sys.exit(1)


def wait_for(what, ready, seconds=20.0):
    deadline = time.monotonic() + seconds
    while not ready():
        if time.monotonic() > deadline:
            fail(f"no {what} within {seconds:g} s")
        time.sleep(0.02)


def overlay(path, scratch):
    """Changes to path go to scratch from now on, in this namespace only."""
    name = path.strip("/").replace("/", "-")
    upper, work = f"{scratch}/{name}-upper", f"{scratch}/{name}-work"
    os.makedirs(upper)
    os.makedirs(work)
    subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                    f"lowerdir={path},upperdir={upper},workdir={work}", path], check=True)


def armed(pid, device):
    """Whether the program has set up its device for signals: touches before are dropped."""
    want = os.stat(device)
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:
        return False
    for fd in fds:
        try:
            st = os.stat(f"/proc/{pid}/fd/{fd}")
            if (st.st_dev, st.st_ino) != (want.st_dev, want.st_ino):
                continue
            with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                for line in info:
                    if line.startswith("flags:") and int(line.split()[1], 8) & os.O_ASYNC:
                        return True
        except FileNotFoundError:
            continue
    return False


# A hand lifts from one target and touches the next no sooner than this; the programs take a
# touch that comes much sooner for a bounce.
PACE = 0.3


def event_records(x, y, when):
    """One touch as the kernel's input event device reports it: position, down, up, stamped
    with the time (in seconds) the kernel would give it."""
    def record(kind, code, value):
        return struct.pack("@llHHi", int(when), int(when % 1 * 1e6), kind, code, value)
    syn = record(0, 0, 0)
    return (record(3, 0, x) + record(3, 1, y) + record(1, 330, 1) + syn +
            record(1, 330, 0) + syn)


def paced_events(touches):
    """Touches at a hand's pace, written at once: their stamps tell the pace."""
    start = time.time()
    return b"".join(event_records(x, y, start + k * PACE) for k, (x, y) in enumerate(touches))


def write_paced(fd, reports):
    """Serial reports at a hand's pace: the line has no stamps, so the writes keep it."""
    for k, report in enumerate(reports):
        if k:
            time.sleep(PACE)
        os.write(fd, report)


def serial_report(x, y):
    """One touch report of the serial controller: lead byte, 'T', status, x, y, checksum."""
    packet = bytes([0x55, 0x54, 0x84, x & 0xFF, x >> 8, y & 0xFF, y >> 8, 0, 0])
    return packet + bytes([(0xAA + sum(packet)) % 256])


def touch_for(text, px, py):
    """The controller point that the file maps nearest the pixel (px, py)."""
    det, xa, xb, xc, ya, yb, yc = (int(v) for v in text.split(",")[:7])
    u, v, d = px * det - xc, py * det - yc, xa * yb - xb * ya
    return round((yb * u - xb * v) / d), round((xa * v - ya * u) / d)


def run(program, device, feed, display):
    """Runs an installed program, feeds it once it listens; its status and output."""
    proc = subprocess.Popen([f"/usr/bin/{program}"], env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wait_for(f"{program} listening on {device}", lambda: armed(proc.pid, device))
    feed()
    try:
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail(f"{program} still runs 30 s after its touches")
    print(f"== {program}: exit status {proc.returncode}\n{out}{err}", end="")
    return proc.returncode, out, err


def expect(program, result, status, lines_in_out):
    code, out, err = result
    if code != status:
        fail(f"{program} ended with status {code}, not {status}")
    if err:
        fail(f"{program} wrote to standard error: {err!r}")
    for line in lines_in_out:
        if line not in out:
            fail(f"{program} did not print {line!r}")


def calibrates(program, device, feed, display, path):
    """A calibration run that must save the example's file at path; its text."""
    expect(program, run(program, device, feed, display), 0, [RESTART])
    saved = open(path).read()
    if saved != EXAMPLE:
        fail(f"{path} holds {saved!r}, not {EXAMPLE!r}")
    return saved


def main():
    scratch = os.environ.get("AUTOPKGTEST_TMP") or tempfile.mkdtemp()
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", scratch], check=True)
    # The pseudo-terminal first: the overlay hides /dev/pts.
    master, slave = pty.openpty()
    for path in ("/dev", "/etc", "/tmp"):
        overlay(path, scratch)
    os.makedirs("/dev/input", exist_ok=True)
    os.mkfifo("/dev/input/qvusb")
    if not os.path.exists("/dev/ttyS0"):
        open("/dev/ttyS0", "w").close()
    subprocess.run(["mount", "--bind", f"/proc/{os.getpid()}/fd/{slave}", "/dev/ttyS0"], check=True)
    for old in ("/etc/QV3Point.cal", "/etc/QV3PointS.cal"):
        if os.path.exists(old):
            os.unlink(old)  # in the overlay only

    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                             f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                            stderr=open(f"{scratch}/xvfb.log", "w"))
    os.close(write_fd)
    if not select.select([read_fd], [], [], 20)[0]:
        fail("Xvfb gave no display within 20 s")
    display = ":" + os.read(read_fd, 16).decode().strip()
    try:
        # The FIFO's writer is opened without waiting for the reader: calibrate opens it.
        fifo = os.open("/dev/input/qvusb", os.O_RDWR | os.O_NONBLOCK)
        feed_usb = lambda: os.write(fifo, paced_events(TOUCHES))
        saved = calibrates("calibrate", "/dev/input/qvusb", feed_usb, display,
                           "/etc/QV3Point.cal")

        # caltest's targets: centre, bottom right, top centre, left centre.
        targets = [(WIDTH // 2, HEIGHT // 2), (5 * WIDTH // 6, 5 * HEIGHT // 6),
                   (WIDTH // 2, HEIGHT // 6), (WIDTH // 6, HEIGHT // 2)]
        aimed = [touch_for(saved, px, py) for px, py in targets]
        feed_test = lambda: os.write(fifo, paced_events(aimed))
        expect("caltest", run("caltest", "/dev/input/qvusb", feed_test, display), 0,
               ["the calibration is good."])

        feed_serial = lambda: write_paced(master, [serial_report(x, y) for x, y in TOUCHES])
        calibrates("ttycalibrate", "/dev/ttyS0", feed_serial, display, "/etc/QV3PointS.cal")
    finally:
        xvfb.kill()
        xvfb.wait()
    print("PASS: calibrate, caltest and ttycalibrate, installed, on their own devices and files")


main()
