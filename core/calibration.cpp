#include "core/calibration.h"
#include "core/wide.h"

#include <algorithm>
#include <cmath>

static CalMatrix mat;
CalMatrix *const matrixPtr = &mat;

// Twice the signed area of the touches' triangle: 0 exactly when they lie on one line.
static Wide exact_divisor(const CalPoint *s)
{
    return mul(int64_t(s[0].x) - s[2].x, int64_t(s[1].y) - s[2].y) -
           mul(int64_t(s[0].y) - s[2].y, int64_t(s[1].x) - s[2].x);
}

void setCalibrationMatrix(const CalPoint *d, const CalPoint *s, CalMatrix *m)
{
    // Products of two 32-bit values fit in 64 bits, and so do their differences.
    const int64_t s0x = s[0].x, s0y = s[0].y, s1x = s[1].x, s1y = s[1].y, s2x = s[2].x,
                  s2y = s[2].y;
    const int64_t d0x = d[0].x, d0y = d[0].y, d1x = d[1].x, d1y = d[1].y, d2x = d[2].x,
                  d2y = d[2].y;
    // Cramer's rule on the two difference equations, exactly.
    const Wide v[7] = {
        mul(d0x - d2x, s1y - s2y) - mul(s0y - s2y, d1x - d2x),
        mul(s0x - s2x, d1x - d2x) - mul(s1x - s2x, d0x - d2x),
        mul(s0y, s2x * d1x - s1x * d2x) + mul(s1y, s0x * d2x - s2x * d0x) +
            mul(s2y, s1x * d0x - s0x * d1x),
        mul(d0y - d2y, s1y - s2y) - mul(s0y - s2y, d1y - d2y),
        mul(s0x - s2x, d1y - d2y) - mul(s1x - s2x, d0y - d2y),
        mul(s0y, s2x * d1y - s1x * d2y) + mul(s1y, s0x * d2y - s2x * d0y) +
            mul(s2y, s1x * d0y - s0x * d1y),
        exact_divisor(s),
    };
    // The mapping is a ratio: when a value does not fit in 32 bits, all seven shrink by the
    // same power of two, rounded to nearest, instead of wrapping around.
    int shift = 0;
    for (;; shift++) {
        bool all_fit = true;
        for (const Wide x : v)
            all_fit = all_fit && fits_int32(shift_rounded(x, shift));
        if (all_fit)
            break;
    }
    int32_t *out[7] = {&m->xa, &m->xb, &m->xc, &m->ya, &m->yb, &m->yc, &m->det};
    for (int i = 0; i < 7; i++)
        *out[i] = int32_t(shift_rounded(v[i], shift).lo);
}

// The coarsest controller (8 bits) puts neighbouring targets about 2/3 x 255 = 170 units
// apart; touches closer than a tenth of that are one touch taken twice or a bounce.
static constexpr double min_touch_distance = 16.0;

// How much more controller units per pixel the touches may give along one direction than
// along another. A real screen's map from pixels to controller units is a rotation, mirror
// or swap times the scales of its two axes, so this is their ratio: the screen's aspect
// (up to 16/9, 32/9 for the widest) when both axes have the same range. 8 leaves room for
// unequal ranges; a target touched twice, or a touch that slid toward the line through
// the other two, gives far more.
static constexpr double max_anisotropy = 8.0;

// The square root of the squares' sum, which is exact for differences below 2^26: the root
// is then rounded once, more closely than the C library's hypot rounds it.
static double distance(CalPoint a, CalPoint b)
{
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

static bool plausible(const CalPoint *d, const CalPoint *s, Wide divisor)
{
    if (distance(s[0], s[1]) < min_touch_distance || distance(s[0], s[2]) < min_touch_distance ||
        distance(s[1], s[2]) < min_touch_distance)
        return false;
    // The map from pixels to controller units is S D^-1 for the matrices of differences to
    // pair 2; N = S adj(D) is that map times det D, which leaves its anisotropy unchanged.
    const double s00 = double(s[0].x) - s[2].x, s01 = double(s[1].x) - s[2].x;
    const double s10 = double(s[0].y) - s[2].y, s11 = double(s[1].y) - s[2].y;
    const double d00 = double(d[0].x) - d[2].x, d01 = double(d[1].x) - d[2].x;
    const double d10 = double(d[0].y) - d[2].y, d11 = double(d[1].y) - d[2].y;
    const double n00 = s00 * d11 - s01 * d10, n01 = s01 * d00 - s00 * d01;
    const double n10 = s10 * d11 - s11 * d10, n11 = s11 * d00 - s10 * d01;
    // N's singular values p >= q have p^2 + q^2 = |N|^2 and pq = |det N|, so p/q <= k
    // exactly when |N|^2 <= (k + 1/k) |det N|; det N is taken from the exact divisor.
    const double squares = n00 * n00 + n01 * n01 + n10 * n10 + n11 * n11;
    const double det_n = std::fabs(to_double(divisor) * (d00 * d11 - d01 * d10));
    return squares <= (max_anisotropy + 1.0 / max_anisotropy) * det_n;
}

// A bounce or a second tap lies within a tenth of the way from the accepted touch's target to
// the next one: no real touch for the next target lands that far short of it.
static constexpr double repeat_share = 0.1;

double device_scale(double x_extent, double y_extent, uint32_t w, uint32_t h)
{
    if (!(x_extent > 0 && y_extent > 0) || w == 0 || h == 0)
        return 0;
    // Either axis may run along either side of the screen, turned a little.
    return std::min(x_extent, y_extent) / double(std::max(w, h));
}

bool repeats_a_touch(const CalPoint *d, const CalPoint *s, int count, CalPoint touch,
                     double scale)
{
    // Controller units per pixel from target 0 to 1: no direction of a real screen has less
    // than 1 / max_anisotropy of it.
    const double pixels = distance(d[0], d[1]);
    if (count >= 2 && pixels > 0)
        scale = std::max(scale, distance(s[0], s[1]) / pixels / max_anisotropy);
    for (int i = 0; i < count; i++) {
        // Without a scale only the coarsest controller's floor applies.
        const double reach =
            std::max(min_touch_distance, repeat_share * scale * distance(d[count], d[i]));
        if (distance(touch, s[i]) < reach)
            return true;
    }
    return false;
}

// A hand lifts from one target, moves to the next, touches and lifts again no sooner than
// 0.3 s later; a contact bounce, a second finger or a sleeve brushing the glass comes within
// tens of milliseconds. Half of 0.3 s leaves the other half for a loaded machine that reads
// one touch late and the next on time.
static constexpr double least_touch_interval = 0.15;

bool comes_too_soon(double seconds)
{
    // Less than 0 is no interval at all: the device's clock has changed its source.
    return seconds >= 0 && seconds < least_touch_interval;
}

// |a tx + b ty + c - target det| <= |det|: the driver's ratio lies within a pixel of target.
static bool within_a_pixel(int32_t a, int32_t b, int32_t c, int32_t det, CalPoint t, int32_t target)
{
    const Wide miss = affine(a, b, c, t.x, t.y) - wide(int64_t(target) * det);
    return (is_negative(miss) ? -miss : miss) <= wide(det < 0 ? -int64_t(det) : det);
}

static bool hits_targets(const CalPoint *d, const CalPoint *s, const CalMatrix *m)
{
    if (m->det == 0)
        return false;
    for (int i = 0; i < 3; i++)
        if (!within_a_pixel(m->xa, m->xb, m->xc, m->det, s[i], d[i].x) ||
            !within_a_pixel(m->ya, m->yb, m->yc, m->det, s[i], d[i].y))
            return false;
    return true;
}

CalRefusal check_calibration(const CalPoint *d, const CalPoint *s, const CalMatrix *m)
{
    const Wide divisor = exact_divisor(s);
    if (divisor == wide(0))
        return CalRefusal::on_one_line;
    if (!plausible(d, s, divisor))
        return CalRefusal::implausible;
    if (!hits_targets(d, s, m))
        return CalRefusal::not_representable;
    return CalRefusal::accepted;
}
