// Measures calibrate and ttycalibrate beside a peer calibrator, and each of the four programs
// against the floor (floor.cpp, the least an X program of their kind costs), on one Xvfb of
// its own, and prints the figures. It reports, it never judges: the exit status is 1 only
// when something could not be measured.
#include "programs.h"

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Drives every measurement through one path: run() starts the server and takes each kind of run in
// turn, each run builds a Child that starts the program through the launcher, and the figures
// gather in the lists of Samples until row() prints their medians. The first paint and the effect
// of a touch are found by polling the server's framebuffer, CPU and memory figures come from the
// launcher's report, and the server's own time from /proc. Between runs settle() waits for a black
// screen, since the next run's paint is recognised by its pixels. A failed measurement throws,
// which passes through the destructors to main; the table is printed only after the last run. The
// two global process ids serve the signal handler alone.
extern char **environ;

using support::Clock;
using support::Framebuffer;
using support::seconds_since;
using support::XServer;

namespace {

// A bare name is enough, as the launcher's execvp looks it up on PATH.
constexpr const char *peer_exe = "xinput_calibrator";
constexpr double run_limit = 60.0;  // no run of either program comes near this
// At 160 ms a tick, 95 ticks make the 15.2 s that the table expects from armed to exit. The first
// tick paints, so the figures per later tick divide by 94.
constexpr int idle_ticks = 95;      // the timer signal that ends an idle run
constexpr int touches[3][2] = {{560, 610}, {3490, 590}, {575, 3540}};  // give example_file

// Holds the launcher's id, which is also the id of the process group that the measured program
// runs in. There is one slot, so only one Child may exist at a time.
pid_t running_child = -1;  // killed on an interrupt, with the server
pid_t server_pid = -1;

// The child runs in a process group of its own, so an interrupt typed at the terminal does not
// reach it and has to be passed on here. No destructor runs after _exit, and the handler keeps to
// kill and _exit, which are allowed inside a signal handler.
void on_interrupt(int)
{
    // A negative argument to kill names a process group. Without the test, the idle value -1 would
    // turn into process 1.
    if (running_child > 0)
        kill(-running_child, SIGKILL);
    if (server_pid > 0)
        kill(-server_pid, SIGKILL);
    _exit(1);
}

// --- Where each process runs ------------------------------------------------

// With three CPUs or more, the X server, the program measured and the benchmark itself keep
// a CPU each for the whole run: neither the benchmark's polling nor a move from one CPU to
// another then counts in a run's figures. -1: left where the scheduler puts it.
struct Cpus {
    int server = -1, subject = -1, bench = -1;
};
Cpus cpus;

Cpus choose_cpus()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return {};
    std::vector<int> list;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &allowed))
            list.push_back(c);
    if (list.size() < 3)
        return {};
    const size_t n = list.size();  // the last ones: the first take most of the interrupts
    return {.server = list[n - 3], .subject = list[n - 2], .bench = list[n - 1]};
}

void pin_self(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        throw std::runtime_error("cannot keep to CPU " + std::to_string(cpu));
}

// Runs start() on the given CPU, so that what it starts runs there: a child keeps its
// parent's CPUs.
template <class Start>
auto started_on(int cpu, Start start)
{
    pin_self(cpu);
    auto started = start();
    pin_self(cpus.bench);
    return started;
}

// --- Processes ---------------------------------------------------------------

struct Finished {
    // Stays -1 also when the launcher's last line never arrived, so a caller that asks for status
    // 0 rejects such a run.
    int status = -1;  // exit status, -1 when killed
    double cpu_us = 0, maxrss_kib = 0, minor_faults = 0, switches = 0;
    double seconds = 0;  // from the start to the end of the program
};

// Returns the line without its line break, or an empty string on a timeout, an end of file or an
// error. It reads one byte at a time so as to take nothing past the line break: the launcher's
// second line must stay in the pipe for a later call.
std::string read_line(int fd, double timeout_seconds)
{
    std::string line;
    const auto start = Clock::now();
    for (char ch;;) {
        struct pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
        // The limit covers the whole line, not each byte: with 10 s allowed and 2.5 s gone, poll
        // waits at most 7500 ms.
        const int wait_ms = int((timeout_seconds - seconds_since(start)) * 1000);
        if (wait_ms <= 0 || poll(&p, 1, wait_ms) != 1 || read(fd, &ch, 1) != 1)
            return "";
        if (ch == '\n')
            return line;
        line += ch;
    }
}

// A program run through the launcher (launch.cpp), which reports its start, end and usage.
class Child {
  public:
    Child(const std::vector<std::string> &argv, const std::string &cwd, const XServer &server)
    {
        std::vector<std::string> env_text;
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "DISPLAY=", 8) != 0)
                env_text.push_back(*e);
        env_text.push_back("DISPLAY=" + server.name());
        std::vector<char *> env, args;
        for (auto &e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);
        std::vector<std::string> argv_text = {BENCH_LAUNCH};
        argv_text.insert(argv_text.end(), argv.begin(), argv.end());
        for (auto &a : argv_text)
            args.push_back(a.data());
        args.push_back(nullptr);

        int p[2];
        if (pipe2(p, O_CLOEXEC) == -1)
            throw std::runtime_error("pipe: " + std::string(strerror(errno)));
        // Above the launcher's report descriptor 3, so that dup2 really copies it there.
        report_ = fcntl(p[0], F_DUPFD_CLOEXEC, 10);
        const int writer = fcntl(p[1], F_DUPFD_CLOEXEC, 10);
        close(p[0]);
        close(p[1]);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        const std::string out = cwd + "/stdout", err = cwd + "/stderr";
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, writer, 3);
        posix_spawn_file_actions_addclosefrom_np(&fa, 4);  // our devices are not its own
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETPGROUP);
        const int rc = started_on(cpus.subject, [&] {
            return posix_spawn(&launcher_, args[0], &fa, &attr, args.data(), env.data());
        });
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        close(writer);
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
        running_child = launcher_;
        std::istringstream first(read_line(report_, 10.0));
        long long start_ns = 0;
        if (!(first >> pid_ >> start_ns))
            throw std::runtime_error("cannot start " + argv[0]);
        started_ = Clock::time_point(std::chrono::nanoseconds(start_ns));
    }
    ~Child()
    {
        if (!reaped_) {
            kill(-launcher_, SIGKILL);
            waitpid(launcher_, nullptr, 0);
        }
        close(report_);
        running_child = -1;
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // The measured program, not the launcher: the one whose input is looked at, and the one to
    // kill when the launcher should live on to report.
    pid_t pid() const { return pid_; }
    double age() const { return seconds_since(started_); }
    // Whether the program has ended; then finish() returns its figures at once.
    bool ended()
    {
        if (reaped_)
            return true;
        // The program is the launcher's child, so only the launcher can be waited for here. It
        // exits after writing its last line, which is therefore already in the pipe when this
        // succeeds.
        if (waitpid(launcher_, nullptr, WNOHANG) != launcher_)
            return false;
        // From here on the id may be given to another process, so the destructor must no longer
        // signal it.
        reaped_ = true;
        std::istringstream last(read_line(report_, 1.0));
        long long end_ns = 0, user_us = 0, system_us = 0;
        long maxrss = 0, minflt = 0, nvcsw = 0, nivcsw = 0;
        if (last >> done_.status >> end_ns >> user_us >> system_us >> maxrss >> minflt >> nvcsw >>
            nivcsw) {
            done_.cpu_us = double(user_us + system_us);
            done_.maxrss_kib = double(maxrss);
            done_.minor_faults = double(minflt);
            done_.switches = double(nvcsw + nivcsw);
            // steady_clock counts CLOCK_MONOTONIC, as the launcher does.
            done_.seconds = double(end_ns - started_.time_since_epoch().count()) / 1e9;
        }
        return true;
    }
    // Polls every half millisecond and throws once the program is older than run_limit; the
    // destructor then kills it. The reference points into this object, so copy the figures if they
    // must outlive it.
    const Finished &finish(const std::string &what)
    {
        while (!ended()) {
            if (age() > run_limit)
                throw std::runtime_error(what + " did not end within " +
                                         std::to_string(int(run_limit)) + " s");
            support::sleep_for(0.0005);
        }
        return done_;
    }

  private:
    pid_t launcher_ = -1, pid_ = -1;
    int report_ = -1;
    Clock::time_point started_;
    bool reaped_ = false;
    Finished done_;
};

// The server's CPU time as /proc/<pid>/stat counts it (utime + stime, in clock ticks) ...
double server_stat_us(pid_t pid)
{
    const support::ProcStat p = support::proc_stat(pid);
    if (!p.state)
        throw std::runtime_error("cannot read the X server's CPU time");
    // At 100 ticks a second, 152 ticks become 1,520,000 us.
    return double(p.cpu_ticks) * 1e6 / double(sysconf(_SC_CLK_TCK));
}

// ... and as the scheduler counts it, in nanoseconds, finer than the 10 ms ticks.
double server_runtime_us(pid_t pid)
{
    std::istringstream in(support::read_file("/proc/" + std::to_string(pid) + "/schedstat"));
    // The first field of schedstat is the time spent on a CPU.
    double ns = -1;
    if (!(in >> ns))
        throw std::runtime_error("cannot read the X server's run time");
    return ns / 1000;
}

// --- What the screens show ---------------------------------------------------

// Ours: the instruction box and the blue crosses of the targets ahead.
bool ours_painted(const Framebuffer &fb)
{
    return instruction_box_shown(fb) && cross_in(fb, 1, 0x0000FF) && cross_in(fb, 2, 0x0000FF);
}

// The peer at 1024 x 768: a black-framed text box (267, 245)-(756, 326) with its text, on
// grey, and a red cross with arms of 25 pixels on the first target at (128, 96).
bool peer_painted(const Framebuffer &fb)
{
    constexpr uint32_t black = 0x000000, red = 0xFF0000;
    return fb.count(black, 270, 245, 484, 1) == 484 && fb.count(black, 270, 326, 484, 1) == 484 &&
           fb.count(black, 280, 255, 460, 60) > 200 && fb.count(red, 103, 96, 51, 1) == 51 &&
           fb.count(red, 128, 71, 1, 51) == 51 && fb.pixel(600, 600) == 0xBEBEBE;
}

// The floor's string, drawn at (100, 100) in white.
bool floor_painted(const Framebuffer &fb)
{
    return fb.count(0xFFFFFF, 100, 85, 400, 20) > 0;
}

// The floor drawing the programs' frames: its string, and from the first tick the rings, red
// and white, around the first target and the countdown bar.
bool frames_painted(const Framebuffer &fb)
{
    constexpr int reach = 25, side = 2 * reach + 1;  // past the outer ring and its pen
    const int x = targets_1024x768[0].x - reach, y = targets_1024x768[0].y - reach;
    return floor_painted(fb) && fb.count(0xFF0000, x, y, side, side) > 0 &&
           fb.count(0xFFFFFF, x, y, side, side) > 0 && red_in_bottom_row(fb) > 0;
}

// A test screen: its countdown bar.
bool test_screen_painted(const Framebuffer &fb)
{
    return red_in_bottom_row(fb) > 0;
}

// Between runs: the last window has gone and the server has done with its client.
void settle(const Framebuffer &fb)
{
    // The result is not looked at: after 5 s the benchmark goes on even if the screen is not
    // black.
    support::wait_until([&] { return screen_all_black(fb); }, 5.0, 0.002);
    support::sleep_for(0.2);
}

// --- Figures -----------------------------------------------------------------

// The samples of every figure, one list each; a subject fills the ones it has.
struct Samples {
    std::vector<double> cpu, server_stat, server_run, rss, faults, switches;  // idle runs
    std::vector<double> paint, length;                     // ms to the first paint, s to the exit
    std::vector<double> armed, armed_paint, armed_length;  // ours only: its input armed
    std::vector<double> start_cpu, start_server;           // runs stopped at the first paint
    std::vector<double> touch, file, save_exit;            // calibrations
};

struct Subject {
    std::string name;
    std::vector<std::string> argv;
    std::function<bool(const Framebuffer &)> painted;
    bool ours;                        // calibrate: its input's arming is timed too
    const Program *program = nullptr;  // one of ours: its device and file in the scratch
    int idle_status = 0;  // an idle run's exit status: a test screen has verified nothing
};

// A scratch directory to run in; one of ours gets its device there.
Kiosk kiosk_for(const Subject &s)
{
    return s.program ? Kiosk(*s.program)
                     : Kiosk(Program{"other", false, "dev/none", "etc/none"}, false);
}

// A test screen checks the calibration file that its sibling wrote.
void give_file(const Kiosk &kiosk, const Subject &s)
{
    if (s.program == &caltest_program || s.program == &ttycaltest_program)
        support::write_file(kiosk.file_path(), example_file);
}

// One run without a touch, until the program's own timeout ends it.
void idle_run(const Subject &s, const XServer &server, const Framebuffer &fb, Samples &out)
{
    const Kiosk kiosk = kiosk_for(s);
    give_file(kiosk, s);
    const std::string device = kiosk.scratch / calibrate_program.device;
    const double server_stat0 = server_stat_us(server.pid);
    const double server_run0 = server_runtime_us(server.pid);
    Child c(s.argv, kiosk.scratch.path, server);
    double painted = -1, armed = -1;
    while (!c.ended()) {
        const double t = c.age();
        if (painted < 0 && s.painted(fb))
            painted = t;
        if (s.ours && armed < 0 && support::device_armed(c.pid(), device))
            armed = t;
        if (t > run_limit)
            throw std::runtime_error(s.name + " did not end within the limit");
        support::sleep_for(0.0005);
    }
    const Finished f = c.finish(s.name);
    settle(fb);
    if (f.status != s.idle_status)
        throw std::runtime_error(s.name + " ended with status " + std::to_string(f.status) + ": " +
                                 support::read_file(kiosk.scratch / "stderr"));
    if (painted < 0)
        throw std::runtime_error(s.name + ": its first paint was never seen");
    out.cpu.push_back(f.cpu_us);
    out.server_stat.push_back(server_stat_us(server.pid) - server_stat0);
    out.server_run.push_back(server_runtime_us(server.pid) - server_run0);
    out.rss.push_back(f.maxrss_kib);
    out.faults.push_back(f.minor_faults);
    out.switches.push_back(f.switches);
    out.paint.push_back(painted * 1000);
    out.length.push_back(f.seconds);
    if (s.ours) {
        if (armed < 0)
            throw std::runtime_error(s.name + ": its input was never seen armed");
        out.armed.push_back(armed * 1000);
        out.armed_paint.push_back((painted - armed) * 1000);
        out.armed_length.push_back(f.seconds - armed);
    }
}

// A run stopped at its first paint: what start-up costs, before the idle ticks.
void start_up_run(const Subject &s, const XServer &server, const Framebuffer &fb, Samples &out)
{
    const Kiosk kiosk = kiosk_for(s);
    const double server0 = server_runtime_us(server.pid);
    Child c(s.argv, kiosk.scratch.path, server);
    if (!support::wait_until([&] { return s.painted(fb); }, 10.0, 0.0005))
        throw std::runtime_error(s.name + ": its first paint was never seen");
    // Only the program is killed, not its group, since the launcher must survive to collect and
    // report the usage. The status is then -1, and so it is not checked.
    kill(c.pid(), SIGKILL);
    const Finished f = c.finish(s.name);
    settle(fb);
    out.start_cpu.push_back(f.cpu_us);
    out.start_server.push_back(server_runtime_us(server.pid) - server0);
}

// One calibration: three touches at random points of the timer's period, then the save.
void touch_run(const Program &p, const XServer &server, const Framebuffer &fb, std::mt19937 &rng,
               Samples &out)
{
    Kiosk kiosk(p);
    Child c({support::program_path(p.name)}, kiosk.scratch.path, server);
    if (!support::wait_until([&] { return ours_painted(fb); }, 10.0, 0.0005))
        throw std::runtime_error(std::string(p.name) + ": its first paint was never seen");
    std::uniform_real_distribution<double> pause(0.25, 0.6);
    Clock::time_point saved;
    for (int k = 0; k < 3; k++) {
        support::sleep_for(pause(rng));
        const auto written = Clock::now();
        // A write that falls short (the program stopped reading) fails here, not as a touch
        // that is never seen.
        size_t want, wrote;
        if (p.serial) {
            const auto report =
                support::PtyDevice::report(uint16_t(touches[k][0]), uint16_t(touches[k][1]));
            want = report.size();
            wrote = kiosk.pty->write_bytes(report);
        } else {
            const auto records = support::FifoDevice::touch(touches[k][0], touches[k][1]);
            want = records.size() * sizeof(input_event);
            wrote = kiosk.fifo->write_records(records);
        }
        if (wrote != want)
            throw std::runtime_error(std::string(p.name) + ": touch " + std::to_string(k + 1) +
                                     ": " + std::to_string(wrote) + " of " + std::to_string(want) +
                                     " bytes written, the device still full after 10 s");
        const bool seen =
            k < 2 ? support::wait_until([&] { return cross_in(fb, k, 0xFFFF00); }, 5.0, 0.0005)
                  : support::wait_until([&] { return support::file_exists(kiosk.file_path()); },
                                        5.0, 0.0005);
        if (!seen)
            throw std::runtime_error(std::string(p.name) + ": touch " + std::to_string(k + 1) +
                                     " was never seen");
        const double ms = seconds_since(written) * 1000;
        if (k < 2) {
            out.touch.push_back(ms);
        } else {
            out.file.push_back(ms);
            saved = Clock::now();
        }
    }
    const Finished f = c.finish(p.name);
    out.save_exit.push_back(seconds_since(saved));
    settle(fb);
    if (f.status != 0 || support::read_file(kiosk.file_path()) != example_file)
        throw std::runtime_error(std::string(p.name) + ": the calibration did not complete");
}

// Instructions of one idle run under callgrind: the whole run, and inside the signal handler.
struct Instructions {
    // A value of -1 means not measured and becomes an empty cell in the table.
    double total = -1, handler = -1;
};

// Reads a count with separators: "1,234,567 (98.2%)" gives 1234567. Blanks are skipped between
// digits too, so some other character has to follow the number. A line that does not start with a
// number gives -1.
double number_at_start(const std::string &line)
{
    std::string digits;
    for (char ch : line) {
        if (ch >= '0' && ch <= '9')
            digits += ch;
        else if (ch != ',' && ch != ' ')
            break;
    }
    return digits.empty() ? -1 : std::stod(digits);
}

// The Child here is valgrind with the subject as its argument, under the same run_limit as an
// ordinary run. The total is read from the profile itself; the handler's share needs
// callgrind_annotate, and where that gives nothing the figure stays -1 instead of ending the
// benchmark.
Instructions callgrind_run(const Subject &s, const XServer &server, const Framebuffer &fb)
{
    const Kiosk kiosk = kiosk_for(s);
    const std::string profile = kiosk.scratch / "callgrind.out";
    std::vector<std::string> argv = {"valgrind", "--tool=callgrind", "-q",
                                     "--callgrind-out-file=" + profile};
    argv.insert(argv.end(), s.argv.begin(), s.argv.end());
    {
        Child c(argv, kiosk.scratch.path, server);
        if (c.finish(s.name + " under callgrind").status != 0)
            throw std::runtime_error(s.name + " failed under callgrind: " +
                                     support::read_file(kiosk.scratch / "stderr"));
    }
    settle(fb);
    Instructions n;
    std::istringstream in(support::read_file(profile));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("totals:", 0) == 0)
            n.total = std::stod(line.substr(7));
    if (!s.ours)
        return n;
    // Inclusive counts add what the handler calls to its own instructions, and a threshold of 100
    // keeps a function from being left out for its small share.
    const std::string cmd = "callgrind_annotate --inclusive=yes --threshold=100 " + profile;
    FILE *annotate = popen(cmd.c_str(), "r");
    if (!annotate)
        return n;
    char buf[4096];
    while (fgets(buf, sizeof buf, annotate))
        if (strstr(buf, ":sig_handler(int)"))
            n.handler = number_at_start(buf);
    pclose(annotate);
    return n;
}

// --- The table ---------------------------------------------------------------

struct Stats {
    double median = 0, min = 0, max = 0;
    size_t n = 0;
    bool any = false;
};

// Takes a copy because it sorts. For an even count the median is the mean of the middle two: 1, 2,
// 3 and 10 give 2.5. No samples leave any false, and the cell stays empty.
Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.min = v.front();
    s.max = v.back();
    s.n = n;
    s.any = true;
    return s;
}

std::string format(double v, int decimals)
{
    char b[64];
    snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

std::string cell(const Stats &s, int decimals)
{
    if (!s.any)
        return "";
    if (s.n == 1)
        return format(s.median, decimals);  // one measurement, or one derived from medians
    return format(s.median, decimals) + " [" + format(s.min, decimals) + ".." +
           format(s.max, decimals) + "]";
}

// The floors a program's idle runs are set beside.
struct Floors {
    const Samples &ticking, &by_handler, &frames, &quiet;
};

// One program's idle runs beside the floor's: their peak RSS and client CPU, and the ratios.
void floor_row(const std::string &name, const Samples &s, const Floors &floors)
{
    // The median of each round's ratio: a round's runs follow one another, so that what the
    // machine's other work does to them in that minute counts on both sides.
    const auto ratio = [](const std::vector<double> &a, const std::vector<double> &b) {
        std::vector<double> each;
        for (size_t i = 0; i < a.size() && i < b.size(); i++)
            each.push_back(a[i] / b[i]);
        return format(stats(each).median, 2);
    };
    printf("| %-15s | %-22s | %-8s | %-22s | %-8s | %-11s | %-10s | %-14s |\n", name.c_str(),
           cell(stats(s.rss), 0).c_str(), ratio(s.rss, floors.ticking.rss).c_str(),
           cell(stats(s.cpu), 0).c_str(), ratio(s.cpu, floors.ticking.cpu).c_str(),
           ratio(s.cpu, floors.by_handler.cpu).c_str(), ratio(s.cpu, floors.frames.cpu).c_str(),
           ratio(s.cpu, floors.quiet.cpu).c_str());
}

void row(const std::string &figure, const std::vector<double> &ours,
         const std::vector<double> &peer, int decimals, const std::string &note = "")
{
    const Stats o = stats(ours), p = stats(peer);
    // The ratio of the two medians, so 1200 against 4800 gives 0.25; left empty when a side has no
    // samples or the peer's median is 0.
    const std::string ratio = o.any && p.any && p.median != 0 ? format(o.median / p.median, 2) : "";
    printf("| %-42s | %-26s | %-26s | %-9s | %-15s |\n", figure.c_str(), cell(o, decimals).c_str(),
           cell(p, decimals).c_str(), ratio.c_str(), note.c_str());
}

int run(int runs)
{
    cpus = choose_cpus();
    pin_self(cpus.bench);
    XServer server = started_on(cpus.server, [] { return support::start_xvfb(1024, 768); });
    server_pid = server.pid;
    const Framebuffer fb = server.framebuffer();
    settle(fb);

    const Subject ours = {"calibrate", {support::program_path("calibrate")}, ours_painted, true,
                          &calibrate_program};
    const Subject peer = {"xinput_calibrator", {peer_exe, "--fake"}, peer_painted, false};
    // The other three of ours, and the floor: ticking as the programs do, drawing their
    // frames, and painted once.
    const Subject others[] = {
        {"ttycalibrate", {support::program_path("ttycalibrate")}, ours_painted, false,
         &ttycalibrate_program},
        {"caltest", {support::program_path("caltest")}, test_screen_painted, false,
         &caltest_program, 7},
        {"ttycaltest", {support::program_path("ttycaltest")}, test_screen_painted, false,
         &ttycaltest_program, 7},
    };
    const Subject floor = {"floor", {BENCH_FLOOR}, floor_painted, false};
    const Subject by_handler = {"floor, by a handler", {BENCH_FLOOR, "95", "handler"},
                                floor_painted, false};
    const Subject frames = {"floor, drawing the frames", {BENCH_FLOOR, "95", "frames"},
                            frames_painted, false};
    const Subject quiet = {"floor, painted once", {BENCH_FLOOR, "0"}, floor_painted, false};
    Samples o, p, cal, tty, other[3], f, h, fr, q;
    std::mt19937 rng(8);
    fprintf(stderr, "idle runs: %d of each of 9 programs, in rounds, about %d s\n", runs,
            runs * 180);
    // Each round in an order of its own: what a run leaves behind (the peer's resources freed,
    // the caches it filled) falls on another program each time, not always on the next one.
    std::pair<const Subject *, Samples *> round[] = {
        {&ours, &o},   {&peer, &p},       {&others[0], &other[0]}, {&others[1], &other[1]},
        {&others[2], &other[2]}, {&floor, &f}, {&by_handler, &h}, {&frames, &fr}, {&quiet, &q}};
    std::mt19937 order(9);
    for (int i = 0; i < runs; i++) {
        std::shuffle(std::begin(round), std::end(round), order);
        for (const auto &[subject, samples] : round)
            idle_run(*subject, server, fb, *samples);
        fprintf(stderr, "  %d/%d\n", i + 1, runs);
    }
    fprintf(stderr, "runs stopped at the first paint: %d of each\n", runs);
    for (int i = 0; i < runs; i++) {
        start_up_run(ours, server, fb, o);
        start_up_run(peer, server, fb, p);
    }
    fprintf(stderr, "calibrations: %d of calibrate and of ttycalibrate\n", runs);
    for (int i = 0; i < runs; i++) {
        touch_run(calibrate_program, server, fb, rng, cal);
        touch_run(ttycalibrate_program, server, fb, rng, tty);
    }
    fprintf(stderr, "one idle run of each under callgrind\n");
    const Instructions io = callgrind_run(ours, server, fb);
    const Instructions ip = callgrind_run(peer, server, fb);

    std::string load = support::read_file("/proc/loadavg");
    load = load.substr(0, load.find(' '));
    printf("\nXvfb 1024x768x24; %d runs of each; median [min..max]; ours = calibrate unless "
           "named; %ld CPUs, load average %s at the start\n\n",
           runs, sysconf(_SC_NPROCESSORS_ONLN), load.c_str());
    if (cpus.server >= 0)
        printf("The X server on CPU %d, the programs on CPU %d, the benchmark on CPU %d.\n\n",
               cpus.server, cpus.subject, cpus.bench);
    else
        printf("Fewer than 3 CPUs: the X server, the programs and the benchmark share them.\n\n");
    printf("| %-42s | %-26s | %-26s | %-9s | %-15s |\n", "figure", "ours", "peer", "ours/peer",
           "expected");
    printf("|%s|%s|%s|%s|%s|\n", std::string(44, '-').c_str(), std::string(28, '-').c_str(),
           std::string(28, '-').c_str(), std::string(11, '-').c_str(),
           std::string(17, '-').c_str());
    row("client CPU per idle run, us", o.cpu, p.cpu, 0);
    row("X server CPU for the run, us (stat)", o.server_stat, p.server_stat, 0, "10 ms ticks");
    row("X server CPU for the run, us (sched)", o.server_run, p.server_run, 0);
    row("client CPU, start to first paint, us", o.start_cpu, p.start_cpu, 0, "run stopped");
    const double per_tick = (stats(o.cpu).median - stats(o.start_cpu).median) / (idle_ticks - 1);
    row("client CPU per later tick, us", {per_tick}, {}, 0, "medians, / 94");
    row("X server CPU, start to first paint, us", o.start_server, p.start_server, 0, "run stopped");
    const double server_per_tick =
        (stats(o.server_run).median - stats(o.start_server).median) / (idle_ticks - 1);
    row("X server CPU per later tick, us", {server_per_tick}, {}, 0, "medians, / 94");
    row("client peak RSS, KiB", o.rss, p.rss, 0);
    row("client minor page faults", o.faults, p.faults, 0);
    row("client context switches", o.switches, p.switches, 0);
    row("start to first complete paint, ms", o.paint, p.paint, 1);
    row("start to input armed, ms", o.armed, {}, 1);
    row("input armed to first paint, ms", o.armed_paint, {}, 1, "first tick, 160");
    row("idle run, start to exit, s", o.length, p.length, 3);
    row("idle run, armed to exit, s", o.armed_length, {}, 3, "15.2");
    row("calibrate: touch to cross yellow, ms", cal.touch, {}, 1, "< 160 + paint");
    row("calibrate: 3rd touch to file, ms", cal.file, {}, 1);
    row("calibrate: file to exit, s", cal.save_exit, {}, 3, "2.08..2.24");
    row("ttycalibrate: report to cross yellow, ms", tty.touch, {}, 1, "< 160 + paint");
    row("ttycalibrate: 3rd report to file, ms", tty.file, {}, 1);
    row("ttycalibrate: file to exit, s", tty.save_exit, {}, 3, "2.08..2.24");
    const auto one = [](double v) { return v < 0 ? std::vector<double>{} : std::vector{v}; };
    row("instructions, idle run (callgrind)", one(io.total), one(ip.total), 0);
    row("instructions per tick, whole run", one(io.total / idle_ticks), {}, 0, "/ 95 ticks");
    row("instructions per tick, in the handler", one(io.handler / idle_ticks), {}, 0, "/ 95 ticks");
    row("instructions outside the handler", one(io.handler < 0 ? -1 : io.total - io.handler), {}, 0,
        "start-up, exit");
    printf("\nIdle runs against the floor (bench/floor.cpp, built with the programs' flags): a "
           "full-screen window,\nthe 9x15 font and a string drawn, then drawn again at each of "
           "95 ticks of 0.16 s, as the\nprograms' loop wakes, in sigwait; by a handler, the "
           "timer's signal handler draws it while\nthe floor sleeps in pause(), as the programs "
           "do; drawing the frames, that handler draws the\nprograms' rings and bar instead, in "
           "plain Xlib calls; painted once, it sleeps as long instead.\nMedian [min..max]; a "
           "ratio is the median of each round's ratio,\na round's runs one after another, in an "
           "order of its own.\n\n");
    printf("| %-15s | %-22s | %-8s | %-22s | %-8s | %-11s | %-10s | %-14s |\n", "program",
           "peak RSS, KiB", "/ floor", "client CPU, us", "/ floor", "/ handler", "/ frames",
           "/ painted once");
    printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(17, '-').c_str(),
           std::string(24, '-').c_str(), std::string(10, '-').c_str(),
           std::string(24, '-').c_str(), std::string(10, '-').c_str(),
           std::string(13, '-').c_str(), std::string(12, '-').c_str(),
           std::string(16, '-').c_str());
    const Floors floors = {f, h, fr, q};
    floor_row("calibrate", o, floors);
    for (int k = 0; k < 3; k++)
        floor_row(others[k].name, other[k], floors);
    floor_row("floor", f, floors);
    floor_row("by a handler", h, floors);
    floor_row("drawing frames", fr, floors);
    floor_row("painted once", q, floors);
    printf("\nTouches 1 and 2 of each calibration, written at random points of the timer period, "
           "count for the\ncross turning yellow (of targets 0 and 1); the third counts until the "
           "calibration file appears.\n");
    return 0;
}

}  // namespace

const char usage_text[] =
    "usage: bench [-r ROUNDS]\n"
    "       bench --help | --version\n"
    "Measures calibrate, ttycalibrate, caltest and ttycaltest on an Xvfb of its own, beside\n"
    "xinput_calibrator and beside the floor, the least an X program of their kind costs, and\n"
    "prints the figures.\n"
    "  -r, --rounds=ROUNDS  idle runs of each program, one per round (5); as many runs\n"
    "                       stopped at the first paint and calibrations\n"
    "  -h, --help           print this help and exit\n"
    "      --version        print the version and exit\n"
    "Exit status: 0 once measured, 1 when something could not be measured, 2 on wrong usage.\n";

int main(int argc, char **argv)
{
    static char name[] = "bench";  // getopt's messages begin with it
    argv[0] = name;
    enum { opt_version = 1 };
    static const struct option options[] = {
        {.name = "rounds", .has_arg = required_argument, .flag = nullptr, .val = 'r'},
        {.name = "help", .has_arg = no_argument, .flag = nullptr, .val = 'h'},
        {.name = "version", .has_arg = no_argument, .flag = nullptr, .val = opt_version},
        {},
    };
    int runs = 5;
    for (int opt; (opt = getopt_long(argc, argv, "r:h", options, nullptr)) != -1;) {
        long rounds = 0;
        switch (opt) {
        case 'r':
            if (!support::parse_long(optarg, 1, 1000, rounds)) {
                fprintf(stderr, "bench: not a number of rounds (1 to 1000): %s\n", optarg);
                return 2;
            }
            runs = int(rounds);
            break;
        case 'h':
            fputs(usage_text, stdout);
            return 0;
        case opt_version:
            puts("bench (touchcal) " TOUCHCAL_VERSION);
            return 0;
        default:
            fputs(usage_text, stderr);
            return 2;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "bench: takes no operands: %s\n", argv[optind]);
        return 2;
    }
    signal(SIGINT, on_interrupt);
    signal(SIGTERM, on_interrupt);
    try {
        return run(runs);
    } catch (const std::exception &e) {
        fprintf(stderr, "bench: could not measure: %s\n", e.what());
        return 1;
    }
}
