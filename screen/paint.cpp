#include "screen/paint.h"

#include "core/run_state.h"
#include "screen/resources.h"

#include <algorithm>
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

// Not 360: a full circle of radius 0 draws nothing on Xvfb, 359 degrees draw ring 0 as a dot.
static constexpr int arc_359_degrees = 359 * 64;  // X angles are in 1/64 degree

void draw_point(int32_t x, int32_t y, int32_t line_width, int32_t half_length, unsigned long pixel)
{
    set_pen(pixel, line_width);
    XDrawLine(display, win, gc, x - half_length, y, x + half_length, y);
    XDrawLine(display, win, gc, x, y - half_length, x, y + half_length);
}

int32_t mark_width()
{
    return int32_t(width / 200);
}

int32_t cross_arm()
{
    return int32_t(width >> 6);
}

// The calibration's instructions. The leading blanks set the short lines roughly under the
// middle of the long one; rows broken to fit a narrow screen are centred each.
static Prompt calibration_prompt = {
    .lines =
        {
            "                    3-Pt Calibration",
            "Please touch the blinking symbol until beep or stop blinking",
            "                     (ESC to Abort)",
        },
    .targets = displayPtr,
    .target_count = 3};

// The message box shown last, and whether it took the instructions' place.
static BoxLayout message_shown;
static bool prompt_hidden = false;

// Forgets the message of another screen, as only the tests have.
static void forget_other_screens()
{
    if (message_shown.for_width != width || message_shown.for_height != height) {
        message_shown = {};
        prompt_hidden = false;
    }
}

void draw_graphics()
{
    forget_other_screens();
    if (!prompt_hidden)
        draw_text();
    // Targets are the cells 0, 1, 2 of a two-by-two grid; cell 3 has none.
    for (int32_t k = 0; k < 3; k++) {
        if (k == points_touched)
            continue;  // the current target carries the blink rings instead
        const int slot = k > points_touched ? blue : yellow;
        draw_point(displayPtr[k].x, displayPtr[k].y, mark_width(), cross_arm(), pixels[slot]);
    }
    // An exposure loses the message too; drawn last, it hides what lies under it.
    if (message_shown.rows)
        draw_box(message_shown);
}

// The areas of the targets' crosses and rings, and of the crosses where touches landed.
static int mark_areas(const Prompt &p, Area *out)
{
    int n = 0;
    for (int k = 0; k < p.target_count && n < box_max_marks; k++)
        out[n++] = mark_area(p.targets[k], target_reach());
    for (int k = 0; k < p.landing_count && n < box_max_marks; k++)
        out[n++] = mark_area(p.landings[k], target_reach());
    return n;
}

// Laid out again only on another screen: the font and a run's screen never change.
static void measure(Prompt &p)
{
    if (p.layout.for_width == width && p.layout.for_height == height)
        return;
    p.shown = false;
    if (p.replaces)
        measure(*p.replaces);
    Area marks[box_max_marks];
    BoxText t = {.lines = p.lines,
                 .count = 3,
                 .pad = 11,
                 .lift = 6,
                 .min_width = 0,
                 .marks = marks,
                 .mark_count = mark_areas(p, marks),
                 .beside = nullptr,
                 .covers = p.replaces ? &p.replaces->layout : nullptr};
    if (lay_out_box(p.layout, t) > 0 && t.covers) {
        t.covers = nullptr;
        lay_out_box(p.layout, t);
    }
}

void draw_prompt(Prompt &p)
{
    measure(p);
    draw_box(p.layout);
    p.shown = true;
}

void wipe_prompt(Prompt &p)
{
    measure(p);
    if (p.shown)
        wipe_box(p.layout);
}

void draw_text()
{
    draw_prompt(calibration_prompt);
}

static constexpr int32_t ring_count = 5;

static int32_t ring_step()
{
    return mark_width();
}

int32_t target_reach()
{
    // Without a width the cross is one pixel thick, with no round caps past its arms.
    const int32_t cross = cross_arm() + mark_width() / 2;
    return std::max((ring_count - 1) * ring_step(), cross);
}

static void draw_arcs(unsigned long pixel, XArc *arcs, int count)
{
    set_pen(pixel, 1);
    XDrawArcs(display, win, gc, arcs, count);
}

void draw_rings(CalPoint centre)
{
    static int32_t shift = 0;  // never reset: the cycle runs on across targets

    // Rings of one colour next to each other go out in one request, still drawn inside out:
    // where rings meet (on a narrow screen they do), the outer one is drawn last, as it was.
    // A dot starts a request of its own: X joins arcs whose ends meet, and dots joined close
    // into nothing.
    XArc arcs[ring_count];
    int run = 0;
    unsigned long run_pixel = 0;
    for (int32_t i = 0; i < ring_count; i++) {
        const unsigned long pixel = pixels[(shift + i) % ring_count == 0 ? red : white];
        const int32_t r = i * ring_step();
        if (run > 0 && (pixel != run_pixel || r == 0)) {
            draw_arcs(run_pixel, arcs, run);
            run = 0;
        }
        run_pixel = pixel;
        arcs[run++] = {.x = short(centre.x - r),
                       .y = short(centre.y - r),
                       .width = static_cast<unsigned short>(2 * r),
                       .height = static_cast<unsigned short>(2 * r),
                       .angle1 = 0,
                       .angle2 = arc_359_degrees};
    }
    draw_arcs(run_pixel, arcs, run);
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
    // The box only widens, so a shorter text wipes a longer one: it hides the last box.
    static int widest = 0;
    BoxLayout &shown = message_shown;

    forget_other_screens();
    // A failed save redraws its box at every signal: the same text keeps its layout.
    if (shown.rows && strncmp(text, buffer, sizeof buffer - 1) == 0) {
        draw_box(shown);
        return;
    }
    // A longer text is cut rather than overrunning the buffer.
    strncpy(buffer, text, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    const int len = int(strlen(buffer));
    widest = std::max(shown.rows ? widest : 0, XTextWidth(font_info, buffer, len));
    const char *const lines[1] = {buffer};
    measure(calibration_prompt);
    Area marks[box_max_marks];
    BoxText t = {.lines = lines,
                 .count = 1,
                 .pad = 8,
                 .lift = 1,
                 .min_width = widest,
                 .marks = marks,
                 .mark_count = mark_areas(calibration_prompt, marks),
                 .beside = prompt_hidden ? nullptr : &calibration_prompt.layout,
                 .covers = shown.rows ? &shown : nullptr};
    BoxLayout l;
    lay_out_box(l, t);
    if (t.beside && boxes_meet(l, *t.beside)) {
        // No room beside the instructions: the message takes their place, clear of the
        // targets, and they are not drawn again.
        t.beside = nullptr;
        lay_out_box(l, t);
        prompt_hidden = true;
        wipe_prompt(calibration_prompt);
    }
    draw_box(l);
    shown = l;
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
