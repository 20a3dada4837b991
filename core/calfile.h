// The calibration file, all of it: its text, reading and checking it as the touch screen's
// X input driver reads it, where its coefficients put a touch, and saving it. Nothing here
// needs Xlib, so that the checker, the fuzz targets and the unit tests link it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The seven coefficients: screen x = (xa * tx + xb * ty + xc) / det,
// screen y = (ya * tx + yb * ty + yc) / det. The file writes det first.
struct CalMatrix {
    int32_t xa, xb, xc;
    int32_t ya, yb, yc;
    int32_t det;
};

namespace calfile {

enum class Verdict {
    well_formed,
    truncated,     // the text ends before the seventh comma
    malformed,     // anything but seven comma-terminated integers: blanks, more text, line
                   // breaks but for one at the end
    out_of_range,  // a number outside the signed 32-bit range
    zero_divisor,  // well formed, but the first number, the divisor, is 0
};

// A calibration takes at most 84 bytes; reading stops well past that, so that a device given
// as the file (/dev/zero) cannot fill the memory.
constexpr size_t max_text = 4096;

struct Parsed {
    Verdict verdict;
    CalMatrix c;  // meaningful for well_formed and zero_divisor
    // For everything but well_formed: what is wrong, and where; empty for well_formed. It
    // quotes a number out of range whole for any text of up to max_text bytes.
    char problem[max_text + 128];
    const char *line_break = nullptr;  // "LF" or "CR LF" when one follows the seventh comma
};

Parsed parse(std::string_view text);

struct Point {
    double x, y;
};

// screen x = (xa * tx + xb * ty + xc) / det, screen y = (ya * tx + yb * ty + yc) / det,
// with exact products and sums; det must not be 0.
Point map(const CalMatrix &c, int32_t tx, int32_t ty);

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
Loaded load(const char *program, const char *path, CalMatrix *out,
            const char **line_break = nullptr);

// The file's text: det, xa, xb, xc, ya, yb, yc, each followed by a comma, nothing else.
// Returns its length; the buffer needs 85 bytes.
int format(const CalMatrix *matrix, char *text, size_t size);

// Replaces the calibration file at path (or the file its symbolic link names) with the
// matrix: 0 once the new text is in place, or -1 with errno set to the error of the step that
// failed first. A new file renamed over the old one replaces it all at once; where the
// directory refuses a new file or the rename cannot replace the file, the old file is
// rewritten in place, and a failure there may leave it partly overwritten. Signals wait
// until the file is in place.
int save(const char *path, const CalMatrix *matrix);

}  // namespace calfile
