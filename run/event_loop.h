// After start-up everything happens in one signal handler, driven by the timer and the device.
#pragma once

#include <csignal>

void sig_handler(int signum);
void set_timer(double seconds);
int register_fasync(int fd, void (*handler)(int));
void process_event();

// Grabs the keyboard for the window and, once it holds, the server where a grab holds the
// screen (not under Xwayland): whether the keyboard is held. Another client's keyboard grab
// (a window manager's open menu) ends only when the server serves that client's release,
// which a grabbed server would not; until then the timer path tries again at every tick, and
// the first such failure says so on standard error. A window that a window manager has not
// mapped yet takes the keyboard once it is mapped, silently.
bool take_keyboard();

// The one orderly way out after start-up: releases X and the device, ends with exit_status.
[[noreturn]] void cleanup_exit();

// Reads and drops what the touch device holds: touches made before the program could take
// them belong to nobody. Runs before either signal is armed, so no handler reads beside it.
void discard_input();

// Installs a handler that stays installed, restarts interrupted calls and runs with both
// of the loop's signals blocked, so that neither is lost while the other is handled.
void install_handler(int signum, void (*handler)(int));
