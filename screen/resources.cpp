#include "screen/resources.h"

#include "core/run_state.h"
#include "screen/request.h"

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

// The empty cursor's two requests are built here: Xlib's own calls for 1-bit pixmaps and
// cursors load libXcursor (about 230 KiB and 2 ms of every run) to look for a themed cursor
// to put in their place, and a cursor that shows nothing needs none.
Cursor create_empty_cursor()
{
    auto *bitmap =
        static_cast<xCreatePixmapReq *>(begin_request(X_CreatePixmap, sz_xCreatePixmapReq));
    const Pixmap empty = bitmap->pid = XAllocID(display);
    bitmap->depth = 1;
    bitmap->drawable = root;
    bitmap->width = bitmap->height = 1;
    end_request();
    // A new pixmap's contents are undefined: its one pixel is cleared.
    XGCValues values = {};
    const GC clear = XCreateGC(display, empty, GCForeground, &values);
    XFillRectangle(display, empty, clear, 0, 0, 1, 1);
    XFreeGC(display, clear);

    auto *req = static_cast<xCreateCursorReq *>(begin_request(X_CreateCursor, sz_xCreateCursorReq));
    const Cursor cursor = req->cid = XAllocID(display);
    req->source = req->mask = empty;  // nothing shows under an empty mask, whatever the colour
    req->foreRed = req->foreGreen = req->foreBlue = 0;
    req->backRed = req->backGreen = req->backBlue = 0;
    req->x = req->y = 0;
    end_request();
    XFreePixmap(display, empty);
    return cursor;
}

void set_pen(unsigned long pixel, int line_width)
{
    XSetForeground(display, gc, pixel);
    XSetLineAttributes(display, gc, line_width, LineSolid, CapRound, JoinRound);
}
