#include "screen/resources.h"

#include "core/run_state.h"

#include <cstdio>
#include <cstdlib>

// Slots 0 to 9, in order.
static constexpr char colors[10][10] = {
    "BLACK", "WHITE", "RED", "YELLOW", "GREEN", "BLUE", "#40C0C0", "", "", "",
};

unsigned long pixels[10];

void load_font(XFontStruct **out)
{
    static constexpr char name[] = "9x15";
    *out = XLoadQueryFont(display, name);
    if (!*out) {
        printf("Cannot open %s font\n", name);
        exit(failure_status);  // the grabs end with the connection
    }
}

void get_gc(Drawable drawable, GC *out, XFontStruct *font)
{
    *out = XCreateGC(display, drawable, 0, nullptr);
    XSetFont(display, *out, font->fid);
    XSetLineAttributes(display, *out, 5, LineSolid, CapRound, JoinRound);
}

int get_color()
{
    const Colormap cmap = DefaultColormap(display, screen);
    // One record for all slots: a name that does not parse keeps the slot before it.
    XColor color = {};
    for (int slot = 0; slot < 10; slot++) {
        XParseColor(display, cmap, colors[slot], &color);
        XAllocColor(display, cmap, &color);
        pixels[slot] = color.pixel;
    }
    return 0;
}

Cursor create_empty_cursor()
{
    static const char bits[1] = {0};
    const Pixmap source = XCreateBitmapFromData(display, root, bits, 1, 1);
    const Pixmap mask = XCreateBitmapFromData(display, root, bits, 1, 1);
    XColor color = {};  // invisible under the empty mask, whatever it holds
    const Cursor cursor = XCreatePixmapCursor(display, source, mask, &color, &color, 0, 0);
    XFreePixmap(display, source);
    XFreePixmap(display, mask);
    return cursor;
}

void set_pen(unsigned long pixel, int line_width)
{
    XSetForeground(display, gc, pixel);
    XSetLineAttributes(display, gc, line_width, LineSolid, CapRound, JoinRound);
}
