// The full-screen window everything is drawn in, and how it keeps the screen to itself.
#pragma once

#include <X11/Xlib.h>

// How the window keeps the screen, chosen from the server when it is made. Under Xwayland
// the compositor, not the X server, decides what is shown and who gets the keyboard, and
// Xwayland serves every client whatever one grabs.
enum class Hold {
    // A plain X server: an override-redirect window; the keyboard and the server grabbed.
    server_grab,
    // Xwayland under a wlroots compositor (sway, cage): it shows override-redirect windows
    // above all others in the order they were mapped, and focuses them when they map.
    mapped_last,
    // Xwayland under any other compositor (weston): a window it shows full-screen, above its
    // panels, and focuses.
    fullscreen,
};

extern Hold hold;  // set once, by map_window

// Chooses the hold, creates win over the whole screen with the invisible cursor and maps it.
void map_window();

// An event of the root window's children. Another client's window mapped over ours is
// answered by mapping ours again, which brings it back on top under Xwayland, once for each
// window; returns true then, since unmapping ours ended its keyboard grab.
bool keep_on_top(const XEvent &ev);
