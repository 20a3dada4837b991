// Both programs started for real: the screen they take, the grabs, the idle clock, the ways
// out and the start-up failures.
#include "programs.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

using support::Clock;
using support::Exit;
using support::XServer;

class Startup : public testing::TestWithParam<Program> {};

INSTANTIATE_TEST_SUITE_P(Programs, Startup,
                         testing::Values(calibrate_program, ttycalibrate_program),
                         [](const auto &info) { return std::string(info.param.name); });

// One tick of the countdown bar at 1024 pixels: 1024 x 0.16 / 15, truncated.
static constexpr long bar_tick = 10;

TEST_P(Startup, WindowCoversTheScreenBlackAndHidesThePointer)
{
    // -retro paints the root with its woven pattern and draws the pointer into the file.
    XServer server = support::start_xvfb(1024, 768, {"-retro"});
    support::Framebuffer fb = server.framebuffer();
    ASSERT_FALSE(screen_all_black(fb)) << "the root window should not be black yet";
    // A window manager that is asked to map windows and never does: only a window that it
    // does not manage reaches the screen. It goes after the program, which holds the server.
    XClient wm(server);
    ASSERT_TRUE(wm.display);
    XSelectInput(wm.display, DefaultRootWindow(wm.display), SubstructureRedirectMask);
    XSync(wm.display, False);
    Kiosk kiosk(GetParam());
    auto run = kiosk.start(&server);
    // Before the first timer signal the window shows only its black background.
    EXPECT_TRUE(support::wait_until([&] { return screen_all_black(fb); }, 5.0, 0.001));
    EXPECT_TRUE(run->running());
}

// The focus is on another client's window, as on a terminal's when the program starts: keys
// reach the program through its keyboard grab all the same. Only ESC ends the run, judged by
// the unshifted keysym of its key; other keys, Shift among them, change nothing.
TEST_P(Startup, OnlyEscapeEndsTheRunWhereverTheFocusIs)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--help", "-display", ":99", "/dev/null"}}) {
        SCOPED_TRACE(args.size() ? "with arguments" : "without arguments");
        // A real key press needs a server that takes input: Xephyr inside an Xvfb.
        XServer outer = support::start_xvfb(1024, 768);
        XServer inner = support::start_xephyr(outer, 1024, 768);
        support::Framebuffer fb = outer.framebuffer();
        XClient other(inner);
        ASSERT_TRUE(other.display);
        const Window focus = XCreateSimpleWindow(other.display, DefaultRootWindow(other.display), 0,
                                                 0, 100, 100, 0, 0, 0);
        XMapWindow(other.display, focus);
        XSync(other.display, False);
        XSetInputFocus(other.display, focus, RevertToParent, CurrentTime);
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(other.display, &focused, &revert);
        ASSERT_EQ(focused, focus);

        Kiosk kiosk(GetParam());
        auto run = kiosk.start(&inner, args);
        ASSERT_TRUE(support::wait_until([&] { return first_paint_shown(fb); }, 5.0));
        const long red_before = red_in_bottom_row(fb);
        ASSERT_TRUE(support::press_key(outer, "Return a"));
        // Four ticks on the keys have been read: the countdown goes on, and so does the run.
        EXPECT_TRUE(support::wait_until(
            [&] { return red_in_bottom_row(fb) <= red_before - 4 * bar_tick; }, 3.0));
        EXPECT_TRUE(run->running()) << "a key other than ESC ended the run";
        const auto pressed = Clock::now();
        ASSERT_TRUE(support::press_key(outer, "shift+Escape"));
        const Exit e = run->wait(5.0);
        EXPECT_LT(support::seconds_since(pressed), 0.5);
        EXPECT_TRUE(ended(e, 0, "Aborted\n", ""));
        EXPECT_FALSE(support::file_exists(kiosk.file_path()));
    }
}

// Another client holds the keyboard when the program starts, as a window manager's open menu
// does, and the focus is on its window: the program says so once, and ESC goes to that client
// and changes nothing. Its release is served at once, and from the next tick the keyboard is
// the program's: ESC ends the run.
TEST_P(Startup, EscapeWorksOnceAnotherClientLetsTheKeyboardGo)
{
    XServer outer = support::start_xvfb(1024, 768);
    XServer inner = support::start_xephyr(outer, 1024, 768);
    support::Framebuffer fb = outer.framebuffer();
    XClient other(inner), probe(inner);
    ASSERT_TRUE(other.display && probe.display);
    const Window menu = XCreateSimpleWindow(other.display, DefaultRootWindow(other.display), 0, 0,
                                            100, 100, 0, 0, 0);
    XSelectInput(other.display, menu, KeyPressMask);
    XMapWindow(other.display, menu);
    XSync(other.display, False);
    XSetInputFocus(other.display, menu, RevertToParent, CurrentTime);
    ASSERT_EQ(XGrabKeyboard(other.display, menu, False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);

    Kiosk kiosk(GetParam());
    auto run = kiosk.start(&inner);
    ASSERT_TRUE(support::wait_until([&] { return first_paint_shown(fb); }, 5.0));
    ASSERT_TRUE(support::press_key(outer, "Escape"));
    XEvent key;
    EXPECT_TRUE(support::wait_until(
        [&] { return XCheckWindowEvent(other.display, menu, KeyPressMask, &key); }, 2.0))
        << "ESC did not reach the client that holds the keyboard";
    const long red_before = red_in_bottom_row(fb);
    EXPECT_TRUE(support::wait_until(
        [&] { return red_in_bottom_row(fb) <= red_before - 4 * bar_tick; }, 3.0));
    EXPECT_TRUE(run->running()) << "ESC ended the run while another client held the keyboard";

    // From here on only the thread talks to the other client, until it is joined.
    XUngrabKeyboard(other.display, CurrentTime);
    std::atomic<bool> released = false;
    std::thread round_trip([&] {
        XSync(other.display, False);
        released = true;
    });
    const bool served = support::wait_until([&] { return released.load(); }, 2.0);
    EXPECT_TRUE(served) << "the release waited for the program";
    const auto let_go = Clock::now();
    auto pressed = let_go;
    std::atomic<bool> probed = false;
    std::thread probe_trip;
    if (served) {
        // Two ticks drawn since the release: the one after it has taken the keyboard, and
        // the server with it, which serves no other client from then on.
        long red_then = red_in_bottom_row(fb);
        EXPECT_TRUE(support::wait_until(
            [&] { return red_in_bottom_row(fb) <= red_then - 2 * bar_tick; }, 2.0));
        probe_trip = std::thread([&] {
            XSync(probe.display, False);
            probed = true;
        });
        red_then = red_in_bottom_row(fb);
        EXPECT_TRUE(support::wait_until(
            [&] { return red_in_bottom_row(fb) <= red_then - 2 * bar_tick; }, 2.0));
        EXPECT_FALSE(probed) << "the program took the keyboard but not the server";
        pressed = Clock::now();
        EXPECT_TRUE(support::press_key(outer, "Escape"));
    }
    const Exit e = run->wait(20.0);
    round_trip.join();  // the program is gone, and any grab of the server with it
    if (probe_trip.joinable())
        probe_trip.join();
    EXPECT_LT(support::seconds_since(let_go), 1.5);
    EXPECT_LT(support::seconds_since(pressed), 0.5);  // ESC is seen at the next tick
    const std::string name = GetParam().name;
    EXPECT_TRUE(ended(e, 0, "Aborted\n",
                      name + ": another client has the keyboard; ESC works once it lets go\n"));
}

// An idle run holds the server grabbed for all its 15.2 seconds: another client's round trip
// is answered only once the program has ended.
TEST_P(Startup, WithoutTouchesTheRunHoldsTheServerAndEndsAfterFifteenSeconds)
{
    XServer server = support::start_xvfb(1024, 768);
    XClient other(server);
    ASSERT_TRUE(other.display);
    Kiosk kiosk(GetParam());
    auto run = kiosk.start(&server);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));  // armed after the grab
    std::atomic<double> served_at = -1.0;       // seconds from the program's start
    std::thread round_trip([&] {
        XSync(other.display, False);
        served_at = support::seconds_since(run->started());
    });
    const Exit e = run->wait(30.0);
    const bool served = support::wait_until([&] { return served_at >= 0; }, 5.0);
    round_trip.join();  // the program is gone, and its grab with it
    EXPECT_TRUE(ended(e, 0, "", ""));
    // The 95th timer signal, 15.2 s after the timer was armed, and a timer never fires
    // early. Two busy CPUs were seen to add over two seconds to the end.
    EXPECT_GE(e.seconds, 15.2);
    EXPECT_LE(e.seconds, 18.0);
    EXPECT_TRUE(served);
    EXPECT_GE(served_at, 15.2) << "another client was served during the run";
    EXPECT_FALSE(support::file_exists(kiosk.file_path()));
}

// After idle seconds a touch brings the countdown bar back to full, to the pixel.
TEST_P(Startup, TouchRestartsTheIdleClock)
{
    XServer server = support::start_xvfb(1024, 768);
    const support::Framebuffer fb = server.framebuffer();
    Kiosk kiosk(GetParam());
    auto run = kiosk.start(&server);
    ASSERT_TRUE(kiosk.wait_until_armed(*run));
    ASSERT_TRUE(support::wait_until([&] { return red_in_bottom_row(fb) == 1024; }, 5.0));
    // Ten ticks spent: 1.6 s of 15 is 109 pixels.
    ASSERT_TRUE(support::wait_until([&] { return red_in_bottom_row(fb) <= 1024 - 109; }, 5.0));
    kiosk.touch(560, 610);
    EXPECT_TRUE(support::wait_until([&] { return red_in_bottom_row(fb) == 1024; }, 2.0, 0.001))
        << "the bar stayed at " << red_in_bottom_row(fb) << " red pixels";
    EXPECT_TRUE(support::wait_until([&] { return cross_in(fb, 0, 0xFFFF00); }, 2.0));
    EXPECT_TRUE(run->running());
}

// --- Start-up failures ---------------------------------------------------------------

enum class Device { present, missing, regular_file, forbidden };
enum class Server { none, unreachable, xvfb, xvfb_without_font };

struct StartFailure {
    const char *name;
    Program program;
    Device device;
    Server server;
    std::vector<std::string> args;
    const char *out;
    std::string err;  // {display} stands for the display's name
};

static void PrintTo(const StartFailure &f, std::ostream *os)
{
    *os << f.name;
}

// The device comes before the display: with neither, the device is what is reported. A
// forbidden device is one that the program's user (nobody here) may not open.
static const StartFailure start_failures[] = {
    {"CalibrateDeviceMissing",
     calibrate_program,
     Device::missing,
     Server::xvfb,
     {},
     "",
     device_missing(calibrate_program)},
    {"CalibrateDeviceMissingWithArguments",
     calibrate_program,
     Device::missing,
     Server::xvfb,
     {"dev/null", "-v"},
     "",
     device_missing(calibrate_program)},
    {"CalibrateDeviceMissingWithoutDisplay",
     calibrate_program,
     Device::missing,
     Server::none,
     {},
     "",
     device_missing(calibrate_program)},
    {"CalibrateDeviceForbidden",
     calibrate_program,
     Device::forbidden,
     Server::xvfb,
     {},
     "",
     no_device(calibrate_program, "Permission denied")},
    {"CalibrateDisplayUnset",
     calibrate_program,
     Device::present,
     Server::none,
     {},
     "",
     "calibrate: cannot connect to X server \n"},
    {"CalibrateDisplayUnreachable",
     calibrate_program,
     Device::present,
     Server::unreachable,
     {},
     "",
     "calibrate: cannot connect to X server {display}\n"},
    {"CalibrateFontMissing",
     calibrate_program,
     Device::present,
     Server::xvfb_without_font,
     {},
     no_font,
     ""},
    {"TtycalibrateDeviceMissing",
     ttycalibrate_program,
     Device::missing,
     Server::xvfb,
     {},
     "",
     device_missing(ttycalibrate_program)},
    {"TtycalibrateDeviceMissingWithArguments",
     ttycalibrate_program,
     Device::missing,
     Server::xvfb,
     {"dev/null", "-v"},
     "",
     device_missing(ttycalibrate_program)},
    {"TtycalibrateDeviceMissingWithoutDisplay",
     ttycalibrate_program,
     Device::missing,
     Server::none,
     {},
     "",
     device_missing(ttycalibrate_program)},
    {"TtycalibrateDeviceForbidden",
     ttycalibrate_program,
     Device::forbidden,
     Server::xvfb,
     {},
     "",
     no_device(ttycalibrate_program, "Permission denied")},
    {"TtycalibrateDisplayUnset",
     ttycalibrate_program,
     Device::present,
     Server::none,
     {},
     "",
     "ttycalibrate: cannot connect to X server \n"},
    {"TtycalibrateDisplayUnreachable",
     ttycalibrate_program,
     Device::present,
     Server::unreachable,
     {},
     "",
     "ttycalibrate: cannot connect to X server {display}\n"},
    {"TtycalibrateFontMissing",
     ttycalibrate_program,
     Device::present,
     Server::xvfb_without_font,
     {},
     no_font,
     ""},
    // A regular file opens like the port but takes no terminal attributes.
    {"TtycalibratePortCannotBeConfigured",
     ttycalibrate_program,
     Device::regular_file,
     Server::none,
     {},
     "",
     "Can't configure serial port dev/ttyS0: Inappropriate ioctl for device\n"
     "Cannot open device file!\nA other programe is using the ttyS0!\n"},
};

class StartupFailure : public testing::TestWithParam<StartFailure> {};

INSTANTIATE_TEST_SUITE_P(Ways, StartupFailure, testing::ValuesIn(start_failures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(StartupFailure, EndsWithStatusOneAndItsMessage)
{
    const StartFailure &f = GetParam();
    if (f.device == Device::forbidden && geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the program as user nobody";
    Kiosk kiosk(f.program, f.device == Device::present || f.device == Device::forbidden);
    if (f.device == Device::regular_file)
        support::write_file(kiosk.scratch / f.program.device, "");
    XServer server;
    std::vector<std::string> env;
    std::string display_name;
    switch (f.server) {
    case Server::none:
        env = {"DISPLAY"};
        break;
    case Server::unreachable:
        display_name = unused_display();
        env = {"DISPLAY=" + display_name};
        break;
    case Server::xvfb:
        server = support::start_xvfb(1024, 768);
        break;
    case Server::xvfb_without_font:
        server = support::start_xvfb(1024, 768, {"-fp", "built-ins"});
        break;
    }
    std::unique_ptr<support::Process> run;
    if (f.device == Device::forbidden) {
        // Nobody may reach the device, but not open it (the pty's slave behind its link).
        ASSERT_EQ(chmod(kiosk.scratch.path.c_str(), 0755), 0);
        ASSERT_EQ(chmod((kiosk.scratch / "dev").c_str(), 0755), 0);
        ASSERT_EQ(chmod((kiosk.scratch / f.program.device).c_str(), 0600), 0);
        env.push_back("DISPLAY=" + server.name());
        std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                         support::program_path(f.program.name)};
        args.insert(args.end(), f.args.begin(), f.args.end());
        run = std::make_unique<support::Process>("/usr/bin/setpriv", args, env, kiosk.scratch.path);
    } else {
        run = kiosk.start(server.pid > 0 ? &server : nullptr, f.args, env);
    }
    const Exit e = run->wait(10.0);
    std::string err = f.err;
    if (const size_t at = err.find("{display}"); at != std::string::npos)
        err.replace(at, 9, display_name);
    EXPECT_TRUE(ended(e, 1, f.out, err));
}
