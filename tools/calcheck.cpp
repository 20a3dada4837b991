// calcheck: says whether a calibration file is well formed and where its coefficients put
// touches on the screen, which is what the X input driver will make of them.
#include "core/calfile.h"
#include "libinput_matrix.h"

#include <getopt.h>

#include <csignal>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Both paths return the result of calfile::load as the exit status without translating it, so
// these values must stay in step with that enum as well as with the usage text.
enum ExitStatus {
    status_ok = 0,
    status_missed = 1,
    status_usage = 2,
    // 3, 4 and 5: the file cannot be read, is not well formed, or is unusable (calfile::load);
    // 3 also: the device of --device cannot be read or is no touch screen
    status_no_device = 3,
};

// Goes to stdout on --help only. It states the tolerance of one pixel and the exit statuses that
// the code below applies, so a change to either has to be made in both places.
static const char usage_text[] =
    "usage: calcheck [--] FILE [TX,TY[=SX,SY]]...\n"
    "       calcheck --libinput --screen WxH --range XMIN:XMAX,YMIN:YMAX [--] FILE\n"
    "       calcheck --libinput --screen WxH --device /dev/input/eventN [--] FILE\n"
    "       calcheck --help | --version\n"
    "\n"
    "Checks a touch screen calibration file and maps touches with its coefficients.\n"
    "FILE must hold seven decimal integers in the signed 32-bit range, each followed by\n"
    "a comma, and nothing else (no blank, no line break): det, xa, xb, xc, ya, yb, yc.\n"
    "det, the divisor, must not be 0. A touch (tx, ty) lands on the screen at\n"
    "  x = (xa*tx + xb*ty + xc) / det,  y = (ya*tx + yb*ty + yc) / det.\n"
    "\n"
    "  TX,TY        a touch in controller units: print the screen position it maps to\n"
    "  TX,TY=SX,SY  the same, and check that it lies within one pixel of SX,SY on each axis\n"
    "\n"
    "Options, before FILE (-- ends them):\n"
    "      --libinput     print the file as libinput's calibration matrix, with the udev\n"
    "                     rule, the xinput command and the xorg.conf.d option that set it\n"
    "      --screen WxH   with --libinput: the size in pixels of the output that the touch\n"
    "                     screen covers\n"
    "      --range XMIN:XMAX,YMIN:YMAX\n"
    "                     with --libinput: the controller's axes, lowest and highest value\n"
    "      --device PATH  with --libinput, instead of --range: read the axes (and the name\n"
    "                     for the udev rule) from the touch screen's event device\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "Every argument after FILE is a touch, also one with a negative coordinate:\n"
    "calcheck FILE -5,3. A FILE whose name begins with '-' follows --: calcheck -- -a.cal\n"
    "\n"
    "Exit status: 0 well formed (and every checked touch on its target), 1 a checked\n"
    "touch misses its target, 2 wrong usage, 3 FILE (or the device) cannot be read, 4 FILE\n"
    "is not well formed (truncated, other text, a number out of range), 5 the divisor is 0.\n";

// Wrong usage: what is wrong (unless getopt has said it), and the argument it is about, then
// where the help is; the whole help would bury the one line that matters.
static int usage_error(const char *why, const char *argument = "")
{
    if (why)
        fprintf(stderr, "calcheck: %s%s\n", why, argument);
    fputs("Try 'calcheck --help' for more information.\n", stderr);
    return status_usage;
}

// Reads one decimal number at s and moves s past it, so that callers can chain calls and test the
// separator in between. On failure s and out keep their values. As strtol does the reading,
// leading blanks and a plus sign are accepted.
static bool parse_int(const char *&s, int32_t &out)
{
    char *end;
    // strtol sets errno on a range error but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long v = strtol(s, &end, 10);
    // The ERANGE test matters where long has 32 bits: there strtol clamps to the limits, which the
    // two comparisons would let through.
    if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = int32_t(v);
    s = end;
    return true;
}

// Leaves s just behind the second number and does not judge what follows; parse_touch decides
// whether '=' or the end may stand there.
static bool parse_pair(const char *&s, int32_t &a, int32_t &b)
{
    if (!parse_int(s, a) || *s != ',')
        return false;
    s++;
    return parse_int(s, b);
}

struct Touch {
    const char *arg;
    int32_t tx, ty;
    // True if the argument named a target; otherwise sx and sy are only zeros and must not be
    // compared.
    bool checked;
    int32_t sx, sy;
};

// "-5,3=10,20" gives tx -5, ty 3 and the target 10,20 with checked set; "-5,3" alone leaves
// checked false.
static bool parse_touch(const char *arg, Touch &t)
{
    t = {arg, 0, 0, false, 0, 0};
    const char *s = arg;
    if (!parse_pair(s, t.tx, t.ty))
        return false;
    if (*s == '=') {
        s++;
        t.checked = true;
        if (!parse_pair(s, t.sx, t.sy))
            return false;
    }
    // Text left over makes the whole argument invalid, as in "1,2x" or "1,2=3,4,".
    return *s == '\0';
}

// WxH, both whole numbers above 0.
static bool parse_screen(const char *s, uint32_t &w, uint32_t &h)
{
    int32_t iw, ih;
    // The digit test comes first because parse_int alone would accept a blank or a sign.
    // "1024x768" leaves s on the 'x' after 1024.
    if (*s < '0' || *s > '9' || !parse_int(s, iw) || (*s != 'x' && *s != 'X'))
        return false;
    s++;
    // Zero is refused because matrix_of divides by both sizes. "0x600" is read in base 10 as 0 by
    // 600 and fails here too.
    if (*s < '0' || *s > '9' || !parse_int(s, ih) || *s != '\0' || iw <= 0 || ih <= 0)
        return false;
    w = uint32_t(iw);
    h = uint32_t(ih);
    return true;
}

// MIN:MAX, MIN below MAX.
static bool parse_axis(const char *&s, libinput::Axis &a)
{
    if (!parse_int(s, a.min) || *s != ':')
        return false;
    s++;
    // An axis of a single value, such as 5:5, is refused along with a reversed one.
    return parse_int(s, a.max) && a.min < a.max;
}

static bool parse_range(const char *s, libinput::Axis &x, libinput::Axis &y)
{
    if (!parse_axis(s, x) || *s != ',')
        return false;
    s++;
    return parse_axis(s, y) && *s == '\0';
}

// What --libinput needs beside the file.
struct LibinputRequest {
    bool wanted = false;
    // Each stays null until its option is seen, which is how a missing option is recognised; the
    // pointers refer to the command line's own strings.
    const char *screen = nullptr, *range = nullptr, *device = nullptr;
};

static int print_libinput(const LibinputRequest &r, const char *path)
{
    uint32_t w, h;
    if (!r.screen)
        return usage_error("--libinput needs --screen");
    if (!parse_screen(r.screen, w, h))
        return usage_error("not a screen size in pixels (WxH, above 0): ", r.screen);
    if (!r.range == !r.device)
        return usage_error("--libinput needs either --range or --device");
    libinput::Device device = {};
    if (r.range && !parse_range(r.range, device.x, device.y))
        return usage_error("not a range (XMIN:XMAX,YMIN:YMAX, each MIN below its MAX): ",
                           r.range);

    CalMatrix c;
    if (const calfile::Loaded l = calfile::load("calcheck", path, &c); l != calfile::loaded)
        return l;
    if (r.device && !libinput::read_device("calcheck", r.device, &device))
        return status_no_device;
    libinput::print(stdout, libinput::matrix_of(c, w, h, device.x, device.y), device.name);
    return status_ok;
}

int main(int argc, char **argv)
{
    // Each line goes out as it is said, so that a log of both streams keeps their order.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // A reader that went away (calcheck ... | head -n 1) loses the text, not the status.
    signal(SIGPIPE, SIG_IGN);
    // getopt's messages begin with argv[0]; the program's own with its bare name.
    static char name[] = "calcheck";
    argv[0] = name;
    enum { opt_version = 1, opt_libinput, opt_screen, opt_range, opt_device };
    static const struct option options[] = {
        {.name = "help", .has_arg = no_argument, .flag = nullptr, .val = 'h'},
        {.name = "version", .has_arg = no_argument, .flag = nullptr, .val = opt_version},
        {.name = "libinput", .has_arg = no_argument, .flag = nullptr, .val = opt_libinput},
        {.name = "screen", .has_arg = required_argument, .flag = nullptr, .val = opt_screen},
        {.name = "range", .has_arg = required_argument, .flag = nullptr, .val = opt_range},
        {.name = "device", .has_arg = required_argument, .flag = nullptr, .val = opt_device},
        {},
    };
    LibinputRequest libinput;
    // '+': options end at FILE, so that the touches after it may begin with '-'.
    for (int opt; (opt = getopt_long(argc, argv, "+h", options, nullptr)) != -1;) {
        switch (opt) {
        case 'h':
            fputs(usage_text, stdout);
            return status_ok;
        case opt_version:
            puts("calcheck (touchcal) " TOUCHCAL_VERSION);
            return status_ok;
        case opt_libinput:
            libinput.wanted = true;
            break;
        case opt_screen:
            libinput.screen = optarg;
            break;
        case opt_range:
            libinput.range = optarg;
            break;
        case opt_device:
            libinput.device = optarg;
            break;
        default:
            return usage_error(nullptr);
        }
    }
    if (optind == argc)
        return usage_error("no calibration file given");
    const char *path = argv[optind];
    if (!libinput.wanted && (libinput.screen || libinput.range || libinput.device))
        return usage_error("--screen, --range and --device go with --libinput");
    if (libinput.wanted) {
        if (optind + 1 < argc)
            return usage_error("--libinput takes no touches: ", argv[optind + 1]);
        return print_libinput(libinput, path);
    }
    // Every touch is checked before the file is read; they are parsed again to be mapped.
    for (int i = optind + 1; i < argc; i++) {
        Touch t;
        if (!parse_touch(argv[i], t))
            return usage_error("not a touch: ", argv[i]);
    }

    CalMatrix c;
    const char *line_break = nullptr;
    if (const calfile::Loaded l = calfile::load("calcheck", path, &c, &line_break);
        l != calfile::loaded)
        return l;
    printf("%s: well formed: det %d, xa %d, xb %d, xc %d, ya %d, yb %d, yc %d\n", path, c.det, c.xa,
           c.xb, c.xc, c.ya, c.yb, c.yc);
    if (line_break)  // accepted, but not what calibrate writes
        printf("  a line break (%s) follows the seventh comma\n", line_break);
    int missed = 0, checked = 0;
    for (int i = optind + 1; i < argc; i++) {
        Touch t;
        parse_touch(argv[i], t);
        const calfile::Point s = calfile::map(c, t.tx, t.ty);
        printf("  touch %d,%d -> screen %.2f,%.2f", t.tx, t.ty, s.x, s.y);
        if (t.checked) {
            const bool hit = std::fabs(s.x - t.sx) <= 1.0 && std::fabs(s.y - t.sy) <= 1.0;
            missed += !hit;
            checked++;
            printf("  %s target %d,%d", hit ? "on" : "MISSES", t.sx, t.sy);
        }
        printf("\n");
    }
    if (missed) {
        fprintf(stderr, "calcheck: %s: checked touches off their targets: %d of %d\n", path, missed,
                checked);
        return status_missed;
    }
    return status_ok;
}
