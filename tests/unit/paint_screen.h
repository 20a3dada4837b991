// A window covering an Xvfb screen, with the run state pointing at it as start-up leaves it,
// but without the grabs, so that a test can call the painting functions and read the result.
#pragma once

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "core/run_state.h"
#include "screen/resources.h"
#include "support.h"

#include <X11/Xutil.h>

#include <cstdint>

inline constexpr uint32_t black_rgb = 0x000000, white_rgb = 0xFFFFFF, red_rgb = 0xFF0000,
                          yellow_rgb = 0xFFFF00, blue_rgb = 0x0000FF;
// No colour slot holds it: a pixel still this colour was never drawn or cleared.
inline constexpr uint32_t untouched_rgb = 0x808080;

// Protocol errors are counted rather than ending the process, so that a test can show none.
inline int x_errors = 0;
inline int count_x_error(Display *, XErrorEvent *)
{
    x_errors++;
    return 0;
}

// The window's pixels, read back with XGetImage.
class Image {
  public:
    explicit Image(XImage *image) : image_(image) {}
    ~Image()
    {
        if (image_)
            XDestroyImage(image_);
    }
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    int width() const { return image_->width; }
    int height() const { return image_->height; }
    uint32_t pixel(int x, int y) const { return uint32_t(XGetPixel(image_, x, y)) & 0xFFFFFF; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width() && y < height(); }
    // Pixels of a colour in a rectangle, which may reach past the screen's edges.
    long count(uint32_t rgb, int x, int y, int w, int h) const
    {
        long n = 0;
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++)
                n += contains(i, j) && pixel(i, j) == rgb;
        return n;
    }

  private:
    XImage *image_;
};

struct PaintScreen {
    support::XServer server;
    GC marker = nullptr;  // the test's own GC, for painting the untouched colour

    explicit PaintScreen(int w = 1024, int h = 768) : server(support::start_xvfb(w, h))
    {
        XSetErrorHandler(count_x_error);
        x_errors = 0;
        display = XOpenDisplay(server.name().c_str());
        if (!display)
            throw std::runtime_error("cannot open " + server.name());
        screen = DefaultScreen(display);
        root = RootWindow(display, screen);
        width = uint32_t(DisplayWidth(display, screen));
        height = uint32_t(DisplayHeight(display, screen));
        place_targets();
        points_touched = 0;
        idle_time = 0.0;
        get_color();
        win = XCreateSimpleWindow(display, root, 0, 0, width, height, 0, 0, pixels[0]);
        XMapWindow(display, win);
        load_font(&font_info);
        get_gc(win, &gc, font_info);
        marker = XCreateGC(display, win, 0, nullptr);
        XSync(display, False);
    }
    ~PaintScreen()
    {
        XFreeGC(display, marker);
        XFreeGC(display, gc);
        XFreeFont(display, font_info);
        XCloseDisplay(display);
        display = nullptr;
        gc = nullptr;
        font_info = nullptr;
        win = 0;
    }
    PaintScreen(const PaintScreen &) = delete;
    PaintScreen &operator=(const PaintScreen &) = delete;

    // Covers the window in the untouched colour, so that what is drawn or cleared shows, and
    // leaves the shared GC with attributes that no painting function draws with, so that
    // each has to set its own.
    void fill_untouched() const
    {
        XSetForeground(display, marker, untouched_rgb);
        XFillRectangle(display, win, marker, 0, 0, width, height);
        XSetForeground(display, gc, 0x00FF00);
        XSetLineAttributes(display, gc, 9, LineOnOffDash, CapButt, JoinMiter);
        XSync(display, False);
    }
    Image grab() const
    {
        XSync(display, False);
        return Image(XGetImage(display, win, 0, 0, width, height, AllPlanes, ZPixmap));
    }
};
