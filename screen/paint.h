// Everything the calibration window shows. No function here flushes: the handler does.
#pragma once

#include "core/run_state.h"

#include <cstdint>

// Sets the colour and every line attribute a drawing uses: the one GC is shared.
void set_pen(unsigned long pixel, int line_width);

// A framed three-line instruction box above the middle of the screen.
struct Prompt {
    const char *lines[3];
    bool measured = false;  // the rest is the layout, measured at the first drawing
    int len[3] = {};
    int32_t max_width = 0;
    int height = 0;
};
void draw_prompt(Prompt &p);

// The next frame of the five blinking rings around a target.
void draw_rings(CalPoint centre);

// Wipes a target's rings once it has been touched.
void clear_rings(CalPoint centre);

void draw_point(int32_t x, int32_t y, int32_t line_width, int32_t half_length, unsigned long pixel);
void draw_graphics();
void draw_text();
void point_blink();
void draw_message(const char *text);
void update_timer();
