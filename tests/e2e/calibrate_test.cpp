// calibrate from the first touch to the saved file, with a FIFO as its input event device.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "programs.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

using support::Clock;
using support::Exit;
using support::seconds_since;

static const int example_touches[3][2] = {{560, 610}, {3490, 590}, {575, 3540}};

class Calibrate : public testing::Test {
  protected:
    void SetUp() override
    {
        server = support::start_xvfb(1024, 768);
        fb = server.framebuffer();
    }
    void start()
    {
        run = kiosk.start(&server);
        ASSERT_TRUE(kiosk.wait_until_armed(*run));
    }

    support::XServer server;
    support::Framebuffer fb;
    Kiosk kiosk{calibrate_program};
    std::unique_ptr<support::Process> run;
};

// The save leaves two of the idle clock's fifteen seconds on the bar: 137 red pixels of 1024.
// Fewer, and a timer signal has come since the one that saved.
static constexpr long red_after_save = 1024 - 1024 * 13 / 15;

TEST_F(Calibrate, ThreeTouchesWriteTheCalibrationAndEndTwoSecondsLater)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // One touch at a time: each is taken, its cross yellow, before the next comes.
    for (int k = 0; k < 2; k++) {
        kiosk.touch(example_touches[k][0], example_touches[k][1]);
        ASSERT_TRUE(support::wait_until([&] { return cross_in(fb, k, 0xFFFF00); }, 5.0))
            << "touch " << k + 1 << " was not taken";
    }
    kiosk.touch(example_touches[2][0], example_touches[2][1]);
    const auto third = Clock::now();
    ASSERT_TRUE(support::wait_until([&] { return support::file_exists(kiosk.file_path()); }, 2.0));
    EXPECT_LT(seconds_since(third), 0.5);
    // Unlike the serial port the device stays open and armed after the save, and a fourth
    // touch is read and discarded: it does not restart the idle clock.
    ASSERT_TRUE(support::wait_until([&] { return red_in_bottom_row(fb) < red_after_save; }, 3.0))
        << "no timer signal after the save; the bar shows " << red_in_bottom_row(fb) << " red";
    EXPECT_TRUE(support::device_armed(run->pid(), kiosk.scratch / kiosk.program.device));
    kiosk.touch(2000, 2000);
    EXPECT_TRUE(support::wait_until([&] { return kiosk.input_drained(); }, 0.5))
        << "the fourth touch was not read";
    const Exit e = run->wait(20.0);
    expect_end_after_save(seconds_since(third));
    EXPECT_TRUE(ended(e, 0, calibrate_restart, ""));
    EXPECT_EQ(support::read_file(kiosk.file_path()), example_file);
}

TEST_F(Calibrate, TouchesWrittenAtOnceAreAllTaken)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // One write, hence one signal, for four touches; the finger settles on each of the first
    // three in one-axis steps, so that the third lifts after more batches than one signal
    // takes: the rest must still be taken without another signal from the device.
    support::TouchScript script;
    const int touches[4][2] = {{560, 610}, {3490, 590}, {575, 3540}, {9, 9}};
    constexpr int settle_steps = 24;  // x and y in turn, 12 steps each
    size_t batches_before_third_lift = 0;
    for (int k = 0; k < 4; k++) {
        const int *t = touches[k];
        const int steps = k < 3 ? settle_steps : 0;
        script.press(t[0] - steps / 2, t[1] + steps / 2);
        for (int step = 1; step <= steps; step++) {
            if (step % 2)
                script.move_x(t[0] - steps / 2 + (step + 1) / 2);
            else
                script.move_y(t[1] + steps / 2 - step / 2);
        }
        script.lift();
        if (k == 2)
            batches_before_third_lift = script.batches();
    }
    const std::vector<input_event> &records = script.records();
    ASSERT_LE(records.size() * sizeof(input_event), size_t(PIPE_BUF));  // one atomic write
    ASSERT_GT(batches_before_third_lift, 64);  // the reads one signal is allowed
    ASSERT_TRUE(kiosk.feed(records));
    const auto written = Clock::now();
    ASSERT_TRUE(support::wait_until([&] { return support::file_exists(kiosk.file_path()); }, 2.0));
    EXPECT_LT(seconds_since(written), 0.5);
    const Exit e = run->wait(20.0);
    expect_end_after_save(seconds_since(written));
    EXPECT_TRUE(ended(e, 0, calibrate_restart, ""));
    EXPECT_EQ(support::read_file(kiosk.file_path()), example_file);
}

TEST_F(Calibrate, SaveIsRetriedUntilTheDirectoryAppears)
{
    std::filesystem::remove(kiosk.scratch / "etc");
    const std::string trace = kiosk.scratch / "trace";
    run = start_traced(kiosk, server, trace, {"-e", "trace=openat", "-e", "signal=none"});
    pid_t program = 0;
    ASSERT_TRUE(wait_until_child_armed(kiosk, *run, program));
    for (const auto &t : example_touches)
        kiosk.touch(t[0], t[1]);
    // The third touch's attempt and three more, one at each timer signal, all failing.
    EXPECT_TRUE(support::wait_until([&] { return save_attempts(trace, kiosk.program) >= 4; }, 5.0))
        << save_attempts(trace, kiosk.program) << " attempts to save";
    EXPECT_FALSE(support::file_exists(kiosk.file_path()));
    ASSERT_TRUE(run->running());
    kiosk.mkdir_p("etc");
    const auto appeared = Clock::now();
    ASSERT_TRUE(support::wait_until([&] { return support::file_exists(kiosk.file_path()); }, 2.0));
    EXPECT_LT(seconds_since(appeared), 0.5);  // the next timer signal tries again
    const Exit e = run->wait(20.0);
    expect_end_after_save(seconds_since(appeared));
    // The first attempt said why it failed, once; the later save ends as any save does.
    EXPECT_TRUE(ended(e, 0, calibrate_restart,
                      "Cannot save the calibration to etc/QV3Point.cal: No such file or directory\n"));
    EXPECT_EQ(support::read_file(kiosk.file_path()), example_file);
}

// Every failure leaves the calibration that was there byte for byte, says nothing of
// success, shows what went wrong, and the run ends by its idle timeout, 15 s after the third
// touch, with the status that says nothing was saved and why.
struct Failure {
    const char *name;
    long file_size_limit;  // run through prlimit, with SIGXFSZ as the program itself leaves it
    int touches[3][2];
    int status;
    const char *out, *err, *box;
};

static void PrintTo(const Failure &f, std::ostream *os)
{
    *os << f.name;
}

class CalibrateFailure : public testing::TestWithParam<Failure> {};

static const char on_one_line[] =
    "The three touches lie on one line: nothing was saved. Please run the program again.\n";
static const char implausible[] = "The three touches lie too close together or too near one line: "
                                  "nothing was saved. Please run the program again.\n";
static const char not_representable[] =
    "The controller's values cannot be represented in the calibration file: nothing was saved. "
    "Please run the program again.\n";
static const char refused_box[] = "   Touches refused!   ";

INSTANTIATE_TEST_SUITE_P(
    Failures, CalibrateFailure,
    testing::Values(
        Failure{"TouchesOnOneLine", -1, {{100, 200}, {200, 400}, {300, 600}}, 3, on_one_line, "",
                refused_box},
        Failure{"ThirdTouchTooNearTheFirst", -1, {{560, 610}, {3490, 590}, {590, 640}}, 3,
                implausible, "", refused_box},
        Failure{"ControllerFromAMillion",
                -1,
                {{1000681, 1000684}, {1003415, 1000684}, {1000681, 1003418}},
                3, not_representable, "", refused_box},
        Failure{"TouchesAtIntMinAndIntMax",
                -1,
                {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}},
                3, not_representable, "", refused_box},
        // The scaled divisor rounds to 0, yet the touches are not on one line.
        Failure{"DivisorRoundsTo0",
                -1,
                {{2000000000, 2000000000}, {2000000200, 2000000010}, {2000000005, 2000000150}},
                3, not_representable, "", refused_box},
        Failure{"FileSizeLimit", 20, {{560, 610}, {3490, 590}, {575, 3540}}, 2, "",
                "Cannot save the calibration to etc/QV3Point.cal: File too large\n",
                "   Save data error!   "}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(CalibrateFailure, OldFileIsKeptTheScreenSaysWhyAndTheRunTimesOut)
{
    const Failure &f = GetParam();
    const MessagePicture box(f.box);
    support::XServer server = support::start_xvfb(1024, 768);
    const support::Framebuffer fb = server.framebuffer();
    Kiosk kiosk(calibrate_program);
    const std::string old_text = "111,222,333,444,555,666,777,";
    support::write_file(kiosk.file_path(), old_text);
    std::unique_ptr<support::Process> run;
    // The limit would cut standard error's file too: it goes through cat, which has none.
    if (f.file_size_limit >= 0)
        run = std::make_unique<support::Process>(
            "/bin/bash",
            std::vector<std::string>{"-c",
                                     "exec prlimit --fsize=" + std::to_string(f.file_size_limit) +
                                         " \"$0\" 2> >(exec cat >&2)",
                                     support::program_path("calibrate")},
            std::vector<std::string>{"DISPLAY=" + server.name()}, kiosk.scratch.path);
    else
        run = kiosk.start(&server);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    for (const auto &t : f.touches)
        kiosk.touch(t[0], t[1]);
    const auto third = Clock::now();
    EXPECT_TRUE(support::wait_until([&] { return box.shown_in(fb); }, 3.0))
        << "the box does not say " << testing::PrintToString(f.box);
    const Exit e = run->wait(30.0);
    EXPECT_GE(seconds_since(third), 14.8);
    EXPECT_LE(seconds_since(third), 16.5);
    EXPECT_TRUE(ended(e, f.status, f.out, f.err));
    EXPECT_EQ(support::read_file(kiosk.file_path()), old_text);
    EXPECT_EQ(support::entries(kiosk.scratch / "etc"), std::vector<std::string>{"QV3Point.cal"});
}

// Every touch taken for a target rings the server's bell, as the instructions promise; a
// touch that is not taken rings nothing: a second tap on a touched spot, a touch after the
// third.
TEST_F(Calibrate, EachTakenTouchRingsTheBell)
{
    BellCounter bells(server);
    ASSERT_TRUE(bells.ready());
    ASSERT_NO_FATAL_FAILURE(start());
    const int touches[5][2] = {{560, 610}, {560, 610}, {3490, 590}, {575, 3540}, {2000, 2000}};
    const long rung_after[5] = {1, 1, 2, 3, 3};
    for (int k = 0; k < 5; k++) {
        SCOPED_TRACE("touch " + std::to_string(k + 1));
        kiosk.touch(touches[k][0], touches[k][1]);
        // A touch that rings nothing leaves no mark: what is read before the next tick's
        // flush has been handled by then.
        ASSERT_TRUE(support::wait_until([&] { return kiosk.input_drained(); }, 2.0));
        const long red = red_in_bottom_row(fb);
        EXPECT_TRUE(support::wait_until([&] { return red_in_bottom_row(fb) != red; }, 2.0));
        EXPECT_TRUE(support::wait_until([&] { return bells.count() >= rung_after[k]; }, 2.0));
        EXPECT_EQ(bells.count(), rung_after[k]);
    }
    const Exit e = run->wait(20.0);
    EXPECT_TRUE(ended(e, 0, calibrate_restart, ""));
    EXPECT_EQ(bells.count_all(), 3);
}

// What a calibration says on standard output is written as it is said: a signal that ends
// the run later, once the screen shows the line's moment has passed, loses none of it.
struct Said {
    const char *name;
    Program program;
    int touches[3][2];
    int signal;
    std::string out;
    bool saved;  // else refused
};

static void PrintTo(const Said &s, std::ostream *os)
{
    *os << s.name;
}

class SaidBeforeASignal : public testing::TestWithParam<Said> {};

INSTANTIATE_TEST_SUITE_P(
    Lines, SaidBeforeASignal,
    testing::Values(
        Said{"CalibrateRestartRequestThenSigterm", calibrate_program,
             {{560, 610}, {3490, 590}, {575, 3540}}, SIGTERM, calibrate_restart, true},
        Said{"TtycalibrateRestartRequestThenSighup", ttycalibrate_program,
             {{560, 610}, {3490, 590}, {575, 3540}}, SIGHUP, ttycalibrate_restart, true},
        Said{"CalibrateRefusalThenSigterm", calibrate_program,
             {{100, 200}, {200, 400}, {300, 600}}, SIGTERM, on_one_line, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(SaidBeforeASignal, TheLineIsInTheOutput)
{
    const Said &s = GetParam();
    support::XServer server = support::start_xvfb(1024, 768);
    const support::Framebuffer fb = server.framebuffer();
    Kiosk kiosk(s.program);
    auto run = kiosk.start(&server);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    for (const auto &t : s.touches)
        kiosk.touch(t[0], t[1]);
    // The line comes before what shows it is said: the bar set to two seconds from the end
    // after the restart request, the box after the refusal's reason.
    ASSERT_TRUE(support::wait_until(
        [&] {
            const long red = red_in_bottom_row(fb);  // none before the first paint
            return s.saved ? red > 0 && red <= red_after_save : message_box_at(fb, wide_box_left);
        },
        3.0));
    ASSERT_TRUE(run->running());
    EXPECT_EQ(run->out(), s.out) << "not written while the program runs";
    kill(run->pid(), s.signal);
    const Exit e = run->wait(5.0);
    EXPECT_FALSE(e.exited);
    EXPECT_EQ(e.signal, s.signal);
    EXPECT_EQ(e.out, s.out);
}
