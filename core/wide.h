// A signed 128-bit integer in two 64-bit halves, for the exact sums of products that
// overflow 64 bits: 32-bit targets have no __int128, and the results must not depend on it.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>

struct Wide {
    uint64_t lo;
    uint64_t hi;  // two's complement: the sign is the top bit of hi
};

constexpr Wide wide(int64_t v)
{
    return {uint64_t(v), v < 0 ? ~uint64_t(0) : 0};
}

constexpr bool is_negative(Wide a)
{
    return a.hi >> 63;
}

constexpr Wide operator+(Wide a, Wide b)
{
    const uint64_t lo = a.lo + b.lo;
    return {lo, a.hi + b.hi + (lo < a.lo)};
}

constexpr Wide operator-(Wide a)
{
    return Wide{~a.lo, ~a.hi} + wide(1);
}

constexpr Wide operator-(Wide a, Wide b)
{
    return a + -b;
}

constexpr bool operator==(Wide a, Wide b)
{
    return a.lo == b.lo && a.hi == b.hi;
}

constexpr std::strong_ordering operator<=>(Wide a, Wide b)
{
    if (a.hi != b.hi)
        return int64_t(a.hi) <=> int64_t(b.hi);
    return a.lo <=> b.lo;
}

// The full product of two magnitudes, from four 32 x 32-bit products.
constexpr Wide mul_magnitudes(uint64_t a, uint64_t b)
{
    const uint64_t a0 = a & 0xffffffff, a1 = a >> 32, b0 = b & 0xffffffff, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffff) + (p10 & 0xffffffff);  // < 3 * 2^32
    return {(mid << 32) | (p00 & 0xffffffff), p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32)};
}

// a * b exactly; at most 2^126 in magnitude, so it always fits.
constexpr Wide mul(int64_t a, int64_t b)
{
    const uint64_t ma = a < 0 ? -uint64_t(a) : uint64_t(a);
    const uint64_t mb = b < 0 ? -uint64_t(b) : uint64_t(b);
    const Wide p = mul_magnitudes(ma, mb);
    return (a < 0) != (b < 0) ? -p : p;
}

// a x + b y + c exactly: each product of two 32-bit values fits in 64 bits, the sum needs
// one more.
constexpr Wide affine(int32_t a, int32_t b, int32_t c, int32_t x, int32_t y)
{
    return wide(int64_t(a) * x) + wide(int64_t(b) * y) + wide(c);
}

// Arithmetic shift: a / 2^n rounded toward minus infinity, 0 <= n < 128.
constexpr Wide shift_right(Wide a, int n)
{
    if (n == 0)
        return a;
    if (n < 64)
        return {(a.lo >> n) | (a.hi << (64 - n)), uint64_t(int64_t(a.hi) >> n)};
    return {uint64_t(int64_t(a.hi) >> (n - 64)), uint64_t(int64_t(a.hi) >> 63)};
}

// a / 2^n rounded to nearest, halves away from zero, 0 <= n < 128.
constexpr Wide shift_rounded(Wide a, int n)
{
    if (n == 0)
        return a;
    if (is_negative(a))
        return -shift_rounded(-a, n);
    return shift_right(shift_right(a, n - 1) + wide(1), 1);
}

constexpr bool fits_int32(Wide a)
{
    return a >= wide(INT32_MIN) && a <= wide(INT32_MAX);
}

// a / d, rounded down, for a >= 0 and 0 < d < 2^32, 32 bits at a time.
constexpr Wide quotient(Wide a, uint32_t d)
{
    const uint32_t digits[4] = {uint32_t(a.hi >> 32), uint32_t(a.hi), uint32_t(a.lo >> 32),
                                uint32_t(a.lo)};
    uint64_t q[4], r = 0;
    for (int i = 0; i < 4; i++) {
        const uint64_t n = r << 32 | digits[i];
        q[i] = n / d;
        r = n % d;
    }
    return {q[2] << 32 | q[3], q[0] << 32 | q[1]};
}

// The double nearest to m x 2^scale, ties to even, for m >= 0 where the result is a normal
// number or 0. Made from the bits: the 32-bit x86 floating-point unit rounds a converted
// integer or a quotient to 64 bits first.
constexpr double nearest_double(bool negative, Wide m, int scale)
{
    const uint64_t sign = uint64_t(negative) << 63;
    if (m == wide(0))
        return std::bit_cast<double>(sign);
    const int top = m.hi ? 127 - std::countl_zero(m.hi) : 63 - std::countl_zero(m.lo);
    // The 64 bits from the top one down; what lies below them only breaks a tie.
    const int cut = top > 63 ? top - 63 : 0;
    const uint64_t window = cut ? shift_right(m, cut).lo : m.lo << (63 - top);
    const bool below = cut && (m.lo & ((uint64_t(1) << cut) - 1));
    uint64_t mantissa = window >> 11;
    const uint64_t rest = window & 0x7ff;
    int exponent = top + scale;
    if (rest > 0x400 || (rest == 0x400 && (below || (mantissa & 1))))
        mantissa++;
    if (mantissa >> 53) {
        mantissa >>= 1;
        exponent++;
    }
    return std::bit_cast<double>(sign | uint64_t(exponent + 1023) << 52 |
                                 (mantissa & ((uint64_t(1) << 52) - 1)));
}

// The nearest double, for magnitudes below 2^127.
constexpr double to_double(Wide a)
{
    return nearest_double(is_negative(a), is_negative(a) ? -a : a, 0);
}
