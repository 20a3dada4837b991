/*
 * Turns the text of a calibration file into seven coefficients, or into the first reason to refuse
 * it, and maps touches with them. parse goes through the text once from left to right and words
 * its messages with the small helpers above it. map divides by det without testing it, so it
 * relies on parse having refused a zero.
 */
#include "calfile.h"

#include <cstdio>

namespace calfile {

// Positions are counted from 0 in the code and from 1 in messages.
static std::string at(size_t pos)
{
    return "at byte " + std::to_string(pos + 1);
}

static std::string describe(char c)
{
    if (c == '\n' || c == '\r')
        return "a line break";
    if (c == ' ' || c == '\t')
        return "a blank";
    if (c >= 0x21 && c < 0x7F)
        return std::string("'") + c + "'";
    char hex[8];
    // Without the inner cast a signed char such as 0xE9 would widen to 0xFFFFFFE9 and be cut off
    // in the buffer.
    snprintf(hex, sizeof hex, "0x%02X", unsigned(static_cast<unsigned char>(c)));
    return std::string("the byte ") + hex;
}

// In file order; parse uses one index for this table and for its list of fields, so both must
// agree.
static const char *const names[7] = {"det", "xa", "xb", "xc", "ya", "yb", "yc"};

// Stops at the first fault. The numbers before it are already stored in c, so c counts only when
// the verdict is well_formed.
Parsed parse(std::string_view text)
{
    Parsed r{Verdict::well_formed, {}, ""};
    int32_t *const out[7] = {&r.c.det, &r.c.xa, &r.c.xb, &r.c.xc, &r.c.ya, &r.c.yb, &r.c.yc};
    const auto fail = [&](Verdict v, std::string why) {
        r.verdict = v;
        r.problem = std::move(why);
        return r;
    };
    size_t pos = 0;
    for (int k = 0; k < 7; k++) {
        const std::string which = "number " + std::to_string(k + 1) + " (" + names[k] + ")";
        const size_t start = pos;
        const bool negative = pos < text.size() && text[pos] == '-';
        if (negative)
            pos++;
        // Eleven digits are already beyond 32 bits; counting on keeps the value from
        // overflowing while the rest is still checked.
        int64_t value = 0;
        size_t digits = 0;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; pos++, digits++)
            if (digits < 11)
                value = value * 10 + (text[pos] - '0');
        // Must precede the tests below, which read text[pos]. It also makes the last comma
        // compulsory: text ending in a digit is truncated.
        if (pos == text.size())
            return fail(Verdict::truncated,
                        text.empty() ? "the file is empty"
                                     : "the text ends " +
                                           std::string(digits || negative ? "inside " : "before ") +
                                           which + ", after " + std::to_string(pos) + " bytes");
        // In "1,,2" this reports ',' at byte 3 in place of number 2 (xa).
        if (digits == 0)
            return fail(Verdict::malformed,
                        describe(text[pos]) + " " + at(pos) + " where " + which + " should be");
        if (text[pos] != ',')
            return fail(Verdict::malformed, describe(text[pos]) + " " + at(pos) + " after " +
                                                which + " where a comma should be");
        // Negated before the range test, as -2147483648 fits and 2147483648 does not.
        if (negative)
            value = -value;
        if (digits > 10 || value < INT32_MIN || value > INT32_MAX)
            return fail(Verdict::out_of_range, which + ", " +
                                                   std::string(text.substr(start, pos - start)) +
                                                   ", is outside the signed 32-bit range");
        *out[k] = int32_t(value);
        pos++;  // the comma
    }
    if (pos < text.size())
        return fail(Verdict::malformed, describe(text[pos]) + " " + at(pos) +
                                            " after the seventh comma, where the file should end");
    // Tested last, so a zero divisor is reported only for text that is otherwise well formed.
    if (r.c.det == 0)
        return fail(Verdict::zero_divisor,
                    "the divisor (the first number) is 0, so no touch can be mapped (as when "
                    "the three calibration touches lie on one line)");
    return r;
}

Point map(const Coefficients &c, int32_t tx, int32_t ty)
{
    // Each product needs 63 bits and their sum one more.
    using wide = __int128;
    // With all four factors at -2147483648 the two products add up to 2^63, one more than int64_t
    // holds.
    const wide x = wide(c.xa) * tx + wide(c.xb) * ty + c.xc;
    const wide y = wide(c.ya) * tx + wide(c.yb) * ty + c.yc;
    // Converting before the division keeps the fraction: 7 over 2 gives 3.5.
    return {double(x) / c.det, double(y) / c.det};
}

}  // namespace calfile
