// touchsim: plays the touch controller of calibrate or ttycalibrate, so that both can be run,
// tested and shown without a touch screen.
#include "support.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using support::FifoDevice;
using support::PtyDevice;

// Printed on stdout by --help. The defaults and time limits in it are written out by hand, so a
// change to the initialisers in Options or to the waits in play and linked_by_udev needs one here
// too.
static const char usage_text[] =
    "usage: touchsim usb|serial|uinput|tty DEVICE [OPTION]... X,Y...\n"
    "\n"
    "Plays a touch controller at DEVICE and touches the positions X,Y (controller units)\n"
    "one after the other.\n"
    "  usb     a FIFO at DEVICE stands in for a Linux input event device; a touch is a\n"
    "          press batch, motion batches and a release batch of input_event records\n"
    "  serial  a pseudo-terminal's slave is linked at DEVICE; a touch is a touch-down\n"
    "          report, stream reports and an untouch report, 10 bytes each with checksum\n"
    "  uinput  a touch screen made through /dev/uinput, its event node linked at DEVICE\n"
    "          (as a udev rule links it); touches as for usb\n"
    "  tty     DEVICE is a terminal that exists already (the host's end of a virtual\n"
    "          machine's serial port, say); touches as for serial\n"
    "\n"
    "  --pid PID           before the first touch, wait (up to 10 s) until process PID has\n"
    "                      DEVICE open with I/O signals on, that is its touch input armed;\n"
    "                      after the last touch, keep DEVICE until PID has ended\n"
    "  --start SECONDS     pause before the first touch, after --pid (default 0.5)\n"
    "  --delay SECONDS     pause between touches (default 0.6)\n"
    "  --hold SECONDS      without --pid: keep DEVICE this long after the last touch\n"
    "                      (default 1)\n"
    "  --moves N           position updates while the finger is down, settling onto X,Y\n"
    "                      (default 3)\n"
    "  --noise N           serial: N noise bytes before every packet (default 0)\n"
    "  --split             serial: every packet in two writes\n"
    "  --bad               serial: before every untouch report, a damaged one for another\n"
    "                      position (wrong checksum), which must be dropped\n"
    "  --seed N            seed of the noise bytes (default 1)\n"
    "  --wait-for PREFIX   before touch N, wait (up to 30 s) until the file PREFIX-N exists,\n"
    "                      for a test that checks what each touch did before the next\n"
    "  --unplug-after N    uinput: destroy the device after touch N, before the next\n"
    "  --unplug-during N   uinput: destroy the device while touch N's finger is down\n"
    "  --name NAME         uinput: the device's name (default: touchcal virtual touch screen)\n"
    "  --as KIND           uinput: what the device reports itself as: touchscreen (the\n"
    "                      default), or mouse, keyboard or touchpad, which take no positions\n"
    "  --udev              uinput: DEVICE is not linked by touchsim; before anything else,\n"
    "                      wait (up to 10 s) until udev's rules have linked it to the node\n"
    "\n"
    "uinput without positions: the device is made and kept for --hold seconds, and linked\n"
    "at DEVICE by nobody (--udev: by udev, as checked).\n"
    "  --framebuffer FILE  the framebuffer file of an Xvfb (-fbdir DIR: DIR/Xvfb_screen0)\n"
    "  --shots PREFIX      with --framebuffer: save the screen as PREFIX-1.png just before\n"
    "                      touch 1, PREFIX-2.png before touch 2, and so on, and as\n"
    "                      PREFIX-done.png half a second after the last touch\n"
    "  -h, --help          print this help and exit\n"
    "      --version       print the version and exit\n"
    "\n"
    "The options come before the first position; a negative position (-5,3) is no option.\n"
    "\n"
    "Exit status: 0 once every touch is played, 1 on failure, 2 on wrong usage.\n";

enum class Kind { usb, serial, uinput, tty };

// The command line as parse_args leaves it. main owns the one object, and Controller keeps a
// reference to it, so it must outlive the play.
struct Options {
    Kind kind = Kind::usb;
    bool serial = false;  // the serial controller's packets: serial or tty
    int unplug_after = 0, unplug_during = 0;  // a touch's number, from 1; 0: never
    std::string wait_for;                     // PREFIX of --wait-for
    std::string device;
    // Any value above 0 names a process to wait for; -1 stands for no --pid.
    pid_t pid = -1;
    // In seconds; values from the command line pass parse_seconds, which holds them to 0 <= v <
    // 3600.
    double start = 0.5, delay = 0.6, hold = 1.0;
    int moves = 3;
    int noise = 0;
    bool split = false, bad = false;
    unsigned seed = 1;
    std::string framebuffer, shots;
    support::UinputSetup uinput;
    bool udev = false;
    std::vector<std::pair<int32_t, int32_t>> touches;
};

// The number of the signal that asked for the end, 0 until then. Of this type because a handler
// may write it while the main flow reads it; pause_for and the wait conditions poll it.
static volatile sig_atomic_t stop_signal = 0;

// Does no more than set the flag. The waits then end early, play returns 1 in the ordinary way,
// and the Controller's destructor gets to run, which it would not if the signal killed the
// process.
static void on_stop(int signum)
{
    stop_signal = signum;
}

// Sleeps, but gives up early when asked to stop; false then.
static bool pause_for(double seconds)
{
    // The time left is worked out from the start on each round, so sleeps that run long do not add
    // up.
    const auto start = support::Clock::now();
    while (!stop_signal) {
        const double left = seconds - support::seconds_since(start);
        if (left <= 0)
            return true;
        // Slices of at most 10 ms bound how late a stop is noticed: 0.025 s is slept as about 10,
        // 10 and 5 ms, with the flag looked at before each.
        support::sleep_for(std::min(left, 0.01));
    }
    return false;
}

// Running, not a zombie waiting to be reaped.
static bool alive(pid_t pid)
{
    // A zombie still has an entry under /proc until its parent reaps it; counting it as running
    // would keep play waiting for a process that can no longer read the device. A state of 0
    // counts as gone as well.
    const char state = support::proc_stat(pid).state;
    return state != 0 && state != 'Z' && state != 'X';
}

using support::parse_long;

// The whole text must be a number: "0.5" passes, while "" and "0.5s" fail on where strtod stopped.
// The range test is written as a negation so that "nan", for which both comparisons are false, is
// refused too. On failure out keeps its value.
static bool parse_seconds(const char *s, double &out)
{
    char *end;
    const double v = strtod(s, &end);
    if (end == s || *end || !(v >= 0 && v < 3600))
        return false;
    out = v;
    return true;
}

// Splits at the first comma, so "-5,3" gives x = -5 and y = 3. Just the upper limit depends on the
// caller; the lower one here is that of int32_t, and parse_args checks the serial controller's 0
// itself. With hi no larger than INT32_MAX the casts below lose nothing.
static bool parse_position(const std::string &s, long hi, std::pair<int32_t, int32_t> &out)
{
    const auto comma = s.find(',');
    long x, y;
    if (comma == std::string::npos || !parse_long(s.substr(0, comma).c_str(), INT32_MIN, hi, x) ||
        !parse_long(s.substr(comma + 1).c_str(), INT32_MIN, hi, y))
        return false;
    out = {int32_t(x), int32_t(y)};
    return true;
}

// What getopt_long returns for each long option. Counted from 1, the values stay clear of 0, which
// the table's end entry holds, and well below '?' (63) and 'h' (104), which take_options meets in
// the same switch.
enum Opt {
    opt_pid = 1,
    opt_start,
    opt_delay,
    opt_hold,
    opt_moves,
    opt_noise,
    opt_split,
    opt_bad,
    opt_seed,
    opt_wait_for,
    opt_unplug_after,
    opt_unplug_during,
    opt_framebuffer,
    opt_shots,
    opt_name,
    opt_as,
    opt_udev,
    opt_version,
};

// A null flag makes getopt_long return val. --help shares 'h' with the short option, and the empty
// entry at the end is what stops getopt_long's search, so new options go above it.
static const struct option options[] = {
    {.name = "pid", .has_arg = required_argument, .flag = nullptr, .val = opt_pid},
    {.name = "start", .has_arg = required_argument, .flag = nullptr, .val = opt_start},
    {.name = "delay", .has_arg = required_argument, .flag = nullptr, .val = opt_delay},
    {.name = "hold", .has_arg = required_argument, .flag = nullptr, .val = opt_hold},
    {.name = "moves", .has_arg = required_argument, .flag = nullptr, .val = opt_moves},
    {.name = "noise", .has_arg = required_argument, .flag = nullptr, .val = opt_noise},
    {.name = "split", .has_arg = no_argument, .flag = nullptr, .val = opt_split},
    {.name = "bad", .has_arg = no_argument, .flag = nullptr, .val = opt_bad},
    {.name = "seed", .has_arg = required_argument, .flag = nullptr, .val = opt_seed},
    {.name = "wait-for", .has_arg = required_argument, .flag = nullptr, .val = opt_wait_for},
    {.name = "unplug-after", .has_arg = required_argument, .flag = nullptr, .val = opt_unplug_after},
    {.name = "unplug-during", .has_arg = required_argument, .flag = nullptr,
     .val = opt_unplug_during},
    {.name = "framebuffer", .has_arg = required_argument, .flag = nullptr, .val = opt_framebuffer},
    {.name = "shots", .has_arg = required_argument, .flag = nullptr, .val = opt_shots},
    {.name = "name", .has_arg = required_argument, .flag = nullptr, .val = opt_name},
    {.name = "as", .has_arg = required_argument, .flag = nullptr, .val = opt_as},
    {.name = "udev", .has_arg = no_argument, .flag = nullptr, .val = opt_udev},
    {.name = "help", .has_arg = no_argument, .flag = nullptr, .val = 'h'},
    {.name = "version", .has_arg = no_argument, .flag = nullptr, .val = opt_version},
    {},
};

// The words --as takes; a new kind needs its entry here and its word in usage_text.
static constexpr struct {
    const char *name;
    support::UinputKind kind;
} uinput_kinds[] = {
    {.name = "touchscreen", .kind = support::UinputKind::touchscreen},
    {.name = "mouse", .kind = support::UinputKind::mouse},
    {.name = "keyboard", .kind = support::UinputKind::keyboard},
    {.name = "touchpad", .kind = support::UinputKind::touchpad},
};

// Exact match, case included; out is left alone when the word is unknown.
static bool parse_uinput_kind(const char *s, support::UinputKind &out)
{
    for (const auto &k : uinput_kinds)
        if (strcmp(s, k.name) == 0) {
            out = k.kind;
            return true;
        }
    return false;
}

// What an option asks for besides its value: help or the version, printed at once.
enum class Asked { play, help, version };

// Takes the options from argv[optind] on, up to the first argument that is not one: the
// positions follow the options, and a negative one (-5,3) is a position, not an option.
static std::string take_options(int argc, char **argv, Options &o, Asked &asked)
{
    // parse_args runs this twice, before and after the controller and device, on the same Options,
    // so a later option overrides an earlier one.
    for (;;) {
        // A negative position ends the options as any position does.
        const int next = optind ? optind : 1;
        // Looked at before getopt_long sees the argument, which would take "-5,3" for a short
        // option '5' and complain. The cast matters because isdigit is undefined for negative char
        // values.
        if (next < argc && argv[next][0] == '-' && isdigit((unsigned char)argv[next][1]))
            break;
        // The "+" stops the scan at the first argument that is no option. Without it glibc would
        // move the later options to the front and search past the positions, where a negative one
        // could be met as an option.
        const int opt = getopt_long(argc, argv, "+h", options, nullptr);
        if (opt == -1)
            break;
        long n = 0;
        // Finds the long name again from the value returned, so "--moves 200" yields "bad value
        // for --moves: 200". Called after a failed parse, which can happen just for options that
        // require an argument, so optarg is set. The table's end entry has val 0 and no name, but
        // opt is not 0 here, so it does not match.
        const auto bad_value = [&] {
            for (const auto &known : options)
                if (known.val == opt)
                    return std::string("bad value for --") + known.name + ": " + optarg;
            return std::string("bad value: ") + optarg;
        };
        bool ok = true;
        switch (opt) {
        case opt_pid:
            // Here and below the number is stored before ok is looked at; a failed parse returns
            // an error that ends the run before the value is used.
            ok = parse_long(optarg, 1, INT_MAX, n);
            o.pid = pid_t(n);
            break;
        case opt_start:
            ok = parse_seconds(optarg, o.start);
            break;
        case opt_delay:
            ok = parse_seconds(optarg, o.delay);
            break;
        case opt_hold:
            ok = parse_seconds(optarg, o.hold);
            break;
        case opt_moves:
            ok = parse_long(optarg, 0, 100, n);
            o.moves = int(n);
            break;
        case opt_noise:
            ok = parse_long(optarg, 0, 1000, n);
            o.noise = int(n);
            break;
        case opt_seed:
            ok = parse_long(optarg, 0, UINT_MAX, n);
            o.seed = unsigned(n);
            break;
        case opt_wait_for:
            o.wait_for = optarg;
            break;
        case opt_unplug_after:
            ok = parse_long(optarg, 1, INT_MAX, n);
            o.unplug_after = int(n);
            break;
        case opt_unplug_during:
            ok = parse_long(optarg, 1, INT_MAX, n);
            o.unplug_during = int(n);
            break;
        case opt_framebuffer:
            o.framebuffer = optarg;
            break;
        case opt_shots:
            o.shots = optarg;
            break;
        case opt_name:
            o.uinput.name = optarg;
            break;
        case opt_as:
            ok = parse_uinput_kind(optarg, o.uinput.kind);
            break;
        case opt_udev:
            o.udev = true;
            // Leaves the link to udev; linked_by_udev then waits for it in play.
            o.uinput.link = false;
            break;
        case opt_split:
            o.split = true;
            break;
        case opt_bad:
            o.bad = true;
            break;
        case 'h':
            asked = Asked::help;
            return "";
        case opt_version:
            asked = Asked::version;
            return "";
        default:
            // The marker for an error already reported: main adds just its hint about --help.
            return "?";  // getopt has said what
        }
        if (!ok)
            return bad_value();
    }
    // parse_args reads the positions from argv[optind] on; at 0 it would take the program's name
    // for the first one.
    optind = std::max(optind, 1);  // still 0 when the first argument ended the options
    return "";
}

// Returns an error text ("?" once getopt has given it), empty when the command line is good.
static std::string parse_args(int argc, char **argv, Options &o, Asked &asked)
{
    // Options may come first (--help, say), then the controller and the device, then more.
    std::string err = take_options(argc, argv, o, asked);
    // Help and version end the parse here, so that they work without a controller or device.
    if (!err.empty() || asked != Asked::play)
        return err;
    if (argc - optind < 2)
        return "a controller and a device are needed";
    const std::string kind = argv[optind];
    static constexpr struct {
        const char *name;
        Kind kind;
    } kinds[] = {
        {.name = "usb", .kind = Kind::usb},
        {.name = "serial", .kind = Kind::serial},
        {.name = "uinput", .kind = Kind::uinput},
        {.name = "tty", .kind = Kind::tty},
    };
    const auto known = std::find_if(std::begin(kinds), std::end(kinds),
                                    [&](const auto &k) { return kind == k.name; });
    if (known == std::end(kinds))
        return "unknown controller '" + kind + "': usb, serial, uinput or tty";
    o.kind = known->kind;
    o.serial = o.kind == Kind::serial || o.kind == Kind::tty;
    o.device = argv[optind + 1];
    // The device's place becomes the program's name for the second round.
    optind += 1;
    // For "touchsim usb /tmp/t --moves 2 10,20" optind is now 2: argv[2], whose text o.device
    // already holds, becomes "touchsim", argc drops from 6 to 4, and the second round sees
    // "touchsim --moves 2 10,20". getopt_long skips argv[0] and begins its messages with it, hence
    // the name in that place.
    argv[optind] = argv[0];
    argc -= optind;
    argv += optind;
    // Zero, not 1: it also makes glibc drop the scanning state left from the first round, which
    // belongs to the old argv.
    optind = 0;  // glibc: start afresh
    err = take_options(argc, argv, o, asked);
    if (!err.empty() || asked != Asked::play)
        return err;
    // Everything from the first position on is taken as a position, so an option placed after it,
    // as in "10,20 --split", is refused below as not a position.
    const std::vector<std::string> positions(argv + optind, argv + argc);
    const bool touch_screen = o.uinput.kind == support::UinputKind::touchscreen;
    // Options does not record whether --name or --as was given; a value that differs from the
    // default tells.
    if (o.kind != Kind::uinput &&
        (!touch_screen || o.udev || o.uinput.name != support::UinputSetup().name))
        return "--name, --as and --udev are for uinput";
    if (!touch_screen && (!positions.empty() || o.udev))
        return "a mouse, keyboard or touchpad takes no positions and no --udev";
    if (positions.empty() && o.kind != Kind::uinput)
        return "no touch given";
    // The wait for the process belongs to playing touches; a device that is merely made is kept
    // for --hold seconds instead.
    if (positions.empty() && o.pid > 0)
        return "--pid needs a touch";
    // Nothing is played, so DEVICE gets no link from here; with --udev this was cleared already.
    if (positions.empty())
        o.uinput.link = false;
    // A serial report carries unsigned 16-bit coordinates.
    const long lo = o.serial ? 0 : INT32_MIN, hi = o.serial ? 65535 : INT32_MAX;
    for (const auto &p : positions) {
        std::pair<int32_t, int32_t> xy;
        // parse_position has checked the upper limit, and the lower one follows here: for the
        // serial controllers 70000,5 fails the first and -1,5 the second. For the others lo is
        // INT32_MIN, which no int32_t is below.
        if (!parse_position(p, hi, xy) || xy.first < lo || xy.second < lo)
            return "not a position" + std::string(o.serial ? " from 0 to 65535" : "") + ": " + p;
        o.touches.push_back(xy);
    }
    // The checks from here on refuse options that the chosen controller would ignore or, as with
    // --unplug-after, could not carry out: unplug uses uinput_, which the other kinds leave null.
    if (!o.shots.empty() && o.framebuffer.empty())
        return "--shots needs --framebuffer";
    if (!o.serial && (o.noise || o.split || o.bad))
        return "--noise, --split and --bad are for the serial controller";
    if (o.kind != Kind::uinput && (o.unplug_after || o.unplug_during))
        return "--unplug-after and --unplug-during are for uinput";
    return "";
}

// One touch as a finger makes it: down a little beside the position, settling onto it.
static std::vector<std::pair<int32_t, int32_t>> finger_path(int32_t x, int32_t y, int moves,
                                                            bool serial)
{
    std::vector<std::pair<int32_t, int32_t>> path;
    // Counts down to 0, so there are moves + 1 points and the last is the position itself. For
    // 100,200 with 3 moves: (118,182), (112,188), (106,194), (100,200).
    for (int k = moves; k >= 0; k--) {
        // In 64 bits, since a position near the ends of int32_t would overflow with the offset
        // added.
        int64_t px = int64_t(x) + 6 * k, py = int64_t(y) - 6 * k;
        const int64_t lo = serial ? 0 : INT32_MIN, hi = serial ? 65535 : INT32_MAX;
        // Near an edge the early points are pulled back into range and may coincide: a serial y of
        // 5 with 3 moves runs 0, 0, 0, 5. The final point was checked by parse_args and is not
        // changed by this.
        path.push_back({int32_t(std::clamp(px, lo, hi)), int32_t(std::clamp(py, lo, hi))});
    }
    return path;
}

// Shared out evenly over the points of the path: 3 moves make 4 points of 25 ms each. The extra
// waits in send come on top for the serial controllers.
static constexpr double touch_seconds = 0.1;  // from press to release

// The device and the playing of touches on it. The kind decides which one of fifo_, pty_, uinput_
// and tty_ is set, and the writers below choose by that. touch blocks until the touch is over; it
// returns false when a stop signal cut it short, while device errors come as exceptions.
class Controller {
  public:
    // Keeps a reference to o, not a copy. The device is opened or made here, so a failure throws
    // before any touch is played.
    explicit Controller(const Options &o) : o_(o), noise_(o.seed)
    {
        switch (o.kind) {
        case Kind::usb:
            fifo_ = std::make_unique<FifoDevice>(o.device);
            break;
        case Kind::serial:
            pty_ = std::make_unique<PtyDevice>(o.device);
            break;
        case Kind::uinput:
            uinput_ = std::make_unique<support::UinputDevice>(o.device, o.uinput);
            break;
        case Kind::tty:
            open_tty();
            break;
        }
    }
    // The other devices go with their unique_ptr; tty_ is a bare descriptor and is closed here.
    ~Controller()
    {
        if (tty_ != -1)
            close(tty_);
    }
    // A copy would hold the same tty_ and close it a second time.
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;
    // Empty for the kinds other than uinput. linked_by_udev compares with it, and parse_args
    // admits --udev for uinput alone.
    std::string node() const { return uinput_ ? uinput_->node() : ""; }

    // Touch number n, from 1.
    bool touch(int n, int32_t x, int32_t y)
    {
        const auto path = finger_path(x, y, o_.moves, o_.serial);
        // The path has at least one point even with --moves 0, so this does not divide by zero.
        const double step = touch_seconds / double(path.size());
        const bool ok = o_.serial ? serial_touch(path, step) : usb_touch(n, path, step);
        // Touches count from 1, so the default of 0 matches none of them.
        if (ok && n == o_.unplug_after)
            unplug(n, "after");
        return ok;
    }

  private:
    void open_tty()
    {
        // O_NOCTTY keeps the terminal from becoming touchsim's controlling terminal, through which
        // it could send signals such as a hangup.
        tty_ = open(o_.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios t;
        if (tty_ == -1 || tcgetattr(tty_, &t) == -1)
            throw std::runtime_error("cannot open the terminal " + o_.device + ": " +
                                     strerror(errno));
        cfmakeraw(&t);  // the bytes as they are, nothing echoed back
        tcsetattr(tty_, TCSANOW, &t);
    }
    void unplug(int n, const char *when)
    {
        // Said and flushed before the device goes, so that whoever follows the output reads of the
        // unplugging before its effects can show.
        printf("touchsim: device unplugged %s touch %d\n", when, n);
        fflush(stdout);
        uinput_->destroy();
        // From now on write_records drops what it is given.
        unplugged_ = true;
    }
    void write_records(const std::vector<input_event> &records)
    {
        // The play goes on after an unplug: the rest of this touch and the later ones keep their
        // timing, pauses and screenshots but write nothing.
        if (unplugged_)
            return;
        if (uinput_) {
            uinput_->write_records(records);
            return;
        }
        // Stamped as the kernel stamps a real device's records: when they come.
        std::vector<input_event> stamped = records;
        // One time for the whole batch, as its records belong to a single moment.
        timeval now;
        gettimeofday(&now, nullptr);
        for (input_event &ev : stamped)
            ev.time = now;
        const size_t size = stamped.size() * sizeof(input_event);
        // A count short of the batch means the reader did not drain the FIFO in time. The play
        // cannot go on from there, as the reader would be left with an incomplete batch.
        if (fifo_->write_records(stamped) != size)
            throw std::runtime_error("write to " + o_.device + ": still full after 10 s");
    }
    void write_bytes(const std::vector<uint8_t> &bytes)
    {
        // Of the two kinds that send packets, serial has pty_ and tty has tty_.
        if (pty_) {
            pty_->write_bytes(bytes);
            return;
        }
        // write may take just part of the bytes, so the loop goes on from where it stopped. A stop
        // signal that interrupts it is retried, and the pause that follows in send notices the
        // stop.
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(tty_, bytes.data() + done, bytes.size() - done);
            if (n == -1 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("cannot write to " + o_.device + ": " + strerror(errno));
            done += size_t(n);
        }
    }
    // Press, moves and release as separate batches, each point held for step seconds. A stop in
    // between returns at once, without the release.
    bool usb_touch(int n, const std::vector<std::pair<int32_t, int32_t>> &path, double step)
    {
        for (size_t i = 0; i < path.size(); i++) {
            support::TouchScript batch;
            // A fresh script for each point, so that a batch holds one position and goes out on
            // its own.
            if (i == 0)
                batch.press(path[i].first, path[i].second);
            else
                batch.move(path[i].first, path[i].second);
            write_records(batch.records());
            // Right after the press, so it works with --moves 0 too; the moves and the release
            // that follow are dropped by write_records.
            if (i == 0 && n == o_.unplug_during)
                unplug(n, "during");
            if (!pause_for(step))
                return false;
        }
        write_records(support::TouchScript().lift().records());
        return true;
    }
    bool serial_touch(const std::vector<std::pair<int32_t, int32_t>> &path, double step)
    {
        // Touch-down, then stream reports while the finger moves; only the untouch report
        // (status 0x84) is a touch to the program.
        for (size_t i = 0; i < path.size(); i++) {
            if (!send(PtyDevice::report(uint16_t(path[i].first), uint16_t(path[i].second), 0x54,
                                        i == 0 ? 0x81 : 0x82)) ||
                !pause_for(step))
                return false;
        }
        // The last point of the path is the asked position, so the untouch report repeats where
        // the finger settled.
        const auto [x, y] = path.back();
        if (o_.bad) {
            // The mirrored position: 1000,2000 becomes 64535,63535. As 65535 is odd, no coordinate
            // mirrors onto itself, so a program that wrongly accepts this report shows a touch in
            // another place.
            auto damaged = PtyDevice::report(uint16_t(65535 - x), uint16_t(65535 - y));
            // XOR with a value other than 0 changes the byte whatever it was, so the checksum
            // cannot come out right by chance.
            damaged.back() ^= 0x21;
            if (!send(damaged))
                return false;
        }
        return send(PtyDevice::report(uint16_t(x), uint16_t(y)));
    }

    // Noise first, then the packet, whole or in two pieces, at about the pace of the line.
    bool send(const std::vector<uint8_t> &packet)
    {
        if (o_.noise) {
            std::vector<uint8_t> junk;
            std::uniform_int_distribution<int> byte(0, 255);
            // Runs until enough bytes are kept, not drawn, so a rejected byte is replaced and the
            // count is exactly --noise.
            while (int(junk.size()) < o_.noise) {
                // Never the lead byte: a stray one could, once in 256 times, make a packet
                // with the bytes after it that passes its checksum.
                const int b = byte(noise_);
                if (b != 0x55)
                    junk.push_back(uint8_t(b));
            }
            write_bytes(junk);
            if (!pause_for(0.005))
                return false;
        }
        if (o_.split) {
            // For a 10-byte packet 10 / 2 - 1 = 4: pieces of 4 and 6 bytes, with a pause between
            // them that lets the reader meet an incomplete packet.
            const size_t half = packet.size() / 2 - 1;
            write_bytes({packet.begin(), packet.begin() + long(half)});
            if (!pause_for(0.02))
                return false;
            write_bytes({packet.begin() + long(half), packet.end()});
        } else {
            write_bytes(packet);
        }
        // Also the place where a stop is noticed after the write; a false here ends the touch.
        return pause_for(0.01);
    }

    const Options &o_;
    // One generator for the whole run, so each packet gets different noise while the same --seed
    // repeats the same run of bytes.
    std::mt19937 noise_;
    std::unique_ptr<FifoDevice> fifo_;
    std::unique_ptr<PtyDevice> pty_;
    std::unique_ptr<support::UinputDevice> uinput_;
    int tty_ = -1;
    bool unplugged_ = false;
};

// Saves the screen as PREFIX-name.png; does nothing and succeeds without --shots. Exceptions are
// caught here and turned into false, so play ends with status 1 after both the cause and the file
// have been named on stderr.
static bool shoot(const Options &o, const std::string &name)
{
    if (o.shots.empty())
        return true;
    const std::string path = o.shots + "-" + name + ".png";
    try {
        // The framebuffer is opened anew for each shot.
        if (support::save_png(support::Framebuffer(o.framebuffer), path))
            return true;
    } catch (const std::exception &e) {
        fprintf(stderr, "touchsim: %s\n", e.what());
    }
    fprintf(stderr, "touchsim: cannot save %s\n", path.c_str());
    return false;
}

// udev's rules, not touchsim, make the link: waits until it leads to this device's node.
static bool linked_by_udev(const std::string &link, const std::string &node)
{
    std::error_code ec;
    // With an error code, canonical gives an empty path instead of throwing while the link is
    // missing or leads nowhere. That equals no node, so the wait simply goes on.
    const auto target = [&] { return std::filesystem::canonical(link, ec).string(); };
    // A stop also ends the wait with true, so the flag decides the result.
    if (support::wait_until([&] { return stop_signal || target() == node; }, 10.0))
        return !stop_signal;
    // Resolved once more for the message, which tells a missing link from one that leads to
    // another device.
    const std::string now = target();
    fprintf(stderr, "touchsim: udev did not link %s to %s within 10 s (%s)\n", link.c_str(),
            node.c_str(), now.empty() ? "there is no link" : ("it leads to " + now).c_str());
    return false;
}

// Returns the exit status: 0 once all is played, 1 on a stop or a failed wait or shot; device
// errors pass through to main as exceptions. The controller comes first because both udev and the
// process waited for need the device to exist, and it is taken down on every way out of here.
static int play(const Options &o)
{
    Controller controller(o);
    if (o.udev && !linked_by_udev(o.device, controller.node()))
        return 1;
    if (o.pid > 0) {
        // The wait ends on a stop, on the end of the process or on armed input, so true does not
        // tell which; the checks below sort them out, the stop first as it needs no message.
        const bool armed = support::wait_until(
            [&] { return stop_signal || !alive(o.pid) || support::device_armed(o.pid, o.device); },
            10.0);
        if (stop_signal)
            return 1;
        // Not armed means the time ran out; armed with the process gone means it ended first. The
        // message picks its words by that.
        if (!armed || !alive(o.pid)) {
            fprintf(stderr, "touchsim: process %d %s\n", int(o.pid),
                    armed ? "ended before it armed its touch input"
                          : "did not arm its touch input within 10 s");
            return 1;
        }
    }
    if (!pause_for(o.start))
        return 1;
    for (size_t i = 0; i < o.touches.size(); i++) {
        // Between touches, not before the first, which had --start.
        if (i > 0 && !pause_for(o.delay))
            return 1;
        // The order for each touch is pause, screenshot, wait for PREFIX-N, touch. So shot 2 shows
        // what touch 1 left on the screen after --delay, before any wait for the file.
        if (!shoot(o, std::to_string(i + 1)))
            return 1;
        const std::string go = o.wait_for + "-" + std::to_string(i + 1);
        if (!o.wait_for.empty() &&
            !support::wait_until([&] { return stop_signal || support::file_exists(go); }, 30.0)) {
            fprintf(stderr, "touchsim: no %s within 30 s\n", go.c_str());
            return 1;
        }
        const auto [x, y] = o.touches[i];
        printf("touchsim: touch %zu at %d,%d\n", i + 1, x, y);
        if (!controller.touch(int(i + 1), x, y))
            return 1;
    }
    // The half second gives the program time to draw its answer to the last touch.
    if (!o.shots.empty() && (!pause_for(0.5) || !shoot(o, "done")))
        return 1;
    // The device stays while the program may still read it: a FIFO whose writer has gone
    // reads as end of file.
    if (o.pid > 0) {
        // Without a time limit: it lasts until the process ends, or a stop signal gives status 1.
        while (alive(o.pid))
            if (!pause_for(0.02))
                return 1;
    } else if (!pause_for(o.hold)) {
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    // A test or a log reads each line as it is said.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // A writable array, since argv holds char pointers and not const ones. parse_args carries it
    // over into the second round.
    static char name[] = "touchsim";  // getopt's messages begin with argv[0]
    argv[0] = name;
    Options o;
    Asked asked = Asked::play;
    const std::string err = parse_args(argc, argv, o, asked);
    // Before err is looked at: a request for help or the version leaves err empty and needs no
    // complete command line.
    if (asked == Asked::help) {
        fputs(usage_text, stdout);
        return 0;
    }
    if (asked == Asked::version) {
        puts("touchsim (touchcal) " TOUCHCAL_VERSION);
        return 0;
    }
    if (!err.empty()) {
        if (err != "?")
            fprintf(stderr, "touchsim: %s\n", err.c_str());
        fputs("Try 'touchsim --help' for more information.\n", stderr);
        return 2;
    }
    // Zeroed, so SA_RESTART is not set and a blocked call returns early with EINTR on a signal.
    // Installed after the parse and before play makes the device, so that a stop leads through the
    // destructors.
    struct sigaction sa = {};
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A write to a FIFO or pipe whose reader has gone then fails with EPIPE, which can be
    // reported, instead of killing touchsim before its destructors run.
    signal(SIGPIPE, SIG_IGN);
    // Catching here also ensures that the stack is unwound and the Controller destroyed; with an
    // uncaught exception that is not guaranteed.
    try {
        return play(o);
    } catch (const std::exception &e) {
        fprintf(stderr, "touchsim: %s\n", e.what());
        return 1;
    }
}
