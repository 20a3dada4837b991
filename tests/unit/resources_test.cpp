// The display resources, made against a real X server.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "core/run_state.h"
#include "screen/resources.h"
#include "support.h"

#include <X11/Xutil.h>

class Resources : public testing::Test {
  protected:
    void SetUp() override
    {
        server = support::start_xvfb(1024, 768);
        display = XOpenDisplay(server.name().c_str());
        ASSERT_NE(display, nullptr);
        screen = DefaultScreen(display);
        root = RootWindow(display, screen);
    }
    void TearDown() override
    {
        if (display)
            XCloseDisplay(display);
        display = nullptr;
    }
    support::XServer server;
};

TEST_F(Resources, ColourSlotsFollowTheTableAndEmptyNamesRepeatSlotSix)
{
    EXPECT_EQ(get_color(), 0);
    // A 24-bit TrueColor screen: the pixel is the colour itself.
    const unsigned long expected[10] = {
        [0] = 0x000000, [1] = 0xFFFFFF, [2] = 0xFF0000, [3] = 0xFFFF00, [4] = 0x00FF00,
        [5] = 0x0000FF, [6] = 0x40C0C0, [7] = 0x40C0C0, [8] = 0x40C0C0, [9] = 0x40C0C0,
    };
    for (int slot = 0; slot < 10; slot++)
        EXPECT_EQ(pixels[slot], expected[slot]) << "slot " << slot;
}

TEST_F(Resources, FontAndGraphicsContext)
{
    XFontStruct *font = nullptr;
    load_font(&font);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->ascent + font->descent, 15);
    EXPECT_EQ(XTextWidth(font, "Please touch", 12), 12 * 9);

    const Window w = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    GC g = nullptr;
    get_gc(w, &g, font);
    ASSERT_NE(g, nullptr);
    XGCValues v;
    ASSERT_TRUE(XGetGCValues(display, g,
                             GCFont | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle, &v));
    EXPECT_EQ(v.font, font->fid);
    EXPECT_EQ(v.line_width, 5);
    EXPECT_EQ(v.line_style, LineSolid);
    EXPECT_EQ(v.cap_style, CapRound);
    EXPECT_EQ(v.join_style, JoinRound);
    XFreeGC(display, g);
    XFreeFont(display, font);
}

TEST_F(Resources, EmptyCursorIsMade)
{
    const Cursor c = create_empty_cursor();
    EXPECT_NE(c, Cursor(None));
    XSync(display, False);
}
