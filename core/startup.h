// The start-up every program shares, in the order its main calls it: the device is open,
// then open_display, the program places its targets, take_screen, run_loop.
#pragma once

// Connects to the display that the environment names and reads the screen's size; a
// failure ends the process with failure_status after the message.
void open_display();

// Covers the screen with the window, grabs the keyboard and the server, and makes the
// resources everything is drawn with.
void take_screen();

// Hands the run to the signal handler; main only sleeps from here on.
[[noreturn]] void run_loop();
