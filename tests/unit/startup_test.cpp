// Target placement, the timer's period and the signal actions, called directly.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "run/event_loop.h"
#include "core/run_state.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

struct Placement {
    uint32_t w, h;
    CalPoint top_left, top_right, bottom_left;
};

TEST(Startup, TargetsLieOneSixthInFromTheEdges)
{
    const Placement cases[] = {
        {.w = 1024,
         .h = 768,
         .top_left = {170, 128},
         .top_right = {853, 128},
         .bottom_left = {170, 640}},
        {.w = 800,
         .h = 600,
         .top_left = {133, 100},
         .top_right = {666, 100},
         .bottom_left = {133, 500}},
        {.w = 1280,
         .h = 1024,
         .top_left = {213, 170},
         .top_right = {1066, 170},
         .bottom_left = {213, 853}},
        // Not multiples of 6: every quotient truncates, 5 * size formed first.
        {.w = 1021,
         .h = 767,
         .top_left = {170, 127},
         .top_right = {850, 127},
         .bottom_left = {170, 639}},
        {.w = 5, .h = 1, .top_left = {0, 0}, .top_right = {4, 0}, .bottom_left = {0, 0}},
    };
    for (const auto &c : cases) {
        width = c.w;
        height = c.h;
        place_targets();
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(displayPtr[0].x, c.top_left.x);
        EXPECT_EQ(displayPtr[0].y, c.top_left.y);
        EXPECT_EQ(displayPtr[1].x, c.top_right.x);
        EXPECT_EQ(displayPtr[1].y, c.top_right.y);
        EXPECT_EQ(displayPtr[2].x, c.bottom_left.x);
        EXPECT_EQ(displayPtr[2].y, c.bottom_left.y);
    }
}

TEST(Startup, TimerPeriodSplitsIntoSecondsAndMicroseconds)
{
    signal(SIGALRM, SIG_IGN);  // the timer really runs; its signals must not end the test
    struct {
        double period;
        long sec, usec;
    } const cases[] = {{0.16, 0, 160000}, {1.5, 1, 500000}, {2.0, 2, 0}};
    for (const auto &c : cases) {
        set_timer(c.period);
        struct itimerval it;
        ASSERT_EQ(getitimer(ITIMER_REAL, &it), 0);
        EXPECT_EQ(it.it_interval.tv_sec, c.sec);
        EXPECT_EQ(it.it_interval.tv_usec, c.usec);
        // The first expiry is one full period away; it may have run down a little.
        const long period_us = c.sec * 1000000 + c.usec;
        const long first_us = it.it_value.tv_sec * 1000000 + it.it_value.tv_usec;
        EXPECT_LE(first_us, period_us);
        EXPECT_GT(first_us, period_us - 50000);
        EXPECT_EQ(tick, c.period);  // the period itself, not the split
    }
    const struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
}

static void unused_handler(int)
{
}

// Both signals share one handler that must never run inside itself: each signal's action
// stays installed, restarts interrupted calls and blocks both signals while it runs.
TEST(Startup, BothSignalsBlockEachOtherWhileHandled)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    install_handler(SIGALRM, unused_handler);
    register_fasync(p[0], unused_handler);
    for (const int signum : {SIGALRM, SIGIO}) {
        SCOPED_TRACE(strsignal(signum));
        struct sigaction sa;
        ASSERT_EQ(sigaction(signum, nullptr, &sa), 0);
        EXPECT_EQ(sa.sa_handler, unused_handler);
        EXPECT_TRUE(sa.sa_flags & SA_RESTART);
        EXPECT_FALSE(sa.sa_flags & (SA_RESETHAND | SA_NODEFER | SA_SIGINFO));
        EXPECT_EQ(sigismember(&sa.sa_mask, SIGALRM), 1);
        EXPECT_EQ(sigismember(&sa.sa_mask, SIGIO), 1);
    }
    // The device signals this process and still never makes a read wait.
    EXPECT_EQ(fcntl(p[0], F_GETOWN), getpid());
    EXPECT_EQ(fcntl(p[0], F_GETFL) & (O_ASYNC | O_NONBLOCK), O_ASYNC | O_NONBLOCK);
    close(p[0]);
    close(p[1]);
    signal(SIGALRM, SIG_DFL);
    signal(SIGIO, SIG_DFL);
}
