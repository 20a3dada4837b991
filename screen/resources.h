// The X resources the screen is drawn with, each made once at start-up.
#pragma once

#include <X11/Xlib.h>

// Colour slots: 0 black, 1 white, 2 red, 3 yellow, 4 green, 5 blue, 6 #40C0C0, 7-9 unnamed.
extern unsigned long pixels[10];

// The slots drawn with.
enum Slot { black = 0, white = 1, red = 2, yellow = 3, green = 4, blue = 5 };

void load_font(XFontStruct **out);
void get_gc(Drawable drawable, GC *out, XFontStruct *font);
int get_color();

// The colours of count names (at most max_color_names) into out. A name that is empty, that
// the server does not know or that cannot be had takes the colour before it; the first, black.
constexpr int max_color_names = 10, max_color_name = 10;
void alloc_colors(const char (*names)[max_color_name], int count, unsigned long *out);
Cursor create_empty_cursor();

// Sets the colour and every line attribute a drawing uses: the one GC is shared.
void set_pen(unsigned long pixel, int line_width);
