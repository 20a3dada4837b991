// The start-up every program shares, in the order its main calls it: open_device,
// open_display, the program places its targets, take_screen, run_loop.
#pragma once

// A console or log reader that went away (SIGPIPE) loses what was printed, not the status;
// a file-size limit (SIGXFSZ) fails the save's write instead of ending the run.
void ignore_output_signals();

// Opens the controller's touch device into evfd through its back-end: false after the
// program's message when it cannot, or when another run holds it.
bool open_device();

// Connects to the display that the environment names and reads the screen's size; a
// failure ends the process with failure_status after the message. Once connected, losing
// the server ends it with lost_status after a line that says so.
void open_display();

// Covers the screen with the window, grabs the keyboard and the server, and makes the
// resources everything is drawn with.
void take_screen();

// Hands the run to the signal handler; main only sleeps from here on.
[[noreturn]] void run_loop();
