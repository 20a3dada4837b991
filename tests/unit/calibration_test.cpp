// The coefficients and the calibration file.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "core/calibration.h"
#include "support.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

static constexpr CalPoint targets_1024x768[3] = {{170, 128}, {853, 128}, {170, 640}};

static std::string text_of(const CalMatrix &m)
{
    char buf[96];
    format_calibration(&m, buf, sizeof buf);
    return buf;
}

// What the driver makes of a touch: the file's ratio, in exact arithmetic.
static double map_x(const CalMatrix &m, double tx, double ty)
{
    return (double(m.xa) * tx + double(m.xb) * ty + double(m.xc)) / double(m.det);
}
static double map_y(const CalMatrix &m, double tx, double ty)
{
    return (double(m.ya) * tx + double(m.yb) * ty + double(m.yc)) / double(m.det);
}

static void expect_touches_hit_targets(const CalPoint *d, const CalPoint *s)
{
    CalMatrix m;
    setCalibrationMatrix(d, s, &m);
    ASSERT_NE(m.det, 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(map_x(m, s[i].x, s[i].y), d[i].x, 1.0) << "target " << i;
        EXPECT_NEAR(map_y(m, s[i].x, s[i].y), d[i].y, 1.0) << "target " << i;
    }
}

TEST(Coefficients, ExamplesGiveExactlyTheseFiles)
{
    struct {
        CalPoint touches[3];
        const char *file;
    } const cases[] = {
        {{{560, 610}, {3490, 590}, {575, 3540}},
         "8585200,2001190,-10245,345067050,10240,1500160,178073600,"},
        {{{100, 200}, {200, 400}, {300, 600}}, "0,273200,-136600,0,-102400,51200,0,"},
        {{{1000, 1000}, {1000, 1000}, {1000, 1000}}, "0,0,0,0,0,0,0,"},
    };
    for (const auto &c : cases) {
        CalMatrix m;
        setCalibrationMatrix(targets_1024x768, c.touches, &m);
        EXPECT_EQ(text_of(m), c.file);
    }
}

TEST(Coefficients, OutOfRangeValuesShrinkTogetherInsteadOfWrapping)
{
    // A controller whose y axis runs upward: the exact yc, -6403737600, needs 34 bits.
    const CalPoint touches[3] = {{560, 3540}, {3490, 3560}, {575, 610}};
    CalMatrix m;
    setCalibrationMatrix(targets_1024x768, touches, &m);
    // All seven divided by 4, rounded to nearest (halves away from zero).
    EXPECT_EQ(text_of(m), "-2146300,-500298,-2561,-75637575,-2560,375040,-1600934400,");
    expect_touches_hit_targets(targets_1024x768, touches);
}

TEST(Coefficients, EachTouchMapsExactlyOntoItsTarget)
{
    // Coordinates up to 600 keep every coefficient inside 32 bits, so nothing is scaled
    // and the identity must hold exactly in integers.
    std::mt19937 rng(20261218);
    std::uniform_int_distribution<int32_t> coordinate(0, 600);
    for (int n = 0; n < 2000; n++) {
        CalPoint d[3], s[3];
        for (int i = 0; i < 3; i++) {
            d[i] = {coordinate(rng), coordinate(rng)};
            s[i] = {coordinate(rng), coordinate(rng)};
        }
        CalMatrix m;
        setCalibrationMatrix(d, s, &m);
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(testing::Message() << "case " << n << " pair " << i);
            EXPECT_EQ(int64_t(m.xa) * s[i].x + int64_t(m.xb) * s[i].y + m.xc,
                      int64_t(d[i].x) * m.det);
            EXPECT_EQ(int64_t(m.ya) * s[i].x + int64_t(m.yb) * s[i].y + m.yc,
                      int64_t(d[i].y) * m.det);
        }
    }
}

// A controller with axes 0..4095 mounted in each of the eight ways, on two screens.
TEST(Coefficients, EveryOrientationOfAControllerCalibrates)
{
    for (const auto &[w, h] : {std::pair{1024, 768}, std::pair{1920, 1080}}) {
        const CalPoint d[3] = {{w / 6, h / 6}, {5 * w / 6, h / 6}, {w / 6, 5 * h / 6}};
        for (int orientation = 0; orientation < 8; orientation++) {
            const bool swap = orientation & 1, invert_x = orientation & 2,
                       invert_y = orientation & 4;
            CalPoint s[3];
            for (int i = 0; i < 3; i++) {
                int32_t cx = int32_t(std::lround(d[i].x * 4095.0 / (w - 1)));
                int32_t cy = int32_t(std::lround(d[i].y * 4095.0 / (h - 1)));
                if (invert_x)
                    cx = 4095 - cx;
                if (invert_y)
                    cy = 4095 - cy;
                s[i] = swap ? CalPoint{cy, cx} : CalPoint{cx, cy};
            }
            SCOPED_TRACE(testing::Message() << w << "x" << h << " orientation " << orientation);
            expect_touches_hit_targets(d, s);
        }
    }
}

// --- Saving --------------------------------------------------------------------

static const CalMatrix example = {.xa = 2001190,
                                  .xb = -10245,
                                  .xc = 345067050,
                                  .ya = 10240,
                                  .yb = 1500160,
                                  .yc = 178073600,
                                  .det = 8585200};
static const char example_text[] = "8585200,2001190,-10245,345067050,10240,1500160,178073600,";

static std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

static mode_t mode_of(const std::string &path)
{
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(Saving, NewFileTakesTheUsualPermissions)
{
    support::Scratch dir;
    const mode_t old = umask(022);
    EXPECT_EQ(save_calibration((dir / "QV3Point.cal").c_str(), &example), 0);
    umask(old);
    EXPECT_EQ(support::read_file(dir / "QV3Point.cal"), example_text);
    EXPECT_EQ(mode_of(dir / "QV3Point.cal"), 0644u);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"QV3Point.cal"});
}

TEST(Saving, ExistingFileIsReplacedWholeAndKeepsItsPermissions)
{
    support::Scratch dir;
    const std::string path = dir / "QV3Point.cal";
    support::write_file(path,
                        "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,");
    chmod(path.c_str(), 0600);
    EXPECT_EQ(save_calibration(path.c_str(), &example), 0);
    EXPECT_EQ(support::read_file(path), example_text);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"QV3Point.cal"});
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
    symlink("real/c.cal", (dir / "chain1").c_str());
    support::write_file(dir / "real/a.cal", "old");
    support::write_file(dir / "real/b.cal", "old");
    support::write_file(dir / "real/c.cal", "old");
    for (const auto &c : cases) {
        const std::string target = *c.link_target ? c.link_target : dir / c.file;
        const std::string link = dir / "link.cal";
        unlink(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        SCOPED_TRACE(target);
        EXPECT_EQ(save_calibration(link.c_str(), &example), 0);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(support::read_file(dir / c.file), example_text);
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

    // A missing directory: nothing can be created.
    EXPECT_EQ(save_calibration((dir / "gone/QV3Point.cal").c_str(), &example), -1);
    EXPECT_FALSE(support::file_exists(dir / "gone"));

    // A full disk, as a file size limit: the write stops short of the text.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    const struct rlimit small = {20, saved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_EQ(save_calibration(path.c_str(), &example), -1);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(support::read_file(path), old_text);

    // Something in the way of the rename: a directory where the file should be.
    std::filesystem::create_directories(dir / "blocked.cal/inside");
    EXPECT_EQ(save_calibration((dir / "blocked.cal").c_str(), &example), -1);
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
    EXPECT_EQ(save_calibration((etc + "/QV3Point.cal").c_str(), &example), -1);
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
    const int result = save_calibration(file.c_str(), &example);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(entries(etc), std::vector<std::string>{"QV3Point.cal"});

    // The same set-up with room enough saves.
    EXPECT_EQ(save_calibration(file.c_str(), &example), 0);
    EXPECT_EQ(support::read_file(dir / "kiosk.cal"), example_text);
}
