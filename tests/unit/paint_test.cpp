// The painting functions called directly on a window of an Xvfb, read back pixel by pixel.
#include "paint_screen.h"  // first: it brings gtest in before Xlib

#include "screen/paint.h"
#include "screen/verification_paint.h"

#include <cstring>
#include <string>
#include <vector>

// point_blink's frame counter lives for the whole process, so every test draws its frames
// through this and knows where the cycle stands.
static int frames_drawn = 0;
static void blink()
{
    if (points_touched <= 2)
        frames_drawn++;
    point_blink();
}

// Red ring for each frame count modulo 5: radius 0 first, then the outermost moving inward.
static constexpr int red_ring[5] = {0, 4, 3, 2, 1};

struct Bounds {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
};

// The bounding box of pixels in a rectangle for which pred(rgb) holds.
template <class Pred> static Bounds bounds(const Image &im, int x, int y, int w, int h, Pred pred)
{
    Bounds b;
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            if (im.contains(i, j) && pred(im.pixel(i, j))) {
                b.x0 = std::min(b.x0, i);
                b.y0 = std::min(b.y0, j);
                b.x1 = std::max(b.x1, i);
                b.y1 = std::max(b.y1, j);
            }
    return b;
}
static bool drawn(uint32_t rgb)
{
    return rgb != untouched_rgb;
}
static bool white_ink(uint32_t rgb)
{
    return rgb == white_rgb;
}

// A width-3 outline around the rectangle (x, y, w, h), which covers one pixel either side of
// the rectangle's edges, with the inside cleared to black but for white text.
static void expect_outline(const Image &im, int x, int y, int w, int h)
{
    const int out_w = w + 3, out_h = h + 3;
    EXPECT_EQ(im.count(white_rgb, x - 1, y - 1, out_w, 3), 3 * out_w) << "top edge";
    EXPECT_EQ(im.count(white_rgb, x - 1, y + h - 1, out_w, 3), 3 * out_w) << "bottom edge";
    EXPECT_EQ(im.count(white_rgb, x - 1, y - 1, 3, out_h), 3 * out_h) << "left edge";
    EXPECT_EQ(im.count(white_rgb, x + w - 1, y - 1, 3, out_h), 3 * out_h) << "right edge";
    const int in_w = w - 3, in_h = h - 3;
    EXPECT_EQ(im.count(black_rgb, x + 2, y + 2, in_w, in_h) +
                  im.count(white_rgb, x + 2, y + 2, in_w, in_h),
              long(in_w) * in_h)
        << "inside: only the cleared background and white text";
}

// A box drawn as expect_outline checks it, and nothing outside it touched.
static void expect_box(const Image &im, int x, int y, int w, int h)
{
    const Bounds b = bounds(im, x - 10, y - 10, w + 20, h + 20, drawn);
    EXPECT_EQ(b.x0, x - 1);
    EXPECT_EQ(b.y0, y - 1);
    EXPECT_EQ(b.x1, x + w + 1);
    EXPECT_EQ(b.y1, y + h + 1);
    expect_outline(im, x, y, w, h);
}

// One line of white text drawn with its origin at (left, baseline): its ink lies exactly
// where the font's glyph metrics put it, leading blanks included.
static void expect_text_line(const Image &im, const char *text, int left, int baseline,
                             int search_x0, int search_x1)
{
    SCOPED_TRACE(text);
    // Blanks have no ink: measure the words between them.
    const int blanks = int(strspn(text, " "));
    const char *words = text + blanks;
    int len = int(strlen(words));
    while (len > 0 && words[len - 1] == ' ')
        len--;
    int direction, ascent, descent;
    XCharStruct ink;
    XTextExtents(font_info, words, len, &direction, &ascent, &descent, &ink);
    const int origin = left + XTextWidth(font_info, text, blanks);
    // Lines are 20 pixels apart, so this band holds one line's ink only.
    const Bounds b = bounds(im, search_x0, baseline - 15, search_x1 - search_x0, 20, white_ink);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.x0, origin + ink.lbearing);
    EXPECT_EQ(b.x1, origin + ink.rbearing - 1);
    EXPECT_EQ(b.y0, baseline - ink.ascent);
    EXPECT_EQ(b.y1, baseline + ink.descent - 1);
}

TEST(Paint, RingsBlinkInwardAndTheCycleRunsOnAcrossTargets)
{
    PaintScreen s;
    s.fill_untouched();
    // 1024 / 200: five rings 5 pixels apart; checked at each ring's leftmost and top points.
    auto expect_rings = [&](const Image &im, CalPoint c) {
        const int frame = frames_drawn - 1;  // the one just drawn
        const int red = red_ring[frame % 5];
        SCOPED_TRACE(testing::Message() << "frame " << frame << ", red ring " << red);
        for (int i = 0; i < 5; i++) {
            const uint32_t colour = i == red ? red_rgb : white_rgb;
            EXPECT_EQ(im.pixel(c.x - 5 * i, c.y), colour) << "ring " << i;
            EXPECT_EQ(im.pixel(c.x, c.y - 5 * i), colour) << "ring " << i;
        }
        EXPECT_EQ(im.pixel(c.x - 2, c.y), untouched_rgb) << "between rings 0 and 1";
        EXPECT_EQ(im.pixel(c.x - 22, c.y), untouched_rgb) << "outside ring 4";
    };
    points_touched = 0;
    for (int frame = 0; frame < 5; frame++) {
        blink();
        expect_rings(s.grab(), displayPtr[0]);
    }

    // With all three touched nothing is drawn and the cycle holds still.
    points_touched = 3;
    s.fill_untouched();
    blink();
    {
        const Image im = s.grab();
        EXPECT_EQ(im.count(untouched_rgb, 0, 0, im.width(), im.height()),
                  long(im.width()) * im.height());
    }
    // The next target's rings continue the cycle where it stood.
    points_touched = 1;
    blink();
    const Image im = s.grab();
    expect_rings(im, displayPtr[1]);
    EXPECT_EQ(im.pixel(displayPtr[0].x, displayPtr[0].y), untouched_rgb);
}

// Below 200 pixels the rings' spacing is 0: all five are one dot, which shows the colour of
// the outermost ring, drawn last, in every frame of the cycle.
TEST(Paint, RingsOnAScreenTooNarrowForTheirSpacingAreOneDot)
{
    PaintScreen s(199, 150);
    points_touched = 0;
    const CalPoint c = displayPtr[0];
    for (int frame = 0; frame < 5; frame++) {
        s.fill_untouched();
        blink();
        const Image im = s.grab();
        const uint32_t outer = red_ring[(frames_drawn - 1) % 5] == 4 ? red_rgb : white_rgb;
        SCOPED_TRACE(testing::Message() << "frame " << frames_drawn - 1);
        EXPECT_EQ(im.pixel(c.x, c.y), outer);
        EXPECT_EQ(im.count(untouched_rgb, c.x - 3, c.y - 3, 7, 7), 7 * 7 - 1) << "one pixel";
    }
}

TEST(Paint, InstructionBoxLinesAndRepaintInPlace)
{
    PaintScreen s;
    s.fill_untouched();
    draw_text();
    const Image first = s.grab();
    expect_box(first, 231, 241, 562, 76);
    EXPECT_EQ(first.count(untouched_rgb, 200, 239, 624, 1), 624) << "row just above the box";
    EXPECT_EQ(first.count(untouched_rgb, 200, 319, 624, 1), 624) << "row just below the box";

    struct Line {
        const char *text;
        int baseline;
    };
    static constexpr Line lines[3] = {
        {"                    3-Pt Calibration", 264},
        {"Please touch the blinking symbol until beep or stop blinking", 284},
        {"                     (ESC to Abort)", 304},
    };
    for (const Line &l : lines)
        expect_text_line(first, l.text, 242, l.baseline, 234, 791);

    // An exposure repaints the box in place over whatever lies in it.
    XSetForeground(display, s.marker, red_rgb);
    XFillRectangle(display, win, s.marker, 300, 250, 300, 50);
    draw_text();
    const Image second = s.grab();
    EXPECT_EQ(second.count(red_rgb, 0, 0, second.width(), second.height()), 0);
    for (int y = 230; y < 330; y++)
        for (int x = 220; x < 805; x++)
            ASSERT_EQ(second.pixel(x, y), first.pixel(x, y)) << x << "," << y;
}

TEST(Paint, CrossesBlueAheadYellowTouchedNoneOnTheCurrentTarget)
{
    static constexpr uint32_t none = untouched_rgb;
    struct Case {
        int32_t touched;
        uint32_t colour[3];
    };
    static constexpr Case cases[] = {
        {0, {none, blue_rgb, blue_rgb}},
        {1, {yellow_rgb, none, blue_rgb}},
        {2, {yellow_rgb, yellow_rgb, none}},
        {3, {yellow_rgb, yellow_rgb, yellow_rgb}},
    };
    PaintScreen s;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "points_touched " << c.touched);
        s.fill_untouched();
        points_touched = c.touched;
        draw_graphics();
        const Image im = s.grab();
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE(testing::Message() << "target " << k);
            const CalPoint p = displayPtr[k];
            const Bounds b = bounds(im, p.x - 30, p.y - 30, 61, 61, drawn);
            if (c.colour[k] == none) {
                EXPECT_TRUE(b.empty());
                continue;
            }
            // Arms 1024 / 64 = 16 long and 1024 / 200 = 5 wide; the round caps add 2 more,
            // the outermost pixel row of a cap only 3 wide.
            EXPECT_EQ(b.x0, p.x - 18);
            EXPECT_EQ(b.x1, p.x + 18);
            EXPECT_EQ(b.y0, p.y - 18);
            EXPECT_EQ(b.y1, p.y + 18);
            EXPECT_EQ(im.count(c.colour[k], p.x - 17, p.y - 2, 35, 5), 35 * 5) << "across";
            EXPECT_EQ(im.count(c.colour[k], p.x - 2, p.y - 17, 5, 35), 5 * 35) << "down";
            EXPECT_EQ(im.count(c.colour[k], p.x - 18, p.y - 1, 1, 3), 3) << "left tip";
            EXPECT_EQ(im.pixel(p.x + 8, p.y + 3), untouched_rgb) << "beside an arm";
        }
    }
}

TEST(Paint, CountdownBarSplitsAtTheIdleTime)
{
    struct Case {
        double idle;
        int split;  // 1024 * idle / 15, truncated
    };
    static constexpr Case cases[] = {
        {0.0, 0},
        {7.5, 512},
        {13.0, 887},
        {15.04, 1026},  // the tick that ends an idle run: the red part starts past the edge
    };
    PaintScreen s;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "idle " << c.idle);
        s.fill_untouched();
        idle_time = c.idle;
        update_timer();
        const Image im = s.grab();
        // A width-2 line on the bottom row covers the two bottom rows.
        EXPECT_EQ(im.count(untouched_rgb, 0, 0, 1024, 766), 1024 * 766);
        for (int y = 766; y < 768; y++)
            for (int x = 0; x < 1024; x++) {
                // The red part's round caps reach a pixel past its ends, so the pixel before
                // the split may be red, and so is the last one when the split lies past it.
                if (x < std::min(c.split, 1024) - 1) {
                    ASSERT_EQ(im.pixel(x, y), black_rgb) << x << "," << y;
                } else if (x >= c.split) {
                    ASSERT_EQ(im.pixel(x, y), red_rgb) << x << "," << y;
                }
            }
    }
}

TEST(Paint, MessageBoxKeepsTheWidestWidthAndCutsLongText)
{
    static constexpr char error[] = "   Save data error!   ", saving[] = "   Saving data !   ";
    {
        PaintScreen s;
        s.fill_untouched();
        draw_message(error);
        const Image first = s.grab();
        expect_box(first, 405, 341, 214, 36);
        expect_text_line(first, error, 413, 364, 408, 616);

        // The narrower message sits in the same box, which wipes the first one out.
        draw_message(saving);
        const Image second = s.grab();
        expect_box(second, 405, 341, 214, 36);
        // What the second message alone looks like, drawn by the test itself.
        XSetForeground(display, s.marker, black_rgb);
        XFillRectangle(display, win, s.marker, 407, 343, 211, 33);
        XSetForeground(display, s.marker, white_rgb);
        XSetFont(display, s.marker, font_info->fid);
        XDrawString(display, win, s.marker, 413, 364, saving, int(strlen(saving)));
        const Image alone = s.grab();
        for (int y = 343; y < 376; y++)
            for (int x = 407; x < 618; x++)
                ASSERT_EQ(second.pixel(x, y), alone.pixel(x, y)) << x << "," << y;
    }
    // 400 characters are cut to 299: on a screen wide enough to show them all, the box and
    // the ink end where 299 characters of 9 pixels end.
    PaintScreen s(2800, 100);
    s.fill_untouched();
    const std::string long_text(400, 'M');
    draw_message(long_text.c_str());
    const Image im = s.grab();
    const int left = (2800 - 299 * 9) / 2;  // 54
    expect_box(im, left - 8, 7, 299 * 9 + 16, 36);
    expect_text_line(im, long_text.substr(0, 299).c_str(), left, 30, left - 5, left + 299 * 9 + 5);
}

TEST(Paint, NothingReachesTheServerBeforeTheFlush)
{
    PaintScreen s;
    s.fill_untouched();
    const support::Framebuffer fb = s.server.framebuffer();
    ASSERT_EQ(fb.count_not(untouched_rgb, 0, 0, 1024, 768), 0);
    draw_graphics();
    blink();
    update_timer();
    draw_message("   Saving data !   ");
    support::sleep_for(0.3);  // time for the server to draw anything it had been sent
    EXPECT_EQ(fb.count_not(untouched_rgb, 0, 0, 1024, 768), 0);
    XFlush(display);
    EXPECT_TRUE(support::wait_until([&] { return fb.pixel(231, 241) == white_rgb; }, 5.0));
    EXPECT_EQ(x_errors, 0);
}

// Screens too small for the usual layout: below 200 pixels wide the rings collapse to radius
// 0 and the crosses use X's thin lines, below 64 their arms have length 0.
TEST(Paint, SmallScreensDrawWithoutError)
{
    struct Case {
        int w, h;
        long cross_pixels;  // of the yellow cross on target 0
        int ring_reach;     // radius of the outermost ring: 4 ring steps
        long ring_pixels;   // of the rings on target 2
    };
    static constexpr Case cases[] = {
        {.w = 160, .h = 120, .cross_pixels = 9, .ring_reach = 0, .ring_pixels = 1},
        {.w = 50, .h = 40, .cross_pixels = 1, .ring_reach = 0, .ring_pixels = 1},
        {.w = 400, .h = 200, .cross_pixels = 50, .ring_reach = 8, .ring_pixels = 133},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        PaintScreen s(c.w, c.h);
        s.fill_untouched();
        points_touched = 2;
        draw_graphics();
        const Image crosses = s.grab();
        // The rings alone: on a screen this small the instruction box lies under them.
        s.fill_untouched();
        blink();
        update_timer();
        const Image im = s.grab();
        EXPECT_EQ(x_errors, 0);
        const CalPoint t0 = displayPtr[0], t2 = displayPtr[2];
        EXPECT_EQ(crosses.count(yellow_rgb, t0.x - 8, t0.y - 8, 17, 17), c.cross_pixels);
        const int r = c.ring_reach + 1, side = 2 * r + 1;
        EXPECT_EQ(im.count(red_rgb, t2.x - r, t2.y - r, side, side) +
                      im.count(white_rgb, t2.x - r, t2.y - r, side, side),
                  c.ring_pixels);
        EXPECT_EQ(im.count(red_rgb, 0, c.h - 1, c.w, 1), c.w) << "the full countdown";
        draw_message("   Save data error!   ");
        XSync(display, False);
        EXPECT_EQ(x_errors, 0);
    }
}

// --- Boxes on small screens ---------------------------------------------------------------

struct Rect {
    int x, y, w, h;  // as XDrawRectangle takes it: the outline reaches a pixel past it
};

// The one box on a screen where nothing else is drawn, checked as expect_box checks it.
static Rect box_alone(const Image &im)
{
    const Bounds b = bounds(im, 0, 0, im.width(), im.height(), drawn);
    const Rect r = {b.x0 + 1, b.y0 + 1, b.x1 - b.x0 - 2, b.y1 - b.y0 - 2};
    expect_box(im, r.x, r.y, r.w, r.h);
    EXPECT_LE(b.y1, im.height() - 3) << "the outline runs into the countdown bar";
    return r;
}

// The one box on a screen where another was wiped away for it: all the white there is lies
// in its outline and text.
static Rect box_in_place(const Image &im)
{
    const Bounds b = bounds(im, 0, 0, im.width(), im.height(), white_ink);
    const Rect r = {b.x0 + 1, b.y0 + 1, b.x1 - b.x0 - 2, b.y1 - b.y0 - 2};
    expect_outline(im, r.x, r.y, r.w, r.h);
    EXPECT_LE(b.y1, im.height() - 3) << "the outline runs into the countdown bar";
    return r;
}

static long drawn_in(const Image &im, Rect r)
{
    const int w = r.w + 3, h = r.h + 3;
    return long(w) * h - im.count(untouched_rgb, r.x - 1, r.y - 1, w, h);
}

// The box's rows are these: the test clears the inside and draws them itself, centred (or
// from left, when it is given) with baselines 20 apart, the block in the middle of the box's
// height; nothing on the screen may change.
static void expect_rows(const PaintScreen &s, const Image &im, Rect box,
                        const std::vector<std::string> &rows, int left = -1)
{
    XSetForeground(display, s.marker, black_rgb);
    XFillRectangle(display, win, s.marker, box.x + 2, box.y + 2, unsigned(box.w - 3),
                   unsigned(box.h - 3));
    XSetForeground(display, s.marker, white_rgb);
    XSetFont(display, s.marker, font_info->fid);
    const int first = box.y + 23 + (box.h - (int(rows.size()) * 20 + 16)) / 2;
    for (size_t i = 0; i < rows.size(); i++) {
        const int len = int(rows[i].size());
        const int x =
            left >= 0 ? left : box.x + (box.w - XTextWidth(font_info, rows[i].c_str(), len)) / 2;
        XDrawString(display, win, s.marker, x, first + int(i) * 20, rows[i].c_str(), len);
    }
    const Image expected = s.grab();
    long differ = 0;
    for (int y = 0; y < im.height(); y++)
        for (int x = 0; x < im.width(); x++)
            differ += im.pixel(x, y) != expected.pixel(x, y);
    EXPECT_EQ(differ, 0) << "pixels unlike the rows drawn by the test";
}

// Every target's cross and the first frame of its rings, which covers all five rings.
static Image marks_alone(const PaintScreen &s, const std::vector<CalPoint> &targets)
{
    s.fill_untouched();
    for (const CalPoint c : targets) {
        draw_point(c.x, c.y, mark_width(), cross_arm(), pixels[blue]);
        draw_rings(c);
        frames_drawn++;  // the rings share point_blink's frame counter
    }
    return s.grab();
}

static std::vector<CalPoint> calibration_targets()
{
    return {displayPtr[0], displayPtr[1], displayPtr[2]};
}

// The test screen's: centre, bottom right, top centre, left centre.
static std::vector<CalPoint> verification_targets_for(int w, int h)
{
    return {{w / 2, h / 2}, {5 * w / 6, 5 * h / 6}, {w / 2, h / 6}, {w / 6, h / 2}};
}

static const std::vector<std::string> calibration_lines = {
    "                    3-Pt Calibration",
    "Please touch the blinking symbol until beep or stop blinking",
    "                     (ESC to Abort)",
};

// Rows as wide as the screen allows, a word never split; the box clear of the crosses and
// rings wherever it fits between them. At 200 x 150 it cannot: all its words still show.
TEST(Paint, NarrowScreensBreakTheInstructionsBetweenWordsClearOfTheTargets)
{
    struct Case {
        int w, h;
        bool room;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {.w = 480,
         .h = 272,
         .room = true,
         .rows = {"3-Pt Calibration", "Please touch the blinking symbol until beep or",
                  "stop blinking", "(ESC to Abort)"}},
        {.w = 400,
         .h = 200,
         .room = true,
         .rows = {"3-Pt Calibration", "Please touch the blinking symbol until",
                  "beep or stop blinking", "(ESC to Abort)"}},
        {.w = 320,
         .h = 240,
         .room = true,
         .rows = {"3-Pt Calibration", "Please touch the blinking symbol",
                  "until beep or stop blinking", "(ESC to Abort)"}},
        {.w = 200,
         .h = 150,
         .room = false,
         .rows = {"3-Pt Calibration", "Please touch the", "blinking symbol", "until beep or stop",
                  "blinking", "(ESC to Abort)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        ASSERT_EQ(support::words_of(c.rows), support::words_of(calibration_lines));
        PaintScreen s(c.w, c.h);
        s.fill_untouched();
        draw_text();
        const Image im = s.grab();
        const Rect box = box_alone(im);
        int widest = 0;
        for (const std::string &row : c.rows)
            widest = std::max(widest, XTextWidth(font_info, row.c_str(), int(row.size())));
        EXPECT_EQ(box.w, widest + 22);
        EXPECT_EQ(box.h, int(c.rows.size()) * 20 + 16);
        expect_rows(s, im, box, c.rows);
        if (c.room) {
            EXPECT_EQ(drawn_in(marks_alone(s, calibration_targets()), box), 0)
                << "a cross or ring under the box";
        }
        EXPECT_EQ(x_errors, 0);
    }
}

// The test screen's targets stand elsewhere, and its box keeps clear of them; the verdict
// then takes the instructions' place, nothing of them left around it: over their box where
// that stays clear of the targets, else on its own where it covers the fewest.
TEST(Paint, TestScreenBoxClearOfItsTargetsAndTheVerdictTakesItsPlace)
{
    static const char *const verdict[3] = {
        "Calibration off", "Target 2 (bottom right) off by 123.45 px, tolerance 15 px",
        "Please run ttycalibrate again"};
    struct Case {
        int w, h;
        std::vector<std::string> instructions, verdict;
        bool over;  // the verdict's box holds the instructions' box
    };
    const Case cases[] = {
        {.w = 480,
         .h = 272,
         .instructions = {"Touch Screen Test", "Please touch the centre of each blinking",
                          "symbol in turn", "(ESC to Abort)"},
         .verdict = {"Calibration off", "Target 2 (bottom right) off by 123.45",
                     "px, tolerance 15 px", "Please run ttycalibrate again"},
         .over = true},
        // A box clear of them is narrow, and the verdict too tall at that width: it takes
        // the screen's width where it covers the fewest.
        {.w = 320,
         .h = 240,
         .instructions = {"Touch Screen", "Test", "Please touch", "the centre of", "each blinking",
                          "symbol in turn", "(ESC to Abort)"},
         .verdict = {"Calibration off", "Target 2 (bottom right) off by",
                     "123.45 px, tolerance 15 px", "Please run ttycalibrate again"},
         .over = false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        ASSERT_EQ(support::words_of(c.verdict),
                  support::words_of({verdict[0], verdict[1], verdict[2]}));
        PaintScreen s(c.w, c.h);
        const std::vector<CalPoint> targets = verification_targets_for(c.w, c.h);
        s.fill_untouched();
        draw_verification_text(targets.data(), int(targets.size()));
        const Image first = s.grab();
        const Rect under = box_alone(first);
        expect_rows(s, first, under, c.instructions);
        EXPECT_EQ(drawn_in(marks_alone(s, targets), under), 0) << "a cross or ring under the box";

        s.fill_untouched();
        draw_verification_text(targets.data(), int(targets.size()));
        wipe_verification_text();
        draw_verdict(verdict, nullptr, 0);
        const Image im = s.grab();
        const Rect over = box_in_place(im);
        const bool holds = over.x <= under.x && over.y <= under.y &&
                           over.x + over.w >= under.x + under.w &&
                           over.y + over.h >= under.y + under.h;
        EXPECT_EQ(holds, c.over);
        expect_rows(s, im, over, c.verdict);
        if (c.over) {
            EXPECT_EQ(drawn_in(marks_alone(s, targets), over), 0) << "a cross or ring under it";
        }
        EXPECT_EQ(x_errors, 0);
    }
}

// Where "Save data error!" does not fit with its blanks, it loses them and then its words
// take rows of their own; the next, shorter message takes the same box and wipes it out.
// On screens this small there is no room beside the instructions: the message takes their
// place, and they are not drawn again.
TEST(Paint, SmallScreenMessageBoxBreaksBetweenWordsAndNeverNarrows)
{
    struct Case {
        int w, h;
        std::vector<std::string> first, second;
    };
    const Case cases[] = {
        {.w = 200, .h = 150, .first = {"Save data error!"}, .second = {"Saving data !"}},
        // Within the first box's width: "Saving data !" fits it on two rows.
        {.w = 160, .h = 120, .first = {"Save data", "error!"}, .second = {"Saving", "data !"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        PaintScreen s(c.w, c.h);
        points_touched = 3;
        s.fill_untouched();
        draw_text();
        draw_message("   Save data error!   ");
        const Image first = s.grab();
        const Rect box = box_in_place(first);
        expect_rows(s, first, box, c.first);
        EXPECT_EQ(drawn_in(marks_alone(s, calibration_targets()), box), 0)
            << "a cross or ring under the box";

        s.fill_untouched();
        draw_graphics();  // an exposure: the message, and no instructions
        draw_message("   Saving data !   ");
        const Image second = s.grab();
        const Rect same = box_in_place(second);
        EXPECT_EQ(same.x, box.x);
        EXPECT_EQ(same.y, box.y);
        EXPECT_EQ(same.w, box.w);
        EXPECT_EQ(same.h, box.h);
        expect_rows(s, second, same, c.second);
        EXPECT_EQ(x_errors, 0);
    }
}

// From 640 x 480 up the boxes stand where they always have, their lines whole and leading
// blanks kept. At 800 x 480 the outermost ring of each top target would touch the
// instruction box's top edge: the box stands one row lower, clear of it.
TEST(Paint, ScreensOf640By480AndMoreKeepTheUsualBoxes)
{
    struct Case {
        int w, h;
        int lower;  // rows below the usual place
    };
    static constexpr Case cases[] = {
        {.w = 640, .h = 480, .lower = 0},
        {.w = 800, .h = 480, .lower = 1},
        {.w = 1024, .h = 600, .lower = 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        PaintScreen s(c.w, c.h);
        s.fill_untouched();
        draw_text();
        const Image im = s.grab();
        const Rect box = box_alone(im);
        EXPECT_EQ(box.x, (c.w - 540) / 2 - 11);
        EXPECT_EQ(box.y, c.h / 2 - 143 + c.lower);
        EXPECT_EQ(box.w, 562);
        EXPECT_EQ(box.h, 76);
        expect_rows(s, im, box, calibration_lines, box.x + 11);
        EXPECT_EQ(drawn_in(marks_alone(s, calibration_targets()), box), 0)
            << "a cross or ring on the box";

        s.fill_untouched();
        draw_message("   Save data error!   ");
        const Image message = s.grab();
        const Rect m = box_alone(message);
        EXPECT_EQ(m.x, (c.w - 198) / 2 - 8);
        EXPECT_EQ(m.y, c.h / 2 - 43);
        expect_rows(s, message, m, {"   Save data error!   "}, m.x + 8);
    }
}
