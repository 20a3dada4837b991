// The framed text boxes (the instruction box, the verdict, the message box), laid out for the
// screen: on a screen too narrow for a line it is broken between words, and the box is
// placed clear of the targets where the screen leaves room.
#pragma once

#include "core/run_state.h"

#include <cstdint>

inline constexpr int box_max_rows = 16;  // rows of text a box holds; more are dropped
inline constexpr int box_max_marks = 8;  // the verdict's: four targets and four landings

// A row of a box: a line, or the words of one that fit the screen's width.
struct BoxRow {
    const char *text;  // not terminated: len characters
    int len;
    int dx;  // from the box's left edge to the row's origin
};

struct BoxLayout {
    uint32_t for_width = 0, for_height = 0;  // the screen it was laid out for; 0 before that
    int rows = 0;
    BoxRow row[box_max_rows] = {};
    int x = 0, y = 0, w = 0, h = 0;  // as XClearArea and XDrawRectangle take them
    int base = 0;                    // the first row's baseline
};

// Pixels that a box keeps clear of, bounds included.
struct Area {
    int x0, y0, x1, y1;
};

// Where a mark may draw: reach pixels every way from its centre.
Area mark_area(CalPoint centre, int32_t reach);

// What a box is laid out from.
struct BoxText {
    const char *const *lines;
    int count;
    int pad;            // blank pixels between the outline and the widest line
    int lift;           // the first baseline lies this many rows above the middle of the screen
    int min_width;      // the text is at least this wide, as a message box that never narrows
    const Area *marks;  // crosses and rings, kept clear of where the screen leaves room
    int mark_count;
    const BoxLayout *beside;  // a box that stays on the screen: kept clear of before the marks
    const BoxLayout *covers;  // a box drawn before on this screen that this one must hide
};

// Returns what the box covers: 0 when it is clear of the marks and the box beside.
int lay_out_box(BoxLayout &l, const BoxText &t);

// Whether two boxes' outlines come closer than boxes side by side stand.
bool boxes_meet(const BoxLayout &a, const BoxLayout &b);

// Clears a box and its outline to the background: another box takes its place.
void wipe_box(const BoxLayout &l);

// Clears the box, draws its outline and its rows in white.
void draw_box(const BoxLayout &l);
