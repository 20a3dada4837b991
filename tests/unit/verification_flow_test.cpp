// The test screen's geometry: where its four targets stand on screens of any size, and how
// far a touch lands from its target.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "run/verification_flow.h"

#include <cmath>

static void PrintTo(const CalPoint &p, std::ostream *os)
{
    *os << "(" << p.x << ", " << p.y << ")";
}

static bool operator==(const CalPoint &a, const CalPoint &b)
{
    return a.x == b.x && a.y == b.y;
}

// Centre, bottom right, top centre, left centre: W/2,H/2; 5W/6,5H/6; W/2,H/6; W/6,H/2, each
// a whole division of the size (times 5 first), worked out by hand.
TEST(TestTargets, PlacedByWholeDivisionsOfTheScreen)
{
    const struct {
        uint32_t w, h;
        CalPoint expected[verification_target_count];
    } screens[] = {
        {1024, 768, {{512, 384}, {853, 640}, {512, 128}, {170, 384}}},
        {800, 600, {{400, 300}, {666, 500}, {400, 100}, {133, 300}}},
        // Not multiples of 6: five sixths is 5 * size / 6, not 5 * (size / 6).
        {1366, 768, {{683, 384}, {1138, 640}, {683, 128}, {227, 384}}},
        {1280, 1024, {{640, 512}, {1066, 853}, {640, 170}, {213, 512}}},
        {1025, 769, {{512, 384}, {854, 640}, {512, 128}, {170, 384}}},
        // Tiny screens put targets on the edge, never off it.
        {7, 5, {{3, 2}, {5, 4}, {3, 0}, {1, 2}}},
        {1, 1, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        // The largest X screen: 5 * 32767 does not overflow.
        {32767, 32767, {{16383, 16383}, {27305, 27305}, {16383, 5461}, {5461, 16383}}},
    };
    for (const auto &s : screens) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        width = s.w;
        height = s.h;
        place_verification_targets();
        for (int k = 0; k < verification_target_count; k++)
            EXPECT_EQ(verification_targets[k], s.expected[k]) << "target " << k + 1;
    }
}

TEST(TouchError, IsTheDistanceFromTargetToLanding)
{
    const struct {
        CalPoint target;
        calfile::Point landing;
        double error;
    } cases[] = {
        {{512, 384}, {512, 384}, 0},
        {{853, 640}, {856, 644}, 5},             // both axes count
        {{170, 384}, {165, 372}, 13},            // and either direction
        {{512, 128}, {512.08, 128}, 0.08},       // fractions of a pixel
        {{512, 384}, {-16384.5, 384}, 16896.5},  // off the screen
        {{0, 0}, {-3e9, 4e9}, 5e9},              // far beyond any integer screen coordinate
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "landing " << c.landing.x << "," << c.landing.y);
        EXPECT_NEAR(touch_error(c.target, c.landing), c.error, 1e-9 * (1 + c.error));
    }
}
