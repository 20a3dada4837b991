// ttycalibrate from the first report to the saved file, with a pseudo-terminal as its port.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "programs.h"

#include <signal.h>

#include <regex>
#include <sstream>

using support::Clock;
using support::Exit;
using support::PtyDevice;
using support::seconds_since;


static Bytes bad_checksum(Bytes packet)
{
    packet.back() ^= 0x5A;
    return packet;
}

// What a noisy line brings: each entry is one write, read by the program before the next;
// a write that completes a touch report comes at a hand's pace after the one before.
struct Chunk {
    Bytes bytes;
    bool completes_touch = false;
};

static std::vector<Chunk> noisy_stream()
{
    const Bytes first = PtyDevice::report(560, 610);
    // More packets in one write than one signal reads: the rest, with the third touch,
    // must still be taken without another signal from the port.
    Bytes chatter;
    for (int i = 0; i < 70; i++)
        chatter = chatter + PtyDevice::report(uint16_t(100 + i), 100, 0x54, 0x81);
    return {
        {{0x01, 0x02, 0x03}},                                      // noise
        {Bytes(first.begin(), first.begin() + 5)},                 // a report split in two
        {Bytes(first.begin() + 5, first.end()), true},             //
        {bad_checksum(PtyDevice::report(3000, 3000))},             // damaged: dropped
        {PtyDevice::report(1000, 1000, 0x54, 0x81)},               // not a touch: dropped
        {Bytes{0x55, 0x55, 0x55} + PtyDevice::report(3490, 590), true},  // noise, lead bytes
        // Packets that are not touches, ten lead bytes, then the third touch.
        {chatter + Bytes(10, 0x55) + PtyDevice::report(575, 3540) + Bytes{0x7F}, true},
    };
}

static void write_chunk(const Kiosk &kiosk, const Chunk &chunk)
{
    if (chunk.completes_touch)
        kiosk.pace();
    ASSERT_EQ(kiosk.pty->write_bytes(chunk.bytes), chunk.bytes.size());
}

class Ttycalibrate : public testing::Test {
  protected:
    support::XServer server = support::start_xvfb(1024, 768);
    Kiosk kiosk{ttycalibrate_program};
};

TEST_F(Ttycalibrate, NoisyReportsWriteTheCalibrationAndEndTwoSecondsLater)
{
    auto run = kiosk.start(&server);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    // What the port's queue holds does not show bytes still on their way into it: the count
    // of bytes the program has read does.
    const long before = support::bytes_read(run->pid());
    ASSERT_GE(before, 0);
    long written = 0;
    for (const Chunk &chunk : noisy_stream()) {
        ASSERT_NO_FATAL_FAILURE(write_chunk(kiosk, chunk));
        written += long(chunk.bytes.size());
        ASSERT_TRUE(support::wait_until(
            [&] { return support::bytes_read(run->pid()) >= before + written; }, 5.0))
            << support::bytes_read(run->pid()) - before << " of " << written << " bytes read";
    }
    const auto third = Clock::now();
    ASSERT_TRUE(support::wait_until([&] { return support::file_exists(kiosk.file_path()); }, 2.0));
    EXPECT_LT(seconds_since(third), 0.5);
    // The port is closed once the calibration is saved: later reports are not even read.
    EXPECT_TRUE(support::wait_until([&] { return !kiosk.wait_until_armed(*run, 0.0); }, 1.0));
    ASSERT_EQ(kiosk.pty->write_bytes(PtyDevice::report(2000, 2000)), 10u);
    const Exit e = run->wait(20.0);
    expect_end_after_save(seconds_since(third));
    EXPECT_TRUE(ended(e, 0, ttycalibrate_restart, ""));
    EXPECT_EQ(support::read_file(kiosk.file_path()), example_file);
}

// The run's descriptor of the port is closed by the save and not again on the way out; the
// copy that holds the lock is never closed, so the lock lasts until the process ends.
TEST_F(Ttycalibrate, PortIsClosedExactlyOnce)
{
    const std::string trace = kiosk.scratch / "trace";
    auto run = start_traced(kiosk, server, trace, {"-e", "trace=openat,close,fcntl"});
    pid_t program = 0;
    ASSERT_TRUE(wait_until_child_armed(kiosk, *run, program));
    for (const Chunk &chunk : noisy_stream())
        ASSERT_NO_FATAL_FAILURE(write_chunk(kiosk, chunk));
    const Exit e = run->wait(20.0);
    ASSERT_EQ(e.status, 0) << e.err;
    ASSERT_EQ(support::read_file(kiosk.file_path()), example_file);

    const std::string log = support::read_file(trace);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(openat\([^)]*"dev/ttyS0"[^)]*\) = (\d+))")))
        << log;
    const std::string fd = m[1];
    const std::string after_open = m.suffix();  // the loader's closes came before
    const std::regex close_port("close\\(" + fd + "\\)");
    const auto closes =
        std::distance(std::sregex_iterator(after_open.begin(), after_open.end(), close_port),
                      std::sregex_iterator());
    EXPECT_EQ(closes, 1) << log;
    ASSERT_TRUE(std::regex_search(
        after_open, m, std::regex("fcntl\\(" + fd + ", F_DUPFD_CLOEXEC, 0\\) += (\\d+)")))
        << log;
    const std::string after_copy = m.suffix();
    EXPECT_FALSE(std::regex_search(after_copy, std::regex("close\\(" + m[1].str() + "\\)"))) << log;
}

// --- The port's settings ------------------------------------------------------------------

static const CalPoint example_touches[3] = {{560, 610}, {3490, 590}, {575, 3540}};

enum class Way { save, escape, sigterm, sigint, lost_server, no_display, no_font };

struct WayOut {
    const char *name;
    Program program;
    Way way;
    int status;  // -1: killed by the signal
    const char *out;
    const char *err;
};

static void PrintTo(const WayOut &w, std::ostream *os)
{
    *os << w.name;
}

// The idle timeout ends a run through the same code as ESC.
static const WayOut ways_out[] = {
    {"TtycalibrateSave", ttycalibrate_program, Way::save, 0, ttycalibrate_restart.c_str(), ""},
    {"TtycalibrateEscape", ttycalibrate_program, Way::escape, 0, "Aborted\n", ""},
    {"TtycalibrateSigterm", ttycalibrate_program, Way::sigterm, -1, "", ""},
    {"TtycalibrateLostServer", ttycalibrate_program, Way::lost_server, 4, "",
     "ttycalibrate: lost the connection to the X server\n"},
    {"TtycalibrateNoDisplay", ttycalibrate_program, Way::no_display, 1, "",
     "ttycalibrate: cannot connect to X server \n"},
    {"TtycalibrateNoFont", ttycalibrate_program, Way::no_font, 1, no_font, ""},
    {"TtycaltestSigint", ttycaltest_program, Way::sigint, -1, "", ""},
    {"TtycaltestLostServer", ttycaltest_program, Way::lost_server, 7, "",
     "ttycaltest: lost the connection to the X server\n"},
};

class PortSettings : public testing::TestWithParam<WayOut> {};

INSTANTIATE_TEST_SUITE_P(Ways, PortSettings, testing::ValuesIn(ways_out),
                         [](const auto &info) { return std::string(info.param.name); });

// A port that is a console must stay usable: whichever way the run ends, the port has its
// settings back as the run found them, and while it runs it is raw at 9600 baud.
TEST_P(PortSettings, AreAsFoundAfterTheRun)
{
    const WayOut &w = GetParam();
    support::XServer server, inner;
    if (w.way == Way::escape) {
        server = support::start_xvfb(1024, 768);
        inner = support::start_xephyr(server, 1024, 768);
    } else if (w.way == Way::no_font) {
        server = support::start_xvfb(1024, 768, {"-fp", "built-ins"});
    } else if (w.way != Way::no_display) {
        server = support::start_xvfb(1024, 768);
    }
    const support::Framebuffer fb = server.pid > 0 ? server.framebuffer() : support::Framebuffer();
    Kiosk kiosk(w.program);
    support::write_file(kiosk.file_path(), example_file);  // a test program reads it first
    const termios found = console_settings(kiosk.pty->slave());
    ASSERT_FALSE(raw_at_9600(kiosk.pty->slave()));

    const support::XServer *display = w.way == Way::escape ? &inner : &server;
    auto run =
        w.way == Way::no_display ? kiosk.start(nullptr, {}, {"DISPLAY"}) : kiosk.start(display);
    if (w.way != Way::no_display && w.way != Way::no_font) {
        ASSERT_TRUE(kiosk.wait_until_armed(*run));
        EXPECT_TRUE(raw_at_9600(kiosk.pty->slave()));
    }
    switch (w.way) {
    case Way::save:
        for (int k = 0; k < 3; k++) {
            ASSERT_TRUE(kiosk.touch(example_touches[k].x, example_touches[k].y));
            if (k < 2) {
                ASSERT_TRUE(support::wait_until([&] { return cross_in(fb, k, 0xFFFF00); }, 5.0));
            }
        }
        ASSERT_TRUE(
            support::wait_until([&] { return support::file_exists(kiosk.file_path()); }, 5.0));
        // Put back as the port is closed at the save, not only when the run ends.
        EXPECT_TRUE(support::wait_until(
            [&] { return bool(settings_are(kiosk.pty->slave(), found)); }, 1.0));
        EXPECT_TRUE(run->running());
        break;
    case Way::escape:
        ASSERT_TRUE(support::wait_until([&] { return first_paint_shown(fb); }, 5.0));
        ASSERT_TRUE(support::press_key(server, "Escape"));
        break;
    case Way::sigterm:
        ASSERT_EQ(kill(run->pid(), SIGTERM), 0);
        break;
    case Way::sigint:
        ASSERT_EQ(kill(run->pid(), SIGINT), 0);
        break;
    case Way::lost_server:
        server.kill_now();
        break;
    case Way::no_display:
    case Way::no_font:
        break;
    }
    const Exit e = run->wait(20.0);
    if (w.status == -1) {
        EXPECT_FALSE(e.exited);
        EXPECT_EQ(e.signal, w.way == Way::sigterm ? SIGTERM : SIGINT) << e.err;
    } else {
        EXPECT_TRUE(ended(e, w.status, w.out, w.err));
    }
    EXPECT_TRUE(settings_are(kiosk.pty->slave(), found));
}
