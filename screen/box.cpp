#include "screen/box.h"

#include "screen/resources.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

static constexpr int box_line_width = 3;  // centred on the rectangle: a pixel past it outside
static constexpr int box_margin = 8;      // above the first row's ink and below the last's
static constexpr int box_gap = 1;         // blank pixels between two boxes side by side

static int text_height()
{
    return font_info->ascent + font_info->descent;
}

static int row_spacing()
{
    return text_height() + 5;
}

static int text_width(const char *text, int len)
{
    return XTextWidth(font_info, text, len);
}

static int box_height(int rows)
{
    return rows * row_spacing() + 2 * box_margin;
}

// The widest line of text a box can hold with its outline on the screen.
static int widest_fit(const BoxText &t)
{
    return int(width) - 3 - 2 * t.pad;
}

// The outline on the screen, above the countdown bar's two rows.
static bool on_screen(const BoxLayout &l)
{
    return l.x >= 1 && l.y >= 1 && l.x + l.w + 2 <= int(width) && l.y + l.h + 4 <= int(height);
}

Area mark_area(CalPoint centre, int32_t reach)
{
    return {centre.x - reach, centre.y - reach, centre.x + reach, centre.y + reach};
}

// The outline's pixels: a pixel past the rectangle every way.
static Area outline_of(const BoxLayout &l)
{
    return {l.x - 1, l.y - 1, l.x + l.w + 1, l.y + l.h + 1};
}

static bool meet(const Area &a, const Area &b)
{
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// The box beside and the gap that keeps the two apart.
static Area beside_area(const BoxLayout &b)
{
    const Area o = outline_of(b);
    return {o.x0 - box_gap, o.y0 - box_gap, o.x1 + box_gap, o.y1 + box_gap};
}

bool boxes_meet(const BoxLayout &a, const BoxLayout &b)
{
    return meet(outline_of(a), beside_area(b));
}

// What the box would cover: the box beside it outweighs every mark, each mark counts one.
static int under(const BoxLayout &l, const BoxText &t)
{
    const Area o = outline_of(l);
    int n = t.beside && meet(o, beside_area(*t.beside)) ? box_max_marks + 1 : 0;
    for (int k = 0; k < std::min(t.mark_count, box_max_marks); k++)
        n += meet(o, t.marks[k]);
    return n;
}

static bool hides(const BoxLayout &l, const BoxLayout *c)
{
    return !c ||
           (l.x <= c->x && l.y <= c->y && l.x + l.w >= c->x + c->w && l.y + l.h >= c->y + c->h);
}

// The layout the boxes have always had: the lines as they are, leading blanks and all, from
// one left edge that centres the widest; signed, so that a box wider than the screen
// overhangs both edges.
static void lay_out_as_ever(BoxLayout &l, const BoxText &t)
{
    int widest = t.min_width;
    l.rows = t.count;
    for (int i = 0; i < t.count; i++) {
        l.row[i] = {.text = t.lines[i], .len = int(strlen(t.lines[i])), .dx = t.pad};
        widest = std::max(widest, text_width(l.row[i].text, l.row[i].len));
    }
    l.base = int32_t(height / 2) - t.lift * row_spacing();
    l.x = ((int32_t(width) - widest) >> 1) - t.pad;
    l.y = l.base - text_height() - box_margin;
    l.w = widest + 2 * t.pad;
    l.h = box_height(t.count);
}

// Breaks the lines between words into rows no wider than limit, without their leading and
// trailing blanks; a word wider than the limit gets a row of its own. False when the rows
// would be more than a box holds: the first ones are kept.
static bool wrap(BoxLayout &l, const BoxText &t, int limit)
{
    l.rows = 0;
    for (int i = 0; i < t.count; i++) {
        const char *p = t.lines[i] + strspn(t.lines[i], " ");
        do {  // a line of blanks still takes its row
            int len = int(strcspn(p, " "));
            for (;;) {
                const char *next = p + len + strspn(p + len, " ");
                const int longer = int(next - p) + int(strcspn(next, " "));
                if (!*next || text_width(p, longer) > limit)
                    break;
                len = longer;
            }
            if (l.rows == box_max_rows)
                return false;
            l.row[l.rows++] = {.text = p, .len = len, .dx = 0};
            p += len;
            p += strspn(p, " ");
        } while (*p);
    }
    return true;
}

static int widest_row(const BoxLayout &l)
{
    int widest = 0;
    for (int i = 0; i < l.rows; i++)
        widest = std::max(widest, text_width(l.row[i].text, l.row[i].len));
    return widest;
}

// Sized for its rows, but never wider than the screen: a word wider than that is cut.
static void size_box(BoxLayout &l, const BoxText &t)
{
    l.w = std::max(0, std::min(widest_row(l), widest_fit(t))) + 2 * t.pad;
    l.h = box_height(l.rows);
}

// Where the box has always stood: centred, its top a fixed number of rows above the middle.
static int usual_x(const BoxLayout &l)
{
    return (int32_t(width) - l.w) >> 1;
}

static int usual_y(const BoxText &t)
{
    return int32_t(height / 2) - t.lift * row_spacing() - text_height() - box_margin;
}

// Moves the box to the place on the screen that covers the least (under) and, among those,
// lies nearest its usual place. The candidates are the usual place, the screen's edges and
// each side of each mark and of the box beside. Returns what it covers, or -1 when no
// candidate is on the screen.
static int place(BoxLayout &l, const BoxText &t)
{
    constexpr int most = 3 + 2 * (box_max_marks + 1);
    Area areas[box_max_marks + 1];
    int n = 0;
    for (; n < std::min(t.mark_count, box_max_marks); n++)
        areas[n] = t.marks[n];
    if (t.beside)
        areas[n++] = beside_area(*t.beside);
    int xs[most] = {usual_x(l), 1, int(width) - 2 - l.w};
    int ys[most] = {usual_y(t), 1, int(height) - 4 - l.h};
    for (int k = 0; k < n; k++) {
        // The outline a pixel clear of the area on that side.
        xs[3 + 2 * k] = areas[k].x0 - 2 - l.w;
        xs[4 + 2 * k] = areas[k].x1 + 2;
        ys[3 + 2 * k] = areas[k].y0 - 2 - l.h;
        ys[4 + 2 * k] = areas[k].y1 + 2;
    }
    int best_under = -1, best_x = 0, best_y = 0;
    long best_distance = LONG_MAX;
    for (int i = 0; i < 3 + 2 * n; i++)
        for (int j = 0; j < 3 + 2 * n; j++) {
            l.x = xs[i];
            l.y = ys[j];
            if (!on_screen(l))
                continue;
            const int covered = under(l, t);
            const long distance = labs(long(l.x) - xs[0]) + labs(long(l.y) - ys[0]);
            if (best_under < 0 || covered < best_under ||
                (covered == best_under && distance < best_distance)) {
                best_under = covered;
                best_distance = distance;
                best_x = l.x;
                best_y = l.y;
            }
        }
    l.x = best_x;
    l.y = best_y;
    return best_under;
}

// Over the box it must hide: at least as large, centred on it, and moved onto the screen as
// far as it can be without uncovering it. Clear of the marks or not: the earlier box was.
static void place_over(BoxLayout &l, const BoxLayout &c)
{
    l.w = std::max(l.w, c.w);
    l.h = std::max(l.h, c.h);
    l.x = std::max(1, std::min(c.x - (l.w - c.w) / 2, int(width) - 2 - l.w));
    l.y = std::max(1, std::min(c.y - (l.h - c.h) / 2, int(height) - 4 - l.h));
    l.x = std::max(c.x + c.w - l.w, std::min(l.x, c.x));
    l.y = std::max(c.y + c.h - l.h, std::min(l.y, c.y));
}

// Within the earlier box's width first, so that it stands where that one stood and covers
// nothing that one left clear; with the widest rows where that is not on the screen.
static void lay_out_over(BoxLayout &l, const BoxText &t, const BoxLayout &c)
{
    wrap(l, t, c.w - 2 * t.pad);
    size_box(l, t);
    place_over(l, c);
    if (on_screen(l) && under(l, t) <= under(c, t))
        return;
    wrap(l, t, widest_fit(t));
    size_box(l, t);
    place_over(l, c);
}

// Rows centred in the box, the text block in the middle of a box grown taller than it.
static void centre_rows(BoxLayout &l)
{
    for (int i = 0; i < l.rows; i++)
        l.row[i].dx = (l.w - text_width(l.row[i].text, l.row[i].len)) / 2;
    l.base = l.y + box_margin + text_height() + (l.h - box_height(l.rows)) / 2;
}

// Tries the widest rows first, then narrower ones (more rows, a narrower box) until a place
// clear of the marks and the box beside turns up; where none does, the one that covers the
// least wins.
static void lay_out_wrapped(BoxLayout &l, const BoxText &t)
{
    const int fit = widest_fit(t);
    BoxLayout best;
    int best_under = -1;
    for (int limit = fit;;) {
        if (!wrap(l, t, limit))
            break;
        const int widest = widest_row(l);
        if (widest > limit && limit < fit)
            break;  // narrower rows would cut a word that a wider box shows whole
        size_box(l, t);
        const int under = place(l, t);
        if (under >= 0 && (best_under < 0 || under < best_under)) {
            best = l;
            best_under = under;
        }
        if (under == 0)
            break;
        limit = std::min(widest, fit) - 1;
    }
    if (best_under >= 0) {
        l = best;
        return;
    }
    // Lower than even the widest rows: the box starts at the top and its last rows are cut.
    wrap(l, t, fit);
    size_box(l, t);
    l.x = std::max(1, std::min(usual_x(l), int(width) - 2 - l.w));
    l.y = std::max(1, std::min(usual_y(t), int(height) - 4 - l.h));
}

int lay_out_box(BoxLayout &l, const BoxText &t)
{
    l.for_width = width;
    l.for_height = height;
    lay_out_as_ever(l, t);
    if (on_screen(l) && hides(l, t.covers) && under(l, t) == 0)
        return 0;
    // The same box moved as little as clears it keeps its look.
    const int baseline = l.base - l.y;
    if (place(l, t) == 0 && hides(l, t.covers)) {
        l.base = l.y + baseline;
        return 0;
    }
    if (t.covers)
        lay_out_over(l, t, *t.covers);
    else
        lay_out_wrapped(l, t);
    centre_rows(l);
    return under(l, t);
}

void wipe_box(const BoxLayout &l)
{
    const Area o = outline_of(l);
    XClearArea(display, win, o.x0, o.y0, unsigned(o.x1 - o.x0 + 1), unsigned(o.y1 - o.y0 + 1),
               False);
}

void draw_box(const BoxLayout &l)
{
    set_pen(pixels[white], box_line_width);
    XClearArea(display, win, l.x, l.y, unsigned(l.w), unsigned(l.h), False);
    XDrawRectangle(display, win, gc, l.x, l.y, unsigned(l.w), unsigned(l.h));
    for (int i = 0; i < l.rows; i++)
        XDrawString(display, win, gc, l.x + l.row[i].dx, l.base + i * row_spacing(), l.row[i].text,
                    l.row[i].len);
}
