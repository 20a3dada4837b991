// Every phase of a program's screen, drawn through its flow on screens from 240 x 320 to
// 7680 x 4320, read back from the server's framebuffer and judged from the geometry alone:
// each box is found by its outline and read glyph by glyph, so that its words are whole
// and nothing but its words and the cleared background lies inside it; every other pixel
// drawn belongs to a cross, a ring or an error line; and no box covers a target.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "phases.h"
#include "support.h"

#include <X11/Xutil.h>

#include <cmath>
#include <map>

namespace {

constexpr uint32_t black_rgb = 0x000000, white_rgb = 0xFFFFFF, untouched_rgb = 0x808080;

// The font's glyphs, each cell's pixels as a string of '#' and '.', read from the server.
struct Glyphs {
    int cell_w = 0, ascent = 0, descent = 0;
    std::map<std::string, char> by_ink;

    explicit Glyphs(Display *d)
    {
        XFontStruct *font = XLoadQueryFont(d, "9x15");
        if (!font)
            throw std::runtime_error("no font 9x15");
        cell_w = font->max_bounds.width;
        ascent = font->ascent;
        descent = font->descent;
        const int s = DefaultScreen(d), h = ascent + descent;
        const Pixmap p = XCreatePixmap(d, RootWindow(d, s), unsigned(cell_w), unsigned(h), 24);
        const GC g = XCreateGC(d, p, 0, nullptr);
        XSetFont(d, g, font->fid);
        for (char c = ' '; c <= '~'; c++) {
            XSetForeground(d, g, black_rgb);
            XFillRectangle(d, p, g, 0, 0, unsigned(cell_w), unsigned(h));
            XSetForeground(d, g, white_rgb);
            XDrawString(d, p, g, 0, ascent, &c, 1);
            XImage *im = XGetImage(d, p, 0, 0, unsigned(cell_w), unsigned(h), AllPlanes, ZPixmap);
            std::string ink;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < cell_w; x++)
                    ink += (XGetPixel(im, x, y) & 0xFFFFFF) == white_rgb ? '#' : '.';
            XDestroyImage(im);
            by_ink[ink] = c;
        }
        XFreeGC(d, g);
        XFreePixmap(d, p);
        XFreeFont(d, font);
    }
};

struct Rect {
    int x0, y0, x1, y1;  // inclusive
    bool meets(const Rect &o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
    bool holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// A box as the screen shows it: its outline's outer edges and the words of its rows.
struct Box {
    Rect outer;
    std::vector<std::string> rows;
    std::string words;
};

class Screen {
  public:
    Screen(const support::Framebuffer &fb, const Glyphs &g) : fb_(fb), g_(g) {}

    bool white(int x, int y) const { return fb_.pixel(x, y) == white_rgb; }

    // Outlines three pixels thick: a top edge, both sides and the bottom edge, all white.
    std::vector<Rect> outlines() const
    {
        std::vector<Rect> found;
        const int w = fb_.width(), h = fb_.height();
        for (int y = 0; y + 2 < h; y++)
            for (int x = 0; x < w;) {
                if (!thick_white(x, y)) {
                    x++;
                    continue;
                }
                int x1 = x;
                while (x1 + 1 < w && thick_white(x1 + 1, y))
                    x1++;
                if (x1 - x >= 30 && !white_run(x, x1, y - 1)) {
                    int y1 = y;
                    while (y1 + 1 < h && white_column(x, y1 + 1) && white_column(x1 - 2, y1 + 1))
                        y1++;
                    if (y1 - y >= 30 && white_run(x, x1, y1 - 2) && white_run(x, x1, y1 - 1) &&
                        white_run(x, x1, y1))
                        found.push_back({x, y, x1, y1});
                }
                x = x1 + 1;
            }
        return found;
    }

    // The rows of text inside an outline, read glyph by glyph; false when the inside holds
    // anything but the cleared background and whole glyphs, with what was found in why.
    bool read(const Rect &o, Box &box, std::string &why) const
    {
        box.outer = o;
        const Rect in = {o.x0 + 3, o.y0 + 3, o.x1 - 3, o.y1 - 3};
        for (int y = in.y0; y <= in.y1; y++)
            for (int x = in.x0; x <= in.x1; x++) {
                const uint32_t p = fb_.pixel(x, y);
                if (p != black_rgb && p != white_rgb) {
                    why = "a mark's pixel " + hex(p) + " at " + at(x, y) + " inside the box";
                    return false;
                }
            }
        for (int y = in.y0; y <= in.y1;) {
            if (!ink_in_row(in, y)) {
                y++;
                continue;
            }
            // A row's ink: the dot of an i lies a blank pixel row above its stem, rows of
            // text five or more apart.
            int bottom = y;
            for (int next = y + 1; next <= in.y1 && next <= bottom + 3; next++)
                if (ink_in_row(in, next))
                    bottom = next;
            std::string row;
            if (!read_row(in, y, bottom, row)) {
                why = "unreadable ink in rows " + std::to_string(y) + " to " +
                      std::to_string(bottom) + " of the box at " + at(o.x0, o.y0);
                return false;
            }
            box.rows.push_back(row);
            y = bottom + 1;
        }
        box.words = support::words_of(box.rows);
        return true;
    }

  private:
    static std::string hex(uint32_t p)
    {
        char s[16];
        snprintf(s, sizeof s, "#%06X", p);
        return s;
    }
    static std::string at(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
    bool thick_white(int x, int y) const
    {
        return white(x, y) && white(x, y + 1) && white(x, y + 2);
    }
    bool white_run(int x0, int x1, int y) const
    {
        for (int x = x0; x <= x1; x++)
            if (!white(x, y))
                return false;
        return true;
    }
    bool white_column(int x, int y) const
    {
        return white(x, y) && white(x + 1, y) && white(x + 2, y);
    }
    bool ink_in_row(const Rect &in, int y) const
    {
        for (int x = in.x0; x <= in.x1; x++)
            if (white(x, y))
                return true;
        return false;
    }
    // One row's ink as whole cells of the font from some origin and baseline.
    bool read_row(const Rect &in, int top, int bottom, std::string &row) const
    {
        int left = in.x1, right = in.x0;
        for (int y = top; y <= bottom; y++)
            for (int x = in.x0; x <= in.x1; x++)
                if (white(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        const int h = g_.ascent + g_.descent;
        for (int cell_top = bottom - h + 1; cell_top <= top; cell_top++)
            for (int origin = left - g_.cell_w + 1; origin <= left; origin++) {
                row.clear();
                bool whole = true;
                for (int x = origin; whole && x <= right; x += g_.cell_w) {
                    std::string ink;
                    for (int y = cell_top; y < cell_top + h; y++)
                        for (int i = x; i < x + g_.cell_w; i++)
                            ink += white(i, y) ? '#' : '.';
                    const auto glyph = g_.by_ink.find(ink);
                    whole = glyph != g_.by_ink.end();
                    if (whole)
                        row += glyph->second;
                }
                if (whole)
                    return true;
            }
        return false;
    }

    const support::Framebuffer &fb_;
    const Glyphs &g_;
};

// What a phase may draw outside its boxes, from the geometry of its marks.
struct Marks {
    struct Cross {
        CalPoint c;
        int32_t width, arm;
    };
    struct Line {
        CalPoint a, b;
    };
    std::vector<Cross> crosses;
    std::vector<CalPoint> ring_centres;
    int32_t ring_step = 0;
    std::vector<Line> lines;

    // Within a pixel and a half of where a mark's pen runs.
    bool near(int x, int y) const
    {
        constexpr double slack = 1.5;
        for (const Cross &k : crosses) {
            const double half = k.width / 2.0 + slack, reach = k.arm + half;
            const double dx = std::abs(x - k.c.x), dy = std::abs(y - k.c.y);
            if ((dx <= reach && dy <= half) || (dy <= reach && dx <= half))
                return true;
        }
        for (const CalPoint c : ring_centres) {
            const double d = std::hypot(x - c.x, y - c.y);
            for (int i = 0; i < 5; i++)
                if (std::abs(d - i * ring_step) <= slack)
                    return true;
        }
        for (const Line &l : lines) {
            const double vx = l.b.x - l.a.x, vy = l.b.y - l.a.y, len2 = vx * vx + vy * vy;
            const double t =
                len2 > 0 ? std::clamp(((x - l.a.x) * vx + (y - l.a.y) * vy) / len2, 0.0, 1.0) : 0;
            if (std::hypot(x - (l.a.x + t * vx), y - (l.a.y + t * vy)) <= slack)
                return true;
        }
        return false;
    }
};

struct Expected {
    std::vector<std::string> lines;
    bool required;  // false: another box may have taken its place, and nothing of it shows
};

struct Size {
    int w, h;
    int verdict_covers = 0;  // targets the verdict covers: a screen too small for it and them
};

std::string name_of(const Size &s)
{
    return std::to_string(s.w) + "x" + std::to_string(s.h);
}

// Pixels of each target, the furthest its cross or rings reach from its centre.
int32_t reach_of(int w)
{
    return std::max(4 * (w / 200), (w >> 6) + (w / 200) / 2);
}

#if TEST_SCREEN
std::vector<CalPoint> targets_of(int w, int h)
{
    return {{w / 2, h / 2}, {5 * w / 6, 5 * h / 6}, {w / 2, h / 6}, {w / 6, h / 2}};
}
#else
std::vector<CalPoint> targets_of(int w, int h)
{
    return {{w / 6, h / 6}, {5 * w / 6, h / 6}, {w / 6, 5 * h / 6}};
}
#endif

// Every mark the run may have drawn by the end of the phase, frozen rings included.
Marks marks_of(int w, int h, phases::Phase phase)
{
    Marks m;
    m.ring_step = w / 200;
    for (const CalPoint t : targets_of(w, h)) {
        m.ring_centres.push_back(t);
        m.crosses.push_back({t, w / 200, w >> 6});
    }
#if TEST_SCREEN
    width = uint32_t(w);
    height = uint32_t(h);
    place_verification_targets();
    for (int k = 0; k < verification_target_count; k++) {
        const CalPoint l = phases::landing(k, phase == phases::off);
        m.crosses.push_back({verification_targets[k], 1, w >> 6});
        m.crosses.push_back({l, w / 200, w >> 6});
        m.lines.push_back({verification_targets[k], l});
    }
#else
    (void)phase;
#endif
    return m;
}

#if TEST_SCREEN
const std::vector<std::string> instructions = {
    "Touch Screen Test", "Please touch the centre of each blinking symbol in turn",
    "(ESC to Abort)"};

std::vector<Expected> boxes_of(phases::Phase phase)
{
    if (phase == phases::good)
        return {{{"Calibration good", "Largest error 2.24 px, tolerance 15 px",
                  "Every touch landed within the tolerance"},
                 true},
                {instructions, false}};
    if (phase == phases::off)
        return {{{"Calibration off", "Target 2 (bottom right) off by ... px, tolerance 15 px",
                  "Please run " CALIBRATOR " again"},
                 true},
                {instructions, false}};
    return {{instructions, true}};
}
#else
const std::vector<std::string> instructions = {
    "3-Pt Calibration", "Please touch the blinking symbol until beep or stop blinking",
    "(ESC to Abort)"};

std::vector<Expected> boxes_of(phases::Phase phase)
{
    if (phase == phases::saved || phase == phases::saved_exposed)
        return {{{"Saving data !"}, true}, {instructions, true}};
    if (phase == phases::save_error)
        return {{{"Save data error!"}, true}, {instructions, true}};
    return {{instructions, true}};
}
#endif

// The off verdict's error depends on the screen: any number of pixels matches it.
bool words_match(const std::string &shown, const std::string &wanted)
{
    const size_t gap = wanted.find("...");
    if (gap == std::string::npos)
        return shown == wanted;
    const std::string head = wanted.substr(0, gap), tail = wanted.substr(gap + 3);
    if (shown.size() < head.size() + tail.size() || shown.compare(0, head.size(), head) != 0 ||
        shown.compare(shown.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string number = shown.substr(head.size(), shown.size() - head.size() - tail.size());
    return !number.empty() && number.find_first_not_of("0123456789.") == std::string::npos;
}

class Phases : public testing::TestWithParam<Size> {};

TEST_P(Phases, EveryWordWholeNoMarkInABoxNoBoxOverATarget)
{
    const Size size = GetParam();
    const support::XServer server = support::start_xvfb(size.w, size.h);
    const support::Scratch scratch;
    Display *d = XOpenDisplay(server.name().c_str());
    ASSERT_NE(d, nullptr);
    const Glyphs glyphs(d);
    const int s = DefaultScreen(d);
    const Window window = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, unsigned(size.w),
                                              unsigned(size.h), 0, 0, black_rgb);
    const GC fill = XCreateGC(d, window, 0, nullptr);
    XSetForeground(d, fill, untouched_rgb);
    XMapWindow(d, window);
    const support::Framebuffer fb = server.framebuffer();
    const int32_t reach = reach_of(size.w);

    for (int p = 0; p < phases::phase_count; p++) {
        const auto phase = phases::Phase(p);
        SCOPED_TRACE(testing::Message()
                     << PROGRAM << " " << name_of(size) << ", " << phases::phase_names[p]);
        // The untouched colour shows what the phase leaves alone.
        XFillRectangle(d, window, fill, 0, 0, unsigned(size.w), unsigned(size.h));
        XSync(d, False);
        ASSERT_TRUE(phases::draw_phase(server.name(), window, phase, CALIBRATOR, scratch.path));
        XSync(d, False);

        const Screen screen(fb, glyphs);
        std::vector<Box> shown;
        for (const Rect &o : screen.outlines()) {
            Box box;
            std::string why;
            EXPECT_TRUE(screen.read(o, box, why)) << why;
            shown.push_back(box);
        }
        // Each box shown is one of the phase's, its words whole; each one required shows.
        const std::vector<Expected> wanted = boxes_of(phase);
        for (const Box &box : shown) {
            bool known = false;
            for (const Expected &e : wanted)
                known = known || words_match(box.words, support::words_of(e.lines));
            EXPECT_TRUE(known) << "a box of \"" << box.words << "\" at " << box.outer.x0 << ","
                               << box.outer.y0;
        }
        for (const Expected &e : wanted) {
            int times = 0;
            for (const Box &box : shown)
                times += words_match(box.words, support::words_of(e.lines));
            if (e.required) {
                EXPECT_EQ(times, 1) << "shown whole: \"" << support::words_of(e.lines) << "\"";
            }
            EXPECT_LE(times, 1) << "shown twice: \"" << support::words_of(e.lines) << "\"";
        }
        // No box covers a target or its rings, nor touches them, where the screen leaves room.
#if TEST_SCREEN
        const int may_cover = phase >= phases::good ? size.verdict_covers : 0;
#else
        const int may_cover = 0;
#endif
        for (const Box &box : shown) {
            int covered = 0;
            std::string which;
            for (const CalPoint t : targets_of(size.w, size.h))
                if (box.outer.meets({t.x - reach, t.y - reach, t.x + reach, t.y + reach})) {
                    covered++;
                    which += " " + std::to_string(t.x) + "," + std::to_string(t.y);
                }
            EXPECT_LE(covered, may_cover)
                << "the box of \"" << box.words << "\" at " << box.outer.x0 << "," << box.outer.y0
                << " covers the targets at" << which;
        }
        // Outside the boxes only marks, the cleared background and the countdown bar.
        const Marks marks = marks_of(size.w, size.h, phase);
        long strays = 0;
        std::string first_stray;
        for (int y = 0; y < size.h - 2; y++)
            for (int x = 0; x < size.w; x++) {
                const uint32_t px = fb.pixel(x, y);
                if (px == untouched_rgb || px == black_rgb)
                    continue;
                bool in_box = false;
                for (const Box &box : shown)
                    in_box = in_box || box.outer.holds(x, y);
                if (in_box || marks.near(x, y))
                    continue;
                if (strays++ == 0)
                    first_stray = std::to_string(x) + "," + std::to_string(y);
            }
        EXPECT_EQ(strays, 0) << "pixels of no box and no mark, the first at " << first_stray;
    }
    XFreeGC(d, fill);
    XCloseDisplay(d);
}

// Panels of both orientations, the smallest first. At 320 x 240 no verdict fits clear of the
// four targets, the font being what it is: it may cover one, and hides it whole.
INSTANTIATE_TEST_SUITE_P(Panels, Phases,
                         testing::Values(Size{240, 320}, Size{320, 240, 1}, Size{480, 272},
                                         Size{272, 480}, Size{640, 480}, Size{800, 480},
                                         Size{480, 800}, Size{1024, 600}, Size{1024, 768},
                                         Size{1280, 800}, Size{800, 1280}, Size{1920, 1080},
                                         Size{1080, 1920}, Size{3840, 2160}, Size{2160, 3840},
                                         Size{7680, 4320}, Size{4320, 7680}),
                         [](const auto &info) { return name_of(info.param); });

}  // namespace
