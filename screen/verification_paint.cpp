#include "screen/verification_paint.h"

#include "screen/paint.h"
#include "screen/resources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

static Prompt instructions = {.lines = {
                                  "                 Touch Screen Test",
                                  "Please touch the centre of each blinking symbol in turn",
                                  "                   (ESC to Abort)",
                              }};

void draw_verification_text(const CalPoint *targets, int count)
{
    instructions.targets = targets;
    instructions.target_count = count;
    draw_prompt(instructions);
}

// Centres text in at least columns characters: the font's characters are all one width.
static void centre(char *out, size_t size, const char *text, size_t columns)
{
    const size_t len = strlen(text);
    const size_t pad = len < columns ? columns - len : 0;
    snprintf(out, size, "%*s%s%*s", int(pad / 2), "", text, int(pad - pad / 2), "");
}

// A pixel for a mapped position, the nearest one, halves away from 0; a file can put a touch
// far off any screen, and X coordinates are 16 bits wide.
static int32_t pixel(double v)
{
    const double c = std::clamp(v, -16384.0, 16383.0);
    const int32_t whole = int32_t(c);  // toward 0
    const double rest = c - whole;     // exact
    return whole + (rest >= 0.5) - (rest <= -0.5);
}

void wipe_verification_text()
{
    wipe_prompt(instructions);
}

void draw_verdict(const char *const lines[3], const calfile::Point *landings, int count)
{
    static char centred[3][160];
    static CalPoint landed[box_max_marks];
    static Prompt verdict = {.replaces = &instructions};
    if (!verdict.lines[0]) {
        // As wide as the instructions at least, so that where both keep their lines whole
        // the verdict's box is the instructions' or wider.
        size_t columns = 0;
        for (const char *line : instructions.lines)
            columns = std::max(columns, strlen(line));
        for (int i = 0; i < 3; i++) {
            centre(centred[i], sizeof centred[i], lines[i], columns);
            verdict.lines[i] = centred[i];
        }
    }
    verdict.landing_count = std::min(count, box_max_marks);
    for (int k = 0; k < verdict.landing_count; k++)
        landed[k] = {pixel(landings[k].x), pixel(landings[k].y)};
    verdict.targets = instructions.targets;
    verdict.target_count = instructions.target_count;
    verdict.landings = landed;
    draw_prompt(verdict);
}

void draw_landing(CalPoint target, calfile::Point landing, bool within)
{
    const int32_t arm = cross_arm();
    const int32_t x = pixel(landing.x), y = pixel(landing.y);
    draw_point(target.x, target.y, 1, arm, pixels[white]);
    set_pen(pixels[white], 1);
    XDrawLine(display, win, gc, target.x, target.y, x, y);
    draw_point(x, y, mark_width(), arm, pixels[within ? green : red]);
}
