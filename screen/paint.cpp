#include "screen/paint.h"

#include "core/run_state.h"
#include "screen/resources.h"

#include <cstring>

// The screen at 1024 x 768 with the 9x15 font, as the tests pin it:
//
//   +------------------------------------------------------------+
//   |   + (170,128)                           + (853,128)        |
//   |                                                            |
//   |      +------------------------------------+                |
//   |      |          3-Pt Calibration          |  (231,241)     |
//   |      |  Please touch the blinking ...     |  562 x 76,     |
//   |      |           (ESC to Abort)           |  3 px line     |
//   |      +------------------------------------+                |
//   |                                                            |
//   |             +------------------+                           |
//   |             | Save data error! |  (405,341) 214 x 36       |
//   |             +------------------+                           |
//   |                                                            |
//   |   + (170,640)                                              |
//   |                                                            |
//   |bbbbbbbbbbbbbbbbbbbbbbbbbbbbrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr|
//   +------------------------------------------------------------+
//
// Targets one sixth in from the edges: crosses 1024 / 200 = 5 wide with arms 1024 / 64 = 16
// long; the current target has five rings 5 pixels apart instead. The bar is rows 766-767:
// black (b) up to the idle clock's share of the width, red (r) after it.

static constexpr int box_line_width = 3;
// Not 360: a full circle of radius 0 draws nothing on Xvfb, 359 degrees draw ring 0 as a dot.
static constexpr int arc_359_degrees = 359 * 64;  // X angles are in 1/64 degree

void set_pen(unsigned long pixel, int line_width)
{
    XSetForeground(display, gc, pixel);
    XSetLineAttributes(display, gc, line_width, LineSolid, CapRound, JoinRound);
}

void draw_point(int32_t x, int32_t y, int32_t line_width, int32_t half_length, unsigned long pixel)
{
    set_pen(pixel, line_width);
    XDrawLine(display, win, gc, x - half_length, y, x + half_length, y);
    XDrawLine(display, win, gc, x, y - half_length, x, y + half_length);
}

void draw_graphics()
{
    draw_text();
    // Targets are the cells 0, 1, 2 of a two-by-two grid; cell 3 has none.
    for (int32_t k = 0; k < 3; k++) {
        if (k == points_touched)
            continue;  // the current target carries the blink rings instead
        const int slot = k > points_touched ? blue : yellow;
        draw_point(displayPtr[k].x, displayPtr[k].y, int32_t(width / 200), int32_t(width >> 6),
                   pixels[slot]);
    }
}

void draw_prompt(Prompt &p)
{
    // The font never changes, so the metrics are measured once per prompt.
    if (!p.measured) {
        for (int i = 0; i < 3; i++) {
            p.len[i] = int(strlen(p.lines[i]));
            const int w = XTextWidth(font_info, p.lines[i], p.len[i]);
            if (w > p.max_width)
                p.max_width = w;
        }
        p.height = font_info->ascent + font_info->descent;
        p.measured = true;
    }
    const int spacing = p.height + 5;
    // Signed, so that a screen narrower than the box puts its left edge off screen.
    const int32_t left = (int32_t(width) - p.max_width) >> 1;
    const int32_t base = int32_t(height / 2) - 6 * spacing;

    const int box_x = left - 11, box_y = base - p.height - 8;
    const unsigned box_w = unsigned(p.max_width + 22), box_h = unsigned(3 * spacing + 16);
    set_pen(pixels[white], box_line_width);
    XClearArea(display, win, box_x, box_y, box_w, box_h, False);
    XDrawRectangle(display, win, gc, box_x, box_y, box_w, box_h);
    for (int i = 0; i < 3; i++)
        XDrawString(display, win, gc, left, base + i * spacing, p.lines[i], p.len[i]);
}

void draw_text()
{
    // The leading blanks set the short lines roughly under the middle of the long one.
    static Prompt prompt = {.lines = {
                                "                    3-Pt Calibration",
                                "Please touch the blinking symbol until beep or stop blinking",
                                "                     (ESC to Abort)",
                            }};
    draw_prompt(prompt);
}

static constexpr int32_t ring_count = 5;

static int32_t ring_step()
{
    return int32_t(width / 200);
}

void draw_rings(CalPoint centre)
{
    static int32_t shift = 0;  // never reset: the cycle runs on across targets

    for (int32_t i = 0; i < ring_count; i++) {
        set_pen(pixels[(shift + i) % ring_count == 0 ? red : white], 1);
        const int32_t r = i * ring_step();
        XDrawArc(display, win, gc, centre.x - r, centre.y - r, unsigned(2 * r), unsigned(2 * r), 0,
                 arc_359_degrees);
    }
    shift++;
}

void clear_rings(CalPoint centre)
{
    const int32_t r = (ring_count - 1) * ring_step() + 1;  // the outer ring and its pen
    XClearArea(display, win, centre.x - r, centre.y - r, unsigned(2 * r + 1), unsigned(2 * r + 1),
               False);
}

void point_blink()
{
    if (points_touched > 2)
        return;
    draw_rings(displayPtr[points_touched]);
}

void draw_message(const char *text)
{
    static char buffer[300];
    static int p_len;
    static int p_width;
    static int32_t p_maxwidth = 0;  // the box only widens, so a shorter text wipes a longer one
    static int p_height;

    // A longer text is cut rather than overrunning the buffer.
    strncpy(buffer, text, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    p_len = int(strlen(buffer));
    p_width = XTextWidth(font_info, buffer, p_len);
    if (p_width > p_maxwidth)
        p_maxwidth = p_width;
    p_height = font_info->ascent + font_info->descent;

    const int spacing = p_height + 5;
    const int32_t left = (int32_t(width) - p_maxwidth) >> 1;
    const int32_t base = int32_t(height / 2) - spacing;

    const int box_x = left - 8, box_y = base - p_height - 8;
    const unsigned box_w = unsigned(p_maxwidth + 16), box_h = unsigned(spacing + 16);
    set_pen(pixels[white], box_line_width);
    XClearArea(display, win, box_x, box_y, box_w, box_h, False);
    XDrawRectangle(display, win, gc, box_x, box_y, box_w, box_h);
    XDrawString(display, win, gc, left, base, buffer, p_len);
}

void update_timer()
{
    // No clamp needed: X screens are at most 32767 wide and the clock stops just past 15 s,
    // so the split stays far inside int32.
    const int32_t a = int32_t(double(width) * idle_time / 15.0);
    const int y = int(height) - 1;
    set_pen(pixels[black], 2);
    XDrawLine(display, win, gc, 0, y, a, y);
    set_pen(pixels[red], 2);
    XDrawLine(display, win, gc, a, y, int(width), y);
}
