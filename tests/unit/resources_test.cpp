// The display resources, made against a real X server.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "core/run_state.h"
#include "screen/resources.h"
#include "support.h"

#include <X11/Xutil.h>

#include <iterator>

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

// The colours as named: what each slot's pixel shows on the screen, slots 0 to 9.
static constexpr uint32_t slot_rgb[10] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0xFFFF00, 0x00FF00,
    0x0000FF, 0x40C0C0, 0x40C0C0, 0x40C0C0, 0x40C0C0,
};

// A window over the whole screen, mapped and drawn on before it returns.
static Window mapped_window(unsigned long background)
{
    const Window w = XCreateSimpleWindow(display, root, 0, 0, 1024, 768, 0, 0, background);
    XSetWindowAttributes attr = {};
    attr.override_redirect = True;
    XChangeWindowAttributes(display, w, CWOverrideRedirect, &attr);
    XMapRaised(display, w);
    XSync(display, False);
    return w;
}

TEST_F(Resources, ColourSlotsFollowTheTableAndEmptyNamesRepeatSlotSix)
{
    get_color();
    // A 24-bit TrueColor screen: the pixel is the colour itself.
    for (int slot = 0; slot < 10; slot++)
        EXPECT_EQ(pixels[slot], slot_rgb[slot]) << "slot " << slot;

    // And the screen shows each slot's colour: a strip per slot, read back from the server's
    // framebuffer, which holds what the display shows.
    const Window w = mapped_window(0x808080);
    GC g = XCreateGC(display, w, 0, nullptr);
    for (int slot = 0; slot < 10; slot++) {
        XSetForeground(display, g, pixels[slot]);
        XFillRectangle(display, w, g, 100 * slot, 0, 100, 100);
    }
    XSync(display, False);
    const support::Framebuffer fb = server.framebuffer();
    ASSERT_TRUE(support::wait_until([&] { return fb.pixel(950, 50) == slot_rgb[9]; }, 5.0));
    for (int slot = 0; slot < 10; slot++)
        EXPECT_EQ(fb.count(slot_rgb[slot], 100 * slot, 0, 100, 100), 100 * 100) << "slot " << slot;
    XFreeGC(display, g);
}

// A name the server does not know comes back as an error, which must neither end the run
// nor shift the later replies onto the wrong slots.
TEST_F(Resources, ColourNamesNotKnownTakeTheColourBefore)
{
    static constexpr char names[][max_color_name] = {
        "NO SUCH", "RED", "NOT KNOWN", "", "#40C0C0", "#4", "BLUE", "GREEN",
    };
    static constexpr uint32_t want[] = {
        0x000000, 0xFF0000, 0xFF0000, 0xFF0000, 0x40C0C0, 0x40C0C0, 0x0000FF, 0x00FF00,
    };
    constexpr int count = int(std::size(names));
    unsigned long got[count];
    alloc_colors(names, count, got);
    for (int slot = 0; slot < count; slot++)
        EXPECT_EQ(got[slot], want[slot]) << "slot " << slot << " (" << names[slot] << ")";
    // The connection goes on as before.
    XColor red = {};
    red.pixel = got[1];
    XQueryColor(display, DefaultColormap(display, screen), &red);
    EXPECT_EQ(red.red, 0xFFFF);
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

TEST_F(Resources, EmptyCursorShowsNoPointerAndLoadsNoCursorLibrary)
{
    // Xvfb draws the pointer into its framebuffer; -retro gives the root its visible cursor,
    // which a window without a cursor of its own shows.
    XCloseDisplay(display);
    server = support::start_xvfb(1024, 768, {"-retro"});
    display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    screen = DefaultScreen(display);
    root = RootWindow(display, screen);

    const Window w = mapped_window(BlackPixel(display, screen));
    XWarpPointer(display, None, w, 0, 0, 0, 0, 512, 384);
    XSync(display, False);
    const support::Framebuffer fb = server.framebuffer();
    // The pointer, wherever its hot spot puts its picture, lies inside this square.
    const auto pointer_pixels = [&] { return fb.count_not(0x000000, 512 - 40, 384 - 40, 80, 80); };
    ASSERT_TRUE(support::wait_until([&] { return pointer_pixels() > 0; }, 5.0))
        << "the inherited pointer should show over the black window";

    XDefineCursor(display, w, create_empty_cursor());
    XSync(display, False);
    EXPECT_TRUE(support::wait_until([&] { return pointer_pixels() == 0; }, 5.0))
        << pointer_pixels() << " pointer pixels still show";
    // Made without Xlib loading libXcursor, whose theme search every run would pay for.
    EXPECT_EQ(support::read_file("/proc/self/maps").find("libXcursor"), std::string::npos);
}
