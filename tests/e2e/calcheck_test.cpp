// The calibration checker's command line: options, the end of options, touches that begin
// with '-', and the exit status of every outcome.
#include <gtest/gtest.h>

#include "calfiles.h"
#include "core/calibration.h"
#include "core/run_state.h"
#include "programs.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

// calcheck run to its end in dir.
static support::Exit calcheck(const support::Scratch &dir, const std::vector<std::string> &args)
{
    support::Process run(CALCHECK_PATH, args, {}, dir.path);
    return run.wait(10.0);
}

static std::string command_line(const std::vector<std::string> &args)
{
    std::string line = "calcheck";
    for (const auto &a : args)
        line += " " + a;
    return line;
}

// The last line of every usage error, in place of the whole help.
static const std::string help_pointer = "Try 'calcheck --help' for more information.\n";

TEST(CalcheckCommandLine, Cases)
{
    support::Scratch scratch;
    support::write_file(scratch / "good.cal", example_file);
    support::write_file(scratch / "short.cal", "8585200,2001190,");
    support::write_file(scratch / "zero.cal", "0,0,0,0,0,0,0,");
    support::write_file(scratch / "crlf.cal", example_file + std::string("\r\n"));
    ASSERT_EQ(mkfifo((scratch / "fifo.cal").c_str(), 0644), 0);  // no writer: an open would wait
    const std::string good = "good.cal: well formed: det 8585200, xa 2001190, xb -10245, "
                             "xc 345067050, ya 10240, yb 1500160, yc 178073600\n";
    struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;  // what each stream begins with; "": nothing at all
        bool usage;  // wrong usage: err is all of standard error but the line pointing to the help
    } const cases[] = {
        {{"--version"}, 0, "calcheck (touchcal) " TOUCHCAL_VERSION "\n", "", false},
        {{"--help"}, 0, "usage: calcheck [--] FILE [TX,TY[=SX,SY]]...\n", "", false},
        {{"-h", "good.cal"}, 0, "usage: calcheck", "", false},
        {{"--", "good.cal"}, 0, good, "", false},
        {{"-x", "good.cal"}, 2, "", "calcheck: invalid option -- 'x'\n", true},
        {{"--frobnicate", "good.cal"},
         2,
         "",
         "calcheck: unrecognized option '--frobnicate'\n",
         true},
        {{}, 2, "", "calcheck: no calibration file given\n", true},
        {{"--"}, 2, "", "calcheck: no calibration file given\n", true},
        {{"good.cal", "--screen"}, 2, "", "calcheck: not a touch: --screen\n", true},
        {{"--screen"}, 2, "", "calcheck: option '--screen' requires an argument\n", true},
        {{"--help=x"}, 2, "", "calcheck: option '--help' doesn't allow an argument\n", true},
        // A second file where touches belong.
        {{"good.cal", "other.cal"}, 2, "", "calcheck: not a touch: other.cal\n", true},
        {{"good.cal", "560,610=170"}, 2, "", "calcheck: not a touch: 560,610=170\n", true},
        {{"missing.cal"}, 3, "", "calcheck: cannot read missing.cal: No such file", false},
        // After --, what looks like an option is a file name.
        {{"--", "-x"}, 3, "", "calcheck: cannot read -x: No such file", false},
        // A negative controller coordinate, after -- and right after FILE alike.
        {{"--", "good.cal", "-5,3"}, 0, good + "  touch -5,3 -> screen 39.02,21.26\n", "", false},
        {{"good.cal", "-5,-3=39,20"},
         0,
         good + "  touch -5,-3 -> screen 39.03,20.21  on target 39,20\n",
         "",
         false},
        {{"good.cal", "560,610=170,128", "3490,590=170,128"},
         1,
         good + "  touch 560,610 -> screen 170.00,128.00  on target 170,128\n"
                "  touch 3490,590 -> screen 853.00,128.00  MISSES target 170,128\n",
         "calcheck: good.cal: checked touches off their targets: 1 of 2\n",
         false},
        {{"short.cal"}, 4, "", "calcheck: short.cal: truncated: ", false},
        // One line break after the last comma passes, and the report says it is there.
        {{"crlf.cal", "560,610=170,128"},
         0,
         "crlf.cal: well formed: det 8585200, xa 2001190, xb -10245, xc 345067050, ya 10240, "
         "yb 1500160, yc 178073600\n  a line break (CR LF) follows the seventh comma\n"
         "  touch 560,610 -> screen 170.00,128.00  on target 170,128\n",
         "",
         false},
        // Refused at once, in either mode, instead of waiting for a writer.
        {{"fifo.cal"}, 3, "", "calcheck: cannot read fifo.cal: it is a FIFO, not a regular file\n",
         false},
        {{"--libinput", "--screen", "1024x768", "--range", "0:4095,0:4095", "fifo.cal"},
         3,
         "",
         "calcheck: cannot read fifo.cal: it is a FIFO, not a regular file\n",
         false},
        {{"zero.cal"}, 5, "", "calcheck: zero.cal: unusable: ", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(command_line(c.args));
        const support::Exit e = calcheck(scratch, c.args);
        ASSERT_TRUE(e.exited);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.out.substr(0, c.out.empty() ? std::string::npos : c.out.size()), c.out)
            << e.out;
        if (c.usage)
            EXPECT_EQ(e.err, c.err + help_pointer);
        else
            EXPECT_EQ(e.err.substr(0, c.err.empty() ? std::string::npos : c.err.size()), c.err)
                << e.err;
        // Only wrong usage points to the help, and nothing prints the help on standard error.
        EXPECT_EQ(e.err.find(help_pointer) != std::string::npos, c.usage) << e.err;
        EXPECT_EQ(e.err.find("usage: calcheck"), std::string::npos) << e.err;
    }
}

// A reader that went away (calcheck ... | head -n 1) loses the report, not the status.
TEST(CalcheckCommandLine, ClosedPipeKeepsTheStatus)
{
    support::Scratch scratch;
    support::write_file(scratch / "good.cal", example_file);
    const struct {
        std::vector<std::string> touches;
        int status;
    } cases[] = {
        {{"560,610=170,128"}, 0},
        {{"560,610=170,128", "3490,590=170,128"}, 1},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-e", closed_pipe_script, CALCHECK_PATH, "good.cal"};
        args.insert(args.end(), c.touches.begin(), c.touches.end());
        support::Process run("/usr/bin/perl", args, {}, scratch.path);
        const support::Exit e = run.wait(10.0);
        EXPECT_TRUE(e.exited && e.status == c.status) << "status " << e.status << ", " << e.err;
    }
}

// A log that takes both streams holds the report before the verdict that ends it, in the
// order they were said.
TEST(CalcheckCommandLine, OneLogKeepsTheOrderOfTheLines)
{
    support::Scratch scratch;
    support::write_file(scratch / "good.cal", example_file);
    support::Process run(
        "/bin/sh",
        {"-c", "exec \"$0\" good.cal 560,610=170,128 3490,590=170,128 2>&1", CALCHECK_PATH}, {},
        scratch.path);
    EXPECT_TRUE(ended(run.wait(10.0), 1,
                      "good.cal: well formed: det 8585200, xa 2001190, xb -10245, xc 345067050, "
                      "ya 10240, yb 1500160, yc 178073600\n"
                      "  touch 560,610 -> screen 170.00,128.00  on target 170,128\n"
                      "  touch 3490,590 -> screen 853.00,128.00  MISSES target 170,128\n"
                      "calcheck: good.cal: checked touches off their targets: 1 of 2\n",
                      ""));
}

// --- --libinput -----------------------------------------------------------------------------

struct Axis {
    int32_t min, max;
};

// A controller as a test builds its calibration: the axes' ranges and how they lie on the
// screen, which may swap and mirror them.
struct Glass {
    const char *name;
    uint32_t w, h;
    Axis x, y;
    bool swapped = false;                     // the controller's x runs along the screen's y
    bool mirror_x = false, mirror_y = false;  // a controller axis runs against the screen's
    const char *file = nullptr;               // null: the file calibrate writes for the glass
};

// Where the glass reports pixel (px, py), in controller units.
static CalPoint controller_at(const Glass &g, double px, double py)
{
    double u = (px + 0.5) / g.w, v = (py + 0.5) / g.h;
    if (g.swapped)
        std::swap(u, v);
    if (g.mirror_x)
        u = 1 - u;
    if (g.mirror_y)
        v = 1 - v;
    return {int32_t(std::lround(g.x.min + u * (double(g.x.max) - g.x.min))),
            int32_t(std::lround(g.y.min + v * (double(g.y.max) - g.y.min)))};
}

// The file that calibrate writes for this glass, its three touches right on the targets.
static std::string file_for(const Glass &g)
{
    width = g.w;
    height = g.h;
    place_targets();
    CalPoint touches[3];
    for (int k = 0; k < 3; k++)
        touches[k] = controller_at(g, displayPtr[k].x, displayPtr[k].y);
    return support::file_for(displayPtr, touches);
}

// libinput's use of the matrix: each axis normalised over its whole range, min to max
// inclusive, the matrix applied, the result scaled to the output's pixels. T is what the
// matrix is held in: libinput keeps it in floats.
template <class T>
static void libinput_maps(const T m[6], const Glass &g, int32_t tx, int32_t ty, long double &x,
                          long double &y)
{
    const long double nx = (tx - (long double)g.x.min) / ((long double)g.x.max - g.x.min + 1);
    const long double ny = (ty - (long double)g.y.min) / ((long double)g.y.max - g.y.min + 1);
    x = (m[0] * nx + m[1] * ny + m[2]) * g.w;
    y = (m[3] * nx + m[4] * ny + m[5]) * g.h;
}

static std::string range_of(const Glass &g)
{
    return std::to_string(g.x.min) + ":" + std::to_string(g.x.max) + "," +
           std::to_string(g.y.min) + ":" + std::to_string(g.y.max);
}

// The six numbers of each pasteable line; the lines must agree on them.
struct Conversion {
    std::string six;  // as printed
    double m[6];
};

// The device's name (no character in it that the rule or the shell would need quoted).
static testing::AssertionResult parse_conversion(const std::string &out, Conversion &c,
                                                 const std::string &udev_name)
{
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> pasteable;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#')
            pasteable.push_back(line);
    if (pasteable.size() != 4)
        return testing::AssertionFailure() << "not four lines to paste:\n" << out;
    const std::string head = "LIBINPUT_CALIBRATION_MATRIX=\"";
    if (pasteable[0].rfind(head, 0) != 0 || pasteable[0].back() != '"')
        return testing::AssertionFailure() << "first line: " << pasteable[0];
    c.six = pasteable[0].substr(head.size(), pasteable[0].size() - head.size() - 1);
    std::istringstream nums(c.six);
    for (double &v : c.m)
        if (!(nums >> v))
            return testing::AssertionFailure() << "not six numbers: " << c.six;
    const std::string want[3] = {
        "ACTION==\"add|change\", SUBSYSTEM==\"input\", KERNEL==\"event*\", ATTRS{name}==\"" +
            udev_name + "\", ENV{LIBINPUT_CALIBRATION_MATRIX}=\"" + c.six + "\"",
        "xinput set-prop '" + udev_name + "' --type=float \"libinput Calibration Matrix\" " + c.six + " 0 0 1",
        "Option \"CalibrationMatrix\" \"" + c.six + " 0 0 1\"",
    };
    for (int i = 0; i < 3; i++)
        if (pasteable[i + 1] != want[i])
            return testing::AssertionFailure() << "line " << i + 2 << ":\n  " << pasteable[i + 1]
                                               << "\nnot\n  " << want[i];
    return testing::AssertionSuccess();
}

// Over the whole glass, corners included, libinput with the printed matrix puts a touch
// within 0.01 px of where the file puts it, whether it holds the matrix in doubles or floats.
TEST(CalcheckLibinput, MatrixPutsEveryTouchWhereTheFileDoes)
{
    const Glass glasses[] = {
        {.name = "the example, 12 bits",
         .w = 1024,
         .h = 768,
         .x = {0, 4095},
         .y = {0, 4095},
         .file = example_file},
        {.name = "swapped and mirrored, 12 bits",
         .w = 1920,
         .h = 1080,
         .x = {0, 4095},
         .y = {0, 4095},
         .swapped = true,
         .mirror_x = true},
        {.name = "ranges above 0", .w = 1024, .h = 768, .x = {180, 3900}, .y = {250, 3850}},
        {.name = "16 bits, y upward",
         .w = 1920,
         .h = 1080,
         .x = {0, 65535},
         .y = {0, 65535},
         .mirror_y = true},
        {.name = "12 bits, full HD", .w = 1920, .h = 1080, .x = {0, 4095}, .y = {0, 4095}},
        {.name = "signed 16 bits, both mirrored, swapped",
         .w = 1024,
         .h = 768,
         .x = {-32768, 32767},
         .y = {-32768, 32767},
         .swapped = true,
         .mirror_x = true,
         .mirror_y = true},
    };
    support::Scratch scratch;
    for (const Glass &g : glasses) {
        SCOPED_TRACE(g.name);
        const std::string text = g.file ? g.file : file_for(g);
        support::write_file(scratch / "t.cal", text);
        const std::vector<std::string> args = {"--libinput", "--screen",
                                               std::to_string(g.w) + "x" + std::to_string(g.h),
                                               "--range", range_of(g), "t.cal"};
        const support::Exit e = calcheck(scratch, args);
        ASSERT_TRUE(e.exited);
        ASSERT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(e.err, "");
        Conversion c;
        ASSERT_TRUE(parse_conversion(e.out, c, "<touch screen name>"));
        float as_float[6];
        for (int i = 0; i < 6; i++)
            as_float[i] = float(c.m[i]);
        const support::DriverFormula driver = support::DriverFormula::of(text);
        long double worst = 0;
        constexpr int steps = 64;
        for (int i = 0; i <= steps; i++) {
            for (int j = 0; j <= steps; j++) {
                const int32_t tx = int32_t(g.x.min + (int64_t(g.x.max) - g.x.min) * i / steps);
                const int32_t ty = int32_t(g.y.min + (int64_t(g.y.max) - g.y.min) * j / steps);
                const long double fx = driver.x(tx, ty), fy = driver.y(tx, ty);
                long double lx, ly, flx, fly;
                libinput_maps(c.m, g, tx, ty, lx, ly);
                libinput_maps(as_float, g, tx, ty, flx, fly);
                worst = std::max({worst, std::fabs(lx - fx), std::fabs(ly - fy),
                                  std::fabs(flx - fx), std::fabs(fly - fy)});
            }
        }
        EXPECT_LT(worst, 0.01L) << "the matrix " << c.six << " misses the file " << text;
    }
}

// Every way to get the conversion wrong ends with its status and a message; usage errors
// also with the line pointing to the help, and nothing else.
TEST(CalcheckLibinput, ErrorsEndWithTheirStatus)
{
    support::Scratch scratch;
    support::write_file(scratch / "good.cal", example_file);
    support::write_file(scratch / "short.cal", "8585200,2001190,");
    support::write_file(scratch / "zero.cal", "0,0,0,0,0,0,0,");
    support::write_file(scratch / "crlf.cal", example_file + std::string("\r\n"));
    ASSERT_EQ(mkfifo((scratch / "fifo.cal").c_str(), 0644), 0);  // no writer: an open would wait
    support::write_file(scratch / "plain", "not a device");
    const std::vector<std::string> screen = {"--libinput", "--screen", "1024x768"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = screen;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const auto not_range = [](const std::string &r) {
        return "calcheck: not a range (XMIN:XMAX,YMIN:YMAX, each MIN below its MAX): " + r + "\n";
    };
    const auto not_screen = [](const std::string &size) {
        return "calcheck: not a screen size in pixels (WxH, above 0): " + size + "\n";
    };
    const auto range = [&](const std::string &r) { return with({"--range", r, "good.cal"}); };
    const auto screen_of = [](const std::string &size) {
        return std::vector<std::string>{"--libinput", "--screen", size, "--range",
                                        "0:4095,0:4095", "good.cal"};
    };
    struct {
        std::vector<std::string> args;
        int status;
        // Wrong usage (status 2): all of standard error but the line pointing to the help;
        // otherwise what standard error begins with.
        std::string err;
    } const cases[] = {
        {range("4095:0,0:4095"), 2, not_range("4095:0,0:4095")},
        {range("0:4095,7:7"), 2, not_range("0:4095,7:7")},
        {range("0:4095"), 2, not_range("0:4095")},
        {range("0-4095,0-4095"), 2, not_range("0-4095,0-4095")},
        {range("0:4095,0:4095x"), 2, not_range("0:4095,0:4095x")},
        {range("0:99999999999,0:4095"), 2, not_range("0:99999999999,0:4095")},
        {screen_of("0x768"), 2, not_screen("0x768")},
        {screen_of("1024x0"), 2, not_screen("1024x0")},
        {screen_of("1024"), 2, not_screen("1024")},
        {screen_of("-1024x768"), 2, not_screen("-1024x768")},
        {screen_of("1024x768 "), 2, not_screen("1024x768 ")},
        {{"--libinput", "--range", "0:4095,0:4095", "good.cal"},
         2,
         "calcheck: --libinput needs --screen\n"},
        {with({"good.cal"}), 2, "calcheck: --libinput needs either --range or --device\n"},
        {with({"--range", "0:4095,0:4095", "--device", "plain", "good.cal"}),
         2,
         "calcheck: --libinput needs either --range or --device\n"},
        {{"--screen", "1024x768", "--range", "0:4095,0:4095", "good.cal"},
         2,
         "calcheck: --screen, --range and --device go with --libinput\n"},
        {with({"--range", "0:4095,0:4095", "good.cal", "560,610"}),
         2,
         "calcheck: --libinput takes no touches: 560,610\n"},
        {with({"--range", "0:4095,0:4095"}), 2, "calcheck: no calibration file given\n"},
        {with({"--range"}), 2, "calcheck: option '--range' requires an argument\n"},
        {with({"--range", "0:4095,0:4095", "missing.cal"}), 3, "calcheck: cannot read missing.cal"},
        {with({"--range", "0:4095,0:4095", "short.cal"}), 4, "calcheck: short.cal: truncated: "},
        {with({"--range", "0:4095,0:4095", "zero.cal"}), 5, "calcheck: zero.cal: unusable: "},
        {with({"--device", "no-such-device", "good.cal"}),
         3,
         "calcheck: cannot read no-such-device: No such file or directory\n"},
        {with({"--device", "plain", "good.cal"}), 3, "calcheck: plain: not an input event device"},
        {with({"--device", "/dev/null", "good.cal"}),
         3,
         "calcheck: /dev/null: not an input event device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(command_line(c.args));
        const support::Exit e = calcheck(scratch, c.args);
        ASSERT_TRUE(e.exited);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.out, "");
        if (c.status == 2) {
            EXPECT_EQ(e.err, c.err + help_pointer);
        } else {
            EXPECT_EQ(e.err.substr(0, c.err.size()), c.err) << e.err;
            EXPECT_EQ(e.err.find(help_pointer), std::string::npos) << e.err;
        }
    }
}

// An event device of this machine with absolute x and y axes, if there is one to read.
static std::string touch_like_device(Axis &x, Axis &y, std::string &name)
{
    for (int n = 0; n < 64; n++) {
        const std::string path = "/dev/input/event" + std::to_string(n);
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd == -1)
            continue;
        input_absinfo ax = {}, ay = {};
        char text[256] = {};
        const bool usable = ioctl(fd, EVIOCGABS(ABS_X), &ax) == 0 &&
                            ioctl(fd, EVIOCGABS(ABS_Y), &ay) == 0 && ax.minimum < ax.maximum &&
                            ay.minimum < ay.maximum &&
                            ioctl(fd, EVIOCGNAME(sizeof text - 1), text) >= 0;
        close(fd);
        if (usable) {
            x = {ax.minimum, ax.maximum};
            y = {ay.minimum, ay.maximum};
            name = text;
            return path;
        }
    }
    return "";
}

// --device gives what --range would with the device's own axes, and names the device in the
// udev rule and for xinput.
TEST(CalcheckLibinput, DeviceGivesItsAxesAndName)
{
    Axis x = {}, y = {};
    std::string name;
    const std::string device = touch_like_device(x, y, name);
    if (device.empty())
        GTEST_SKIP() << "this machine has no readable input event device with absolute x and y "
                        "axes (/dev/input/event*)";
    if (name.find_first_of("\"\\*?[]|'") != std::string::npos)
        GTEST_SKIP() << "the device's name " << name << " needs quoting this test does not model";
    support::Scratch scratch;
    support::write_file(scratch / "good.cal", example_file);
    const std::string range = std::to_string(x.min) + ":" + std::to_string(x.max) + "," +
                              std::to_string(y.min) + ":" + std::to_string(y.max);
    const support::Exit r =
        calcheck(scratch, {"--libinput", "--screen", "1024x768", "--range", range, "good.cal"});
    const support::Exit d =
        calcheck(scratch, {"--libinput", "--screen", "1024x768", "--device", device, "good.cal"});
    ASSERT_TRUE(r.exited && d.exited);
    ASSERT_EQ(d.status, 0) << d.err;
    Conversion from_range, from_device;
    ASSERT_TRUE(parse_conversion(r.out, from_range, "<touch screen name>"));
    ASSERT_TRUE(parse_conversion(d.out, from_device, name));
    EXPECT_EQ(from_device.six, from_range.six);
}
