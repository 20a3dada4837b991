// Everything the calibration window shows. No function here flushes: the handler does.
#pragma once

#include "core/run_state.h"
#include "screen/box.h"

#include <cstdint>

// A framed three-line box above the middle of the screen: the instructions, or the verdict
// in their place.
struct Prompt {
    const char *lines[3] = {};
    const CalPoint *targets = nullptr;  // the box keeps clear of them where it can
    int target_count = 0;
    const CalPoint *landings = nullptr;  // the crosses where the touches landed, likewise
    int landing_count = 0;
    // A prompt this one takes the place of: drawn over it where that covers no mark, else
    // clear of the marks on its own, the other wiped away.
    Prompt *replaces = nullptr;
    BoxLayout layout = {};  // measured at the first drawing on a screen
    bool shown = false;     // drawn on this screen, so that there is something to wipe
};
void draw_prompt(Prompt &p);
void wipe_prompt(Prompt &p);  // where it was drawn: another box takes its place

// A cross's line width, which is also the step between blink rings, and its arm's length.
int32_t mark_width();
int32_t cross_arm();

// How far a target's cross or rings reach from its centre, across and down.
int32_t target_reach();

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
