// The one operation both touch back-ends provide.
#pragma once

#include <cstdint>

// Stores one finished touch in controller units and returns 0, or stores nothing and
// returns -1. Never waits; handles at most one touch per call.
int get_events(int32_t *x, int32_t *y);
