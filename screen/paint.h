// Everything the calibration window shows. No function here flushes: the handler does.
#pragma once

#include <cstdint>

void draw_point(int32_t x, int32_t y, int32_t line_width, int32_t half_length, unsigned long pixel);
void draw_graphics();
void draw_text();
void point_blink();
void draw_message(const char *text);
void update_timer();
