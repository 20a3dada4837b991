// What each touch back-end provides: its device opened, and its touches read.
#pragma once

#include <cstdint>

// Opens the device at path so that no read waits, and takes it for this run alone: its
// descriptor, or -1 (also when another run of ours holds it). The serial back-end says why
// on standard error first; the program's own message follows.
int open_touch_device(const char *path);

// Stores one finished touch in controller units and returns 0, or stores nothing and
// returns -1. Never waits; handles at most one touch per call.
int get_events(int32_t *x, int32_t *y);
