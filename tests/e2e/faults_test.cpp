// Bad luck that must cost nothing: a dying X server, floods of input, touches landing at any
// moment against the timer, and a memory checker watching a whole run.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "calfiles.h"
#include "core/calibration.h"
#include "programs.h"
#include "targets.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <tuple>

#include <atomic>
#include <filesystem>
#include <random>
#include <source_location>
#include <thread>

using support::Clock;
using support::Exit;
using support::FifoDevice;
using support::PtyDevice;
using support::seconds_since;

static const CalPoint example_touches[3] = {{560, 610}, {3490, 590}, {575, 3540}};
static const std::string old_text = "111,222,333,444,555,666,777,";

// Whether the program saves these touches rather than refuse them.
static bool saved_as_they_are(const CalPoint touches[3])
{
    CalMatrix m;
    setCalibrationMatrix(targets_1024x768, touches, &m);
    return check_calibration(targets_1024x768, touches, &m) == CalRefusal::accepted;
}

static std::string restart_of(const Program &p)
{
    return p.serial ? ttycalibrate_restart : calibrate_restart;
}

class Faults : public testing::TestWithParam<Program> {};

// The example's three touches make the run end as a save does, with the example's file.
static void expect_calibrates(const Kiosk &kiosk, support::Process &run)
{
    for (const CalPoint &t : example_touches)
        kiosk.touch(t.x, t.y);
    EXPECT_TRUE(ended(run.wait(20.0), 0, restart_of(kiosk.program), ""));
    EXPECT_EQ(support::read_file(kiosk.file_path()), example_file);
}

INSTANTIATE_TEST_SUITE_P(Programs, Faults, testing::Values(calibrate_program, ttycalibrate_program),
                         [](const auto &info) { return std::string(info.param.name); });

// --- The X server lost at any phase ---------------------------------------------------

// How far the run had come when its X server went away, and what its status must say.
enum class Phase { waiting, one_touch, saved, refused, save_failed };

struct Loss_of_x {
    Phase phase;
    const char *name;
    int status;
};

static constexpr Loss_of_x x_losses[] = {
    {.phase = Phase::waiting, .name = "BeforeAnyTouch", .status = 4},
    {.phase = Phase::one_touch, .name = "AfterOneTouch", .status = 4},
    {.phase = Phase::saved, .name = "AfterTheSave", .status = 0},
    {.phase = Phase::refused, .name = "AfterARefusal", .status = 3},
    {.phase = Phase::save_failed, .name = "AfterAFailedSave", .status = 2},
};

static void PrintTo(const Loss_of_x &l, std::ostream *os)
{
    *os << l.name;
}

class XServerLoss : public testing::TestWithParam<std::tuple<Program, Loss_of_x>> {};

INSTANTIATE_TEST_SUITE_P(Phases, XServerLoss,
                         testing::Combine(testing::Values(calibrate_program, ttycalibrate_program),
                                          testing::ValuesIn(x_losses)),
                         [](const auto &info) {
                             return std::string(std::get<1>(info.param).name) +
                                    std::get<0>(info.param).name;
                         });


TEST_P(XServerLoss, RunEndsAtOnceWithItsOwnLineAndTheStatusOfTheCalibration)
{
    const auto &[program, loss] = GetParam();
    support::XServer server = support::start_xvfb(1024, 768);
    const support::Framebuffer fb = server.framebuffer();
    Kiosk kiosk(program);
    if (loss.phase == Phase::save_failed)
        std::filesystem::create_directory(kiosk.file_path());  // no file can replace it
    else
        support::write_file(kiosk.file_path(), old_text);
    auto run = kiosk.start(&server);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    ASSERT_TRUE(support::wait_until([&] { return first_paint_shown(fb); }, 5.0));
    const CalPoint refused[3] = {{100, 200}, {200, 400}, {300, 600}};
    const CalPoint *touches = loss.phase == Phase::refused ? refused : example_touches;
    const int count = loss.phase == Phase::waiting ? 0 : loss.phase == Phase::one_touch ? 1 : 3;
    for (int i = 0; i < count; i++)
        kiosk.touch(touches[i].x, touches[i].y);
    switch (loss.phase) {
    case Phase::waiting:
        break;
    case Phase::one_touch:
        ASSERT_TRUE(support::wait_until([&] { return cross_in(fb, 0, 0xFFFF00); }, 10.0));
        break;
    case Phase::saved:
        // The file first, then its box: the restart request follows the box's flush.
        ASSERT_TRUE(support::wait_until(
            [&] {
                return support::read_file(kiosk.file_path()) == example_file &&
                       message_box_at(fb, saving_box_left);
            },
            10.0));
        break;
    case Phase::refused:
    case Phase::save_failed:
        ASSERT_TRUE(support::wait_until([&] { return message_box_at(fb, wide_box_left); }, 10.0));
        break;
    }
    // Held while the server goes, so that a run just saved cannot end by itself first.
    ASSERT_EQ(kill(run->pid(), SIGSTOP), 0);
    server.kill_now();
    const auto killed = Clock::now();
    ASSERT_EQ(kill(run->pid(), SIGCONT), 0);
    const Exit e = run->wait(5.0);
    EXPECT_LT(seconds_since(killed), 1.0);
    EXPECT_EQ(kill(-run->pid(), 0), -1) << "a process of the run is left";
    std::string out = loss.phase == Phase::saved ? restart_of(program) : "";
    if (loss.phase == Phase::refused)
        out = "The three touches lie on one line: nothing was saved. Please run the program "
              "again.\n";
    std::string err = std::string(program.name) + ": lost the connection to the X server\n";
    if (loss.phase == Phase::save_failed)
        err = "Cannot save the calibration to " + std::string(program.file) +
              ": Is a directory\n" + err;
    EXPECT_TRUE(ended(e, loss.status, out, err));
    if (loss.phase == Phase::saved) {
        EXPECT_EQ(support::read_file(kiosk.file_path()), example_file);
    } else if (loss.phase != Phase::save_failed) {
        EXPECT_EQ(support::read_file(kiosk.file_path()), old_text);
    }
}

// A contact bounce on the first target and a second tap on the second land where an
// accepted touch lies: neither is taken for the next target nor restarts the idle clock.
TEST_P(Faults, BounceAndSecondTapAreNoTouchForTheNextTarget)
{
    support::XServer server = support::start_xvfb(1024, 768);
    const support::Framebuffer fb = server.framebuffer();
    Kiosk kiosk(GetParam());
    auto run = kiosk.start(&server);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    ASSERT_TRUE(support::wait_until([&] { return first_paint_shown(fb); }, 5.0));
    // Writes the repeat once the bar has run some ticks; once the program has read it, and
    // three ticks after the write, the bar has run on from where it was, never refilled. A
    // read between the bar's black and red lines sees a pixel or two less red than the tick
    // leaves: a refill is more than a tick's 11 pixels, and lasts for ticks.
    const auto repeat_leaves_the_clock = [&](CalPoint repeat) {
        EXPECT_TRUE(support::wait_until([&] { return red_in_bottom_row(fb) <= 1024 - 50; }, 3.0));
        const long before = red_in_bottom_row(fb);
        kiosk.touch(repeat.x, repeat.y);
        // A loaded machine may hand the pty's bytes on late.
        EXPECT_TRUE(support::wait_until([&] { return kiosk.input_drained(); }, 3.0))
            << "the repeat was not read";
        bool refilled = false;
        EXPECT_TRUE(support::wait_until(
            [&] {
                const long red = red_in_bottom_row(fb);
                refilled = refilled || red > before + 11;
                return red <= before - 33;
            },
            3.0));
        EXPECT_FALSE(refilled) << "the repeat restarted the idle clock";
    };
    const CalPoint t0 = example_touches[0], t1 = example_touches[1];
    kiosk.touch(t0.x, t0.y);
    ASSERT_TRUE(support::wait_until([&] { return cross_in(fb, 0, 0xFFFF00); }, 3.0));
    repeat_leaves_the_clock({t0.x + 2, t0.y + 1});
    EXPECT_FALSE(cross_in(fb, 1, 0xFFFF00)) << "the bounce was taken for target 2";
    EXPECT_TRUE(cross_in(fb, 2, 0x0000FF));

    kiosk.touch(t1.x, t1.y);
    ASSERT_TRUE(support::wait_until([&] { return cross_in(fb, 1, 0xFFFF00); }, 3.0));
    // 36 units off: beyond the coarsest controller's reach, within this one's.
    repeat_leaves_the_clock({t1.x + 30, t1.y - 20});
    EXPECT_FALSE(cross_in(fb, 2, 0xFFFF00)) << "the second tap was taken for target 3";
    EXPECT_FALSE(support::file_exists(kiosk.file_path()));

    kiosk.touch(example_touches[2].x, example_touches[2].y);
    const Exit e = run->wait(20.0);
    EXPECT_TRUE(ended(e, 0, restart_of(GetParam()), ""));
    EXPECT_EQ(support::read_file(kiosk.file_path()), example_file);
}

// A touch that lifts just after the accepted one (a stray tap elsewhere, a bounce a fraction
// of a pixel off) is no touch for the next target: the three real touches are saved. On the
// serial line the two reports come in one write, so that they arrive within any bound.
TEST_P(Faults, StrayTapOrFastBounceIsNoTouchForTheNextTarget)
{
    static constexpr struct {
        const char *name;
        CalPoint first, stray, second, third;
    } cases[] = {
        {"8-bit controller, a stray tap 30 ms later", {42, 42}, {66, 74}, {213, 42}, {42, 213}},
        {"16-bit controller, a bounce 30 ms later, a third of a pixel off",
         {10880, 10922}, {10892, 10938}, {54591, 10922}, {10880, 54613}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        support::XServer server = support::start_xvfb(1024, 768);
        const support::Framebuffer fb = server.framebuffer();
        Kiosk kiosk(GetParam());
        auto run = kiosk.start(&server);
        ASSERT_TRUE(kiosk.wait_until_armed(*run));
        if (kiosk.fifo) {
            kiosk.feed(support::TouchScript()
                           .touch(c.first.x, c.first.y)
                           .after(0.03)
                           .touch(c.stray.x, c.stray.y)
                           .records());
        } else {
            kiosk.pace();
            kiosk.feed(PtyDevice::report(uint16_t(c.first.x), uint16_t(c.first.y)) +
                       PtyDevice::report(uint16_t(c.stray.x), uint16_t(c.stray.y)));
        }
        ASSERT_TRUE(support::wait_until(
            [&] { return kiosk.input_drained() && cross_in(fb, 0, 0xFFFF00); }, 3.0));
        EXPECT_FALSE(cross_in(fb, 1, 0xFFFF00)) << "the stray was taken for target 2";
        EXPECT_TRUE(cross_in(fb, 2, 0x0000FF));
        kiosk.touch(c.second.x, c.second.y);
        kiosk.touch(c.third.x, c.third.y);
        EXPECT_TRUE(ended(run->wait(20.0), 0, restart_of(GetParam()), ""));
        const CalPoint real[3] = {c.first, c.second, c.third};
        EXPECT_EQ(support::read_file(kiosk.file_path()), support::file_for(targets_1024x768, real));
    }
}

// A console or log reader that went away: the calibration is saved and the status says so,
// though the restart request is lost.
TEST_P(Faults, ClosedPipeOnStandardOutputKeepsTheStatus)
{
    support::XServer server = support::start_xvfb(1024, 768);
    Kiosk kiosk(GetParam());
    auto run = start_into_closed_pipe(kiosk, &server);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    for (const CalPoint &t : example_touches)
        kiosk.touch(t.x, t.y);
    EXPECT_TRUE(ended(run->wait(20.0), 0, "", ""));
    EXPECT_EQ(support::read_file(kiosk.file_path()), example_file);
}

// --- One run per touch screen ---------------------------------------------------------

// A second run of any of our programs on a touch device that a first run holds.
struct SecondRun {
    Program first, second;
    int status;               // the second's: it cannot open its device
    bool after_save = false;  // started in the first's last two seconds, its port closed
};

static void PrintTo(const SecondRun &r, std::ostream *os)
{
    *os << r.first.name << " then " << r.second.name << (r.after_save ? " after the save" : "");
}

class OneRunPerDevice : public testing::TestWithParam<SecondRun> {};

INSTANTIATE_TEST_SUITE_P(
    Pairs, OneRunPerDevice,
    testing::Values(SecondRun{calibrate_program, calibrate_program, 1},
                    SecondRun{calibrate_program, caltest_program, 6},
                    SecondRun{caltest_program, calibrate_program, 1},
                    SecondRun{ttycalibrate_program, ttycalibrate_program, 1},
                    SecondRun{ttycalibrate_program, ttycaltest_program, 6},
                    SecondRun{ttycaltest_program, ttycalibrate_program, 1},
                    SecondRun{ttycalibrate_program, ttycalibrate_program, 1, true},
                    SecondRun{ttycalibrate_program, ttycaltest_program, 6, true}),
    [](const auto &info) {
        return std::string(info.param.first.name) + "Then" + info.param.second.name +
               (info.param.after_save ? "AfterTheSave" : "");
    });

// The second run refuses to start with its device message, before it reaches for a display:
// it is given one that no server offers, which it would name. The first run goes on as if
// alone; a calibration run still saves its own three touches. The lock lasts as long as the
// first run, also once the serial programs' port is closed at the save.
TEST_P(OneRunPerDevice, SecondRunRefusesBeforeTheDisplayAndTheFirstGoesOn)
{
    const SecondRun &r = GetParam();
    support::XServer server = support::start_xvfb(1024, 768);
    const support::Framebuffer fb = server.framebuffer();
    Kiosk kiosk(r.first);
    support::write_file(kiosk.file_path(), example_file);  // a test program reads it first
    auto first = kiosk.start(&server);
    ASSERT_TRUE(kiosk.wait_until_armed(*first));
    const bool calibrates = std::string(r.first.name).find("test") == std::string::npos;
    if (calibrates) {
        ASSERT_TRUE(support::wait_until([&] { return first_paint_shown(fb); }, 5.0));
    }
    if (r.after_save) {
        support::write_file(kiosk.file_path(), old_text);
        for (int k = 0; k < 3; k++) {
            kiosk.touch(example_touches[k].x, example_touches[k].y);
            if (k < 2) {
                ASSERT_TRUE(support::wait_until([&] { return cross_in(fb, k, 0xFFFF00); }, 5.0));
            }
        }
        ASSERT_TRUE(support::wait_until(
            [&] {
                return support::read_file(kiosk.file_path()) == example_file &&
                       !support::device_armed(first->pid(), kiosk.scratch / r.first.device);
            },
            5.0));
    }
    support::Process second(support::program_path(r.second.name), {},
                            {"DISPLAY=" + unused_display()}, kiosk.scratch.path);
    const Exit e = second.wait(10.0);
    EXPECT_TRUE(ended(e, r.status, "", device_busy(r.second)));
    EXPECT_TRUE(first->running()) << "the first run ended before the second one tried";
    if (r.after_save) {
        EXPECT_TRUE(ended(first->wait(10.0), 0, restart_of(r.first), ""));
        return;
    }
    EXPECT_TRUE(support::device_armed(first->pid(), kiosk.scratch / r.first.device));
    if (!calibrates)
        return;  // the test screen goes on too; its own tests take it to its end
    support::write_file(kiosk.file_path(), old_text);
    expect_calibrates(kiosk, *first);
}

// The lock lives on the open device: a holder killed outright leaves nothing behind.
TEST_P(Faults, LockOfAKilledRunIsGone)
{
    support::XServer server = support::start_xvfb(1024, 768);
    Kiosk kiosk(GetParam());
    auto killed = kiosk.start(&server);
    ASSERT_TRUE(kiosk.wait_until_armed(*killed));
    ASSERT_EQ(kill(killed->pid(), SIGKILL), 0);
    const Exit k = killed->wait(5.0);
    ASSERT_EQ(k.signal, SIGKILL);
    auto run = kiosk.start(&server);
    ASSERT_TRUE(kiosk.wait_until_armed(*run)) << run->wait(1.0).err;
    expect_calibrates(kiosk, *run);
}

// Motion without end around five touches: exactly the first three are taken, on time.
TEST_P(Faults, FloodOfInputTakesExactlyTheFirstThreeTouches)
{
    support::XServer server = support::start_xvfb(1024, 768);
    Kiosk kiosk(GetParam());
    auto run = kiosk.start(&server);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    std::thread writer;
    const CalPoint touches[5] = {
        example_touches[0], example_touches[1], example_touches[2], {100, 100}, {4000, 4000}};
    std::mt19937 rng(7);
    if (!GetParam().serial) {
        support::TouchScript script;
        for (const CalPoint &t : touches) {
            script.press(int32_t(rng() % 4096), int32_t(rng() % 4096));
            for (int i = 0; i < 2000; i++)  // the finger wanders, then comes to rest
                script.move(int32_t(rng() % 4096), int32_t(rng() % 4096));
            script.move(t.x, t.y).lift();
        }
        ASSERT_TRUE(kiosk.feed(script.records()));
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
        // Each piece ends with a touch report; the line's only clock is their arrival, so
        // each piece goes once the one before is read and a hand's pace has passed.
        std::vector<Bytes> pieces;
        for (size_t i = 0; i < 5; i++) {
            junk_until(13000);
            const Bytes p = PtyDevice::report(uint16_t(touches[i].x), uint16_t(touches[i].y));
            stream.insert(stream.end(), p.begin(), p.end());
            pieces.push_back(std::move(stream));
            stream.clear();
        }
        junk_until(1000);
        pieces.push_back(stream);
        // Written from the side, since the port closes after the save and takes no more.
        writer = std::thread([&, pieces] {
            for (const Bytes &piece : pieces) {
                kiosk.pace();
                if (kiosk.pty->write_bytes(piece, 5.0) != piece.size() ||
                    !support::wait_until([&] { return kiosk.input_drained(); }, 5.0))
                    return;
                kiosk.pace();
            }
        });
    }
    const bool saved_in_time =
        support::wait_until([&] { return support::file_exists(kiosk.file_path()); }, 10.0);
    const auto saved = Clock::now();
    const Exit e = run->wait(20.0);
    const double save_to_exit = seconds_since(saved);
    if (writer.joinable())
        writer.join();
    ASSERT_TRUE(saved_in_time);
    // The timer kept its pace: the 14th signal after the save ends the run.
    expect_end_after_save(save_to_exit);
    EXPECT_TRUE(ended(e, 0, restart_of(GetParam()), ""));
    EXPECT_EQ(support::read_file(kiosk.file_path()), example_file);
}

// Writes one touch as its device would bring it, cut at random places and moments.
static void feed_touch(const Kiosk &kiosk, CalPoint t, std::mt19937 &rng,
                       std::source_location at = std::source_location::current())
{
    std::uniform_real_distribution<double> gap(0.0, 0.2);
    if (kiosk.fifo) {
        if (rng() % 2) {
            kiosk.feed(support::TouchScript().press(t.x, t.y).records(), at);
            support::sleep_for(gap(rng));
            kiosk.feed(support::TouchScript().lift().records(), at);
        } else {
            kiosk.feed(FifoDevice::touch(t.x, t.y), at);
        }
    } else {
        const Bytes p = PtyDevice::report(uint16_t(t.x), uint16_t(t.y));
        kiosk.pace();
        const size_t cut = rng() % p.size();
        kiosk.feed(Bytes(p.begin(), p.begin() + long(cut)), at);
        support::sleep_for(gap(rng) / 2);
        kiosk.feed(Bytes(p.begin() + long(cut), p.end()), at);
    }
}

// The example's touches fed one at a time, each taken (its cross yellow) before the next
// comes; the third brings the save, which the caller waits for as its case needs.
static void feed_example_touches(const Kiosk &kiosk, const support::Framebuffer &fb,
                                 std::mt19937 &rng, double timeout = 5.0)
{
    for (int k = 0; k < 3; k++) {
        feed_touch(kiosk, example_touches[k], rng);
        if (k < 2) {
            EXPECT_TRUE(support::wait_until([&] { return cross_in(fb, k, 0xFFFF00); }, timeout))
                << "touch " << k + 1 << " was not taken";
        }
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
                Kiosk kiosk(program);
                CalPoint touches[3];
                do {
                    for (auto &t : touches)
                        t = {coordinate(rng), coordinate(rng)};
                } while (!saved_as_they_are(touches));
                auto run = kiosk.start(&server);
                ASSERT_TRUE(kiosk.wait_until_armed(*run));
                support::sleep_for(pause(rng));
                for (const auto &t : touches) {
                    feed_touch(kiosk, t, rng);
                    support::sleep_for(pause(rng));
                }
                ASSERT_TRUE(support::wait_until(
                    [&] { return support::file_exists(kiosk.file_path()); }, 3.0))
                    << "server " << s << " run " << r << ": a touch was lost";
                EXPECT_EQ(support::read_file(kiosk.file_path()), support::file_for(targets_1024x768, touches))
                    << "server " << s << " run " << r;
            }
        });
    for (auto &t : threads)
        t.join();
}

// A controller that streams without a pause (a finger resting and wandering, or a line full
// of packets that are not touches) must not hold off the timer: the countdown goes on.
TEST_P(Faults, StreamingControllerDoesNotHoldOffTheTimer)
{
    support::XServer server = support::start_xvfb(1024, 768);
    const support::Framebuffer fb = server.framebuffer();
    Kiosk kiosk(GetParam());
    auto run = kiosk.start(&server);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    ASSERT_TRUE(support::wait_until([&] { return first_paint_shown(fb); }, 5.0));
    std::atomic<bool> streaming = true;
    std::thread writer([&] {
        std::mt19937 rng(9);
        if (kiosk.fifo)
            kiosk.feed(support::TouchScript().press(2000, 2000).records());
        while (streaming) {
            if (kiosk.fifo) {
                support::TouchScript motion;
                for (int i = 0; i < 170; i++)
                    motion.move_x(int32_t(rng() % 4096));
                kiosk.feed(motion.records());
            } else {
                Bytes packets;
                for (int i = 0; i < 100; i++) {
                    const Bytes p = PtyDevice::report(uint16_t(rng()), uint16_t(rng()), 0x54, 0x81);
                    packets.insert(packets.end(), p.begin(), p.end());
                }
                // Not all of it, at times: the port fills faster than the program reads.
                (void)kiosk.pty->write_bytes(packets, 1.0);
            }
        }
    });
    const long red_before = red_in_bottom_row(fb);
    const auto start = Clock::now();
    // Four ticks' worth of the bar, 1024 x 0.16 / 15 pixels each; a free timer takes 0.64 s.
    const bool ticking =
        support::wait_until([&] { return red_in_bottom_row(fb) <= red_before - 4 * 10; }, 3.0);
    const double took = seconds_since(start);
    streaming = false;
    writer.join();
    EXPECT_TRUE(ticking) << "the countdown bar stood still while the controller streamed";
    EXPECT_LT(took, 2.0);
    EXPECT_TRUE(run->running());
}

// Processes of the program that hold a socket: its connection to the X server is on its way.
static bool connecting_to_x(pid_t pid)
{
    std::error_code ec;
    for (const auto &fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (std::filesystem::read_symlink(fd.path(), ec).string().rfind("socket:", 0) == 0)
            return true;
    return false;
}

// A touch made while the program waits for the server (another client holds it grabbed)
// belongs to nobody: the three touches made once it is up are the calibration.
TEST_P(Faults, TouchMadeBeforeTheScreenIsUpIsNotTaken)
{
    support::XServer server = support::start_xvfb(1024, 768);
    const support::Framebuffer fb = server.framebuffer();
    Display *other = XOpenDisplay(server.name().c_str());
    ASSERT_TRUE(other);
    XGrabServer(other);
    XSync(other, False);
    Kiosk kiosk(GetParam());
    auto run = kiosk.start(&server);
    // The device is open (and the port set up) before the program connects to the server.
    ASSERT_TRUE(support::wait_until([&] { return connecting_to_x(run->pid()); }, 10.0));
    kiosk.touch(3000, 3000);
    XUngrabServer(other);
    XCloseDisplay(other);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    std::mt19937 rng(13);
    feed_example_touches(kiosk, fb, rng);
    ASSERT_TRUE(support::wait_until([&] { return support::file_exists(kiosk.file_path()); }, 3.0));
    EXPECT_TRUE(ended(run->wait(20.0), 0, restart_of(GetParam()), ""));
    EXPECT_EQ(support::read_file(kiosk.file_path()), example_file);
}

// One whole run under memcheck: no error in the program.
TEST_P(Faults, FullRunUnderValgrindHasNoMemoryError)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build cannot run under valgrind";
#endif
    support::XServer server = support::start_xvfb(1024, 768);
    const support::Framebuffer fb = server.framebuffer();
    Kiosk kiosk(GetParam());
    support::Process run("/usr/bin/valgrind",
                         {"--error-exitcode=99", "--quiet", "--track-fds=no",
                          support::program_path(GetParam().name)},
                         {"DISPLAY=" + server.name()}, kiosk.scratch.path);
    // Under memcheck everything is many times slower: long deadlines.
    ASSERT_TRUE(kiosk.wait_until_armed(run, 30.0));
    ASSERT_TRUE(support::wait_until([&] { return first_paint_shown(fb); }, 30.0));
    std::mt19937 rng(3);
    feed_example_touches(kiosk, fb, rng, 30.0);
    EXPECT_TRUE(ended(run.wait(60.0), 0, restart_of(GetParam()), ""));
    EXPECT_EQ(support::read_file(kiosk.file_path()), example_file);
}

// --- A device that goes away ---------------------------------------------------------

// How the device dies. A hung-up terminal and /dev/zero poll readable for ever: the first
// reads 0 and the second reads records that are never a touch, as a lost input event device
// with records still queued fails every read with ENODEV.
enum class Death {
    after_touch,     // one touch, then the writer or the master closes
    touch_then_eof,  // calibrate: a whole touch queued, the writer closing at once
    report_hangup,   // ttycalibrate: a report written, the master closing at once
    endless_zeros,   // calibrate: the device is /dev/zero
};

struct Loss {
    Program program;
    Death death;
    bool escape;        // leave by ESC, or else by the idle timeout
    bool touch_counts;  // the touch made before the loss is taken
};

static const char *const death_names[] = {"AfterTouch", "TouchThenEof", "ReportHangup",
                                          "EndlessZeros"};

static void PrintTo(const Loss &l, std::ostream *os)
{
    *os << l.program.name << " " << death_names[int(l.death)] << (l.escape ? " ESC" : " timeout");
}

class DeviceLoss : public testing::TestWithParam<Loss> {};

INSTANTIATE_TEST_SUITE_P(
    Ways, DeviceLoss,
    testing::Values(Loss{calibrate_program, Death::after_touch, true, true},
                    Loss{calibrate_program, Death::after_touch, false, true},
                    Loss{ttycalibrate_program, Death::after_touch, true, true},
                    Loss{ttycalibrate_program, Death::after_touch, false, true},
                    Loss{calibrate_program, Death::touch_then_eof, true, true},
                    // A terminal that hangs up discards what it had not delivered.
                    Loss{ttycalibrate_program, Death::report_hangup, true, false},
                    Loss{ttycalibrate_program, Death::report_hangup, false, false},
                    Loss{calibrate_program, Death::endless_zeros, true, false},
                    Loss{calibrate_program, Death::endless_zeros, false, false}),
    [](const auto &info) {
        return std::string(info.param.program.name) + death_names[int(info.param.death)] +
               (info.param.escape ? "Escape" : "Timeout");
    });

// Kills the device as the case says; returns when the loss is complete.
static void kill_device(const Kiosk &kiosk, const support::Framebuffer &fb, Death death, pid_t pid)
{
    std::mt19937 rng(5);
    switch (death) {
    case Death::after_touch:
        feed_touch(kiosk, example_touches[0], rng);
        EXPECT_TRUE(support::wait_until([&] { return cross_in(fb, 0, 0xFFFF00); }, 5.0))
            << "the touch before the loss was not taken";
        break;
    case Death::touch_then_eof:
    case Death::report_hangup:
        kiosk.touch(example_touches[0].x, example_touches[0].y);
        break;
    case Death::endless_zeros:
        break;
    }
    if (kiosk.fifo)
        kiosk.fifo->close_writer();
    if (kiosk.pty)
        kiosk.pty->close_master();
    kill(pid, SIGIO);  // as if the dead device announced input once more
}

TEST_P(DeviceLoss, ScreenKeepsTickingAndTheRunEndsCleanly)
{
    const Loss loss = GetParam();
    // ESC needs a server that takes input: Xephyr inside the Xvfb whose screen we read.
    support::XServer outer = support::start_xvfb(1024, 768);
    support::XServer inner;
    if (loss.escape)
        inner = support::start_xephyr(outer, 1024, 768);
    const support::Framebuffer fb = outer.framebuffer();
    Kiosk kiosk(loss.program, loss.death != Death::endless_zeros);
    if (loss.death == Death::endless_zeros) {
        // A node of its own for the zero device: the program locks the node it opens, and
        // runs beside this one must not find theirs taken.
        if (mknod((kiosk.scratch / loss.program.device).c_str(), S_IFCHR | 0644, makedev(1, 5)) ==
            -1)
            GTEST_SKIP() << "making a device node needs root: " << strerror(errno);
    }
    support::write_file(kiosk.file_path(), old_text);
    auto run = kiosk.start(loss.escape ? &inner : &outer);
    // /dev/zero takes no O_ASYNC; the first paint comes after the arming all the same.
    if (loss.death != Death::endless_zeros) {
        ASSERT_TRUE(kiosk.wait_until_armed(*run));
    }
    ASSERT_TRUE(support::wait_until([&] { return first_paint_shown(fb); }, 5.0));

    kill_device(kiosk, fb, loss.death, run->pid());
    const auto lost = Clock::now();
    if (loss.touch_counts) {
        EXPECT_TRUE(support::wait_until([&] { return cross_in(fb, 0, 0xFFFF00); }, 2.0))
            << "the touch made before the loss was not taken";
    }

    // Still ticking, and not spinning on the dead descriptor: six ticks of the bar, about a
    // second of its clock, take less than a quarter of a second of CPU time.
    const long red_before = red_in_bottom_row(fb),
               cpu_before = support::proc_stat(run->pid()).cpu_ticks;
    EXPECT_TRUE(
        support::wait_until([&] { return red_in_bottom_row(fb) <= red_before - 6 * 10; }, 5.0))
        << "the countdown bar stopped at " << red_in_bottom_row(fb) << " red pixels, " << red_before
        << " before";
    EXPECT_LT(support::proc_stat(run->pid()).cpu_ticks - cpu_before, sysconf(_SC_CLK_TCK) / 4)
        << "busy on the lost device";
    if (loss.death == Death::endless_zeros) {
        EXPECT_FALSE(cross_in(fb, 0, 0xFFFF00)) << "a touch that never was";
    }

    Exit e;
    if (loss.escape) {
        ASSERT_TRUE(support::press_key(outer, "Escape"));
        e = run->wait(5.0);
    } else {
        e = run->wait(30.0);
        EXPECT_GE(e.seconds, 15.2) << "a timer never fires early";
        if (loss.touch_counts) {
            EXPECT_GE(seconds_since(lost), 14.5) << "the touch restarts the idle clock";
        }
        EXPECT_LE(seconds_since(lost), 16.5);
    }
    EXPECT_TRUE(ended(e, 0, loss.escape ? "Aborted\n" : "", ""));
    EXPECT_EQ(support::read_file(kiosk.file_path()), old_text);
}

// --- A full disk ---------------------------------------------------------------------

// Fills every block left on the file system that holds path, with a file there.
static testing::AssertionResult filled(const std::string &path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd == -1)
        return testing::AssertionFailure() << "cannot open " << path << ": " << strerror(errno);
    const std::vector<char> block(4096, 'x');
    ssize_t n;
    while ((n = write(fd, block.data(), block.size())) > 0)
        ;
    const int err = n == 0 ? 0 : errno;
    close(fd);
    if (err != ENOSPC)
        return testing::AssertionFailure()
               << "filling " << path << " stopped with " << strerror(err) << ", not a full disk";
    return testing::AssertionSuccess();
}

TEST_P(Faults, FullDiskKeepsTheOldFileAndALaterAttemptSaves)
{
    support::XServer server = support::start_xvfb(1024, 768);
    const support::Framebuffer fb = server.framebuffer();
    Kiosk kiosk(GetParam());
    // A small file system of its own at the calibration file's directory: root only.
    const std::string etc = kiosk.scratch / "etc";
    const support::Mount disk("tmpfs", etc, "tmpfs", 0, "size=16k,mode=0755");
    if (!disk.ok)
        GTEST_SKIP() << "mounting a small tmpfs needs root: " << strerror(disk.error);
    support::write_file(kiosk.file_path(), old_text);
    ASSERT_TRUE(filled(etc + "/filler"));
    const std::string trace = kiosk.scratch / "trace";
    auto run = start_traced(kiosk, server, trace, {"-e", "trace=openat", "-e", "signal=none"});
    pid_t program = 0;
    ASSERT_TRUE(wait_until_child_armed(kiosk, *run, program));
    std::mt19937 rng(11);
    feed_example_touches(kiosk, fb, rng);
    // The message box of the error, at (405, 341) 214 x 36 on this screen.
    const auto error_box = [&] {
        return fb.count(0xFFFFFF, 404, 340, 216, 3) == 216 * 3 &&
               fb.count(0xFFFFFF, 404, 340, 3, 38) == 3 * 38;
    };
    EXPECT_TRUE(support::wait_until(error_box, 2.0)) << "no \"Save data error!\" box";
    // The third touch's attempt and three more, one at each timer signal, all failing.
    EXPECT_TRUE(support::wait_until([&] { return save_attempts(trace, kiosk.program) >= 4; }, 5.0))
        << save_attempts(trace, kiosk.program) << " attempts to save";
    EXPECT_TRUE(run->running());
    EXPECT_EQ(support::read_file(kiosk.file_path()), old_text);

    unlink((etc + "/filler").c_str());
    const auto freed = Clock::now();
    ASSERT_TRUE(support::wait_until(
        [&] { return support::read_file(kiosk.file_path()) == example_file; }, 2.0));
    EXPECT_LT(seconds_since(freed), 0.5);  // the next signal's attempt
    const Exit e = run->wait(20.0);
    // Said once, at the first of the failed attempts.
    EXPECT_TRUE(ended(e, 0, restart_of(GetParam()),
                      "Cannot save the calibration to " + std::string(GetParam().file) +
                          ": No space left on device\n"));
    EXPECT_EQ(support::entries(etc),
              std::vector<std::string>{std::filesystem::path(kiosk.file_path()).filename()});
}
