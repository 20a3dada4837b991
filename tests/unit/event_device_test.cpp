// The input event reader, fed through a pipe as its device.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "core/run_state.h"
#include "input/touch.h"
#include "input_record.h"

#include <fcntl.h>
#include <linux/input.h>
#include <time.h>
#include <unistd.h>

#include <vector>

static constexpr auto &rec = support::input_record;

static const input_event syn = rec(EV_SYN, SYN_REPORT, 0);
static input_event touch(int32_t v)
{
    return rec(EV_KEY, BTN_TOUCH, v);
}
static input_event left(int32_t v)
{
    return rec(EV_KEY, BTN_LEFT, v);
}
static input_event ax(int32_t v)
{
    return rec(EV_ABS, ABS_X, v);
}
static input_event ay(int32_t v)
{
    return rec(EV_ABS, ABS_Y, v);
}

static double realtime_now()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

static std::vector<input_event> stamped(std::vector<input_event> records, double seconds)
{
    for (input_event &ev : records)
        ev.time = {.tv_sec = time_t(seconds), .tv_usec = suseconds_t((seconds - time_t(seconds)) * 1e6)};
    return records;
}

struct Step {
    const char *what;
    std::vector<input_event> written;  // before the call
    int result;
    int32_t x, y;  // when result is 0
};

// One device's life: the reader's state carries from step to step, as in a run.
TEST(EventDevice, BatchesBecomeTouchesOnLiftOff)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    evfd = p[0];
    const Step steps[] = {
        {"first touch before any axis", {touch(1), syn, touch(0), syn}, -1, 0, 0},
        {"...its release batch", {}, 0, -1, -1},
        {"nothing queued", {}, -1, 0, 0},
        {"press batch", {touch(1), ax(100), ay(200), syn}, -1, 0, 0},
        {"motion of both axes", {ax(110), ay(210), syn}, -1, 0, 0},
        {"motion of one axis", {ay(220), syn}, -1, 0, 0},
        {"release at the last position", {touch(0), syn}, 0, 110, 220},
        {"the same release is not reported again", {syn}, -1, 0, 0},
        {"release without press", {touch(0), syn}, 0, 110, 220},
        {"release without SYN_REPORT yet", {touch(1), syn, touch(0)}, -1, 0, 0},
        {"...the press batch was taken first", {}, -1, 0, 0},
        {"...the SYN_REPORT completes it", {syn}, 0, 110, 220},
        {"another EV_SYN code does not end a batch",
         {touch(1), syn, touch(0), rec(EV_SYN, SYN_CONFIG, 0)},
         -1,
         0,
         0},
        {"...", {}, -1, 0, 0},
        {"...until SYN_REPORT", {ax(5), syn}, 0, 5, 220},
        {"BTN_LEFT press", {left(1), ax(7), ay(8), syn}, -1, 0, 0},
        {"BTN_LEFT release", {left(0), syn}, 0, 7, 8},
        {"press and release in one batch", {touch(1), ax(9), touch(0), syn}, 0, 9, 8},
        {"value 2 is not a release", {touch(2), syn}, -1, 0, 0},
        {"...nor is a later batch", {ax(10), syn}, -1, 0, 0},
        {"...until a 0 comes", {touch(0), syn}, 0, 10, 8},
        {"other records are ignored",
         {rec(EV_ABS, ABS_PRESSURE, 0), rec(EV_KEY, BTN_STYLUS, 0), rec(EV_MSC, MSC_SCAN, 0), syn},
         -1,
         0,
         0},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        if (!s.written.empty()) {
            const size_t bytes = s.written.size() * sizeof(input_event);
            ASSERT_EQ(write(p[1], s.written.data(), bytes), ssize_t(bytes));
        }
        int32_t x = 12345, y = 67890;
        const double before = realtime_now();
        EXPECT_EQ(get_events(&x, &y), s.result);
        EXPECT_EQ(x, s.result == 0 ? s.x : 12345);
        EXPECT_EQ(y, s.result == 0 ? s.y : 67890);
        if (s.result == 0) {  // stamps of 0: timed by their arrival
            EXPECT_GE(touch_time(), before - 1e-6);
            EXPECT_LE(touch_time(), realtime_now() + 1e-6);
        }
    }

    // Part of a record is never acted on, whatever part it is: each torn record below ends
    // its call like a failed read, after the whole record before it.
    const struct {
        const char *what;
        input_event whole, torn;
        size_t cut;  // bytes of the torn record written
    } torn_cases[] = {
        {.what = "press, then a release cut in its time stamp",
         .whole = touch(1),
         .torn = touch(0),
         .cut = 12},
        // Type and code say SYN_REPORT; only the value is missing.
        {.what = "release, then a SYN_REPORT cut before its value",
         .whole = touch(0),
         .torn = syn,
         .cut = sizeof(input_event) - sizeof(int32_t)},
    };
    int32_t x = 12345, y = 67890;
    for (const auto &c : torn_cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(write(p[1], &c.whole, sizeof c.whole), ssize_t(sizeof c.whole));
        ASSERT_EQ(write(p[1], &c.torn, c.cut), ssize_t(c.cut));
        EXPECT_EQ(get_events(&x, &y), -1);
        EXPECT_EQ(x, 12345);
        EXPECT_EQ(y, 67890);
    }
    // The whole release stays pending; the next whole SYN_REPORT reports it.
    ASSERT_EQ(write(p[1], &syn, sizeof syn), ssize_t(sizeof syn));
    EXPECT_EQ(get_events(&x, &y), 0);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 8);
    x = 12345;
    y = 67890;

    // A lost device: every read fails.
    close(p[1]);
    EXPECT_EQ(get_events(&x, &y), -1);
    close(p[0]);
    EXPECT_EQ(get_events(&x, &y), -1);
    EXPECT_EQ(y, 67890);
}

// The reader's trust in a device's stamps lasts for its process: stamps that run backwards
// come last.
TEST(EventDevice, TouchesAreTimedByTheKernelsStampsOrByTheirArrival)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    evfd = p[0];
    const struct {
        const char *what;
        double stamp;
        bool by_arrival;  // else at the stamp
    } steps[] = {
        {"a touch stamped by the kernel", 1000.5, false},
        {"a touch stamped 0", 0, true},
        {"the next one", 1000.9, false},
        {"one with the same stamp", 1000.9, false},
        {"stamps that run backwards", 999.0, true},
        {"...are not trusted again, even when they run forward", 2000.0, true},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        const auto records = stamped({touch(1), ax(5), ay(6), syn, touch(0), syn}, s.stamp);
        const size_t bytes = records.size() * sizeof(input_event);
        ASSERT_EQ(write(p[1], records.data(), bytes), ssize_t(bytes));
        int32_t x, y;
        EXPECT_EQ(get_events(&x, &y), -1);  // the press batch
        const double before = realtime_now();
        EXPECT_EQ(get_events(&x, &y), 0);
        const double after = realtime_now();
        if (s.by_arrival) {
            EXPECT_GE(touch_time(), before - 1e-6);
            EXPECT_LE(touch_time(), after + 1e-6);
        } else {
            EXPECT_NEAR(touch_time(), s.stamp, 1e-6);
        }
    }
    // A pipe tells no axes: bounces are then judged without the device's scale.
    double x_extent = -1, y_extent = -1;
    EXPECT_FALSE(touch_axes(&x_extent, &y_extent));
    close(p[0]);
    close(p[1]);
}
