// caltest and ttycaltest: the calibration file is read and checked before anything else,
// then the start-up of the calibration programs, then the handler takes over.
#include "core/calfile.h"
#include "core/run_state.h"
#include "run/startup.h"
#include "run/verification_flow.h"
#include "programs/variant.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

// The statuses of the file's faults are calfile::load's, 3 to 5.
static constexpr int status_usage = 2;
static constexpr int status_cannot_start = 6;
static constexpr int status_nothing_verified = 7;

static constexpr double default_tolerance = 15.0;  // a fingertip's spread

static void print_help()
{
    printf("usage: %s [--file PATH] [--tolerance PIXELS]\n"
           "       %s --help | --version\n"
           "\n"
           "Tests a calibration on the touch screen before X uses it: shows four targets that\n"
           "the calibration never used, maps each touch through the calibration file as the X\n"
           "input driver will, and shows and prints where it lands. Writes nothing.\n"
           "\n"
           "  --file PATH          the calibration file to test (default %s)\n"
           "  --tolerance PIXELS   the largest error that passes, in pixels (default %g)\n"
           "  -h, --help           print this help and exit\n"
           "      --version        print the version and exit\n"
           "\n"
           "Exit status: 0 every touch within the tolerance, 1 a touch beyond it, 2 wrong\n"
           "usage, 3 the file cannot be read, 4 it is not well formed, 5 its divisor is 0,\n"
           "6 the touch device, the display or the font cannot be opened, 7 nothing verified:\n"
           "ESC, 15 seconds without a touch, or the X server lost before the fourth touch.\n",
           PROGRAM_NAME, PROGRAM_NAME, calibration_file, default_tolerance);
}

// Wrong usage: what is wrong (unless getopt has said it), then where the help is; the whole
// help would bury the one line that matters.
static int usage_error(const char *why, const char *what)
{
    if (why)
        fprintf(stderr, "%s: %s%s\n", PROGRAM_NAME, why, what);
    fputs("Try '" PROGRAM_NAME " --help' for more information.\n", stderr);
    return status_usage;
}

// A tolerance is a finite number of pixels above 0, and nothing else.
static bool parse_tolerance(const char *text, double *out)
{
    char *end;
    const double v = strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v) || !(v > 0))
        return false;
    *out = v;
    return true;
}

// What the command line asks for: the file and the tolerance, or an exit status (help,
// version, wrong usage); -1 to go on.
static int parse_options(int argc, char **argv, const char **path, double *tolerance)
{
    enum { opt_file = 1, opt_tolerance, opt_version };
    static const struct option options[] = {
        {.name = "file", .has_arg = required_argument, .flag = nullptr, .val = opt_file},
        {.name = "tolerance", .has_arg = required_argument, .flag = nullptr, .val = opt_tolerance},
        {.name = "help", .has_arg = no_argument, .flag = nullptr, .val = 'h'},
        {.name = "version", .has_arg = no_argument, .flag = nullptr, .val = opt_version},
        {},
    };
    for (int opt; (opt = getopt_long(argc, argv, "h", options, nullptr)) != -1;) {
        switch (opt) {
        case opt_file:
            *path = optarg;
            break;
        case opt_tolerance:
            if (!parse_tolerance(optarg, tolerance))
                return usage_error("the tolerance must be a number of pixels above 0, not ",
                                   optarg);
            break;
        case 'h':
            print_help();
            return 0;
        case opt_version:
            puts(PROGRAM_NAME " (touchcal) " TOUCHCAL_VERSION);
            return 0;
        default:
            return usage_error(nullptr, "");
        }
    }
    if (optind < argc)
        return usage_error("unexpected argument: ", argv[optind]);
    return -1;
}

int main(int argc, char **argv)
{
    // A log or a pipe gets each line as it is said, not when the process ends: a signal
    // that ends the run would lose the buffer.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    progname = argv[0];
    ignore_output_signals();
    // getopt's messages begin with argv[0]; the program's own with its bare name.
    static char name[] = PROGRAM_NAME;
    argv[0] = name;
    const char *path = calibration_file;
    double tolerance = default_tolerance;
    // Without arguments there is nothing to parse, and getopt_long's first call would map
    // about 140 KiB of the C library's pages into the run for nothing.
    if (argc > 1)
        if (const int status = parse_options(argc, argv, &path, &tolerance); status >= 0)
            return status;

    // A file the driver cannot use is reported before the screen is taken.
    CalMatrix file;
    if (const calfile::Loaded l = calfile::load(PROGRAM_NAME, path, &file); l != calfile::loaded)
        return l;
    set_verification(file, tolerance, CALIBRATOR_NAME);

    failure_status = status_cannot_start;
    settle_status(status_nothing_verified);  // until the fourth touch gives the verdict
    if (!open_device())
        return failure_status;

    open_display();
    place_verification_targets();
    take_screen();
    run_loop();
}
