#include "screen/paint.h"

// Stand-ins until the calibration screen is painted: the window stays black.
void draw_point(int32_t, int32_t, int32_t, int32_t, unsigned long)
{
}
void draw_graphics()
{
}
void draw_text()
{
}
void point_blink()
{
}
void draw_message(const char *)
{
}
void update_timer()
{
}
