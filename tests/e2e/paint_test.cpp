// The calibration screen as the real programs paint it, read from the Xvfb framebuffer file
// while they hold the server grab.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "programs.h"

using support::Framebuffer;
using support::XServer;

class Paint : public testing::TestWithParam<Program> {};

INSTANTIATE_TEST_SUITE_P(Programs, Paint, testing::Values(calibrate_program, ttycalibrate_program),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(Paint, FirstTimerSignalBringsTheFirstFullPaint)
{
    XServer server = support::start_xvfb(1024, 768);
    const Framebuffer fb = server.framebuffer();
    Kiosk kiosk(GetParam());
    auto run = kiosk.start(&server);
    // Black first: nothing is drawn before the first timer signal.
    ASSERT_TRUE(support::wait_until([&] { return screen_all_black(fb); }, 5.0, 0.001));
    const auto black = support::Clock::now();
    // The mapping's exposure is drained at the first signal, 0.16 s after the timer is armed.
    ASSERT_TRUE(support::wait_until([&] { return instruction_box_shown(fb); }, 3.0, 0.001));
    EXPECT_LT(support::seconds_since(black), 1.0)
        << "a loaded machine runs late, but not this late";

    // The crosses come in the same flush as the box, and the server may still be drawing them.
    EXPECT_TRUE(support::wait_until(
        [&] { return cross_in(fb, 1, 0x0000FF) && cross_in(fb, 2, 0x0000FF); }, 1.0, 0.001));
    // Target 0 is current: rings and no cross.
    EXPECT_EQ(fb.count(0x0000FF, 140, 98, 61, 61) + fb.count(0xFFFF00, 140, 98, 61, 61), 0);
    EXPECT_NE(fb.pixel(170 - 20, 128), 0x000000u) << "the outermost ring";
    // The countdown has barely started: the bottom row is red but for its first pixels.
    EXPECT_EQ(fb.pixel(1000, 767), 0xFF0000u);
    EXPECT_TRUE(run->running());
}

TEST(PaintTouch, TouchTurnsTheFirstCrossYellow)
{
    XServer server = support::start_xvfb(1024, 768);
    const Framebuffer fb = server.framebuffer();
    Kiosk kiosk(calibrate_program);
    auto run = kiosk.start(&server);
    ASSERT_TRUE(support::wait_until([&] { return instruction_box_shown(fb); }, 5.0));
    ASSERT_FALSE(cross_in(fb, 0, 0xFFFF00));
    kiosk.touch(1200, 900);
    // The repaint reaches the server with the next flush, at the latest the next timer signal.
    EXPECT_TRUE(support::wait_until([&] { return cross_in(fb, 0, 0xFFFF00); }, 2.0));
    EXPECT_TRUE(cross_in(fb, 2, 0x0000FF));
    // Target 1 is current now; its old blue cross stays under the rings, which reach past it.
    EXPECT_TRUE(support::wait_until(
        [&] {
            const uint32_t ring = fb.pixel(853 - 20, 128);
            return ring == 0xFFFFFF || ring == 0xFF0000;
        },
        2.0));
}
