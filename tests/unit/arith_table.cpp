// Prints the coefficients, the verdicts and calcheck's mappings for a fixed set of inputs, one
// line each, so that the builds for two targets can be compared line by line.
#include "core/calfile.h"
#include "core/calibration.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

static std::mt19937_64 rng(20261218);  // its sequence is fixed by the standard

struct Group {
    int64_t target_lo, target_hi, touch_lo, touch_hi;
    bool ends;  // within 3000 of either end of the range instead
};

static constexpr Group groups[] = {
    {0, 8000, 0, 255, false},
    {0, 8000, 0, 4095, false},
    {0, 8000, 0, 65535, false},
    {0, 600, 0, 600, false},  // nothing scaled: every touch on its target exactly
    {0, 8000, INT32_MIN, INT32_MAX, false},
    {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, false},
    {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, true},
};

static int32_t pick(int64_t lo, int64_t hi, bool ends)
{
    if (ends)
        return int32_t(rng() & 1 ? lo + int64_t(rng() % 3000) : hi - int64_t(rng() % 3000));
    return int32_t(lo + int64_t(rng() % uint64_t(hi - lo + 1)));
}

static void print_verdict(const CalPoint *d, const CalPoint *s, const CalMatrix &m)
{
    printf(" %d", int(check_calibration(d, s, &m)));
}

// The matrix as computed, then with each of xc, yc and det moved by |det|, |det| + 1 and 1
// either way: the within-a-pixel inequality turns between the first two.
static void print_case(const CalPoint *d, const CalPoint *s)
{
    CalMatrix m;
    setCalibrationMatrix(d, s, &m);
    char text[96];
    calfile::format(&m, text, sizeof text);
    printf("%d,%d %d,%d %d,%d | %d,%d %d,%d %d,%d : %s", d[0].x, d[0].y, d[1].x, d[1].y, d[2].x,
           d[2].y, s[0].x, s[0].y, s[1].x, s[1].y, s[2].x, s[2].y, text);
    print_verdict(d, s, m);
    const int64_t det = llabs(m.det);
    for (const int64_t delta : {det, det + 1, -det, -det - 1, int64_t(1), int64_t(-1)})
        for (int32_t CalMatrix::*field : {&CalMatrix::xc, &CalMatrix::yc, &CalMatrix::det}) {
            CalMatrix moved = m;
            const int64_t v = m.*field + delta;
            if (v < INT32_MIN || v > INT32_MAX)
                continue;
            moved.*field = int32_t(v);
            print_verdict(d, s, moved);
        }
    if (m.det != 0) {
        for (int i = 0; i < 3; i++) {
            const calfile::Point p = calfile::map(m, s[i].x, s[i].y);
            printf(" %a,%a", p.x, p.y);
        }
    }
    printf("\n");
}

int main(int argc, char **argv)
{
    const int n = argc > 1 ? atoi(argv[1]) : 5000;
    for (const Group &g : groups)
        for (int k = 0; k < n; k++) {
            CalPoint d[3], s[3];
            for (int i = 0; i < 3; i++) {
                d[i] = {pick(g.target_lo, g.target_hi, g.ends),
                        pick(g.target_lo, g.target_hi, g.ends)};
                s[i] = {pick(g.touch_lo, g.touch_hi, g.ends), pick(g.touch_lo, g.touch_hi, g.ends)};
            }
            print_case(d, s);
        }
    // calcheck's mapping of any coefficients, of touches anywhere and near the ends.
    for (int k = 0; k < 4 * n; k++) {
        const bool ends = k % 2;
        int32_t v[9];
        for (int32_t &x : v)
            x = pick(INT32_MIN, INT32_MAX, ends);
        const CalMatrix c = {.xa = v[1], .xb = v[2], .xc = v[3], .ya = v[4], .yb = v[5],
                             .yc = v[6], .det = v[0] ? v[0] : 1};
        const calfile::Point p = calfile::map(c, v[7], v[8]);
        printf("%d,%d,%d,%d,%d,%d,%d, %d,%d : %a,%a\n", c.det, c.xa, c.xb, c.xc, c.ya, c.yb, c.yc,
               v[7], v[8], p.x, p.y);
    }
}
