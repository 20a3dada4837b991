// Both programs started for real: the screen they take, the ways out, the start-up failures.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "programs.h"

using support::Exit;
using support::XServer;

class Startup : public testing::TestWithParam<Program> {};

INSTANTIATE_TEST_SUITE_P(Programs, Startup,
                         testing::Values(calibrate_program, ttycalibrate_program),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(Startup, WindowCoversTheScreenBlackAndHidesThePointer)
{
    // -retro paints the root with its woven pattern and draws the pointer into the file.
    XServer server = support::start_xvfb(1024, 768, {"-retro"});
    support::Framebuffer fb = server.framebuffer();
    ASSERT_FALSE(screen_all_black(fb)) << "the root window should not be black yet";
    Bench bench(GetParam());
    auto run = bench.start(&server);
    // Before the first timer signal the window shows only its black background.
    EXPECT_TRUE(support::wait_until([&] { return screen_all_black(fb); }, 5.0, 0.001));
    EXPECT_TRUE(run->running());
}

TEST_P(Startup, EscapeAbortsAtOnceWithStatusZero)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--help", "-display", ":99", "/dev/null"}}) {
        SCOPED_TRACE(args.size() ? "with arguments" : "without arguments");
        // A real key press needs a server that takes input: Xephyr inside an Xvfb.
        XServer outer = support::start_xvfb(1024, 768);
        XServer inner = support::start_xephyr(outer, 1024, 768);
        support::Framebuffer fb = outer.framebuffer();
        Bench bench(GetParam());
        auto run = bench.start(&inner, args);
        ASSERT_TRUE(support::wait_until([&] { return screen_all_black(fb); }, 5.0));
        support::sleep_for(0.5);  // a few timer signals
        ASSERT_TRUE(run->running());
        const auto pressed = support::Clock::now();
        ASSERT_TRUE(support::press_key(outer, "Escape"));
        const Exit e = run->wait(5.0);
        EXPECT_LT(support::seconds_since(pressed), 0.5);
        EXPECT_TRUE(e.exited);
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.out, "Aborted\n");
        EXPECT_EQ(e.err, "");
        EXPECT_FALSE(support::file_exists(bench.file_path()));
    }
}

TEST_P(Startup, WithoutTouchesTheRunEndsAfterFifteenSeconds)
{
    XServer server = support::start_xvfb(1024, 768);
    Bench bench(GetParam());
    auto run = bench.start(&server);
    const Exit e = run->wait(30.0);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 0);
    // The 95th timer signal, 15.2 s after the timer was armed; a loaded machine runs late.
    EXPECT_GE(e.seconds, 14.9);
    EXPECT_LE(e.seconds, 16.5);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "");
    EXPECT_FALSE(support::file_exists(bench.file_path()));
}

TEST_P(Startup, MissingDeviceIsReportedBeforeAnyWindow)
{
    const std::string expected =
        GetParam().serial ? "Can't Open Serial Port: No such file or directory\n"
                            "Cannot open device file!\nA other programe is using the ttyS0!\n"
                          : "Cannot open device file!\n";
    XServer server = support::start_xvfb(1024, 768, {"-retro"});
    support::Framebuffer fb = server.framebuffer();
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"dev/null", "-v"}}) {
        Bench bench(GetParam(), false);
        const Exit e = bench.start(&server, args)->wait(10.0);
        EXPECT_TRUE(e.exited);
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.err, expected);
        EXPECT_EQ(e.out, "");
        EXPECT_FALSE(screen_all_black(fb)) << "no window may have been shown";
    }
}

TEST_P(Startup, WithoutDisplayTheConnectionFailureNamesTheProgram)
{
    Bench bench(GetParam());
    const std::string exe = support::program_path(GetParam().name);
    const Exit e = bench.start(nullptr, {}, {"DISPLAY"})->wait(10.0);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, exe + ": cannot connect to X server \n");
    EXPECT_EQ(e.out, "");
}

TEST_P(Startup, MissingFontEndsWithStatusOne)
{
    XServer server = support::start_xvfb(1024, 768, {"-fp", "built-ins"});
    Bench bench(GetParam());
    const Exit e = bench.start(&server)->wait(10.0);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.out, "Cannot open 9x15 font\n");
    EXPECT_EQ(e.err, "");
}

TEST(SerialStartup, PortThatCannotBeConfiguredIsReportedAsUnusable)
{
    // A regular file opens like the port but takes no terminal attributes. No display is
    // named: a program that went on past the port would report the connection instead.
    Bench bench(ttycalibrate_program, false);
    support::write_file(bench.scratch / ttycalibrate_program.device, "");
    const Exit e = bench.start(nullptr, {}, {"DISPLAY"})->wait(10.0);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "Can't configure serial port dev/ttyS0\n"
                     "Cannot open device file!\nA other programe is using the ttyS0!\n");
    EXPECT_EQ(e.out, "");
}
