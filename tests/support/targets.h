// The three targets on the 1024 x 768 screen that most tests use: top left, top right and
// bottom left, one sixth of the screen in from its edges.
#pragma once

#include "core/run_state.h"

inline constexpr CalPoint targets_1024x768[3] = {{170, 128}, {853, 128}, {170, 640}};
