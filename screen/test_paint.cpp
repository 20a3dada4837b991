#include "screen/test_paint.h"

#include "screen/paint.h"
#include "screen/resources.h"

#include <algorithm>
#include <cmath>

void draw_test_text()
{
    static Prompt prompt = {.lines = {
                                "                 Touch Screen Test",
                                "Please touch the centre of each blinking symbol in turn",
                                "                   (ESC to Abort)",
                            }};
    draw_prompt(prompt);
}

void clear_rings(CalPoint centre)
{
    const int32_t r = 4 * int32_t(width / 200) + 1;  // the outer ring and its pen
    XClearArea(display, win, centre.x - r, centre.y - r, unsigned(2 * r + 1), unsigned(2 * r + 1),
               False);
}

// A pixel for a mapped position; a file can put a touch far off any screen, and X
// coordinates are 16 bits wide.
static int32_t pixel(double v)
{
    return int32_t(std::lround(std::clamp(v, -16384.0, 16383.0)));
}

void draw_landing(CalPoint target, calfile::Point landing, bool within)
{
    const int32_t arm = int32_t(width >> 6);
    const int32_t x = pixel(landing.x), y = pixel(landing.y);
    draw_point(target.x, target.y, 1, arm, pixels[white]);
    set_pen(pixels[white], 1);
    XDrawLine(display, win, gc, target.x, target.y, x, y);
    draw_point(x, y, int32_t(width / 200), arm, pixels[within ? green : red]);
}
