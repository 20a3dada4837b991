// The phases of a run, played through the flow the executable links (a calibration's, or
// the test screen's when TEST_SCREEN is defined), each in a process of its own: the flows
// keep their state in statics that only a new process starts afresh. The child draws into a
// window of the caller's with its own connection, as the program's handler would, and ends;
// the window and its pixels stay for the caller to read from the server's framebuffer.
#pragma once

#include "core/flow.h"
#include "core/run_state.h"
#include "screen/paint.h"
#include "screen/resources.h"
#if TEST_SCREEN
#include "core/verification_flow.h"
#endif

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace phases {

#if TEST_SCREEN
// Before the first touch, after each of the first three, and the verdict either way.
enum Phase { before, tested_1, tested_2, tested_3, good, off, phase_count };
inline constexpr const char *phase_names[phase_count] = {"before",   "tested-1", "tested-2",
                                                         "tested-3", "good",     "off"};
#else
// Before the first touch, after the first two, the file saved or not, and an exposure of
// the whole window once it is saved.
enum Phase { before, touched_1, touched_2, saved, save_error, saved_exposed, phase_count };
inline constexpr const char *phase_names[phase_count] = {"before", "touched-1",  "touched-2",
                                                         "saved",  "save-error", "saved-exposed"};
#endif

// A timer signal as the handler takes it, without the touches and the exposures.
inline void timer_signal()
{
    flow_tick();
    update_timer();
    idle_time += tick;
}

// The end of a handler invocation: a finished flow sets the clock for the end of the run.
inline void settle()
{
    if (flow_settle() == Settled::end_soon) {
        idle_time = 13.0;
        update_timer();
    }
}

#if TEST_SCREEN
// Where the touch for test target k lands: a few pixels off, or for the verdict off a
// twentieth of the screen off at the bottom right target.
inline CalPoint landing(int k, bool off_verdict)
{
    const CalPoint t = verification_targets[k];
    if (off_verdict && k == 1)
        return {t.x - int32_t(width / 20), t.y - int32_t(height / 20)};
    return {t.x + 2 - k, t.y - 1 + k};
}

inline void play(Phase phase, const char *calibrator)
{
    // Controller units are pixels: the touch lands where it is given.
    set_verification({.xa = 1, .xb = 0, .xc = 0, .ya = 0, .yb = 1, .yc = 0, .det = 1}, 15.0,
                     calibrator);
    place_verification_targets();
    timer_signal();
    flow_repaint();  // the mapping's exposure, taken by the first timer signal
    settle();
    timer_signal();
    const int touches = phase >= good ? 4 : int(phase);
    for (int k = 0; k < touches; k++) {
        const CalPoint p = landing(k, phase == off);
        flow_touch(p.x, p.y, 10.0 + 2 * k);
        settle();
        timer_signal();
        timer_signal();
    }
}
#else
inline void play(Phase phase, const char *)
{
    place_targets();
    timer_signal();
    flow_repaint();
    settle();
    timer_signal();
    const int touches = phase >= saved ? 3 : int(phase);
    for (int k = 0; k < touches; k++) {
        // Controller units four to a pixel, the origin off the screen's corner.
        flow_touch(4 * displayPtr[k].x + 100, 4 * displayPtr[k].y + 50, 10.0 + 2 * k);
        settle();
        timer_signal();
        timer_signal();
    }
    if (phase == save_error)
        settle();  // a failed save is tried again at every signal
    if (phase == saved_exposed) {
        XClearWindow(display, win);
        flow_repaint();
        settle();
        timer_signal();
    }
}
#endif

// Plays the phase in a child process that draws into window target of the server, from a
// scratch directory whose etc/ holds the calibration file (a directory for the save error).
// True when the child drew it and ended cleanly.
inline bool draw_phase(const std::string &server, Window target, Phase phase,
                       const char *calibrator, const std::string &scratch)
{
    const std::string file = scratch + "/etc/QV3Point.cal",
                      tty_file = scratch + "/etc/QV3PointS.cal";
    mkdir((scratch + "/etc").c_str(), 0755);
    for (const std::string &f : {file, tty_file}) {
        unlink(f.c_str());
        rmdir(f.c_str());
#if !TEST_SCREEN
        if (phase == save_error)
            mkdir(f.c_str(), 0755);
#endif
    }
    const pid_t pid = fork();
    if (pid == -1)
        return false;
    if (pid == 0) {
        if (chdir(scratch.c_str()) == -1)
            _exit(2);
        display = XOpenDisplay(server.c_str());
        if (!display)
            _exit(3);
        screen = DefaultScreen(display);
        root = RootWindow(display, screen);
        width = uint32_t(DisplayWidth(display, screen));
        height = uint32_t(DisplayHeight(display, screen));
        win = target;
        evfd = -1;  // no device: nothing to close after saving
        tick = 0.16;
        load_font(&font_info);
        get_gc(win, &gc, font_info);
        get_color();
        play(phase, calibrator);
        XSync(display, False);
        _exit(0);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace phases
