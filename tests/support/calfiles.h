// A calibration file's text made from touches, and the X input driver's formula on a file,
// each written once for the tests. Header-only: the tests that include it link the
// programs' coefficient code; the support library itself does not.
#pragma once

#include "core/calfile.h"
#include "core/calibration.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace support {

// The text the programs write for these coefficients.
inline std::string text_of(const CalMatrix &m)
{
    char text[96];
    calfile::format(&m, text, sizeof text);
    return text;
}

// The file a calibration saves when these touches are taken for these targets.
inline std::string file_for(const CalPoint targets[3], const CalPoint touches[3])
{
    CalMatrix m;
    setCalibrationMatrix(targets, touches, &m);
    return text_of(m);
}

// The driver's formula on the file's seven numbers, read here without the programs' code:
// sums exact in 64 bits, one long double division, so that a fault in the programs' exact
// arithmetic shows as a difference.
struct DriverFormula {
    long long det, xa, xb, xc, ya, yb, yc;

    static DriverFormula of(const std::string &text)
    {
        DriverFormula f{};
        if (sscanf(text.c_str(), "%lld,%lld,%lld,%lld,%lld,%lld,%lld,", &f.det, &f.xa, &f.xb,
                   &f.xc, &f.ya, &f.yb, &f.yc) != 7)
            throw std::runtime_error("not a calibration: " + text);
        return f;
    }
    static DriverFormula of(const CalMatrix &m)
    {
        return {m.det, m.xa, m.xb, m.xc, m.ya, m.yb, m.yc};
    }

    long double x(int32_t tx, int32_t ty) const
    {
        return (long double)(xa * tx + xb * ty + xc) / det;
    }
    long double y(int32_t tx, int32_t ty) const
    {
        return (long double)(ya * tx + yb * ty + yc) / det;
    }
    long double x(CalPoint t) const { return x(t.x, t.y); }
    long double y(CalPoint t) const { return y(t.x, t.y); }

    // The controller point that lands nearest the pixel (px, py): the map inverted, rounded.
    CalPoint touch_for(long double px, long double py) const
    {
        const long double u = px * det - xc, v = py * det - yc,
                          d = (long double)(xa * yb - xb * ya);
        return {int32_t(std::llround((yb * u - xb * v) / d)),
                int32_t(std::llround((xa * v - ya * u) / d))};
    }
};

}  // namespace support
