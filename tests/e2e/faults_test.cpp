// Bad luck that must cost nothing: a dying X server, floods of input, touches landing at any
// moment against the timer, and a memory checker watching a whole run.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "core/calibration.h"
#include "programs.h"

#include <signal.h>

#include <random>
#include <thread>

using support::Clock;
using support::Exit;
using support::FifoDevice;
using support::PtyDevice;
using support::seconds_since;
using Bytes = std::vector<uint8_t>;

static constexpr CalPoint targets_1024x768[3] = {{170, 128}, {853, 128}, {170, 640}};
static const char example_file[] = "8585200,2001190,-10245,345067050,10240,1500160,178073600,";
static const CalPoint example_touches[3] = {{560, 610}, {3490, 590}, {575, 3540}};
static const std::string old_text = "111,222,333,444,555,666,777,";

static std::string expected_file(const CalPoint touches[3])
{
    CalMatrix m;
    setCalibrationMatrix(targets_1024x768, touches, &m);
    char text[96];
    format_calibration(&m, text, sizeof text);
    return text;
}

static std::string restart_of(const Program &p)
{
    return p.serial ? ttycalibrate_restart : calibrate_restart;
}

class Faults : public testing::TestWithParam<Program> {};

INSTANTIATE_TEST_SUITE_P(Programs, Faults, testing::Values(calibrate_program, ttycalibrate_program),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(Faults, DeadXServerEndsTheRunAtOnceAndKeepsTheFile)
{
    support::XServer server = support::start_xvfb(1024, 768);
    Bench bench(GetParam());
    support::write_file(bench.file_path(), old_text);
    auto run = bench.start(&server);
    ASSERT_TRUE(bench.wait_until_armed(*run));
    support::sleep_for(0.3);
    const auto killed = Clock::now();
    server.kill_now();
    const Exit e = run->wait(5.0);
    EXPECT_LT(seconds_since(killed), 1.0);
    EXPECT_FALSE(e.exited && e.status == 0) << "a lost display is not a success";
    EXPECT_NE(e.signal, SIGKILL) << "it had to be killed by the test";
    EXPECT_EQ(kill(-run->pid(), 0), -1) << "a process of the run is left";
    EXPECT_EQ(support::read_file(bench.file_path()), old_text);
}

// Motion without end around five touches: exactly the first three are taken, on time.
TEST_P(Faults, FloodOfInputTakesExactlyTheFirstThreeTouches)
{
    support::XServer server = support::start_xvfb(1024, 768);
    Bench bench(GetParam());
    auto run = bench.start(&server);
    ASSERT_TRUE(bench.wait_until_armed(*run));
    const CalPoint touches[5] = {
        example_touches[0], example_touches[1], example_touches[2], {100, 100}, {4000, 4000}};
    std::mt19937 rng(7);
    if (!GetParam().serial) {
        std::vector<input_event> records;
        const auto add = [&](uint16_t type, uint16_t code, int32_t value) {
            records.push_back(FifoDevice::record(type, code, value));
        };
        for (const CalPoint &t : touches) {
            add(EV_KEY, BTN_TOUCH, 1);
            for (int i = 0; i < 2000; i++) {  // the finger wanders, then comes to rest
                add(EV_ABS, ABS_X, int32_t(rng() % 4096));
                add(EV_ABS, ABS_Y, int32_t(rng() % 4096));
                add(EV_SYN, SYN_REPORT, 0);
            }
            add(EV_ABS, ABS_X, t.x);
            add(EV_ABS, ABS_Y, t.y);
            add(EV_SYN, SYN_REPORT, 0);
            add(EV_KEY, BTN_TOUCH, 0);
            add(EV_SYN, SYN_REPORT, 0);
        }
        bench.fifo->write_records(records);
    } else {
        // 64 KiB of noise, damaged reports and other packets around the touch reports.
        Bytes stream;
        const auto junk_until = [&](size_t size) {
            while (stream.size() < size) {
                Bytes p;
                switch (rng() % 4) {
                case 0:  // a report with a wrong checksum
                    p = PtyDevice::report(uint16_t(rng()), uint16_t(rng()));
                    p.back() = uint8_t(p.back() + 1 + rng() % 255);
                    break;
                case 1:  // a packet that is not a touch report
                    p = PtyDevice::report(uint16_t(rng()), uint16_t(rng()), 0x54, 0x81);
                    break;
                default:  // line noise
                    for (int i = 0; i < 16; i++)
                        p.push_back(uint8_t(rng()));
                }
                stream.insert(stream.end(), p.begin(), p.end());
            }
        };
        for (size_t i = 0; i < 5; i++) {
            junk_until((i + 1) * 13000);
            const Bytes p = PtyDevice::report(uint16_t(touches[i].x), uint16_t(touches[i].y));
            stream.insert(stream.end(), p.begin(), p.end());
        }
        junk_until(66000);
        ASSERT_GE(stream.size(), 65536u);
        bench.pty->write_bytes(stream);
    }
    ASSERT_TRUE(support::wait_until([&] { return support::file_exists(bench.file_path()); }, 10.0));
    const auto saved = Clock::now();
    const Exit e = run->wait(20.0);
    // The timer kept its pace: the 14th signal after the save ends the run.
    EXPECT_GE(seconds_since(saved), 1.9);
    EXPECT_LE(seconds_since(saved), 2.9);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, restart_of(GetParam()));
    EXPECT_EQ(support::read_file(bench.file_path()), example_file);
}

// Writes one touch as its device would bring it, cut at random places and moments.
static void feed_touch(const Bench &bench, CalPoint t, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> gap(0.0, 0.2);
    if (bench.fifo) {
        std::vector<input_event> press = {
            FifoDevice::record(EV_KEY, BTN_TOUCH, 1), FifoDevice::record(EV_ABS, ABS_X, t.x),
            FifoDevice::record(EV_ABS, ABS_Y, t.y), FifoDevice::record(EV_SYN, SYN_REPORT, 0)};
        const std::vector<input_event> release = {FifoDevice::record(EV_KEY, BTN_TOUCH, 0),
                                                  FifoDevice::record(EV_SYN, SYN_REPORT, 0)};
        if (rng() % 2) {
            bench.fifo->write_records(press);
            support::sleep_for(gap(rng));
            bench.fifo->write_records(release);
        } else {
            press.insert(press.end(), release.begin(), release.end());
            bench.fifo->write_records(press);
        }
    } else {
        const Bytes p = PtyDevice::report(uint16_t(t.x), uint16_t(t.y));
        const size_t cut = rng() % p.size();
        bench.pty->write_bytes(Bytes(p.begin(), p.begin() + long(cut)));
        support::sleep_for(gap(rng) / 2);
        bench.pty->write_bytes(Bytes(p.begin() + long(cut), p.end()));
    }
}

// Runs after runs on a few servers at once, three touches each at random moments against
// the timer: each run's file is exactly its three touches, none lost, none taken twice.
TEST_P(Faults, TouchesAtAnyMomentAreTakenOnceEach)
{
    constexpr int servers = 4, runs_per_server = 25;
    std::vector<std::thread> threads;
    for (int s = 0; s < servers; s++)
        threads.emplace_back([s, program = GetParam()] {
            support::XServer server = support::start_xvfb(1024, 768);
            std::mt19937 rng(1000 + unsigned(s));
            std::uniform_int_distribution<int32_t> coordinate(0, 4095);
            std::uniform_real_distribution<double> pause(0.0, 0.32);  // two timer periods
            for (int r = 0; r < runs_per_server; r++) {
                Bench bench(program);
                CalPoint touches[3];
                do {
                    for (auto &t : touches)
                        t = {coordinate(rng), coordinate(rng)};
                } while (expected_file(touches).rfind("0,", 0) == 0);  // not on one line
                auto run = bench.start(&server);
                ASSERT_TRUE(bench.wait_until_armed(*run));
                support::sleep_for(pause(rng));
                for (const auto &t : touches) {
                    feed_touch(bench, t, rng);
                    support::sleep_for(pause(rng));
                }
                ASSERT_TRUE(support::wait_until(
                    [&] { return support::file_exists(bench.file_path()); }, 3.0))
                    << "server " << s << " run " << r << ": a touch was lost";
                EXPECT_EQ(support::read_file(bench.file_path()), expected_file(touches))
                    << "server " << s << " run " << r;
            }
        });
    for (auto &t : threads)
        t.join();
}

// One whole run under memcheck: no error in the program.
TEST_P(Faults, FullRunUnderValgrindHasNoMemoryError)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build cannot run under valgrind";
#endif
    support::XServer server = support::start_xvfb(1024, 768);
    Bench bench(GetParam());
    support::Process run("/usr/bin/valgrind",
                         {"--error-exitcode=99", "--quiet", "--track-fds=no",
                          support::program_path(GetParam().name)},
                         {"DISPLAY=" + server.name()}, bench.scratch.path);
    ASSERT_TRUE(bench.wait_until_armed(run, 30.0));
    support::sleep_for(0.5);
    std::mt19937 rng(3);
    for (const auto &t : example_touches) {
        feed_touch(bench, t, rng);
        support::sleep_for(0.3);
    }
    const Exit e = run.wait(60.0);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out, restart_of(GetParam()));
    EXPECT_EQ(support::read_file(bench.file_path()), example_file);
}
