// The calibration file as the touch screen's X input driver reads it: whether its text is
// well formed, and where its coefficients put a touch on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace calfile {

// The seven numbers, in the order of the file.
struct Coefficients {
    int32_t det, xa, xb, xc, ya, yb, yc;
};

enum class Verdict {
    well_formed,
    truncated,     // the text ends before the seventh comma
    malformed,     // anything but seven comma-terminated integers: blanks, more text, line
                   // breaks but for one at the end
    out_of_range,  // a number outside the signed 32-bit range
    zero_divisor,  // well formed, but the first number, the divisor, is 0
};

struct Parsed {
    Verdict verdict;
    Coefficients c;       // meaningful for well_formed and zero_divisor
    std::string problem;  // for everything but well_formed: what is wrong, and where
    const char *line_break = nullptr;  // "LF" or "CR LF" when one follows the seventh comma
};

Parsed parse(std::string_view text);

struct Point {
    double x, y;
};

// screen x = (xa * tx + xb * ty + xc) / det, screen y = (ya * tx + yb * ty + yc) / det,
// with exact products and sums; det must not be 0.
Point map(const Coefficients &c, int32_t tx, int32_t ty);

// What reading a file can end in; the values are the exit statuses of the programs that read one.
enum Loaded {
    loaded = 0,
    unreadable = 3,
    not_well_formed = 4,
    unusable = 5,  // the divisor is 0
};

// Reads and checks the file at path, which must be a regular file once links are followed:
// nothing else is opened for reading, so that no read can block or run on. A usable file's
// numbers go to *out, and to *line_break (if given) the line break that ends it or null;
// otherwise what is wrong goes to standard error, after "program: ".
Loaded load(const char *program, const char *path, Coefficients *out,
            const char **line_break = nullptr);

}  // namespace calfile
