// The calibration file: reading and checking it, mapping touches through it, saving it.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "calfiles.h"
#include "core/calfile.h"
#include "core/calibration.h"
#include "support.h"
#include "targets.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

using calfile::Verdict;

static const char example[] = "8585200,2001190,-10245,345067050,10240,1500160,178073600,";

TEST(CalfileParse, Cases)
{
    using namespace std::string_literals;
    struct {
        std::string text;
        Verdict verdict;
        const char *problem;  // a part of the explanation
    } const cases[] = {
        {example, Verdict::well_formed, ""},
        {"-8585200,-2001190,-10245,-302550300,-10240,1500160,-2108770304,", Verdict::well_formed,
         ""},
        {"-2147483648,2147483647,0,0,0,0,0,", Verdict::well_formed, ""},
        {"", Verdict::truncated, "empty"},
        {"8585200,2001190,-10245,345067050,10240,1500160,", Verdict::truncated,
         "before number 7 (yc)"},
        {"8585200,2001190,-10245,345067050,10240,1500160,178073600", Verdict::truncated,
         "inside number 7 (yc)"},
        {"8585200,2001190,-", Verdict::truncated, "inside number 3 (xb)"},
        // One line break at the end, LF or CR LF, as an editor leaves it; nothing more.
        {example + "\n"s, Verdict::well_formed, ""},
        {example + "\r\n"s, Verdict::well_formed, ""},
        {example + "\n\n"s, Verdict::malformed, "a line break at byte 58 after the seventh comma"},
        {example + "\r"s, Verdict::malformed, "a line break at byte 58 after the seventh comma"},
        {example + "\n\r"s, Verdict::malformed, "a line break at byte 58"},
        {example + " \n"s, Verdict::malformed, "a blank at byte 58"},
        {"8585200,2001190,-10245,345067050,10240,1500160,178073600\n", Verdict::malformed,
         "a line break at byte 57 after number 7 (yc) where a comma should be"},
        // A value is judged by its value, however many zeros lead it.
        {"00000000001,-000000000002147483648,0000000000000000000002147483647,0,-0,00,000,",
         Verdict::well_formed, ""},
        {"00000000002147483648,1,1,1,1,1,1,", Verdict::out_of_range,
         "number 1 (det), 00000000002147483648"},
        {"8585200,\n2001190,-10245,345067050,10240,1500160,178073600,", Verdict::malformed,
         "a line break at byte 9 where number 2 (xa) should be"},
        {example + "1,"s, Verdict::malformed, "'1' at byte 58 after the seventh comma"},
        {"8585200, 2001190,-10245,345067050,10240,1500160,178073600,", Verdict::malformed,
         "a blank at byte 9"},
        {"8585200 ,2001190,-10245,345067050,10240,1500160,178073600,", Verdict::malformed,
         "a blank at byte 8 after number 1 (det) where a comma should be"},
        {"+8585200,2001190,-10245,345067050,10240,1500160,178073600,", Verdict::malformed,
         "'+' at byte 1"},
        {"8585200,,-10245,345067050,10240,1500160,178073600,", Verdict::malformed,
         "',' at byte 9 where number 2 (xa) should be"},
        {"8585200;2001190;-10245;345067050;10240;1500160;178073600;", Verdict::malformed,
         "';' at byte 8"},
        {"8585200,2001190,-10245,3450\0"
         "67050,10240,1500160,178073600,"s,
         Verdict::malformed, "the byte 0x00 at byte 28"},
        {"2147483648,1,1,1,1,1,1,", Verdict::out_of_range, "number 1 (det), 2147483648"},
        {"1,1,1,1,1,1,-2147483649,", Verdict::out_of_range, "number 7 (yc), -2147483649"},
        {"1,1,1,123456789012345678901234567890,1,1,1,", Verdict::out_of_range,
         "number 4 (xc), 123456789012345678901234567890"},
        {"0,273200,-136600,0,-102400,51200,0,", Verdict::zero_divisor, "divisor"},
        {"0,0,0,0,0,0,0,", Verdict::zero_divisor, "divisor"},
    };
    for (const auto &c : cases) {
        const calfile::Parsed p = calfile::parse(c.text);
        EXPECT_EQ(p.verdict, c.verdict) << c.text << "\n" << p.problem;
        EXPECT_NE(strstr(p.problem, c.problem), nullptr)
            << c.text << "\nexplained as: " << p.problem;
        EXPECT_EQ(p.verdict == Verdict::well_formed, p.problem[0] == '\0') << c.text;
    }
    const CalMatrix c = calfile::parse(example).c;
    EXPECT_EQ(c.det, 8585200);
    EXPECT_EQ(c.xa, 2001190);
    EXPECT_EQ(c.xb, -10245);
    EXPECT_EQ(c.xc, 345067050);
    EXPECT_EQ(c.ya, 10240);
    EXPECT_EQ(c.yb, 1500160);
    EXPECT_EQ(c.yc, 178073600);
    const CalMatrix bounds = calfile::parse("-2147483648,2147483647,0,0,0,0,0,").c;
    EXPECT_EQ(bounds.det, INT32_MIN);
    EXPECT_EQ(bounds.xa, INT32_MAX);
    const calfile::Parsed zeros =
        calfile::parse("00000000001,-000000000002147483648,0000000000000000000002147483647,0,-0,00,000,");
    EXPECT_EQ(zeros.c.det, 1);
    EXPECT_EQ(zeros.c.xa, INT32_MIN);
    EXPECT_EQ(zeros.c.xb, INT32_MAX);
    // Which line break ends the file, if one does: calcheck reports it.
    EXPECT_EQ(calfile::parse(example).line_break, nullptr);
    EXPECT_STREQ(calfile::parse(example + "\n"s).line_break, "LF");
    EXPECT_STREQ(calfile::parse(example + "\r\n"s).line_break, "CR LF");
}

TEST(CalfileMap, TouchesLandWhereTheCoefficientsSay)
{
    struct {
        const char *file;
        int32_t tx, ty;
        double x, y;
    } const cases[] = {
        // The three touches of the example onto their targets on 1024x768, exactly.
        {example, 560, 610, 170, 128},
        {example, 3490, 590, 853, 128},
        {example, 575, 3540, 170, 640},
        // Products beyond 32 bits, and a sum beyond 64: 2^62 + 2^62 + 2^31 - 1.
        {"1,-2147483648,-2147483648,2147483647,0,0,7,", INT32_MIN, INT32_MIN, 0x1p63 + 0x1p31, 7},
        // A negative divisor, as a controller whose y axis runs upward gives.
        {"-4,8,0,0,0,-2,4,", 3, 5, -6, 1.5},
    };
    for (const auto &c : cases) {
        const calfile::Parsed p = calfile::parse(c.file);
        ASSERT_EQ(p.verdict, Verdict::well_formed) << p.problem;
        const calfile::Point s = calfile::map(p.c, c.tx, c.ty);
        EXPECT_DOUBLE_EQ(s.x, c.x) << c.file << " " << c.tx << "," << c.ty;
        EXPECT_DOUBLE_EQ(s.y, c.y) << c.file << " " << c.tx << "," << c.ty;
    }
}

// What the programs write, the checker reads and maps onto the targets, also when the
// coefficients had to be scaled down to fit in 32 bits (the second case).
TEST(CalfileMap, WrittenFilesMapTheirTouchesOntoTheTargets)
{
    const CalPoint *targets = targets_1024x768;
    const CalPoint touch_sets[][3] = {
        {{560, 610}, {3490, 590}, {575, 3540}},
        {{560, 3540}, {3490, 3560}, {575, 610}},
    };
    for (const auto &touches : touch_sets) {
        const std::string text = support::file_for(targets, touches);
        const calfile::Parsed p = calfile::parse(text);
        ASSERT_EQ(p.verdict, Verdict::well_formed) << text << ": " << p.problem;
        for (int i = 0; i < 3; i++) {
            const calfile::Point s = calfile::map(p.c, touches[i].x, touches[i].y);
            EXPECT_NEAR(s.x, targets[i].x, 1.0) << text << " touch " << i;
            EXPECT_NEAR(s.y, targets[i].y, 1.0) << text << " touch " << i;
        }
    }
}

#ifdef __SIZEOF_INT128__
// The sums in the compiler's own 128-bit type, then the floating-point unit's division,
// which on 64-bit targets rounds once.
TEST(CalfileMap, SameAsTheSumsIn128BitsAndADoubleDivision)
{
    std::mt19937_64 rng(20261218);
    // Anywhere, near the ends of the range, and tiny, where a sum of 0 over a negative divisor
    // gives -0.
    for (const int kind : {0, 1, 2})
        for (int n = 0; n < 50000; n++) {
            const auto pick = [&]() -> int32_t {
                if (kind == 0)
                    return int32_t(uint32_t(rng()));
                if (kind == 1)
                    return rng() & 1 ? INT32_MIN + int32_t(rng() % 3000)
                                     : INT32_MAX - int32_t(rng() % 3000);
                return int32_t(rng() % 7) - 3;
            };
            CalMatrix c = {pick(), pick(), pick(), pick(), pick(), pick(), pick()};
            if (c.det == 0)
                c.det = -1;
            const int32_t tx = pick(), ty = pick();
            const __int128 x = __int128(c.xa) * tx + __int128(c.xb) * ty + c.xc;
            const __int128 y = __int128(c.ya) * tx + __int128(c.yb) * ty + c.yc;
            const calfile::Point p = calfile::map(c, tx, ty);
            ASSERT_EQ(std::bit_cast<uint64_t>(p.x), std::bit_cast<uint64_t>(double(x) / c.det))
                << p.x << " for " << double(x) / c.det << ", case " << n;
            ASSERT_EQ(std::bit_cast<uint64_t>(p.y), std::bit_cast<uint64_t>(double(y) / c.det))
                << p.y << " for " << double(y) / c.det << ", case " << n;
        }
}
#else
TEST(CalfileMap, SameAsTheSumsIn128BitsAndADoubleDivision)
{
    GTEST_SKIP() << "this compiler has no 128-bit integer type for this target";
}
#endif

// What a program that reads a file reports, and its status.
TEST(CalfileLoad, StatusAndMessageForEveryKindOfFile)
{
    static constexpr char example_text[] =
        "8585200,2001190,-10245,345067050,10240,1500160,178073600,";
    const support::Scratch dir;
    const std::string long_text = std::string(example_text) + std::string(4096, '0');
    // The longest number a file can hold, quoted whole, and one byte more than is read.
    const std::string longest = "-" + std::string(4094, '1'), widest_file = longest + ",";
    const std::string too_long = longest + "1,";
    const struct {
        const char *name;
        std::string path;
        const char *text;  // written to path first, unless null
        calfile::Loaded status;
        std::string err;
    } cases[] = {
        {"usable", dir / "a.cal", example_text, calfile::loaded, ""},
        {"missing", dir / "none.cal", nullptr, calfile::unreadable,
         "p: cannot read " + (dir / "none.cal") + ": No such file or directory\n"},
        // Nothing but a regular file is opened for reading, so that no open or read waits.
        {"a directory", dir.path, nullptr, calfile::unreadable,
         "p: cannot read " + dir.path + ": it is a directory, not a regular file\n"},
        {"a FIFO", dir / "fifo.cal", nullptr, calfile::unreadable,
         "p: cannot read " + (dir / "fifo.cal") + ": it is a FIFO, not a regular file\n"},
        {"a socket", dir / "socket.cal", nullptr, calfile::unreadable,
         "p: cannot read " + (dir / "socket.cal") + ": it is a socket, not a regular file\n"},
        {"a terminal", "/dev/tty", nullptr, calfile::unreadable,
         "p: cannot read /dev/tty: it is a character device, not a regular file\n"},
        {"a link to a regular file", dir / "link.cal", nullptr, calfile::loaded, ""},
        {"truncated", dir / "t.cal", "1,2,", calfile::not_well_formed,
         "p: " + (dir / "t.cal") + ": truncated: the text ends before number 3 (xb), after 4 bytes\n"},
        {"divisor 0", dir / "z.cal", "0,1,2,3,4,5,6,", calfile::unusable,
         "p: " + (dir / "z.cal") + ": unusable: the divisor (the first number) is 0, so no touch "
                                    "can be mapped (as when the three calibration touches lie on one line)\n"},
        {"endless", "/dev/zero", nullptr, calfile::unreadable,
         "p: cannot read /dev/zero: it is a character device, not a regular file\n"},
        {"long", dir / "l.cal", long_text.c_str(), calfile::not_well_formed,
         "p: " + (dir / "l.cal") + ": not well formed: it goes on past byte 4096, far beyond "
                                    "seven numbers\n"},
        {"the longest number", dir / "n.cal", widest_file.c_str(), calfile::not_well_formed,
         "p: " + (dir / "n.cal") + ": not well formed: number 1 (det), " + longest +
             ", is outside the signed 32-bit range\n"},
        {"a byte too long", dir / "m.cal", too_long.c_str(), calfile::not_well_formed,
         "p: " + (dir / "m.cal") + ": not well formed: it goes on past byte 4096, far beyond "
                                    "seven numbers\n"},
    };
    ASSERT_EQ(mkfifo((dir / "fifo.cal").c_str(), 0644), 0);  // with no writer, ever
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir / "socket.cal").c_str());
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    support::write_file(dir / "real.cal", example_text);
    ASSERT_EQ(symlink("real.cal", (dir / "link.cal").c_str()), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text)
            support::write_file(c.path, c.text);
        CalMatrix got = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(calfile::load("p", c.path.c_str(), &got), c.status);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        if (c.status == calfile::loaded) {
            const CalMatrix want = {.xa = 2001190, .xb = -10245, .xc = 345067050, .ya = 10240,
                                    .yb = 1500160, .yc = 178073600, .det = 8585200};
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        }
    }
    close(sock);
}

// --- Saving --------------------------------------------------------------------

static const CalMatrix example_matrix = {.xa = 2001190,
                                  .xb = -10245,
                                  .xc = 345067050,
                                  .ya = 10240,
                                  .yb = 1500160,
                                  .yc = 178073600,
                                  .det = 8585200};

using support::entries;

static mode_t mode_of(const std::string &path)
{
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// 022 alone would not tell 0666 less the umask from a fixed 0644.
TEST(Saving, NewFileTakesTheUsualPermissions)
{
    const struct {
        mode_t umask, mode;
    } cases[] = {{022, 0644}, {027, 0640}, {002, 0664}, {077, 0600}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << c.umask);
        support::Scratch dir;
        const mode_t old = umask(c.umask);
        EXPECT_EQ(calfile::save((dir / "QV3Point.cal").c_str(), &example_matrix), 0);
        umask(old);
        EXPECT_EQ(support::read_file(dir / "QV3Point.cal"), example);
        EXPECT_EQ(mode_of(dir / "QV3Point.cal"), c.mode);
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"QV3Point.cal"});
    }
}

// The old file's mode is kept as it is, not filtered through the umask: modes the umask
// would take bits from and modes it would not.
TEST(Saving, ExistingFileIsReplacedWholeAndKeepsItsPermissions)
{
    const struct {
        mode_t mode, umask;
    } cases[] = {{0600, 022}, {0664, 022}, {0644, 077}, {0604, 002}, {0600, 002}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::oct << "mode 0" << c.mode << ", umask 0" << c.umask);
        support::Scratch dir;
        const std::string path = dir / "QV3Point.cal";
        support::write_file(
            path, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,");
        chmod(path.c_str(), c.mode);
        const mode_t old = umask(c.umask);
        EXPECT_EQ(calfile::save(path.c_str(), &example_matrix), 0);
        umask(old);
        EXPECT_EQ(support::read_file(path), example);
        EXPECT_EQ(mode_of(path), c.mode);
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"QV3Point.cal"});
    }
}

// Someone who may write the directory plants a link at the name the new file will take.
// It must not be followed: the save takes the next name and succeeds, the link's target
// keeps its text (or stays missing), and the link is left alone, not being the save's.
TEST(Saving, LinkPlantedAtTheNewFileNameIsNotWrittenThrough)
{
    const struct {
        const char *name;
        bool target_exists;
    } cases[] = {{"to an existing file", true}, {"dangling", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        support::Scratch dir;
        std::filesystem::create_directories(dir / "etc");
        std::filesystem::create_directories(dir / "elsewhere");
        const std::string path = dir / "etc/QV3Point.cal", victim = dir / "elsewhere/victim";
        support::write_file(path, "111,222,333,444,555,666,777,");
        if (c.target_exists) {
            support::write_file(victim, "victim's own text, longer than the calibration.");
            chmod(victim.c_str(), 0600);
        }
        const std::string planted = "QV3Point.cal.new-" + std::to_string(getpid()) + "-0";
        ASSERT_EQ(symlink(victim.c_str(), (dir / "etc/" + planted).c_str()), 0);

        EXPECT_EQ(calfile::save(path.c_str(), &example_matrix), 0);
        EXPECT_EQ(support::read_file(path), example);
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "etc/" + planted));
        EXPECT_EQ(entries(dir / "etc"), (std::vector<std::string>{"QV3Point.cal", planted}));
        if (c.target_exists) {
            EXPECT_EQ(support::read_file(victim),
                      "victim's own text, longer than the calibration.");
            EXPECT_EQ(mode_of(victim), 0600u);
        }
        EXPECT_EQ(entries(dir / "elsewhere"), c.target_exists ? std::vector<std::string>{"victim"}
                                                              : std::vector<std::string>{});
    }
}

TEST(Saving, SymbolicLinksKeepWorking)
{
    support::Scratch dir;
    std::filesystem::create_directories(dir / "real");
    struct {
        const char *link_target;  // as written in the link
        const char *file;         // what it names, relative to the scratch directory
    } const cases[] = {
        {"real/a.cal", "real/a.cal"},              // relative to the link's directory
        {"", "real/b.cal"},                        // absolute: filled in below
        {"real/missing.cal", "real/missing.cal"},  // dangling: the file is created
        {"chain1", "real/c.cal"},                  // a link to a link
    };
    ASSERT_EQ(symlink("real/c.cal", (dir / "chain1").c_str()), 0);
    support::write_file(dir / "real/a.cal", "old");
    support::write_file(dir / "real/b.cal", "old");
    support::write_file(dir / "real/c.cal", "old");
    for (const auto &c : cases) {
        const std::string target = *c.link_target ? c.link_target : dir / c.file;
        const std::string link = dir / "link.cal";
        unlink(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        SCOPED_TRACE(target);
        EXPECT_EQ(calfile::save(link.c_str(), &example_matrix), 0);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(support::read_file(dir / c.file), example);
    }
    EXPECT_EQ(entries(dir / "real"),
              (std::vector<std::string>{"a.cal", "b.cal", "c.cal", "missing.cal"}));
}

TEST(Saving, FailuresLeaveTheOldFileByteForByte)
{
    support::Scratch dir;
    const std::string old_text = "111,222,333,444,555,666,777,";
    const std::string path = dir / "QV3Point.cal";
    support::write_file(path, old_text);

    // A missing directory: nothing can be created. Each failure says why, in errno.
    EXPECT_EQ(calfile::save((dir / "gone/QV3Point.cal").c_str(), &example_matrix), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(support::file_exists(dir / "gone"));

    // A full disk, as a file size limit: the write stops short of the text.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    const struct rlimit small = {20, saved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_EQ(calfile::save(path.c_str(), &example_matrix), -1);
    const int limit_error = errno;
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(limit_error, EFBIG);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(support::read_file(path), old_text);

    // Something in the way of the rename: a directory where the file should be.
    std::filesystem::create_directories(dir / "blocked.cal/inside");
    EXPECT_EQ(calfile::save((dir / "blocked.cal").c_str(), &example_matrix), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "blocked.cal/inside"));

    // No new file is left behind by any of them.
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"QV3Point.cal", "blocked.cal"}));
}

// Only a refused new file or a refused rename may turn the save into a rewrite in place: a
// full disk must keep the old file whole, though a rewrite of it would fit.
TEST(Saving, FullDiskDoesNotRewriteTheOldFileInPlace)
{
    support::Scratch dir;
    const std::string etc = dir / "etc";
    std::filesystem::create_directories(etc);
    // Room for the directory and one file: the new file beside it gets ENOSPC.
    support::Mount disk("tmpfs", etc, "tmpfs", 0, "size=16k,nr_inodes=2");
    if (!disk.ok)
        GTEST_SKIP() << "mounting a tmpfs needs root: " << strerror(disk.error);
    const std::string old_text = "111,222,333,444,555,666,777,";
    support::write_file(etc + "/QV3Point.cal", old_text);
    EXPECT_EQ(calfile::save((etc + "/QV3Point.cal").c_str(), &example_matrix), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(support::read_file(etc + "/QV3Point.cal"), old_text);
}

// A read-only directory with the file bound in from a writable one, as on a read-only root:
// the rewrite in place is the only way, and a short write there is a failed save. The old
// text is longer than the new one, so that cutting the file to length cannot fail instead.
TEST(Saving, ShortRewriteInPlaceIsAFailure)
{
    support::Scratch dir;
    const std::string etc = dir / "etc", file = dir / "etc/QV3Point.cal";
    std::filesystem::create_directories(etc);
    support::write_file(file, "");
    support::write_file(dir / "kiosk.cal",
                        "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,");
    support::Mount read_only(etc, etc, nullptr, MS_BIND);
    if (!read_only.remount(MS_BIND | MS_RDONLY))
        GTEST_SKIP() << "mounting needs root: " << strerror(read_only.error);
    support::Mount bound(dir / "kiosk.cal", file, nullptr, MS_BIND);
    ASSERT_TRUE(bound.ok) << strerror(bound.error);

    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    const struct rlimit small = {20, saved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    const int result = calfile::save(file.c_str(), &example_matrix), error = errno;
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EFBIG) << "the write that stopped short, not the cut after it";
    EXPECT_EQ(entries(etc), std::vector<std::string>{"QV3Point.cal"});

    // The same set-up with room enough saves.
    EXPECT_EQ(calfile::save(file.c_str(), &example_matrix), 0);
    EXPECT_EQ(support::read_file(dir / "kiosk.cal"), example);
}
