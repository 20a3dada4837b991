// The coefficients, and the rules that refuse them.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "calfiles.h"
#include "core/calfile.h"
#include "core/calibration.h"
#include "support.h"
#include "targets.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

using support::text_of;

static void expect_touches_hit_targets(const CalPoint *d, const CalPoint *s)
{
    CalMatrix m;
    setCalibrationMatrix(d, s, &m);
    ASSERT_NE(m.det, 0);
    const support::DriverFormula driver = support::DriverFormula::of(m);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(double(driver.x(s[i])), d[i].x, 1.0) << "target " << i;
        EXPECT_NEAR(double(driver.y(s[i])), d[i].y, 1.0) << "target " << i;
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

#ifdef __SIZEOF_INT128__
// The formulas in the compiler's own 128-bit type, as plainly as they can be written, and
// all seven scaled down by the first power of two that makes them fit in 32 bits.
static CalMatrix reference_matrix(const CalPoint *d, const CalPoint *s)
{
    using i128 = __int128;
    const i128 s0x = s[0].x, s0y = s[0].y, s1x = s[1].x, s1y = s[1].y, s2x = s[2].x, s2y = s[2].y;
    const i128 d0x = d[0].x, d0y = d[0].y, d1x = d[1].x, d1y = d[1].y, d2x = d[2].x, d2y = d[2].y;
    const i128 v[7] = {
        (d0x - d2x) * (s1y - s2y) - (s0y - s2y) * (d1x - d2x),
        (s0x - s2x) * (d1x - d2x) - (s1x - s2x) * (d0x - d2x),
        s0y * (s2x * d1x - s1x * d2x) + s1y * (s0x * d2x - s2x * d0x) +
            s2y * (s1x * d0x - s0x * d1x),
        (d0y - d2y) * (s1y - s2y) - (s0y - s2y) * (d1y - d2y),
        (s0x - s2x) * (d1y - d2y) - (s1x - s2x) * (d0y - d2y),
        s0y * (s2x * d1y - s1x * d2y) + s1y * (s0x * d2y - s2x * d0y) +
            s2y * (s1x * d0y - s0x * d1y),
        (s0x - s2x) * (s1y - s2y) - (s0y - s2y) * (s1x - s2x),
    };
    for (int shift = 0;; shift++) {
        const i128 half = shift ? i128(1) << (shift - 1) : 0;
        i128 r[7];
        bool fit = true;
        for (int i = 0; i < 7; i++) {
            r[i] = v[i] >= 0 ? (v[i] + half) >> shift : -((-v[i] + half) >> shift);
            fit = fit && r[i] >= INT32_MIN && r[i] <= INT32_MAX;
        }
        if (fit)
            return {int32_t(r[0]), int32_t(r[1]), int32_t(r[2]), int32_t(r[3]),
                    int32_t(r[4]), int32_t(r[5]), int32_t(r[6])};
    }
}

TEST(Coefficients, SameAsTheFormulasIn128Bits)
{
    std::mt19937_64 rng(20261218);
    const struct {
        const char *name;
        int64_t target_lo, target_hi, touch_lo, touch_hi;
        bool ends;  // within 3000 of either end of the range instead
    } groups[] = {
        {"12-bit controller", 0, 8000, 0, 4095, false},
        {"24-bit controller", 0, 8000, 0, 1 << 24, false},
        {"touches anywhere", 0, 8000, INT32_MIN, INT32_MAX, false},
        {"everything anywhere", INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, false},
        {"everything near the ends", INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, true},
    };
    for (const auto &g : groups) {
        const auto pick = [&](int64_t lo, int64_t hi) {
            if (g.ends)
                return int32_t(rng() & 1 ? lo + int64_t(rng() % 3000) : hi - int64_t(rng() % 3000));
            return int32_t(lo + int64_t(rng() % uint64_t(hi - lo + 1)));
        };
        for (int n = 0; n < 25000; n++) {
            CalPoint d[3], s[3];
            for (int i = 0; i < 3; i++) {
                d[i] = {pick(g.target_lo, g.target_hi), pick(g.target_lo, g.target_hi)};
                s[i] = {pick(g.touch_lo, g.touch_hi), pick(g.touch_lo, g.touch_hi)};
            }
            CalMatrix m;
            setCalibrationMatrix(d, s, &m);
            const CalMatrix r = reference_matrix(d, s);
            ASSERT_EQ(text_of(m), text_of(r)) << g.name << ", case " << n;
        }
    }
}
#else
TEST(Coefficients, SameAsTheFormulasIn128Bits)
{
    GTEST_SKIP() << "this compiler has no 128-bit integer type for this target";
}
#endif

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

// --- Refusing a calibration ---------------------------------------------------

// How far from its target the driver puts a touch, at worst, with the matrix as saved.
static double worst_miss(const CalPoint *d, const CalPoint *s, const CalMatrix &m)
{
    if (m.det == 0)
        return INFINITY;
    double worst = 0;
    for (int i = 0; i < 3; i++) {
        const calfile::Point p = calfile::map(m, s[i].x, s[i].y);
        worst = std::max({worst, std::fabs(p.x - d[i].x), std::fabs(p.y - d[i].y)});
    }
    return worst;
}

static void use_screen(uint32_t w, uint32_t h)
{
    width = w;
    height = h;
    place_targets();
}

struct Controller {
    const char *name;
    double x_lo, x_hi, y_lo, y_hi;  // the ranges of its two axes, spanning the screen
};

// The touches that a controller gives for the targets: its sensor turned by degrees on
// the panel, its axes swapped (orientation bit 0) and mirrored (bits 1 and 2).
static void real_touches(const Controller &c, int orientation, double degrees, CalPoint *s)
{
    const double a = degrees * M_PI / 180, w = width, h = height;
    for (int i = 0; i < 3; i++) {
        const double px = displayPtr[i].x - w / 2, py = displayPtr[i].y - h / 2;
        double u = (px * std::cos(a) - py * std::sin(a)) / w + 0.5;
        double v = (px * std::sin(a) + py * std::cos(a)) / h + 0.5;
        if (orientation & 1)
            std::swap(u, v);
        if (orientation & 2)
            u = 1 - u;
        if (orientation & 4)
            v = 1 - v;
        s[i] = {int32_t(std::lround(c.x_lo + u * (c.x_hi - c.x_lo))),
                int32_t(std::lround(c.y_lo + v * (c.y_hi - c.y_lo)))};
    }
}

static const char *name_of(CalRefusal r)
{
    switch (r) {
    case CalRefusal::accepted:
        return "accepted";
    case CalRefusal::on_one_line:
        return "on one line";
    case CalRefusal::implausible:
        return "implausible";
    case CalRefusal::not_representable:
        return "not representable";
    }
    return "?";
}

static void PrintTo(CalRefusal r, std::ostream *os)
{
    *os << name_of(r);
}

// Every real screen is accepted: all eight orientations, turned up to 10 degrees either way,
// controllers from 8 bits to 32, screens from 320 x 240 to 7680 x 4320 either way up. Only
// a controller wider than 16 bits may be refused instead as not representable, and then its
// file must really miss a target. Touches that no screen gives are refused.
TEST(Refusal, RealScreensAreAcceptedAndSlipsAreRefused)
{
    static constexpr struct {
        uint32_t w, h;
    } screens[] = {{320, 240},   {640, 480},   {800, 600},   {1024, 768},
                   {1280, 1024}, {1366, 768},  {1920, 1080}, {2560, 1080},
                   {3440, 1440}, {3840, 2160}, {5120, 1440}, {7680, 4320}};
    static constexpr Controller controllers[] = {
        {"8-bit", 0, 255, 0, 255},
        {"10-bit", 0, 1023, 0, 1023},
        {"12-bit", 0, 4095, 0, 4095},
        {"12 by 11-bit", 0, 4095, 0, 2047},
        {"15-bit", 0, 32767, 0, 32767},
        {"16-bit", 0, 65535, 0, 65535},
        {"24-bit", 0, 16777215, 0, 16777215},
        {"signed 32-bit", INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
    };
    for (const auto &sc : screens)
        for (const bool portrait : {false, true})
            for (const auto &c : controllers)
                for (int orientation = 0; orientation < 8; orientation++)
                    for (int degrees = -10; degrees <= 10; degrees++) {
                        portrait ? use_screen(sc.h, sc.w) : use_screen(sc.w, sc.h);
                        CalPoint s[3];
                        real_touches(c, orientation, degrees, s);
                        CalMatrix m;
                        setCalibrationMatrix(displayPtr, s, &m);
                        const CalRefusal r = check_calibration(displayPtr, s, &m);
                        const double miss = worst_miss(displayPtr, s, m);
                        const bool wide = c.x_hi - c.x_lo > 65535;
                        const auto where = [&] {
                            return testing::Message()
                                   << width << "x" << height << ", " << c.name << ", orientation "
                                   << orientation << ", " << degrees << " degrees: " << name_of(r)
                                   << ", misses by " << miss << " px";
                        };
                        if (r == CalRefusal::not_representable && wide)
                            EXPECT_GT(miss, 1.0) << where();
                        else
                            EXPECT_TRUE(r == CalRefusal::accepted && miss <= 1.0) << where();
                        // Taken whether the device tells its axes truly, 4 times too
                        // short or too long, or not at all.
                        const double true_scale =
                            device_scale(c.x_hi - c.x_lo, c.y_hi - c.y_lo, width, height);
                        for (const double told : {0.0, 0.25, 1.0, 4.0})
                            EXPECT_FALSE(repeats_a_touch(displayPtr, s, 1, s[1], told * true_scale) ||
                                         repeats_a_touch(displayPtr, s, 2, s[2], told * true_scale))
                                << where() << ": a touch for the next target is ignored with "
                                << told << " times the device's scale";
                    }

    use_screen(1024, 768);
    const CalPoint *d = displayPtr;
    const struct {
        const char *name;
        CalPoint touches[3];
        CalRefusal verdict;
    } refused[] = {
        {"a bounce, or three taps on the first target",
         {{560, 610}, {562, 610}, {560, 612}},
         CalRefusal::implausible},
        {"three taps on one spot, 15 units apart",
         {{560, 610}, {575, 610}, {560, 625}},
         CalRefusal::implausible},
        {"the first target touched twice",
         {{560, 610}, {566, 604}, {575, 3540}},
         CalRefusal::implausible},
        {"the second target touched twice",
         {{560, 610}, {3490, 590}, {3470, 600}},
         CalRefusal::implausible},
        {"the first and the third touch 40 units apart",
         {{560, 610}, {3490, 590}, {590, 640}},
         CalRefusal::implausible},
        {"a 16-bit controller with the first target touched twice, 3 px apart",
         {{10923, 10923}, {11100, 10800}, {10923, 54613}},
         CalRefusal::implausible},
        // Sides of 2000, 1000 and 1000 units look like a real screen side by side; the
        // area does not.
        {"a touch slid almost onto the line through the others",
         {{1000, 1000}, {3000, 1000}, {2000, 1001}},
         CalRefusal::implausible},
        {"a touch far off the screen",
         {{560, 610}, {3490, 590}, {575, 60000}},
         CalRefusal::implausible},
        {"the first touch repeated for the third",
         {{560, 610}, {3490, 590}, {560, 610}},
         CalRefusal::on_one_line},
        {"on one line", {{100, 200}, {200, 400}, {300, 600}}, CalRefusal::on_one_line},
        {"three at one place", {{700, 700}, {700, 700}, {700, 700}}, CalRefusal::on_one_line},
    };
    for (const auto &c : refused) {
        CalMatrix m;
        setCalibrationMatrix(d, c.touches, &m);
        EXPECT_EQ(check_calibration(d, c.touches, &m), c.verdict) << c.name;
    }

    // The coarsest controller on the largest screen has the least room between a double
    // tap and a real pair of targets.
    use_screen(7680, 4320);
    CalPoint s[3];
    real_touches(controllers[0], 0, 0, s);
    s[1] = {s[0].x + 12, s[0].y - 9};
    CalMatrix m;
    setCalibrationMatrix(displayPtr, s, &m);
    EXPECT_EQ(check_calibration(displayPtr, s, &m), CalRefusal::implausible);
}

// A bounce or a second tap lands where an accepted touch lies and is no touch for the next
// target; a touch beyond that reach is taken (and may then be refused with the others).
TEST(Refusal, BouncesAndSecondTapsOnAnAcceptedTouchAreIgnored)
{
    static constexpr struct {
        const char *name;
        uint32_t w, h;
        int count;              // touches accepted before this one
        CalPoint touches[3];    // the accepted ones, then this one
        bool ignored;
    } cases[] = {
        {"a bounce on the first target", 1024, 768, 1, {{560, 610}, {562, 611}}, true},
        {"a second tap on the first target, 15 units off", 1024, 768, 1, {{560, 610}, {575, 610}},
         true},
        {"a touch 16 units off the first", 1024, 768, 1, {{560, 610}, {576, 610}}, false},
        {"an 8-bit controller on 7680 x 4320, a tap 15 units off", 7680, 4320, 1,
         {{43, 43}, {55, 34}}, true},
        {"a second tap on the second target, 36 units off", 1024, 768, 2,
         {{560, 610}, {3490, 590}, {3520, 570}}, true},
        {"a bounce on the first target after two touches", 1024, 768, 2,
         {{560, 610}, {3490, 590}, {563, 612}}, true},
        {"the third target's touch", 1024, 768, 2, {{560, 610}, {3490, 590}, {575, 3540}}, false},
        // Refused once taken, as too close to the first: the reach is a tenth of what the
        // refusal allows.
        {"a touch 42 units off the first, after two touches", 1024, 768, 2,
         {{560, 610}, {3490, 590}, {590, 640}}, false},
        {"a 16-bit controller, the second target tapped twice 3 px apart", 1024, 768, 2,
         {{10923, 10923}, {54613, 10923}, {54763, 11023}}, true},
        // One accepted touch gives no scale: only the coarsest controller's reach applies.
        {"a 16-bit controller, the first target tapped twice 3 px apart", 1024, 768, 1,
         {{10923, 10923}, {11100, 10800}}, false},
    };
    for (const auto &c : cases) {
        use_screen(c.w, c.h);
        EXPECT_EQ(repeats_a_touch(displayPtr, c.touches, c.count, c.touches[c.count], 0), c.ignored)
            << c.name;
    }
}

// What no hand gives for the next target, on controllers from 8 to 32 bits, after the first
// touch and after the second: a tap or a bounce that lifts within a short time of the
// accepted touch, wherever it lies, and a second tap a few pixels from it, judged on the
// screen. A touch for the next target a hand's pace later is always taken.
TEST(Refusal, StrayTapsAndBouncesAreNoTouchForTheNextTarget)
{
    static constexpr Controller controllers[] = {
        {"8-bit", 0, 255, 0, 255},
        {"12-bit", 0, 4095, 0, 4095},
        {"16-bit", 0, 65535, 0, 65535},
        {"24-bit", 0, 16777215, 0, 16777215},
        {"signed 32-bit", INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
    };
    static constexpr struct {
        const char *name;
        double dx, dy;      // pixels from the latest accepted touch; NAN: the next target
        double seconds;     // after the latest accepted touch lifted
        bool axes_told;     // the device tells its axes' extents
        bool ignored;
    } cases[] = {
        {"a stray tap 30 ms later, 160 px off", 96, 128, 0.03, true, true},
        {"a stray tap 30 ms later, 160 px off, no axes told", 96, 128, 0.03, false, true},
        {"a bounce 30 ms later, a third of a pixel off", 0.2, 0.27, 0.03, false, true},
        {"a tap on the same spot at once", 0, 0, 0, false, true},
        {"a second tap 0.14 s later, 40 px off", 24, -32, 0.14, false, true},
        {"a second tap 0.3 s later, 3 px off", 1.8, -2.4, 0.3, true, true},
        {"a second tap 0.3 s later, 20 px off", -12, 16, 0.3, true, true},
        {"the next target's touch 0.3 s later", NAN, NAN, 0.3, true, false},
        {"the next target's touch 0.3 s later, no axes told", NAN, NAN, 0.3, false, false},
        {"the next target's touch 0.15 s later", NAN, NAN, 0.15, true, false},
    };
    use_screen(1024, 768);
    for (const auto &c : controllers) {
        CalPoint s[3];
        real_touches(c, 0, 3, s);
        const double scale = device_scale(c.x_hi - c.x_lo, c.y_hi - c.y_lo, width, height);
        for (const int count : {1, 2})
            for (const auto &k : cases) {
                const CalPoint last = s[count - 1];
                const CalPoint touch =
                    std::isnan(k.dx)
                        ? s[count]
                        : CalPoint{int32_t(std::lround(last.x + k.dx * (c.x_hi - c.x_lo) / width)),
                                   int32_t(std::lround(last.y + k.dy * (c.y_hi - c.y_lo) / height))};
                // As the calibration judges a touch: its time first, then its place.
                const bool ignored = comes_too_soon(k.seconds) ||
                                     repeats_a_touch(displayPtr, s, count, touch,
                                                     k.axes_told ? scale : 0);
                EXPECT_EQ(ignored, k.ignored)
                    << c.name << ", after " << count << " touches: " << k.name << " at "
                    << touch.x << "," << touch.y;
            }
    }
    // A device clock that changed its source gives no interval: the touch is judged by place.
    EXPECT_FALSE(comes_too_soon(-1000.0));
}

// The file's 32-bit values, scaled down together, lose what large controller values need:
// such a file is refused, one that is only scaled is not, and the verdict on one line
// comes from the exact divisor.
TEST(Refusal, FilesThatMissTheTargetsAreRefused)
{
    const struct {
        const char *name;
        CalPoint touches[3];
        CalRefusal verdict;
    } cases[] = {
        {"the example", {{560, 610}, {3490, 590}, {575, 3540}}, CalRefusal::accepted},
        {"the example, y up, scaled by 4",
         {{560, 3540}, {3490, 3560}, {575, 610}},
         CalRefusal::accepted},
        {"the example near 1,000,000",
         {{1000560, 1000610}, {1003490, 1000590}, {1000575, 1003540}},
         CalRefusal::not_representable},
        {"a 4096-unit controller from 1,000,000",
         {{1000681, 1000684}, {1003415, 1000684}, {1000681, 1003418}},
         CalRefusal::not_representable},
        {"at INT_MIN and INT_MAX",
         {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}},
         CalRefusal::not_representable},
        {"at INT_MIN and INT_MAX, y up",
         {{INT_MIN, INT_MAX}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}},
         CalRefusal::not_representable},
        {"on one line across the whole range",
         {{INT_MIN, INT_MIN}, {0, 0}, {INT_MAX, INT_MAX}},
         CalRefusal::on_one_line},
    };
    for (const auto &c : cases) {
        CalMatrix m;
        setCalibrationMatrix(targets_1024x768, c.touches, &m);
        EXPECT_EQ(check_calibration(targets_1024x768, c.touches, &m), c.verdict) << c.name;
        const double miss = worst_miss(targets_1024x768, c.touches, m);
        if (c.verdict == CalRefusal::accepted) {
            EXPECT_LE(miss, 1.0) << c.name;
        } else if (c.verdict == CalRefusal::not_representable) {
            EXPECT_GT(miss, 1.0) << c.name;
        }
    }

    // Not on one line, but the divisor rounds to 0 next to the constant terms.
    const CalPoint far[3] = {
        {2000000000, 2000000000}, {2000000200, 2000000010}, {2000000005, 2000000150}};
    CalMatrix m;
    setCalibrationMatrix(targets_1024x768, far, &m);
    ASSERT_EQ(m.det, 0);
    EXPECT_EQ(check_calibration(targets_1024x768, far, &m), CalRefusal::not_representable);
}

// A file is saved only when the driver puts every touch within a pixel of its target:
// |a tx + b ty + c - target det| <= |det|. The bound is pinned from both sides by moving
// the constant term until the worst touch misses by exactly |det| (saved) and by one more
// (refused), above and below, in x and in y, for a positive and a negative divisor.
TEST(Refusal, AMissOfExactlyAPixelIsSavedAndOneUnitMoreIsNot)
{
    const struct {
        const char *name;
        CalPoint touches[3];
    } cases[] = {
        {"the example (divisor above 0)", {{560, 610}, {3490, 590}, {575, 3540}}},
        {"the example, y up (divisor below 0)", {{560, 3540}, {3490, 3560}, {575, 610}}},
    };
    for (const auto &c : cases) {
        CalMatrix m;
        setCalibrationMatrix(targets_1024x768, c.touches, &m);
        ASSERT_EQ(check_calibration(targets_1024x768, c.touches, &m), CalRefusal::accepted)
            << c.name;
        const int64_t det = m.det < 0 ? -int64_t(m.det) : m.det;
        for (const bool y : {false, true}) {
            int32_t CalMatrix::*const constant = y ? &CalMatrix::yc : &CalMatrix::xc;
            int64_t low = INT64_MAX, high = INT64_MIN;  // the three misses, det times pixels
            for (int i = 0; i < 3; i++) {
                const CalPoint t = c.touches[i];
                const int64_t ratio = y ? int64_t(m.ya) * t.x + int64_t(m.yb) * t.y + m.yc
                                        : int64_t(m.xa) * t.x + int64_t(m.xb) * t.y + m.xc;
                const int64_t miss =
                    ratio - int64_t(y ? targets_1024x768[i].y : targets_1024x768[i].x) * m.det;
                low = std::min(low, miss);
                high = std::max(high, miss);
            }
            ASSERT_LT(high - low, det) << c.name;  // one move sets the worst miss alone
            const struct {
                int64_t shift;
                CalRefusal verdict;
            } moves[] = {
                {det - high, CalRefusal::accepted},
                {det - high + 1, CalRefusal::not_representable},
                {-det - low, CalRefusal::accepted},
                {-det - low - 1, CalRefusal::not_representable},
            };
            for (const auto &move : moves) {
                CalMatrix moved = m;
                moved.*constant = int32_t(m.*constant + move.shift);
                EXPECT_EQ(check_calibration(targets_1024x768, c.touches, &moved), move.verdict)
                    << c.name << (y ? ", y" : ", x") << " moved by " << move.shift
                    << ", det " << m.det;
            }
        }
    }
}
