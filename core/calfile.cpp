#include "core/calfile.h"

#include "core/wide.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace calfile {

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
    snprintf(hex, sizeof hex, "0x%02X", unsigned(static_cast<unsigned char>(c)));
    return std::string("the byte ") + hex;
}

static const char *const names[7] = {"det", "xa", "xb", "xc", "ya", "yb", "yc"};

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
        // A value is judged by its value: leading zeros count for nothing. Eleven significant
        // digits are already beyond 32 bits; counting on keeps the value from overflowing
        // while the rest is still checked.
        int64_t value = 0;
        size_t digits = 0, significant = 0;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; pos++, digits++) {
            if (significant == 0 && text[pos] == '0')
                continue;
            if (significant++ < 11)
                value = value * 10 + (text[pos] - '0');
        }
        if (pos == text.size())
            return fail(Verdict::truncated,
                        text.empty() ? "the file is empty"
                                     : "the text ends " +
                                           std::string(digits || negative ? "inside " : "before ") +
                                           which + ", after " + std::to_string(pos) + " bytes");
        if (digits == 0)
            return fail(Verdict::malformed,
                        describe(text[pos]) + " " + at(pos) + " where " + which + " should be");
        if (text[pos] != ',')
            return fail(Verdict::malformed, describe(text[pos]) + " " + at(pos) + " after " +
                                                which + " where a comma should be");
        if (negative)
            value = -value;
        if (significant > 10 || value < INT32_MIN || value > INT32_MAX)
            return fail(Verdict::out_of_range, which + ", " +
                                                   std::string(text.substr(start, pos - start)) +
                                                   ", is outside the signed 32-bit range");
        *out[k] = int32_t(value);
        pos++;  // the comma
    }
    // One line break after the seventh comma, as a text editor leaves it, is no fault.
    const std::string_view rest = text.substr(pos);
    if (rest == "\n" || rest == "\r\n") {
        r.line_break = rest.size() == 1 ? "LF" : "CR LF";
        pos = text.size();
    }
    if (pos < text.size())
        return fail(Verdict::malformed, describe(text[pos]) + " " + at(pos) +
                                            " after the seventh comma, where the file should end");
    if (r.c.det == 0)
        return fail(Verdict::zero_divisor,
                    "the divisor (the first number) is 0, so no touch can be mapped (as when "
                    "the three calibration touches lie on one line)");
    return r;
}

// x / d as an IEEE double division gives it, for x an integer or 0 and d not 0: with
// integers, so that the 32-bit x86 floating-point unit does not round it twice.
static double divide(double x, int32_t d)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const bool negative = (bits >> 63) != (d < 0);
    if ((bits << 1) == 0)
        return negative ? -0.0 : 0.0;
    // x = significand x 2^exponent. The quotient keeps 64 bits more than the significand, so
    // the remainder never matters: significand x 2^64 = q |d| + r, and a tie between two
    // doubles makes q, and with it r, a multiple of 2^32, which r < |d| is not unless 0.
    const uint64_t significand = (bits & ((uint64_t(1) << 52) - 1)) | uint64_t(1) << 52;
    const int exponent = int((bits >> 52) & 0x7ff) - 1075;
    const Wide q = quotient(Wide{0, significand}, uint32_t(d < 0 ? -int64_t(d) : d));
    return nearest_double(negative, q, exponent - 64);
}

Point map(const Coefficients &c, int32_t tx, int32_t ty)
{
    const Wide x = affine(c.xa, c.xb, c.xc, tx, ty);
    const Wide y = affine(c.ya, c.yb, c.yc, tx, ty);
    return {divide(to_double(x), c.det), divide(to_double(y), c.det)};
}

// A calibration takes at most 84 bytes; reading stops well past that, so that a device given
// as the file (/dev/zero) cannot fill the memory.
static constexpr size_t max_text = 4096;

// What a path names, when it is not a regular file: reading it could block (a FIFO with no
// writer, a terminal) or never end (a device).
static const char *kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a regular file";
}

// Reads the file, up to one byte more than max_text; false with errno set when it cannot be
// read, or with *kind set when it is no regular file once links are followed. The open never
// waits (O_NONBLOCK), and what it opened is checked before the first read.
static bool read_text(const char *path, std::string &text, const char **kind)
{
    struct stat st;
    if (stat(path, &st) == -1)
        return false;
    if (!S_ISREG(st.st_mode))  // a socket cannot even be opened
        return *kind = kind_of(st.st_mode), false;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1)
        return false;
    if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))  // replaced since the stat
        *kind = kind_of(st.st_mode);
    if (*kind) {
        close(fd);
        return false;
    }
    char buf[max_text + 1];
    while (text.size() <= max_text) {
        const ssize_t n = read(fd, buf, sizeof buf - text.size());
        if (n == 0)
            break;
        if (n == -1) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            close(fd);
            errno = e;
            return false;
        }
        text.append(buf, size_t(n));
    }
    close(fd);
    return true;
}

Loaded load(const char *program, const char *path, Coefficients *out, const char **line_break)
{
    std::string text;
    const char *kind = nullptr;
    if (!read_text(path, text, &kind)) {
        if (kind)
            fprintf(stderr, "%s: cannot read %s: it is %s, not a regular file\n", program, path,
                    kind);
        else
            fprintf(stderr, "%s: cannot read %s: %s\n", program, path, strerror(errno));
        return unreadable;
    }
    if (text.size() > max_text) {
        fprintf(stderr, "%s: %s: not well formed: it goes on past byte %zu, far beyond seven "
                        "numbers\n", program, path, max_text);
        return not_well_formed;
    }
    const Parsed p = parse(text);
    const char *what = nullptr;
    Loaded status = not_well_formed;
    switch (p.verdict) {
    case Verdict::well_formed:
        *out = p.c;
        if (line_break)
            *line_break = p.line_break;
        return loaded;
    case Verdict::zero_divisor:
        what = "unusable";
        status = unusable;
        break;
    case Verdict::truncated:
        what = "truncated";
        break;
    case Verdict::malformed:
    case Verdict::out_of_range:
        what = "not well formed";
        break;
    }
    fprintf(stderr, "%s: %s: %s: %s\n", program, path, what, p.problem.c_str());
    return status;
}

}  // namespace calfile
