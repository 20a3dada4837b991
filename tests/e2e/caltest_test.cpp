// caltest and ttycaltest run for real: touches mapped through a calibration file on an Xvfb,
// the verdict on screen and on standard output, ESC on a Xephyr, the idle end, every way a
// start fails, and the command line. No run may write: every case ends by comparing the
// kiosk's scratch directory with what it was before the program started.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "calfiles.h"
#include "programs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <tuple>

using support::Clock;
using support::Exit;
using support::Framebuffer;
using support::seconds_since;
using support::XServer;

static constexpr uint32_t black = 0x000000, white = 0xFFFFFF, green = 0x00FF00, red = 0xFF0000;

// The test targets of the 1024 x 768 screen, in the order they are shown.
static constexpr CalPoint targets[4] = {{512, 384}, {853, 640}, {512, 128}, {170, 384}};
static const char *const target_names[4] = {"centre", "bottom right", "top centre", "left centre"};

static const Program test_programs[] = {caltest_program, ttycaltest_program};

static std::string calibrator_of(const Program &p)
{
    return p.serial ? "ttycalibrate" : "calibrate";
}

// --- The calibration file, read here without the programs' code ---------------------------

using support::DriverFormula;

// The example file's ratios are far from whole: a touch lands within about 0.2 px of
// where it is aimed. A quarter of the controller's units, shifted: every aim lands exactly.
static const char quarter[] = "4,1,0,-400,0,1,-300,";

// Where a touch is aimed, from its target, in pixels.
struct Aim {
    int dx = 0, dy = 0;
    double off() const { return std::hypot(dx, dy); }
};

// --- Nothing is written -------------------------------------------------------------------

// What a write would change under path: every name, recursively, with its inode and mode,
// and for directories and files their size, times and contents. A FIFO's times change as the
// test feeds it, so they are left out.
static std::string state_of(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == -1)
        return path + ": missing\n";
    std::ostringstream s;
    s << path << ": inode " << st.st_ino << ", mode " << std::oct << st.st_mode << std::dec;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))
        s << ", size " << st.st_size << ", mtime " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec
          << ", ctime " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec;
    s << "\n";
    if (S_ISREG(st.st_mode))
        s << testing::PrintToString(support::read_file(path)) << "\n";
    if (S_ISDIR(st.st_mode))
        for (const std::string &name : support::entries(path))
            s << state_of(path + "/" + name);
    return s.str();
}

// A kiosk for one run of a test program. Whatever the case, the run must leave the kiosk
// as it was when the program started: the check comes after every case, at tear-down.
template <class Param> class TestProgramRun : public testing::TestWithParam<Param> {
  protected:
    Kiosk &make_kiosk(const Program &p, bool with_device = true)
    {
        kiosk = std::make_unique<Kiosk>(p, with_device);
        return *kiosk;
    }
    // From here on the kiosk must stay as it is.
    void seal() { sealed = state_of(kiosk->scratch.path); }
    support::Process &start(const XServer *server, const std::vector<std::string> &args = {},
                            const std::vector<std::string> &env = {})
    {
        seal();
        run = kiosk->start(server, args, env);
        return *run;
    }
    void TearDown() override
    {
        run.reset();  // a run that an assertion left behind ends before the comparison
        if (kiosk && !sealed.empty()) {
            EXPECT_EQ(state_of(kiosk->scratch.path), sealed) << "the run wrote into its kiosk";
        }
    }

    std::unique_ptr<Kiosk> kiosk;
    std::unique_ptr<support::Process> run;
    std::string sealed;
};

// --- What the programs print --------------------------------------------------------------

static std::vector<std::string> lines_of(const std::string &out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The touch line of target k: its place, the touch as sent, where the file maps it (to the
// printed hundredth) and the error, which is the distance of the two and as far as the touch
// was aimed off. Returns the error as printed.
static std::string expect_touch_line(const std::string &line, int k, CalPoint touch,
                                     const DriverFormula &file, Aim aim)
{
    SCOPED_TRACE("target " + std::to_string(k + 1) + ": " + line);
    static const std::regex form(
        R"(Target (\d) \(([a-z ]+)\) at (\d+),(\d+): touch (-?\d+),(-?\d+))"
        R"( maps to (-?\d+\.\d\d),(-?\d+\.\d\d), error (\d+\.\d\d) px)");
    std::smatch m;
    if (!std::regex_match(line, m, form)) {
        ADD_FAILURE() << "not a touch line";
        return "";
    }
    EXPECT_EQ(std::stoi(m[1]), k + 1);
    EXPECT_EQ(m[2], target_names[k]);
    EXPECT_EQ(std::stoi(m[3]), targets[k].x);
    EXPECT_EQ(std::stoi(m[4]), targets[k].y);
    EXPECT_EQ(std::stoi(m[5]), touch.x);
    EXPECT_EQ(std::stoi(m[6]), touch.y);
    const double x = std::stod(m[7]), y = std::stod(m[8]), error = std::stod(m[9]);
    EXPECT_NEAR(x, double(file.x(touch)), 0.0051);
    EXPECT_NEAR(y, double(file.y(touch)), 0.0051);
    EXPECT_NEAR(error, std::hypot(x - targets[k].x, y - targets[k].y), 0.011);
    EXPECT_NEAR(error, aim.off(), aim.off() == 0 ? 0.5 : 1.0);
    return m[9];
}

// The verdict line for these errors (as printed), this tolerance (as printed) and the
// targets beyond it, numbered from 1.
static std::string verdict_line(const std::vector<std::string> &errors,
                                const std::string &tolerance, const std::vector<int> &beyond,
                                const Program &p)
{
    const std::string largest = *std::max_element(
        errors.begin(), errors.end(),
        [](const std::string &a, const std::string &b) { return std::stod(a) < std::stod(b); });
    if (beyond.empty())
        return "Largest error " + largest + " px, within " + tolerance +
               " px: the calibration is good.";
    std::string which;
    for (int k : beyond)
        which += (which.empty() ? " target " : ", target ") + std::to_string(k) + " (" +
                 target_names[k - 1] + ")";
    return "Largest error " + largest + " px, more than " + tolerance + " px at" + which +
           ": the calibration is off. Please run " + calibrator_of(p) + " again.";
}

// --- What the programs show ---------------------------------------------------------------

// The inside of the instruction box, pixel by pixel: the verdict takes its place.
static std::vector<uint32_t> box_inside(const Framebuffer &fb)
{
    std::vector<uint32_t> px;
    for (int y = 244; y < 316; y++)
        for (int x = 256; x < 768; x++)
            px.push_back(fb.pixel(x, y));
    return px;
}

// Waits for the first paint; returns the inside of the box as the instructions fill it.
static testing::AssertionResult first_verification_paint(const Framebuffer &fb,
                                                 std::vector<uint32_t> &instructions)
{
    if (!support::wait_until(
            [&] { return first_test_paint_shown(fb); },
            5.0))
        return testing::AssertionFailure() << "no instructions on the screen";
    instructions = box_inside(fb);
    return testing::AssertionSuccess();
}

// Text was wiped from the box and other text written into it. Only a pixel of the
// instructions can be wiped: one that had yet to be drawn when they were read is not.
static bool box_rewritten(const Framebuffer &fb, const std::vector<uint32_t> &before)
{
    const std::vector<uint32_t> now = box_inside(fb);
    bool wiped = false, written = false;
    for (size_t i = 0; i < now.size(); i++) {
        wiped |= before[i] == white && now[i] == black;
        written |= before[i] == black && now[i] == white;
    }
    return wiped && written;
}

// The blinking rings of the current target reach 20 pixels out; each frame draws the ring
// at the left through (x - 20, y).
static bool rings_at(const Framebuffer &fb, CalPoint t)
{
    return fb.pixel(t.x - 20, t.y) != black;
}

// The square that a target's rings cover.
static long drawn_around(const Framebuffer &fb, CalPoint t)
{
    return fb.count_not(black, t.x - 20, t.y - 20, 41, 41);
}

static CalPoint landing_pixel(const DriverFormula &file, CalPoint touch)
{
    return {int32_t(std::lround(double(file.x(touch)))),
            int32_t(std::lround(double(file.y(touch))))};
}

// Waits for target k's rings, with none at the targets after it.
static testing::AssertionResult shows_target(const Framebuffer &fb, int k)
{
    if (!support::wait_until([&] { return rings_at(fb, targets[k]); }, 5.0))
        return testing::AssertionFailure() << "no rings at target " << k + 1;
    for (int later = k + 1; later < 4; later++)
        if (drawn_around(fb, targets[later]) != 0)
            return testing::AssertionFailure() << "target " << later + 1 << " is drawn already";
    return testing::AssertionSuccess();
}

struct Touched {
    CalPoint touch;
    Clock::time_point sent;  // just before the write: no clock of the run starts earlier
};

// The touch aimed at target k, given once its rings show; waits until its cross shows in
// the colour that the aim deserves.
static Touched touch_target(const Kiosk &kiosk, const Framebuffer &fb, const DriverFormula &file, int k,
                            Aim aim, uint32_t colour)
{
    EXPECT_TRUE(shows_target(fb, k));
    const CalPoint touch = file.touch_for(targets[k].x + aim.dx, targets[k].y + aim.dy);
    const Touched t = {touch, Clock::now()};
    kiosk.touch(touch.x, touch.y);
    const CalPoint at = landing_pixel(file, touch);
    EXPECT_TRUE(support::wait_until([&] { return cross_at(fb, at.x, at.y, colour); }, 5.0))
        << "no cross " << std::hex << colour << std::dec << " at " << at.x << "," << at.y
        << " for target " << k + 1;
    return t;
}

// --- Four touches through a file ----------------------------------------------------------

// The program's own file holds the example.
struct Verification {
    const char *name;
    const char *other = nullptr;         // at etc/other.cal and given with --file
    std::vector<std::string> args = {};  // besides --file
    Aim aims[4] = {};
    const char *tolerance = "15";  // as the verdict prints it
    std::vector<int> beyond = {};  // the targets off by more, from 1
    int status;
};

static void PrintTo(const Verification &v, std::ostream *os)
{
    *os << v.name;
}

// An aim 41 px to the right of the bottom right target.
static constexpr Aim right41 = {41, 0};

static const Verification verifications[] = {
    {.name = "ExactTouchesPass", .status = 0},
    {.name = "TouchBeyondTheToleranceFails",
     .aims = {{}, right41, {}, {}},
     .beyond = {2},
     .status = 1},
    {.name = "OnlyTheLastTouchBeyondTheToleranceFails",
     .aims = {{}, {}, {}, {0, 41}},
     .beyond = {4},
     .status = 1},
    {.name = "LargerTolerancePassesTheSameTouches",
     .args = {"--tolerance", "50"},
     .aims = {{}, right41, {}, {}},
     .tolerance = "50",
     .status = 0},
    // --file: the touches are aimed through the other file; the program's own would put
    // them tens of pixels away. Errors of exactly the tolerance pass.
    {.name = "ErrorsOfExactlyTheTolerancePass",
     .other = quarter,
     .aims = {{}, {15, 0}, {0, -15}, {-15, 0}},
     .status = 0},
    {.name = "ErrorsJustBeyondTheToleranceFail",
     .other = quarter,
     .args = {"--tolerance=14.99"},
     .aims = {{}, {15, 0}, {0, -15}, {-15, 0}},
     .tolerance = "14.99",
     .beyond = {2, 3, 4},
     .status = 1},
};

// A case of a table run for each program is named after both.
static const auto program_and_case = [](const auto &info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
};

// The suite of a table of cases, each case run for both test programs.
#define FOR_BOTH_PROGRAMS(Suite, Case, cases)                                                  \
    class Suite : public TestProgramRun<std::tuple<Program, Case>> {};                         \
    INSTANTIATE_TEST_SUITE_P(Cases, Suite,                                                     \
                             testing::Combine(testing::ValuesIn(test_programs), cases),        \
                             program_and_case)

FOR_BOTH_PROGRAMS(Verify, Verification, testing::ValuesIn(verifications));

// Each target shows in turn; each touch draws its cross where the file puts it, green
// within the tolerance, red beyond it, over a thin white cross on the target and a thin
// line to it; the fourth brings the verdict, on screen and printed, and the end about two
// seconds later. A fifth touch is taken and changes nothing.
TEST_P(Verify, FourTouchesGiveTheVerdict)
{
    const auto &[program, v] = GetParam();
    Kiosk &k = make_kiosk(program);
    support::write_file(k.file_path(), example_file);
    std::vector<std::string> args = v.args;
    if (v.other) {
        support::write_file(k.scratch / "etc/other.cal", v.other);
        args.insert(args.begin(), {"--file", "etc/other.cal"});
    }
    const DriverFormula file = DriverFormula::of(v.other ? v.other : example_file);

    XServer server = support::start_xvfb(1024, 768);
    const Framebuffer fb = server.framebuffer();
    support::Process &program_run = start(&server, args);
    ASSERT_TRUE(k.wait_until_armed(program_run));
    std::vector<uint32_t> instructions;
    ASSERT_TRUE(first_verification_paint(fb, instructions));

    CalPoint touches[4];
    Clock::time_point fourth;
    for (int t = 0; t < 4; t++) {
        const bool within = std::find(v.beyond.begin(), v.beyond.end(), t + 1) == v.beyond.end();
        const Touched touched = touch_target(k, fb, file, t, v.aims[t], within ? green : red);
        touches[t] = touched.touch;
        fourth = touched.sent;
    }
    const CalPoint fifth = file.touch_for(700, 500);  // nothing is there, nor may be
    k.touch(fifth.x, fifth.y);
    ASSERT_TRUE(support::wait_until([&] { return box_rewritten(fb, instructions); }, 5.0))
        << "the verdict did not replace the instructions";

    // The whole picture once the verdict is up: no cross hidden, no rings left.
    for (int t = 0; t < 4; t++) {
        SCOPED_TRACE("target " + std::to_string(t + 1));
        const bool within = std::find(v.beyond.begin(), v.beyond.end(), t + 1) == v.beyond.end();
        const CalPoint at = landing_pixel(file, touches[t]);
        EXPECT_TRUE(cross_at(fb, at.x, at.y, within ? green : red));
        const Aim aim = v.aims[t];
        if (aim.dx == 0 && aim.dy == 0) {  // the cross covers all there is around the target
            EXPECT_EQ(drawn_around(fb, targets[t]),
                      fb.count(green, targets[t].x - 20, targets[t].y - 20, 41, 41));
        }
        if (aim.dx >= 40 && aim.dy == 0) {
            // Apart, the target's cross and the line show: one pixel wide, white.
            const CalPoint c = targets[t];
            EXPECT_EQ(fb.count(white, c.x, c.y - 16, 1, 33), 33);
            EXPECT_EQ(fb.count(black, c.x - 1, c.y - 16, 1, 14) +
                          fb.count(black, c.x + 1, c.y - 16, 1, 14),
                      28);
            const int from = c.x + 17, to = at.x - 19;  // past the arm, short of the cap
            EXPECT_EQ(fb.count(white, from, c.y, to - from, 1), to - from);
            EXPECT_EQ(fb.count(black, from, c.y - 1, to - from, 1) +
                          fb.count(black, from, c.y + 1, to - from, 1),
                      2 * (to - from));
        }
    }
    EXPECT_TRUE(test_box_shown(fb)) << "the verdict's box is narrower than the instructions'";
    EXPECT_EQ(drawn_around(fb, {700, 500}), 0) << "the fifth touch was drawn";

    const Exit e = program_run.wait(20.0);
    EXPECT_GE(seconds_since(fourth), 1.9);
    EXPECT_LE(seconds_since(fourth), 6.0) << "about two seconds, not the idle end";
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.status, v.status);
    EXPECT_EQ(e.err, "");
    const std::vector<std::string> lines = lines_of(e.out);
    ASSERT_EQ(lines.size(), 5u) << e.out;
    EXPECT_EQ(e.out.back(), '\n');
    std::vector<std::string> errors;
    for (int t = 0; t < 4; t++)
        errors.push_back(expect_touch_line(lines[t], t, touches[t], file, v.aims[t]));
    EXPECT_EQ(lines[4], verdict_line(errors, v.tolerance, v.beyond, program));
}

class TouchByTouch : public TestProgramRun<Program> {};

INSTANTIATE_TEST_SUITE_P(Programs, TouchByTouch, testing::ValuesIn(test_programs),
                         [](const auto &info) { return std::string(info.param.name); });

// Each touch is told as it is taken: its line is in the log while the program runs, and the
// bell rings, once per target; the fifth touch is not taken and rings nothing. A signal that
// ends the run once the verdict shows loses no line.
TEST_P(TouchByTouch, EachTouchIsToldAtOnce)
{
    Kiosk &k = make_kiosk(GetParam());
    support::write_file(k.file_path(), example_file);
    const DriverFormula file = DriverFormula::of(example_file);
    XServer server = support::start_xvfb(1024, 768);
    const Framebuffer fb = server.framebuffer();
    BellCounter bells(server);
    ASSERT_TRUE(bells.ready());
    support::Process &program_run = start(&server);
    ASSERT_TRUE(k.wait_until_armed(program_run));
    std::vector<uint32_t> instructions;
    ASSERT_TRUE(first_verification_paint(fb, instructions));
    std::vector<std::string> errors;
    for (int t = 0; t < 4; t++) {
        SCOPED_TRACE("target " + std::to_string(t + 1));
        const CalPoint touch = touch_target(k, fb, file, t, {}, green).touch;
        // The cross is drawn after the line is printed, and the fourth's after the verdict.
        const std::vector<std::string> lines = lines_of(program_run.out());
        ASSERT_EQ(lines.size(), size_t(t + 1 + (t == 3))) << program_run.out();
        errors.push_back(expect_touch_line(lines[t], t, touch, file, {}));
        EXPECT_TRUE(support::wait_until([&] { return bells.count() >= t + 1; }, 2.0));
        EXPECT_EQ(bells.count(), t + 1);
    }
    ASSERT_TRUE(support::wait_until([&] { return box_rewritten(fb, instructions); }, 5.0));
    const CalPoint fifth = file.touch_for(700, 500);
    k.touch(fifth.x, fifth.y);
    ASSERT_TRUE(support::wait_until([&] { return k.input_drained(); }, 2.0));
    ASSERT_TRUE(program_run.running());
    kill(program_run.pid(), SIGTERM);
    const Exit e = program_run.wait(5.0);
    EXPECT_FALSE(e.exited);
    EXPECT_EQ(e.signal, SIGTERM);
    const std::vector<std::string> lines = lines_of(e.out);
    ASSERT_EQ(lines.size(), 5u) << e.out;
    EXPECT_EQ(lines[4], verdict_line(errors, "15", {}, GetParam()));
    EXPECT_EQ(bells.count_all(), 4);
}

// A log reader that went away before the verdict was printed loses the text, not the
// verdict's status.
FOR_BOTH_PROGRAMS(ClosedPipe, Verification, testing::Values(verifications[0], verifications[1]));

TEST_P(ClosedPipe, StandardOutputWithoutAReaderKeepsTheStatus)
{
    const auto &[program, v] = GetParam();
    Kiosk &k = make_kiosk(program);
    support::write_file(k.file_path(), example_file);
    const DriverFormula file = DriverFormula::of(example_file);
    XServer server = support::start_xvfb(1024, 768);
    const Framebuffer fb = server.framebuffer();
    seal();
    run = start_into_closed_pipe(k, &server);
    ASSERT_TRUE(k.wait_until_armed(*run));
    std::vector<uint32_t> instructions;
    ASSERT_TRUE(first_verification_paint(fb, instructions));
    for (int t = 0; t < 4; t++) {
        const bool within = std::find(v.beyond.begin(), v.beyond.end(), t + 1) == v.beyond.end();
        touch_target(k, fb, file, t, v.aims[t], within ? green : red);
    }
    EXPECT_TRUE(ended(run->wait(20.0), v.status, "", ""));
}

// --- ESC, and the idle end ----------------------------------------------------------------

struct Escape {
    const char *name;
    int touches;  // before the key
    int status;
};

static void PrintTo(const Escape &c, std::ostream *os)
{
    *os << c.name;
}

static const Escape escapes[] = {
    {"AfterOneTouchAborts", 1, 7},
    {"AfterTheVerdictKeepsItsStatus", 4, 0},
};

FOR_BOTH_PROGRAMS(EscapeKey, Escape, testing::ValuesIn(escapes));

// A real key needs a server that takes input: Xephyr inside an Xvfb, whose framebuffer
// shows Xephyr's screen at its top left.
TEST_P(EscapeKey, EndsTheRun)
{
    const auto &[program, c] = GetParam();
    Kiosk &k = make_kiosk(program);
    support::write_file(k.file_path(), example_file);
    const DriverFormula file = DriverFormula::of(example_file);
    XServer outer = support::start_xvfb(1024, 768);
    XServer inner = support::start_xephyr(outer, 1024, 768);
    const Framebuffer fb = outer.framebuffer();
    support::Process &program_run = start(&inner);
    ASSERT_TRUE(k.wait_until_armed(program_run));
    std::vector<uint32_t> instructions;
    ASSERT_TRUE(first_verification_paint(fb, instructions));
    std::vector<CalPoint> touches;
    for (int t = 0; t < c.touches; t++)
        touches.push_back(touch_target(k, fb, file, t, {}, green).touch);
    if (c.touches == 4) {  // the key must come after the verdict, which is on screen first
        ASSERT_TRUE(support::wait_until([&] { return box_rewritten(fb, instructions); }, 5.0));
    }
    const auto pressed = Clock::now();
    ASSERT_TRUE(support::press_key(outer, "Escape"));
    const Exit e = program_run.wait(20.0);
    EXPECT_LT(seconds_since(pressed), 2.0);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.err, "");
    const std::vector<std::string> lines = lines_of(e.out);
    ASSERT_EQ(lines.size(), size_t(c.touches) + (c.touches == 4) + 1) << e.out;
    std::vector<std::string> errors;
    for (int t = 0; t < c.touches; t++)
        errors.push_back(expect_touch_line(lines[t], t, touches[t], file, {}));
    if (c.touches == 4) {
        EXPECT_EQ(lines[4], verdict_line(errors, "15", {}, program));
    }
    EXPECT_EQ(lines.back(), "Aborted");
}

class Idle : public TestProgramRun<Program> {};

INSTANTIATE_TEST_SUITE_P(Programs, Idle, testing::ValuesIn(test_programs),
                         [](const auto &info) { return std::string(info.param.name); });

// A touch restarts the countdown bar along the bottom; fifteen seconds after the last touch,
// before the fourth, the run ends unverified.
TEST_P(Idle, FifteenSecondsAfterTheLastTouchTheRunEndsUnverified)
{
    Kiosk &k = make_kiosk(GetParam());
    support::write_file(k.file_path(), example_file);
    const DriverFormula file = DriverFormula::of(example_file);
    XServer server = support::start_xvfb(1024, 768);
    const Framebuffer fb = server.framebuffer();
    support::Process &program_run = start(&server);
    ASSERT_TRUE(k.wait_until_armed(program_run));
    ASSERT_TRUE(support::wait_until([&] { return red_in_bottom_row(fb) == 1024; }, 5.0));
    // Ten ticks spent: 1.6 s of 15 is 109 pixels.
    ASSERT_TRUE(support::wait_until([&] { return red_in_bottom_row(fb) <= 1024 - 109; }, 5.0));
    const auto [touch, touched] = touch_target(k, fb, file, 0, {}, green);
    EXPECT_TRUE(support::wait_until([&] { return red_in_bottom_row(fb) == 1024; }, 2.0))
        << "the bar stayed at " << red_in_bottom_row(fb) << " red pixels";
    EXPECT_TRUE(shows_target(fb, 1));

    const Exit e = program_run.wait(30.0);
    // The clock counts from the touch; two busy CPUs were seen to add over two seconds.
    EXPECT_GE(seconds_since(touched), 15.0);
    EXPECT_LE(seconds_since(touched), 20.0);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.status, 7);
    EXPECT_EQ(e.err, "");
    const std::vector<std::string> lines = lines_of(e.out);
    ASSERT_EQ(lines.size(), 1u) << e.out;
    expect_touch_line(lines[0], 0, touch, file, {});
}

// The X server going away before the verdict leaves nothing verified: status 7 with its own
// message, not Xlib's status 1, which would read as a calibration that is off.
TEST_P(Idle, LosingTheServerBeforeTheVerdictEndsTheRunUnverified)
{
    Kiosk &k = make_kiosk(GetParam());
    support::write_file(k.file_path(), example_file);
    const DriverFormula file = DriverFormula::of(example_file);
    XServer server = support::start_xvfb(1024, 768);
    const Framebuffer fb = server.framebuffer();
    support::Process &program_run = start(&server);
    ASSERT_TRUE(k.wait_until_armed(program_run));
    const CalPoint touch = touch_target(k, fb, file, 0, {}, green).touch;
    server.kill_now();
    const Exit e = program_run.wait(10.0);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.status, 7);
    EXPECT_EQ(e.err, std::string(GetParam().name) + ": lost the connection to the X server\n");
    const std::vector<std::string> lines = lines_of(e.out);
    ASSERT_EQ(lines.size(), 1u) << e.out;
    expect_touch_line(lines[0], 0, touch, file, {});
}

// --- Runs that end at start-up ------------------------------------------------------------

enum class FileIs { missing, directory, text, fifo, device };
enum class Server { xvfb, none, unreachable, xvfb_without_font };

struct StartFault {
    const char *name;
    FileIs file_is = FileIs::text;
    const char *text = example_file;  // of the program's file
    std::vector<std::string> args = {};
    bool device = false;
    Server server = Server::xvfb;
    int status;
    const char *out = "";
    // Standard error; {file} is the program's file, {program} its name, {no device} its
    // back-end's message for a missing device and {display} the display's name.
    const char *err;
    bool connects = false;  // whether it reaches for the X server
};

static void PrintTo(const StartFault &f, std::ostream *os)
{
    *os << f.name;
}

static std::string expand(std::string text, const Program &p, const std::string &display)
{
    const std::pair<std::string, std::string> fields[] = {
        {"{file}", p.file},
        {"{program}", p.name},
        {"{no device}", device_missing(p)},
        {"{display}", display},
    };
    for (const auto &[field, value] : fields)
        for (size_t at; (at = text.find(field)) != std::string::npos;)
            text.replace(at, field.size(), value);
    return text;
}

// A file that cannot serve is reported before anything else: with no device and a server
// to connect to, the status is the file's and the server is never reached.
static const StartFault start_faults[] = {
    {.name = "FileMissing",
     .file_is = FileIs::missing,
     .status = 3,
     .err = "{program}: cannot read {file}: No such file or directory\n"},
    {.name = "FileIsADirectory",
     .file_is = FileIs::directory,
     .status = 3,
     .err = "{program}: cannot read {file}: it is a directory, not a regular file\n"},
    // Nothing but a regular file is opened for reading: a FIFO's open would wait for a writer.
    {.name = "FileIsAFifo",
     .file_is = FileIs::fifo,
     .status = 3,
     .err = "{program}: cannot read {file}: it is a FIFO, not a regular file\n"},
    {.name = "FileIsALinkToADevice",
     .file_is = FileIs::device,
     .status = 3,
     .err = "{program}: cannot read {file}: it is a character device, not a regular file\n"},
    {.name = "OtherFileMissing",
     .args = {"--file", "etc/none.cal"},
     .status = 3,
     .err = "{program}: cannot read etc/none.cal: No such file or directory\n"},
    {.name = "FileEmpty",
     .text = "",
     .status = 4,
     .err = "{program}: {file}: truncated: the file is empty\n"},
    {.name = "FileTruncated",
     .text = "8585200,2001190,-10245",
     .status = 4,
     .err = "{program}: {file}: truncated: the text ends inside number 3 (xb), after 22 bytes\n"},
    // One line break at the end, as an editor leaves it, passes: the run goes on to the
    // device, which is missing here. A second one does not.
    {.name = "LineBreakAfterTheLastComma",
     .text = "8585200,2001190,-10245,345067050,10240,1500160,178073600,\r\n",
     .status = 6,
     .err = "{no device}"},
    {.name = "TwoLineBreaksAfterTheLastComma",
     .text = "8585200,2001190,-10245,345067050,10240,1500160,178073600,\n\n",
     .status = 4,
     .err = "{program}: {file}: not well formed: a line break at byte 58 after the seventh "
            "comma, where the file should end\n"},
    {.name = "BlankBeforeANumber",
     .text = "8585200, 2001190,-10245,345067050,10240,1500160,178073600,",
     .status = 4,
     .err = "{program}: {file}: not well formed: a blank at byte 9 where number 2 (xa) should "
            "be\n"},
    {.name = "NumberOutOfRange",
     .text = "8585200,2147483648,-10245,345067050,10240,1500160,0,",
     .status = 4,
     .err = "{program}: {file}: not well formed: number 2 (xa), 2147483648, is outside the "
            "signed 32-bit range\n"},
    {.name = "DivisorZero",
     .text = "0,2001190,-10245,345067050,10240,1500160,178073600,",
     .status = 5,
     .err = "{program}: {file}: unusable: the divisor (the first number) is 0, so no touch can "
            "be mapped (as when the three calibration touches lie on one line)\n"},
    // A usable file: then the device, then the display.
    {.name = "DeviceMissing", .status = 6, .err = "{no device}"},
    {.name = "DisplayUnset",
     .device = true,
     .server = Server::none,
     .status = 6,
     .err = "{program}: cannot connect to X server \n"},
    {.name = "DisplayUnreachable",
     .device = true,
     .server = Server::unreachable,
     .status = 6,
     .err = "{program}: cannot connect to X server {display}\n",
     .connects = true},
    {.name = "FontMissing",
     .device = true,
     .server = Server::xvfb_without_font,
     .status = 6,
     .out = no_font,
     .err = "",
     .connects = true},
};

FOR_BOTH_PROGRAMS(StartFailure, StartFault, testing::ValuesIn(start_faults));

// Under strace, which shows whether the program ever connects to a server's socket.
TEST_P(StartFailure, EndsWithItsStatusAndMessage)
{
    const auto &[program, f] = GetParam();
    Kiosk &k = make_kiosk(program, f.device);
    if (f.file_is == FileIs::directory)
        k.mkdir_p(program.file);
    if (f.file_is == FileIs::text)
        support::write_file(k.file_path(), f.text);
    if (f.file_is == FileIs::fifo) {
        ASSERT_EQ(mkfifo(k.file_path().c_str(), 0644), 0);
    }
    if (f.file_is == FileIs::device) {
        ASSERT_EQ(symlink("/dev/zero", k.file_path().c_str()), 0);
    }
    XServer server;
    std::string display;
    if (f.server == Server::xvfb)
        server = support::start_xvfb(1024, 768);
    if (f.server == Server::xvfb_without_font)
        server = support::start_xvfb(1024, 768, {"-fp", "built-ins"});
    if (server.pid > 0)
        display = server.name();
    if (f.server == Server::unreachable)
        display = unused_display();

    const support::Scratch traces;  // outside the kiosk, which must not change
    const std::string trace = traces / "trace";
    seal();
    run = start_traced(k, {display.empty() ? "DISPLAY" : "DISPLAY=" + display}, trace,
                       {"-e", "trace=connect"}, f.args);
    const Exit e = run->wait(20.0);
    EXPECT_TRUE(ended(e, f.status, f.out, expand(f.err, program, display)));
    const std::string log = support::read_file(trace);
    // The status is ended()'s to judge; here the trace must reach the program's end, so
    // that no connect can be missing from it.
    ASSERT_NE(log.find("+++ exited with "), std::string::npos)
        << "not a trace of the whole run: " << log;
    EXPECT_EQ(std::regex_search(log, std::regex(R"(connect\(.*/tmp/\.X11-unix/X)")), f.connects)
        << log;
}

// --- The command line ---------------------------------------------------------------------

class CommandLine : public TestProgramRun<Program> {};

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, testing::ValuesIn(test_programs),
                         [](const auto &info) { return std::string(info.param.name); });

// Wrong usage is status 2 with what is wrong and one line pointing to the help on standard
// error, nothing more, found before the file is read: here the file is good, and there is a
// device but no display.
TEST_P(CommandLine, UsageErrorsHelpAndVersion)
{
    const Program &program = GetParam();
    Kiosk &k = make_kiosk(program);
    support::write_file(k.file_path(), example_file);
    seal();
    const auto run_with = [&](const std::vector<std::string> &args) {
        return k.start(nullptr, args, {"DISPLAY"})->wait(10.0);
    };

    const Exit help = run_with({"--help"});
    ASSERT_TRUE(ended(help, 0, help.out, ""));
    const std::string name = program.name;
    EXPECT_EQ(help.out.rfind("usage: " + name + " [--file PATH] [--tolerance PIXELS]\n", 0), 0u)
        << help.out;
    EXPECT_NE(help.out.find("(default " + std::string(program.file) + ")"), std::string::npos);
    EXPECT_NE(help.out.find("(default 15)"), std::string::npos);
    EXPECT_TRUE(ended(run_with({"-h"}), 0, help.out, ""));
    EXPECT_TRUE(ended(run_with({"--version"}), 0, name + " (touchcal) " TOUCHCAL_VERSION "\n", ""));

    const std::string not_a_tolerance = "the tolerance must be a number of pixels above 0, not ";
    const struct {
        std::vector<std::string> args;
        std::string why;  // after "program: "
    } errors[] = {
        {{"--frobnicate"}, "unrecognized option '--frobnicate'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"stray"}, "unexpected argument: stray"},
        {{"--file", program.file, "stray"}, "unexpected argument: stray"},
        {{"--tolerance"}, "option '--tolerance' requires an argument"},
        {{"--file"}, "option '--file' requires an argument"},
        {{"--help=x"}, "option '--help' doesn't allow an argument"},
        {{"--version=1"}, "option '--version' doesn't allow an argument"},
        {{"--tolerance", "0"}, not_a_tolerance + "0"},
        {{"--tolerance", "-1"}, not_a_tolerance + "-1"},
        {{"--tolerance", "abc"}, not_a_tolerance + "abc"},
        {{"--tolerance", "15px"}, not_a_tolerance + "15px"},
        {{"--tolerance", ""}, not_a_tolerance},
        {{"--tolerance=nan"}, not_a_tolerance + "nan"},
        {{"--tolerance", "inf"}, not_a_tolerance + "inf"},
        {{"--tolerance", "1e400"}, not_a_tolerance + "1e400"},  // beyond a double: infinite
        // The command line is judged before the file is looked at.
        {{"--file", "etc/none.cal", "--tolerance", "abc"}, not_a_tolerance + "abc"},
    };
    for (const auto &c : errors) {
        std::string line;
        for (const auto &a : c.args)
            line += " '" + a + "'";
        SCOPED_TRACE(name + line);
        EXPECT_TRUE(ended(run_with(c.args), 2, "",
                          name + ": " + c.why + "\nTry '" + name +
                              " --help' for more information.\n"));
    }
}
