// The two programs as the end-to-end tests run them: each in a scratch directory that
// holds its device at dev/ and its calibration file at etc/.
#pragma once

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "support.h"
#include "targets.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <source_location>
#include <sstream>
#include <string>

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Program {
    const char *name;
    bool serial;
    const char *device;  // relative to the scratch directory
    const char *file;
};

inline constexpr Program calibrate_program = {"calibrate", false, "dev/qvusb", "etc/QV3Point.cal"};
inline constexpr Program ttycalibrate_program = {"ttycalibrate", true, "dev/ttyS0",
                                                 "etc/QV3PointS.cal"};
// The test screens read their sibling's device and calibration file.
inline constexpr Program caltest_program = {"caltest", false, "dev/qvusb", "etc/QV3Point.cal"};
inline constexpr Program ttycaltest_program = {"ttycaltest", true, "dev/ttyS0",
                                               "etc/QV3PointS.cal"};

inline std::string PrintToString(const Program &p)
{
    return p.name;
}
inline void PrintTo(const Program &p, std::ostream *os)
{
    *os << p.name;
}

// A kiosk in a scratch directory: dev/ holds the program's device, etc/ its calibration file.
struct Kiosk {
    explicit Kiosk(const Program &p, bool with_device = true) : program(p)
    {
        support::write_file(scratch / ".keep", "");
        mkdir_p("dev");
        mkdir_p("etc");
        if (with_device) {
            if (p.serial)
                pty = std::make_unique<support::PtyDevice>(scratch / p.device);
            else
                fifo = std::make_unique<support::FifoDevice>(scratch / p.device);
        }
    }
    void mkdir_p(const std::string &d) const { std::filesystem::create_directories(scratch / d); }
    std::unique_ptr<support::Process> start(const support::XServer *server,
                                            const std::vector<std::string> &args = {},
                                            std::vector<std::string> env = {},
                                            long file_size_limit = -1) const
    {
        if (server)
            env.push_back("DISPLAY=" + server->name());
        return std::make_unique<support::Process>(support::program_path(program.name), args, env,
                                                  scratch.path, file_size_limit);
    }
    std::string file_path() const { return scratch / program.file; }
    // Writes to the device. A write that falls short (the program stopped reading) fails the
    // test at the caller's line, rather than later as a touch that was never taken.
    bool feed(const std::vector<input_event> &records,
              std::source_location at = std::source_location::current()) const
    {
        return wrote_all("write", fifo ? fifo->write_records(records) : 0,
                         records.size() * sizeof(input_event), at);
    }
    bool feed(const std::vector<uint8_t> &bytes,
              std::source_location at = std::source_location::current()) const
    {
        return wrote_all("write", pty ? pty->write_bytes(bytes) : 0, bytes.size(), at);
    }
    // One touch at (x, y), as the program's controller sends it.
    bool touch(int32_t x, int32_t y,
               std::source_location at = std::source_location::current()) const
    {
        const std::string what = "touch (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        if (fifo) {
            const auto records = support::FifoDevice::touch(x, y);
            return wrote_all(what, fifo->write_records(records),
                             records.size() * sizeof(input_event), at);
        }
        const auto report = support::PtyDevice::report(uint16_t(x), uint16_t(y));
        pace();
        return wrote_all(what, pty ? pty->write_bytes(report) : 0, report.size(), at);
    }
    // The serial line carries no time stamps: the program times a touch by its arrival, so
    // touches must come at a hand's pace or all but the first are taken for bounces. Returns
    // once a hand's pace has passed since the last call (the input events' own stamps keep
    // that pace without waiting).
    void pace() const
    {
        support::wait_until(
            [&] { return support::seconds_since(last_paced_) >= support::TouchScript::hand_pace; },
            2 * support::TouchScript::hand_pace);
        last_paced_ = support::Clock::now();
    }
    // Whether the program has read everything written to its device.
    bool input_drained() const
    {
        int queued = -1;
        if (pty) {
            // Bytes written to the master may still be on their way to the slave, where
            // FIONREAD does not count them: a poll on the slave pushes them there first.
            pollfd p = {.fd = pty->slave(), .events = POLLIN, .revents = 0};
            poll(&p, 1, 0);
            ioctl(pty->slave(), FIONREAD, &queued);
        } else {
            const int fd = open((scratch / program.device).c_str(), O_RDONLY | O_NONBLOCK);
            if (fd != -1 && ioctl(fd, FIONREAD, &queued) == -1)
                queued = -1;
            if (fd != -1)
                close(fd);
        }
        return queued == 0;
    }
    // Touches written before the program listens would wait unannounced.
    bool wait_until_armed(const support::Process &run, double timeout = 10.0) const
    {
        return support::wait_until(
            [&] { return support::device_armed(run.pid(), scratch / program.device); }, timeout);
    }

    Program program;
    support::Scratch scratch;
    std::unique_ptr<support::FifoDevice> fifo;
    std::unique_ptr<support::PtyDevice> pty;

  private:
    mutable support::Clock::time_point last_paced_ = {};
    bool wrote_all(const std::string &what, size_t written, size_t size,
                   std::source_location at) const
    {
        if (written == size)
            return true;
        ADD_FAILURE_AT(at.file_name(), int(at.line()))
            << what << ": " << written << " of " << size << " bytes written to " << program.device
            << (fifo || pty ? "" : ", which the kiosk does not have");
        return false;
    }
};

// Touches (560, 610), (3490, 590), (575, 3540) on a 1024 x 768 screen give this file.
inline const char example_file[] = "8585200,2001190,-10245,345067050,10240,1500160,178073600,";

inline const std::string calibrate_restart =
    "\n\n                   Please restart your computer or restartx!\n\n\n";
inline const std::string ttycalibrate_restart =
    "\n\n              Please restart your computer or restartx!\n\n\n";

// The message box's left edge on 1024 x 768, three pixels wide: at x 417 for "Saving data !",
// at 404 for the 22 characters of the refusal and of the save error, and for any text once
// one of those has been drawn, since the box never narrows.
inline constexpr int saving_box_left = 417, wide_box_left = 404;
inline bool message_box_at(const support::Framebuffer &fb, int left)
{
    return fb.count(0xFFFFFF, left, 340, 3, 38) == 3 * 38;
}

// The program's window is up once the whole screen is black: it covers the screen and
// hides the pointer.
inline bool screen_all_black(const support::Framebuffer &fb, int x = 0, int y = 0, int w = -1,
                             int h = -1)
{
    return fb.count_not(0x000000, x, y, w < 0 ? fb.width() : w, h < 0 ? fb.height() : h) == 0;
}

// The red, remaining part of the countdown bar along the bottom row.
inline long red_in_bottom_row(const support::Framebuffer &fb)
{
    return fb.count(0xFF0000, 0, fb.height() - 1, fb.width(), 1);
}

// From the save to the end of the run: the 14th timer signal, 2.08 to 2.24 s, later on a
// loaded machine; one tick early would be 1.92 s.
inline void expect_end_after_save(double seconds)
{
    EXPECT_GE(seconds, 1.95);
    EXPECT_LE(seconds, 2.9);
}

// A cross on a 1024 x 768 screen as the painting code draws it, centred on pixel (x, y):
// 5 wide, arms 16 long.
inline bool cross_at(const support::Framebuffer &fb, int x, int y, uint32_t rgb)
{
    return fb.count(rgb, x - 16, y - 2, 33, 5) == 33 * 5 &&
           fb.count(rgb, x - 2, y - 16, 5, 33) == 5 * 33;
}

// The cross at target k of the 1024 x 768 screen.
inline bool cross_in(const support::Framebuffer &fb, int k, uint32_t rgb)
{
    return cross_at(fb, targets_1024x768[k].x, targets_1024x768[k].y, rgb);
}

inline bool instruction_box_shown(const support::Framebuffer &fb)
{
    // The top edge of the outline around (231, 241) 562 x 76, three pixels thick.
    return fb.count(0xFFFFFF, 230, 240, 565, 3) == 565 * 3;
}

// The box and the countdown bar are both on screen. Xephyr copies its screen to the outer
// server's in pieces, so one may show before the other.
inline bool first_paint_shown(const support::Framebuffer &fb)
{
    return instruction_box_shown(fb) && red_in_bottom_row(fb) > 0;
}

// The test's instruction box, as wide as its longest line: the top edge of its outline at
// (253, 241) 517 wide, three pixels thick; calibrate's stands at the same height.
inline bool test_box_shown(const support::Framebuffer &fb)
{
    return fb.count(0xFFFFFF, 252, 240, 520, 3) == 520 * 3;
}

// The test's first paint: the box, its third line of text (drawn after the other two) and
// the countdown bar.
inline bool first_test_paint_shown(const support::Framebuffer &fb)
{
    return test_box_shown(fb) && fb.count(0xFFFFFF, 256, 292, 512, 18) > 0 &&
           red_in_bottom_row(fb) > 0;
}

// What a program says on standard error when its device cannot be opened: its back-end's
// line with the reason, then the program's own message.
inline std::string no_device(const Program &p, const std::string &why)
{
    if (p.serial)
        return "Can't Open Serial Port: " + why +
               "\nCannot open device file!\nA other programe is using the ttyS0!\n";
    return std::string(p.name) + ": cannot open " + p.device + ": " + why +
           "\nCannot open device file!\n";
}
// No device at the path: the USB programs say that no touch screen is linked there.
inline std::string device_missing(const Program &p)
{
    if (p.serial)
        return no_device(p, "No such file or directory");
    return std::string(p.name) + ": no touch screen is linked at " + p.device +
           ": see /proc/bus/input/devices for the input devices, and DIAGNOSTICS in man " +
           p.name + " for the link\nCannot open device file!\n";
}
// Another run of ours holds the device.
inline std::string device_busy(const Program &p)
{
    return no_device(p, p.serial ? "Device or resource busy"
                                 : "Device or resource busy (another run holds it)");
}

// What every program prints, on standard output, when the server has no 9x15 font.
inline const char no_font[] = "Cannot open 9x15 font\n";

// A display that no server offers: far above those the tests' servers pick.
inline std::string unused_display()
{
    int n = 900;
    while (support::file_exists("/tmp/.X11-unix/X" + std::to_string(n)))
        n++;
    return ":" + std::to_string(n);
}

// Whether a run ended by exiting with this status and exactly this output.
inline testing::AssertionResult ended(const support::Exit &e, int status, const std::string &out,
                                      const std::string &err)
{
    if (e.exited && e.status == status && e.out == out && e.err == err)
        return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure();
    if (e.exited)
        failure << "exited with status " << e.status;
    else
        failure << "did not exit (signal " << e.signal << ")";
    return failure << ", stdout " << testing::PrintToString(e.out) << ", stderr "
                   << testing::PrintToString(e.err) << "; expected status " << status << ", stdout "
                   << testing::PrintToString(out) << ", stderr " << testing::PrintToString(err);
}

// --- The serial port's settings ------------------------------------------------------

// Settings no raw 9600 baud line has, as a console on the port would have them.
inline termios console_settings(int slave)
{
    termios t;
    tcgetattr(slave, &t);
    t.c_iflag = BRKINT | ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | CS7 | PARENB | CREAD | HUPCL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | IEXTEN;
    t.c_cc[VERASE] = 0x08;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    tcsetattr(slave, TCSANOW, &t);
    tcgetattr(slave, &t);  // as the kernel keeps them
    return t;
}

inline std::string describe_settings(const termios &t)
{
    std::ostringstream s;
    s << std::hex << "iflag 0x" << t.c_iflag << " oflag 0x" << t.c_oflag << " cflag 0x" << t.c_cflag
      << " lflag 0x" << t.c_lflag << " line " << int(t.c_line) << " cc";
    for (int i = 0; i < NCCS; i++)
        s << ' ' << int(t.c_cc[i]);
    return s.str();
}

inline testing::AssertionResult settings_are(int slave, const termios &want)
{
    termios now;
    if (tcgetattr(slave, &now) == -1)
        return testing::AssertionFailure() << "tcgetattr: " << strerror(errno);
    if (describe_settings(now) == describe_settings(want) &&
        cfgetispeed(&now) == cfgetispeed(&want) && cfgetospeed(&now) == cfgetospeed(&want))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "the port has " << describe_settings(now) << "; expected " << describe_settings(want);
}

inline bool raw_at_9600(int slave)
{
    termios t;
    return tcgetattr(slave, &t) == 0 && cfgetispeed(&t) == B9600 && t.c_lflag == 0 &&
           t.c_iflag == tcflag_t(IGNBRK | IGNPAR);
}

// Another client of the test's server. Close it only once the program has let the server
// go: closing waits for the server.
struct XClient {
    Display *display;
    explicit XClient(const std::string &name) : display(XOpenDisplay(name.c_str())) {}
    explicit XClient(const support::XServer &server) : XClient(server.name()) {}
    ~XClient()
    {
        if (display)
            XCloseDisplay(display);
    }
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;
};

// Counts the bells rung on a server. XKB tells every client that asks, while another holds
// the server grab too; counting reads only what the server has sent and asks it nothing, so
// it never waits for a grabbed server.
struct BellCounter {
    XClient client;
    int xkb_event = 0;
    bool selected = false;
    long bells = 0;
    explicit BellCounter(const support::XServer &server) : client(server)
    {
        int opcode, error, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!client.display ||
            !XkbQueryExtension(client.display, &opcode, &xkb_event, &error, &major, &minor))
            return;
        XkbSelectEvents(client.display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
        XSync(client.display, False);
        selected = true;
    }
    bool ready() const { return selected; }
    long count()
    {
        while (XEventsQueued(client.display, QueuedAfterReading) > 0) {
            XEvent ev;
            XNextEvent(client.display, &ev);
            if (ev.type == xkb_event &&
                reinterpret_cast<XkbAnyEvent *>(&ev)->xkb_type == XkbBellNotify)
                bells++;
        }
        return bells;
    }
    // Every bell, once the program has let the server go: a round trip brings them all.
    long count_all()
    {
        XSync(client.display, False);
        return count();
    }
};

// The first child of a process: the program that strace runs.
inline pid_t child_of(pid_t pid)
{
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    std::istringstream children(support::read_file(task + "/children"));
    pid_t child = 0;
    children >> child;
    return child;
}

// The program run under strace, which writes the system calls it makes into trace. env is
// as Process takes it, for strace and the program alike.
inline std::unique_ptr<support::Process>
start_traced(const Kiosk &kiosk, std::vector<std::string> env, const std::string &trace,
             std::vector<std::string> strace_args, const std::vector<std::string> &args = {})
{
    const std::string asan_options =
        getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") + std::string(":") : "";
    strace_args.insert(strace_args.begin(), {"-f", "-o", trace});
    strace_args.push_back(support::program_path(kiosk.program.name));
    strace_args.insert(strace_args.end(), args.begin(), args.end());
    // A sanitizer build's leak check cannot run under a tracer.
    env.push_back("ASAN_OPTIONS=" + asan_options + "detect_leaks=0");
    return std::make_unique<support::Process>("/usr/bin/strace", strace_args, env,
                                              kiosk.scratch.path);
}

inline std::unique_ptr<support::Process> start_traced(const Kiosk &kiosk,
                                                      const support::XServer &server,
                                                      const std::string &trace,
                                                      std::vector<std::string> strace_args)
{
    return start_traced(kiosk, {"DISPLAY=" + server.name()}, trace, std::move(strace_args));
}

// Under strace the program is strace's child; its device is armed once it is up.
inline bool wait_until_child_armed(const Kiosk &kiosk, const support::Process &run, pid_t &program)
{
    return support::wait_until(
        [&] {
            program = child_of(run.pid());
            return program > 0 &&
                   support::device_armed(program, kiosk.scratch / kiosk.program.device);
        },
        10.0);
}

// The program's attempts to save so far, in a trace of its openat calls: every attempt
// begins by creating the new file beside the old one.
inline long save_attempts(const std::string &trace, const Program &p)
{
    const std::string log = support::read_file(trace);
    const std::string create = "openat(AT_FDCWD, \"" + std::string(p.file) + ".new-";
    long attempts = 0;
    for (size_t at = log.find(create); at != std::string::npos; at = log.find(create, at + 1))
        attempts++;
    return attempts;
}

// What the one-line message box must show inside its frame on 1024 x 768 (the box alone,
// never widened by an earlier message): the text in white 9x15 on black, centred, its
// baseline at y 364. Drawn by the test itself on a server of its own.
struct MessagePicture {
    int x = 0, y = 343, w = 0, h = 33;
    std::vector<uint32_t> pixels;

    explicit MessagePicture(const std::string &text)
    {
        const support::XServer server = support::start_xvfb(1024, 768);
        const support::Framebuffer fb = server.framebuffer();
        XClient client(server);
        Display *d = client.display;
        const Window w_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1024, 768, 0, 0,
                                              BlackPixel(d, 0));
        XMapWindow(d, w_);
        XFontStruct *font = XLoadQueryFont(d, "9x15");
        const GC gc = XCreateGC(d, w_, 0, nullptr);
        XSetFont(d, gc, font->fid);
        XSetForeground(d, gc, WhitePixel(d, 0));
        const int width = XTextWidth(font, text.c_str(), int(text.size()));
        x = (1024 - width) / 2 - 5;
        w = width + 10;
        // The map and the drawing may race: draw until the window is up and the ink is there.
        support::wait_until(
            [&] {
                XDrawString(d, w_, gc, x + 5, 364, text.c_str(), int(text.size()));
                XSync(d, False);
                return fb.count(0xFFFFFF, x, y, w, h) > 0;
            },
            5.0);
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++)
                pixels.push_back(fb.pixel(i, j));
        XFreeGC(d, gc);
        XFreeFont(d, font);
    }
    bool shown_in(const support::Framebuffer &fb) const
    {
        size_t k = 0;
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++)
                if (fb.pixel(i, j) != pixels[k++])
                    return false;
        return true;
    }
};

// The program run with its standard output into a pipe whose reader has gone before it
// started, and SIGPIPE at its default: perl makes the pipe, closes its reading end and
// becomes the program.
inline const std::string closed_pipe_script =
    "pipe(my $r, my $w) or die; close $r; open(STDOUT, '>&', $w) or die; "
    "$SIG{PIPE} = 'DEFAULT'; exec {$ARGV[0]} @ARGV or die";

inline std::unique_ptr<support::Process>
start_into_closed_pipe(const Kiosk &kiosk, const support::XServer *server,
                       const std::vector<std::string> &args = {})
{
    std::vector<std::string> argv = {"-e", closed_pipe_script,
                                     support::program_path(kiosk.program.name)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    if (server)
        env.push_back("DISPLAY=" + server->name());
    return std::make_unique<support::Process>("/usr/bin/perl", argv, env, kiosk.scratch.path);
}
