// The four programs on Wayland kiosks, through Xwayland: sway headless and weston nested in
// an Xvfb, each at 1024 x 768. The files must be what a plain X server's run writes, the
// test programs' verdicts the same; ESC must reach the programs, another client's window
// mapped over them must go back under them, two runs at once must not fight over the top,
// and an idle run must end as on X. Each phase's picture is kept in SHOTS_DIR.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "calfiles.h"
#include "programs.h"

#include <filesystem>
#include <regex>

using support::Clock;
using support::Compositor;
using support::CompositorKind;
using support::Exit;
using support::Framebuffer;
using support::seconds_since;

static constexpr uint32_t yellow = 0xFFFF00, magenta = 0xFF00FF;

static const CalPoint example_touches[3] = {{560, 610}, {3490, 590}, {575, 3540}};
// The test targets of the 1024 x 768 screen, in the order they are shown.
static const CalPoint test_targets[4] = {{512, 384}, {853, 640}, {512, 128}, {170, 384}};

// Every test in X displays of its own, before it starts any server.
struct OwnDisplays : testing::Environment {
    void SetUp() override
    {
        const std::string failed = support::own_x_displays();
        ASSERT_EQ(failed, "") << "the tests' own X displays";
    }
};
static testing::Environment *const own_displays =
    testing::AddGlobalTestEnvironment(new OwnDisplays);

static const char *name_of(CompositorKind kind)
{
    return kind == CompositorKind::sway ? "sway" : "weston";
}

namespace support {
inline void PrintTo(CompositorKind kind, std::ostream *os)
{
    *os << name_of(kind);
}
}  // namespace support

// The phase's picture, for a person to look at: SHOTS_DIR/<test>-<phase>.png. The tests
// check the pixels that matter themselves.
static void keep_picture(const Framebuffer &fb, const std::string &phase)
{
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '-');
    std::filesystem::create_directories(SHOTS_DIR);
    EXPECT_TRUE(support::save_png(fb, std::string(SHOTS_DIR) + "/" + test + "-" + phase + ".png"))
        << "no picture of " << phase;
}

// Waits until the compositor's picture shows what pred looks for; the last picture taken
// stays in fb.
template <class Pred>
static bool wait_for_screen(const Compositor &c, Framebuffer &fb, Pred pred, double timeout = 10.0)
{
    return support::wait_until(
        [&] {
            fb = c.screen();
            return fb.width() == 1024 && fb.height() == 768 && pred(fb);
        },
        timeout, 0.02);
}

// The first paint over the whole output: the compositor's panel (weston's, at the top)
// covered and no pointer shown there.
static bool first_paint_over_everything(const Framebuffer &fb)
{
    return first_paint_shown(fb) && screen_all_black(fb, 0, 0, 1024, 100);
}

class UnderCompositor : public testing::TestWithParam<CompositorKind> {
  protected:
    void SetUp() override { compositor = std::make_unique<Compositor>(GetParam(), 1024, 768); }
    std::unique_ptr<support::Process> start(const Kiosk &kiosk,
                                            const std::vector<std::string> &args = {}) const
    {
        return kiosk.start(nullptr, args, {"DISPLAY=" + compositor->x_display()});
    }
    std::unique_ptr<Compositor> compositor;
};

static std::string compositor_name(const testing::TestParamInfo<CompositorKind> &info)
{
    return name_of(info.param);
}

// --- A calibration and its test, for each controller ------------------------------------

struct Controller {
    const char *name;
    Program calibrator, tester;
    const std::string *restart;
};
static const Controller controllers[] = {
    {"usb", calibrate_program, caltest_program, &calibrate_restart},
    {"serial", ttycalibrate_program, ttycaltest_program, &ttycalibrate_restart},
};
static void PrintTo(const Controller &c, std::ostream *os)
{
    *os << c.name;
}

class CalibrationUnderCompositor
    : public testing::TestWithParam<std::tuple<CompositorKind, Controller>> {};

// Three touches write the file a plain X server's run writes at this size (the Xvfb tests
// check example_file there); the test program then finds it good at all four targets.
TEST_P(CalibrationUnderCompositor, FileAsOnXAndTheTestFindsItGood)
{
    const auto &[kind, controller] = GetParam();
    const Compositor c(kind, 1024, 768);
    const std::vector<std::string> env = {"DISPLAY=" + c.x_display()};
    Framebuffer fb;
    {
        const Kiosk kiosk(controller.calibrator);
        auto run = kiosk.start(nullptr, {}, env);
        ASSERT_TRUE(kiosk.wait_until_armed(*run));
        ASSERT_TRUE(wait_for_screen(c, fb, first_paint_over_everything))
            << "the calibration screen is not shown over the whole output";
        keep_picture(fb, "1-first-paint");
        for (int k = 0; k < 2; k++) {
            kiosk.touch(example_touches[k].x, example_touches[k].y);
            ASSERT_TRUE(wait_for_screen(
                c, fb, [&](const Framebuffer &f) { return cross_in(f, k, yellow); }))
                << "touch " << k + 1 << " was not taken";
            keep_picture(fb, std::to_string(k + 2) + "-touched-" + std::to_string(k + 1));
        }
        kiosk.touch(example_touches[2].x, example_touches[2].y);
        ASSERT_TRUE(wait_for_screen(c, fb, [](const Framebuffer &f) {
            return message_box_at(f, saving_box_left);
        })) << "no saving message";
        keep_picture(fb, "4-saved");
        const Exit e = run->wait(20.0);
        EXPECT_TRUE(ended(e, 0, *controller.restart, ""));
        ASSERT_EQ(support::read_file(kiosk.file_path()), example_file);
    }

    const Kiosk kiosk(controller.tester);
    support::write_file(kiosk.file_path(), example_file);
    const support::DriverFormula file = support::DriverFormula::of(example_file);
    auto run = kiosk.start(nullptr, {}, env);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    ASSERT_TRUE(wait_for_screen(c, fb, [](const Framebuffer &f) {
        return first_test_paint_shown(f) && screen_all_black(f, 0, 0, 1024, 100);
    })) << "the test screen is not shown over the whole output";
    keep_picture(fb, "5-test");
    for (int t = 0; t < 4; t++) {
        const CalPoint touch = file.touch_for(test_targets[t].x, test_targets[t].y);
        kiosk.touch(touch.x, touch.y);
        // Each touch's line is printed as it is taken.
        ASSERT_TRUE(support::wait_until(
            [&] {
                const std::string out = run->out();
                return std::count(out.begin(), out.end(), '\n') > t;
            },
            5.0))
            << "test touch " << t + 1 << " was not taken";
    }
    ASSERT_TRUE(wait_for_screen(c, fb, [](const Framebuffer &f) {
        return f.count(0x00FF00, 0, 0, 1024, 768) > 4 * 100;  // four green crosses
    }));
    keep_picture(fb, "6-verdict");
    const Exit e = run->wait(20.0);
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(e.err, "");
    EXPECT_TRUE(std::regex_search(
        e.out,
        std::regex(R"(\nLargest error 0\.\d\d px, within 15 px: the calibration is good\.\n$)")))
        << e.out;
}

INSTANTIATE_TEST_SUITE_P(Wayland, CalibrationUnderCompositor,
                         testing::Combine(testing::Values(CompositorKind::sway,
                                                          CompositorKind::weston),
                                          testing::ValuesIn(controllers)),
                         [](const auto &info) {
                             return std::string(name_of(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// --- The keyboard and the top of the screen ----------------------------------------------

// ESC reaches the program however the compositor gives out its keyboard: weston gives none
// to a window it does not manage.
TEST_P(UnderCompositor, EscEndsTheRun)
{
    const Kiosk kiosk(calibrate_program);
    auto run = start(kiosk);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    Framebuffer fb;
    EXPECT_TRUE(wait_for_screen(*compositor, fb, first_paint_over_everything))
        << "the calibration screen is not shown over the whole output";
    ASSERT_TRUE(compositor->press_key("Escape"));
    const auto pressed = Clock::now();
    const Exit e = run->wait(20.0);
    EXPECT_LT(seconds_since(pressed), 0.5);
    EXPECT_TRUE(ended(e, 0, "Aborted\n", ""));
    EXPECT_FALSE(support::file_exists(kiosk.file_path()));
}

// A window of another X client, mapped and raised over the calibration.
struct Cover {
    XClient client;
    Window window = 0;
    Cover(const std::string &name, bool override_redirect) : client(name)
    {
        Display *display = client.display;
        if (!display)
            return;
        XSetWindowAttributes attr = {};
        attr.background_pixel = magenta;
        attr.override_redirect = override_redirect;
        window = XCreateWindow(display, DefaultRootWindow(display), 300, 200, 400, 300, 0,
                               CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWOverrideRedirect, &attr);
        XMapRaised(display, window);
        XRaiseWindow(display, window);
        XSync(display, False);
    }
};

// The countdown bar's red shrinks by 1024 / 15 x 0.16 pixels a tick, more than 10.
static constexpr long red_per_tick = 10;

// The calibration is on top again: the instruction box shows whole where the cover lies.
static bool calibration_on_top(const Framebuffer &fb)
{
    return instruction_box_shown(fb) && fb.count(magenta, 300, 200, 400, 300) == 0;
}

// An override-redirect window (which wlroots compositors show above everything) and then
// a managed one (which weston shows above a full-screen window and focuses): each goes back
// under the calibration, which keeps the keyboard.
TEST_P(UnderCompositor, AnotherWindowOverItGoesBackUnder)
{
    const Kiosk kiosk(calibrate_program);
    auto run = start(kiosk);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    Framebuffer fb;
    ASSERT_TRUE(wait_for_screen(*compositor, fb, first_paint_over_everything));
    for (const bool override_redirect : {true, false}) {
        const std::string kind = override_redirect ? "override-redirect" : "managed";
        SCOPED_TRACE(kind + " window");
        fb = compositor->screen();
        const long red = red_in_bottom_row(fb);
        const Cover cover(compositor->x_display(), override_redirect);
        ASSERT_NE(cover.window, 0u) << "cannot reach " << compositor->x_display();
        // On top three ticks after the cover came, when the compositor has long shown it:
        // a window mapped again is black until its next tick, and the bar then moved on.
        EXPECT_TRUE(wait_for_screen(
            *compositor, fb,
            [&](const Framebuffer &f) {
                const long now = red_in_bottom_row(f);
                return now > 0 && now <= red - 3 * red_per_tick && calibration_on_top(f);
            },
            3.0))
            << "the " << kind << " window stays over the calibration";
        keep_picture(fb, "after-" + kind);
        EXPECT_TRUE(run->running());
    }
    ASSERT_TRUE(compositor->press_key("Escape"));
    const Exit e = run->wait(5.0);
    EXPECT_TRUE(ended(e, 0, "Aborted\n", ""));
}

// Maps of windows on the root, as another client sees them.
struct MapCounter {
    XClient client;
    Display *const display = client.display;
    explicit MapCounter(const std::string &name) : client(name)
    {
        if (!display)
            return;
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        XSync(display, False);
    }
    long maps = 0;
    long count()
    {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            maps += ev.type == MapNotify;
        }
        return maps;
    }
};

// Two programs at once (on two controllers): each answers the other's map once and then
// lets it be, where answering every map would map both again at every tick for ever.
TEST_P(UnderCompositor, TwoRunsAtOnceSettle)
{
    MapCounter counter(compositor->x_display());
    ASSERT_NE(counter.display, nullptr);
    const Kiosk usb(calibrate_program), serial(ttycalibrate_program);
    auto first = start(usb);
    ASSERT_TRUE(usb.wait_until_armed(*first));
    auto second = start(serial);
    ASSERT_TRUE(serial.wait_until_armed(*second));
    // Settled: no window mapped for five ticks.
    long seen = counter.count();
    auto last_map = Clock::now();
    EXPECT_TRUE(support::wait_until(
        [&] {
            if (counter.count() != seen) {
                seen = counter.maps;
                last_map = Clock::now();
            }
            return seconds_since(last_map) > 5 * 0.16;
        },
        5.0))
        << counter.maps << " maps and counting";
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(second->running());
}

// Fifteen seconds without a touch end the run as on X: the 95th tick, nothing said or
// written.
TEST_P(UnderCompositor, IdleRunEndsAfterFifteenSeconds)
{
    const Kiosk kiosk(calibrate_program);
    auto run = start(kiosk);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    const auto armed = Clock::now();
    const Exit e = run->wait(25.0);
    EXPECT_GE(seconds_since(armed), 15.1);
    EXPECT_LE(seconds_since(armed), 16.5);
    EXPECT_TRUE(ended(e, 0, "", ""));
    EXPECT_FALSE(support::file_exists(kiosk.file_path()));
}

INSTANTIATE_TEST_SUITE_P(Wayland, UnderCompositor,
                         testing::Values(CompositorKind::sway, CompositorKind::weston),
                         compositor_name);
