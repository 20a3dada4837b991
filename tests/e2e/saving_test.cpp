// Saving where a plain rename cannot do it all: a directory that cannot be opened or takes
// no new file, a calibration file that is a mount point, and a termination signal that comes
// during the save. Root runs these: they switch to user nobody, mount, or trace.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "programs.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <tuple>

using support::Exit;

static const int example_touches[3][2] = {{560, 610}, {3490, 590}, {575, 3540}};
// Longer than the new text, so that a rewrite in place must also cut the file short.
static const std::string old_text =
    "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,";
static constexpr uid_t nobody = 65534;

using support::entries;

static std::vector<std::string> only_the_file(const Kiosk &kiosk)
{
    return {std::filesystem::path(kiosk.file_path()).filename()};
}

static const std::string &restart_of(const Program &p)
{
    return p.serial ? ttycalibrate_restart : calibrate_restart;
}

// --- Directories and files that refuse the rename's way --------------------------------

struct Setting {
    const char *name;
    mode_t etc_mode = 0755;
    bool file_of_nobody = false;  // the kiosk's user may write the file, not the directory
    bool read_only_etc = false;
    bool bound_file = false;  // the file is a bind mount of one outside etc/
    bool as_nobody = false;
};

static constexpr Setting settings[] = {
    {.name = "DirectoryCannotBeOpened", .etc_mode = 0333, .as_nobody = true},
    {.name = "DirectoryTakesNoNewFile", .file_of_nobody = true, .as_nobody = true},
    {.name = "FileIsABindMount", .bound_file = true},
    {.name = "ReadOnlyDirectoryWithABoundFile", .read_only_etc = true, .bound_file = true},
};

static void PrintTo(const Setting &s, std::ostream *os)
{
    *os << s.name;
}

class Saving : public testing::TestWithParam<std::tuple<Program, Setting>> {};

INSTANTIATE_TEST_SUITE_P(Ways, Saving,
                         testing::Combine(testing::Values(calibrate_program, ttycalibrate_program),
                                          testing::ValuesIn(settings)),
                         [](const auto &info) {
                             return std::string(std::get<1>(info.param).name) +
                                    std::get<0>(info.param).name;
                         });

// User nobody must reach the scratch directory and the device (a pty's slave behind its link).
static void open_to_nobody(const Kiosk &kiosk)
{
    ASSERT_EQ(chmod(kiosk.scratch.path.c_str(), 0755), 0);
    const std::string device = std::filesystem::canonical(kiosk.scratch / kiosk.program.device);
    ASSERT_EQ(chown(device.c_str(), nobody, nobody), 0);
}

TEST_P(Saving, NewCalibrationIsSavedWholeAndTheRunEndsAsAfterAnySave)
{
    const auto &[program, setting] = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the program as user nobody and to mount";
    support::XServer server = support::start_xvfb(1024, 768);
    const support::Framebuffer fb = server.framebuffer();
    Kiosk kiosk(program);
    const std::string etc = kiosk.scratch / "etc", file = kiosk.file_path();
    const std::string source = kiosk.scratch / "kiosk.cal";
    support::write_file(file, old_text);
    support::write_file(source, old_text);
    if (setting.file_of_nobody) {
        ASSERT_EQ(chown(file.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(chmod(etc.c_str(), setting.etc_mode), 0);
    std::optional<support::Mount> etc_mount, file_mount;  // undone in reverse order
    if (setting.read_only_etc) {
        etc_mount.emplace(etc, etc, nullptr, MS_BIND);
        if (!etc_mount->remount(MS_BIND | MS_RDONLY)) {
            GTEST_SKIP() << "cannot mount etc/ read-only: " << strerror(etc_mount->error);
        }
    }
    if (setting.bound_file) {
        file_mount.emplace(source, file, nullptr, MS_BIND);
        if (!file_mount->ok) {
            GTEST_SKIP() << "cannot bind-mount the file: " << strerror(file_mount->error);
        }
    }
    std::string exe = support::program_path(program.name);
    std::vector<std::string> args;
    if (setting.as_nobody) {
        open_to_nobody(kiosk);
        args = {"--reuid=65534", "--regid=65534", "--clear-groups", exe};
        exe = "/usr/bin/setpriv";
    }
    support::Process run(exe, args, {"DISPLAY=" + server.name()}, kiosk.scratch.path);
    ASSERT_TRUE(kiosk.wait_until_armed(run));
    for (const auto &t : example_touches)
        kiosk.touch(t[0], t[1]);

    EXPECT_TRUE(support::wait_until([&] { return message_box_at(fb, saving_box_left); }, 3.0))
        << "no \"Saving data !\" box";
    EXPECT_FALSE(message_box_at(fb, wide_box_left)) << "\"Save data error!\" was shown";
    EXPECT_TRUE(ended(run.wait(20.0), 0, restart_of(program), ""));
    EXPECT_EQ(support::read_file(file), example_file);
    EXPECT_EQ(entries(etc), only_the_file(kiosk));
}

// --- Saves that cannot succeed ----------------------------------------------------------

// Nothing can be saved: the first attempt says where and why on standard error, once, the
// screen shows the save error, and the run ends with the status of a calibration not saved.
struct Unsaveable {
    const char *name;
    bool file_is_a_directory;  // else: no file, and a directory user nobody may not write
    bool escape;               // the run ends by ESC, else by the idle timeout
    const char *reason;
};

static constexpr Unsaveable unsaveables[] = {
    {.name = "FileIsADirectory", .file_is_a_directory = true, .escape = false,
     .reason = "Is a directory"},
    {.name = "FileIsADirectoryAndEscIsPressed", .file_is_a_directory = true, .escape = true,
     .reason = "Is a directory"},
    {.name = "NoFileAndADirectoryThatRefusesOne", .file_is_a_directory = false, .escape = false,
     .reason = "Permission denied"},
};

static void PrintTo(const Unsaveable &u, std::ostream *os)
{
    *os << u.name;
}

class SavingFails : public testing::TestWithParam<std::tuple<Program, Unsaveable>> {};

INSTANTIATE_TEST_SUITE_P(Ways, SavingFails,
                         testing::Combine(testing::Values(calibrate_program, ttycalibrate_program),
                                          testing::ValuesIn(unsaveables)),
                         [](const auto &info) {
                             return std::string(std::get<1>(info.param).name) +
                                    std::get<0>(info.param).name;
                         });

TEST_P(SavingFails, FirstFailureSaysWhereAndWhyOnceAndTheStatusSaysNothingWasSaved)
{
    const auto &[program, u] = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the program as user nobody";
    // ESC needs a server that takes input: Xephyr inside the Xvfb whose screen we read.
    support::XServer outer = support::start_xvfb(1024, 768);
    support::XServer inner;
    if (u.escape)
        inner = support::start_xephyr(outer, 1024, 768);
    const support::Framebuffer fb = outer.framebuffer();
    Kiosk kiosk(program);
    const std::string etc = kiosk.scratch / "etc";
    std::string exe = support::program_path(program.name);
    std::vector<std::string> args;
    if (u.file_is_a_directory) {
        std::filesystem::create_directory(kiosk.file_path());
    } else {
        open_to_nobody(kiosk);
        args = {"--reuid=65534", "--regid=65534", "--clear-groups", exe};
        exe = "/usr/bin/setpriv";
    }
    support::Process run(exe, args, {"DISPLAY=" + (u.escape ? inner : outer).name()},
                         kiosk.scratch.path);
    ASSERT_TRUE(kiosk.wait_until_armed(run));
    ASSERT_TRUE(support::wait_until([&] { return first_paint_shown(fb); }, 5.0));
    for (const auto &t : example_touches)
        kiosk.touch(t[0], t[1]);
    const auto third = support::Clock::now();
    EXPECT_TRUE(support::wait_until([&] { return message_box_at(fb, wide_box_left); }, 3.0))
        << "no \"Save data error!\" box";
    Exit e;
    if (u.escape) {
        ASSERT_TRUE(support::press_key(outer, "Escape"));
        e = run.wait(5.0);
    } else {
        e = run.wait(30.0);
        EXPECT_GE(support::seconds_since(third), 14.8);
    }
    const std::string err = "Cannot save the calibration to " + std::string(program.file) + ": " +
                            u.reason + "\n";
    EXPECT_TRUE(ended(e, 2, u.escape ? "Aborted\n" : "", err));
    EXPECT_EQ(entries(etc),
              u.file_is_a_directory ? only_the_file(kiosk) : std::vector<std::string>{});
}

// --- A termination signal during the save ------------------------------------------------

// Any signal whose default ends the process waits until the save is over; SIGPIPE is
// ignored from start-up, so that a console reader that went away costs nothing.
struct SaveSignal {
    int number;
    const char *name;
    bool ends_the_run;
};

static constexpr SaveSignal save_signals[] = {
    {SIGTERM, "SIGTERM", true},
    {SIGUSR1, "SIGUSR1", true},
    {SIGUSR2, "SIGUSR2", true},
    {SIGPIPE, "SIGPIPE", false},
};

static void PrintTo(const SaveSignal &s, std::ostream *os)
{
    *os << s.name;
}

class SavingSignal : public testing::TestWithParam<std::tuple<Program, SaveSignal>> {};

INSTANTIATE_TEST_SUITE_P(Programs, SavingSignal,
                         testing::Combine(testing::Values(calibrate_program, ttycalibrate_program),
                                          testing::ValuesIn(save_signals)),
                         [](const auto &info) {
                             return std::string(std::get<1>(info.param).name) +
                                    std::get<0>(info.param).name;
                         });

static bool new_file_in(const std::string &dir)
{
    const auto names = entries(dir);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string &n) { return n.find(".new-") != std::string::npos; });
}

TEST_P(SavingSignal, SignalWaitsUntilTheNewFileIsInPlace)
{
    const auto &[program, sig] = GetParam();
    support::XServer server = support::start_xvfb(1024, 768);
    Kiosk kiosk(program);
    const std::string etc = kiosk.scratch / "etc", trace = kiosk.scratch / "trace";
    support::write_file(kiosk.file_path(), old_text);
    const termios found = program.serial ? console_settings(kiosk.pty->slave()) : termios{};
    // Every fsync starts 2 s late: time to send the signal while the new file is flushed.
    auto run = start_traced(kiosk, server, trace,
                            {"-e", "trace=fsync,rename", "-e", "inject=fsync:delay_enter=2s"});
    pid_t pid = 0;
    ASSERT_TRUE(wait_until_child_armed(kiosk, *run, pid));
    for (const auto &t : example_touches)
        kiosk.touch(t[0], t[1]);
    ASSERT_TRUE(support::wait_until([&] { return new_file_in(etc); }, 5.0))
        << "the save did not begin";
    ASSERT_EQ(kill(pid, sig.number), 0);

    const Exit e = run->wait(20.0);
    const std::string log = support::read_file(trace);
    const std::string killed = "+++ killed by " + std::string(sig.name) + " +++";
    if (sig.ends_the_run) {
        EXPECT_NE(log.find(killed), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find(killed), std::string::npos) << log;
        EXPECT_NE(log.find("+++ exited with 0 +++"), std::string::npos) << log;
        EXPECT_EQ(e.out, restart_of(program));
    }
    EXPECT_EQ(entries(etc), only_the_file(kiosk)) << log;
    // The signal came before the rename and was held until the rename was done: the new
    // text, whole.
    EXPECT_EQ(support::read_file(kiosk.file_path()), example_file) << log;
    // Held or not, it finds the serial port's settings put back.
    if (program.serial) {
        EXPECT_TRUE(settings_are(kiosk.pty->slave(), found));
    }
}

// --- What reaches the disk, in which order --------------------------------------------

class SavingOrder : public testing::TestWithParam<Program> {};

INSTANTIATE_TEST_SUITE_P(Programs, SavingOrder,
                         testing::Values(calibrate_program, ttycalibrate_program),
                         [](const auto &info) { return std::string(info.param.name); });

// The system calls of a trace (signals are left out: one may come in the middle of the
// save), without the process number and strace's column padding.
static std::vector<std::string> calls_of(const std::string &log)
{
    std::vector<std::string> calls;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        calls.push_back(std::regex_replace(std::regex_replace(line, std::regex(R"(^\d+ +)"), ""),
                                           std::regex(R"(\) +=)"), ") ="));
    return calls;
}

// A calibration with the example touches under strace, which traces these calls into
// the log; program is the calibration's own process number, for its new file's name.
static void calibrate_traced(const Kiosk &kiosk, const support::XServer &server,
                             const std::string &calls, pid_t &program, std::string &log)
{
    const std::string trace = kiosk.scratch / "trace";
    auto run = start_traced(kiosk, server, trace, {"-e", "trace=" + calls, "-e", "signal=none"});
    ASSERT_TRUE(wait_until_child_armed(kiosk, *run, program));
    for (const auto &t : example_touches)
        kiosk.touch(t[0], t[1]);
    const Exit e = run->wait(20.0);
    ASSERT_EQ(e.status, 0) << e.err;
    log = support::read_file(trace);
}

// A crash or power cut at any moment leaves the old text or the new one: the new file's
// text is on disk before it takes the old one's name, and the rename before the run goes
// on. Each fsync must be on the right descriptor: the new file's, then the directory's.
TEST_P(SavingOrder, NewFileIsFlushedThenRenamedThenItsDirectoryIsFlushed)
{
    support::XServer server = support::start_xvfb(1024, 768);
    Kiosk kiosk(GetParam());
    const std::string file = kiosk.program.file;
    support::write_file(kiosk.file_path(), old_text);
    pid_t program = 0;
    std::string log;
    calibrate_traced(kiosk, server, "openat,fsync,rename,close", program, log);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(support::read_file(kiosk.file_path()), example_file);

    const std::vector<std::string> calls = calls_of(log);
    const std::string temp = file + ".new-" + std::to_string(program) + "-0";
    const std::regex create("openat\\(AT_FDCWD, \"" + temp + "\", .*\\) = (\\d+)");
    const auto created = std::find_if(calls.begin(), calls.end(), [&](const std::string &c) {
        return std::regex_match(c, create);
    });
    ASSERT_NE(created, calls.end()) << log;
    std::smatch m;
    std::regex_match(*created, m, create);
    const std::string fd = m[1];
    const std::string dir = std::filesystem::path(file).parent_path();
    // The directory's descriptor is whatever the open gives: most likely the same number.
    const std::regex open_dir("openat\\(AT_FDCWD, \"" + dir +
                              "\", [^)]*O_DIRECTORY[^)]*\\) = (\\d+)");
    ASSERT_GE(calls.end() - created, 7) << log;
    EXPECT_EQ(created[1], "fsync(" + fd + ") = 0") << log;
    EXPECT_EQ(created[2], "close(" + fd + ") = 0") << log;
    EXPECT_EQ(created[3], "rename(\"" + temp + "\", \"" + file + "\") = 0") << log;
    ASSERT_TRUE(std::regex_match(created[4], m, open_dir)) << log;
    const std::string dir_fd = m[1];
    EXPECT_EQ(created[5], "fsync(" + dir_fd + ") = 0") << log;
    EXPECT_EQ(created[6], "close(" + dir_fd + ") = 0") << log;
}

// Where the file is a mount point, the rename cannot replace it and the old file is
// rewritten in place: the new text from its start, the file cut to its length, and the
// text on disk before the run goes on, all on the one descriptor of the file.
TEST_P(SavingOrder, RewriteInPlaceIsFlushedBeforeTheRunGoesOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to bind-mount the file";
    support::XServer server = support::start_xvfb(1024, 768);
    Kiosk kiosk(GetParam());
    const std::string file = kiosk.program.file, source = kiosk.scratch / "kiosk.cal";
    support::write_file(kiosk.file_path(), old_text);
    support::write_file(source, old_text);
    const support::Mount bound(source, kiosk.file_path(), nullptr, MS_BIND);
    ASSERT_TRUE(bound.ok) << "cannot bind-mount the file: " << strerror(bound.error);
    pid_t program = 0;
    std::string log;
    calibrate_traced(kiosk, server, "openat,pwrite64,ftruncate,fsync,rename,close", program, log);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(support::read_file(source), example_file);

    const std::vector<std::string> calls = calls_of(log);
    const std::string temp = file + ".new-" + std::to_string(program) + "-0";
    const auto refused = std::find(calls.begin(), calls.end(),
                                   "rename(\"" + temp + "\", \"" + file +
                                       "\") = -1 EBUSY (Device or resource busy)");
    ASSERT_NE(refused, calls.end()) << log;
    const std::regex reopen("openat\\(AT_FDCWD, \"" + file + "\", O_WRONLY[^)]*\\) = (\\d+)");
    const auto opened = std::find_if(refused, calls.end(), [&](const std::string &c) {
        return std::regex_match(c, reopen);
    });
    ASSERT_NE(opened, calls.end()) << log;
    std::smatch m;
    std::regex_match(*opened, m, reopen);
    const std::string fd = m[1], len = std::to_string(std::strlen(example_file));
    ASSERT_GE(calls.end() - opened, 5) << log;
    EXPECT_TRUE(std::regex_match(opened[1], std::regex("pwrite64\\(" + fd + ", \"[^\"]*\"(\\.\\.\\.)?, " +
                                                           len + ", 0\\) = " + len)))
        << log;
    EXPECT_EQ(opened[2], "ftruncate(" + fd + ", " + len + ") = 0") << log;
    EXPECT_EQ(opened[3], "fsync(" + fd + ") = 0") << log;
    EXPECT_EQ(opened[4], "close(" + fd + ") = 0") << log;
}
