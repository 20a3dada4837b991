#include "screen/resources.h"

#include "core/run_state.h"
#include "screen/request.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Slots 0 to 9, in order.
static constexpr char colors[10][max_color_name] = {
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

// The colours' requests go out together and their replies are taken as they come back, in
// one round trip: Xlib's calls wait for each reply in turn and first try its colour
// management layer (about 130 KiB of its code and two more round trips), which none of these
// names needs: a '#' name is read here, any other is looked up by the server.
struct ColorReplies {
    uint64_t first;  // the first request's sequence number
    int count;       // requests sent
    struct {
        int slot;
        bool named;  // AllocNamedColor rather than AllocColor
    } sent[max_color_names];
    unsigned long pixel[max_color_names];
    bool got[max_color_names];
};

static Bool take_color(Display *d, xReply *rep, char *buf, int len, XPointer data)
{
    auto *c = reinterpret_cast<ColorReplies *>(data);
    const uint64_t read = X_DPY_GET_LAST_REQUEST_READ(d);  // Xlib sets it before calling
    if (read < c->first || read >= c->first + uint64_t(c->count))
        return False;
    const auto &sent = c->sent[read - c->first];
    if (rep->generic.type == X_Error)
        return True;  // an unknown name or a full colormap: the slot takes the one before
    _XGetAsyncReply(d, nullptr, rep, buf, len, 0, True);  // both replies are 32 bytes
    c->pixel[sent.slot] = sent.named ? reinterpret_cast<xAllocNamedColorReply *>(rep)->pixel
                                     : reinterpret_cast<xAllocColorReply *>(rep)->pixel;
    c->got[sent.slot] = true;
    return True;
}

// Puts the request for one colour in the buffer; false when the name asks for none.
static bool ask_color(Colormap cmap, const char *name, bool *named)
{
    XColor rgb;
    if (name[0] == '#') {
        if (!XParseColor(display, cmap, name, &rgb))  // read here, without a request
            return false;
        auto *req = static_cast<xAllocColorReq *>(begin_request(X_AllocColor, sz_xAllocColorReq));
        req->cmap = cmap;
        req->red = rgb.red;
        req->green = rgb.green;
        req->blue = rgb.blue;
        end_request();
        *named = false;
        return true;
    }
    const size_t length = strlen(name);
    if (length == 0)
        return false;
    auto *req = static_cast<xAllocNamedColorReq *>(
        begin_request(X_AllocNamedColor, sz_xAllocNamedColorReq));
    req->cmap = cmap;
    req->nbytes = static_cast<CARD16>(length);
    req->length += static_cast<CARD16>((length + 3) / 4);
    Data(display, name, static_cast<long>(length));
    end_request();
    *named = true;
    return true;
}

void alloc_colors(const char (*names)[max_color_name], int count, unsigned long *out)
{
    const Colormap cmap = DefaultColormap(display, screen);
    ColorReplies c = {};
    _XAsyncHandler async = {.next = nullptr, .handler = take_color,
                            .data = reinterpret_cast<XPointer>(&c)};
    LockDisplay(display);
    async.next = display->async_handlers;
    display->async_handlers = &async;
    c.first = X_DPY_GET_REQUEST(display) + 1;
    UnlockDisplay(display);
    for (int slot = 0; slot < count; slot++) {
        bool named;
        if (ask_color(cmap, names[slot], &named))
            c.sent[c.count++] = {.slot = slot, .named = named};
    }
    XSync(display, False);  // every reply has passed through take_color
    LockDisplay(display);
    DeqAsyncHandler(display, &async);
    UnlockDisplay(display);
    for (int slot = 0; slot < count; slot++)
        out[slot] = c.got[slot] ? c.pixel[slot]
                    : slot > 0  ? out[slot - 1]
                                : BlackPixel(display, screen);
}

int get_color()
{
    alloc_colors(colors, 10, pixels);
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
    // One call, one lock of the display: Xlib still sends only what changed, with the next
    // drawing.
    XGCValues v = {};
    v.foreground = pixel;
    v.line_width = line_width;
    v.line_style = LineSolid;
    v.cap_style = CapRound;
    v.join_style = JoinRound;
    XChangeGC(display, gc, GCForeground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle,
              &v);
}
