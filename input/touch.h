// What each touch back-end provides: its device opened, and its touches read.
#pragma once

#include <cstdint>

// Opens the device at path so that no read waits, and takes it for this run alone: its
// descriptor, or -1 (also when another run of ours holds it) after a line on standard error
// that says why; the program's own message follows.
int open_touch_device(const char *path);

// Closes evfd and sets it to -1; nothing once it is closed. The serial back-end puts the
// port's settings back first and keeps the run's lock on the port until the process ends.
void close_touch_device();

// Stores one finished touch in controller units and returns 0, or stores nothing and
// returns -1. Never waits; handles at most one touch per call.
int get_events(int32_t *x, int32_t *y);

// When the touch that get_events last reported was given, in seconds: the device's own time
// where it keeps one, else the time the touch arrived. Only differences within a run mean
// anything.
double touch_time();

// The extent of the device's x and y axes in controller units, where the device tells it:
// false when it does not.
bool touch_axes(double *x_extent, double *y_extent);
