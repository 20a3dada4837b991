// The 128-bit integer in two halves: values worked out by hand on every target, and the
// compiler's own 128-bit type, where it has one, over many random operands.
#include <gtest/gtest.h>

#include "core/wide.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <random>

static void PrintTo(Wide a, std::ostream *os)
{
    *os << std::hex << "{hi 0x" << a.hi << ", lo 0x" << a.lo << "}" << std::dec;
}

static constexpr Wide two_to(int n)
{
    return n < 64 ? Wide{uint64_t(1) << n, 0} : Wide{0, uint64_t(1) << (n - 64)};
}

TEST(Wide, KnownValues)
{
    // Products at the ends of the 64-bit range, carries and borrows across the halves.
    EXPECT_EQ(mul(INT64_MIN, INT64_MIN), two_to(126));
    EXPECT_EQ(mul(INT64_MIN, INT64_MAX), two_to(63) - two_to(126));
    EXPECT_EQ(mul(INT64_MAX, INT64_MAX), two_to(126) - two_to(64) + wide(1));
    EXPECT_EQ(mul(-1, 1), (Wide{~uint64_t(0), ~uint64_t(0)}));
    EXPECT_EQ(mul(0, INT64_MIN), wide(0));
    EXPECT_EQ((Wide{~uint64_t(0), 0}) + wide(1), two_to(64));
    EXPECT_EQ(two_to(64) - wide(1), (Wide{~uint64_t(0), 0}));
    EXPECT_LT(wide(-1), wide(0));
    EXPECT_LT(-two_to(64), wide(INT64_MIN));
    EXPECT_GT(two_to(64), (Wide{~uint64_t(0), 0}));

    // Halves away from zero, as the coefficients are scaled down.
    const struct {
        Wide value;
        int shift;
        Wide rounded;
    } shifts[] = {
        {wide(3), 1, wide(2)},
        {wide(-3), 1, wide(-2)},
        {wide(5), 2, wide(1)},
        {wide(-5), 2, wide(-1)},
        {wide(6), 2, wide(2)},
        {wide(-6), 2, wide(-2)},
        {wide(7), 0, wide(7)},
        {two_to(100) + two_to(35), 36, two_to(64) + wide(1)},
        {-(two_to(100) + two_to(35)), 36, -(two_to(64) + wide(1))},
        {two_to(100) + two_to(35) - wide(1), 36, two_to(64)},
    };
    for (const auto &s : shifts)
        EXPECT_EQ(shift_rounded(s.value, s.shift), s.rounded) << "shift " << s.shift;

    EXPECT_TRUE(fits_int32(wide(INT32_MAX)));
    EXPECT_TRUE(fits_int32(wide(INT32_MIN)));
    EXPECT_FALSE(fits_int32(wide(int64_t(INT32_MAX) + 1)));
    EXPECT_FALSE(fits_int32(wide(int64_t(INT32_MIN) - 1)));
    EXPECT_FALSE(fits_int32(two_to(64) + wide(5)));  // its low half alone would fit

    // One rounding to nearest, ties to even; a bit below the 64 kept still breaks a tie.
    const struct {
        Wide value;
        double nearest;
    } doubles[] = {
        {wide(0), 0.0},
        {two_to(53) + wide(1), 0x1p53},
        {two_to(53) + wide(3), 0x1p53 + 4},
        {two_to(54) - wide(1), 0x1p54},
        {two_to(64) + two_to(11), 0x1p64},
        {two_to(64) + two_to(11) + wide(1), 0x1p64 + 0x1p12},
        {-(two_to(64) + two_to(11) + wide(1)), -(0x1p64 + 0x1p12)},
        {two_to(126), 0x1p126},
        {two_to(126) - wide(1), 0x1p126},
    };
    for (const auto &d : doubles)
        EXPECT_EQ(std::bit_cast<uint64_t>(to_double(d.value)), std::bit_cast<uint64_t>(d.nearest))
            << to_double(d.value) << " for " << d.nearest;

    EXPECT_EQ(quotient(two_to(65) + two_to(64) + wide(2), 3), two_to(64));
    EXPECT_EQ(quotient(two_to(96), 1u << 31), two_to(65));
    EXPECT_EQ(quotient(two_to(127) - wide(1), ~uint32_t(0)), two_to(95) + two_to(63) + two_to(31));
}

#ifdef __SIZEOF_INT128__
static __int128 native(Wide a)
{
    return __int128((unsigned __int128)a.hi << 64 | a.lo);
}

TEST(Wide, SameAsTheCompilersOwn128BitType)
{
    std::mt19937_64 rng(20261218);
    // Magnitudes of every width, so that small values and both ends of the range occur.
    const auto any = [&] { return int64_t(rng()) >> (rng() % 64); };
    for (int n = 0; n < 200000; n++) {
        const int64_t a = any(), b = any(), c = any(), d = any();
        const Wide p = mul(a, b), q = mul(c, d);
        const __int128 np = __int128(a) * b, nq = __int128(c) * d;
        SCOPED_TRACE(testing::Message() << a << " * " << b << ", " << c << " * " << d);
        ASSERT_EQ(native(p), np);
        ASSERT_EQ(native(p + q), np + nq);
        ASSERT_EQ(native(p - q), np - nq);
        ASSERT_EQ(p < q, np < nq);
        ASSERT_EQ(p == q, np == nq);
        const int shift = int(rng() % 127);
        const __int128 half = shift ? __int128(1) << (shift - 1) : 0;
        ASSERT_EQ(native(shift_rounded(p, shift)),
                  np >= 0 ? (np + half) >> shift : -((-np + half) >> shift))
            << "shift " << shift;
        ASSERT_EQ(native(shift_right(p, shift)), np >> shift) << "shift " << shift;
        ASSERT_EQ(std::bit_cast<uint64_t>(to_double(p + q)),
                  std::bit_cast<uint64_t>(double(np + nq)));
        const uint32_t divisor = std::max(uint32_t(rng() >> (rng() % 64)), uint32_t(1));
        const __int128 m = np < 0 ? -np : np;
        ASSERT_EQ(native(quotient(is_negative(p) ? -p : p, divisor)), m / divisor);
    }
}
#else
TEST(Wide, SameAsTheCompilersOwn128BitType)
{
    GTEST_SKIP() << "this compiler has no 128-bit integer type for this target";
}
#endif
