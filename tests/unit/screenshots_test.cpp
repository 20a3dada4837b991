// Pictures of the calibration screen in each phase of a run, for people to look at: the
// painting functions are called as the event loop calls them, and the Xvfb framebuffer is
// saved as PNG files in the build tree (screenshots/).
#include "paint_screen.h"  // first: it brings gtest in before Xlib

#include "screen/paint.h"

#include <filesystem>
#include <string>

struct Phase {
    const char *name;
    int32_t touched;
    const char *message;  // the completion step's box, if it has been reached
    bool saved;
};

// In the order of a run; the saved run comes before the failed one, since the message box
// only ever widens and a run that saves at once never shows the wider error box.
static constexpr Phase phases[] = {
    {.name = "waiting-for-target-1", .touched = 0, .message = nullptr, .saved = false},
    {.name = "waiting-for-target-2", .touched = 1, .message = nullptr, .saved = false},
    {.name = "waiting-for-target-3", .touched = 2, .message = nullptr, .saved = false},
    {.name = "saved", .touched = 3, .message = "   Saving data !   ", .saved = true},
    {.name = "save-error", .touched = 3, .message = "   Save data error!   ", .saved = false},
};

// The drawing of one timer signal; the completion step retries a failed save at each one.
static void timer_signal(const Phase &p)
{
    if (!job_done)
        point_blink();
    update_timer();
    idle_time += 0.16;
    if (p.message && !p.saved && points_touched == 3)
        draw_message(p.message);
}

// A run from start-up to the phase: about 1.3 s per target before its touch.
static void play(const Phase &p)
{
    XClearWindow(display, win);
    points_touched = 0;
    job_done = 0;
    idle_time = 0.0;
    timer_signal(p);
    draw_graphics();  // the first signal drains the exposure of the mapping
    for (int touch = 0; touch < p.touched; touch++) {
        for (int i = 0; i < 8; i++)
            timer_signal(p);
        idle_time = 0.0;
        points_touched++;
        draw_graphics();
    }
    if (p.message) {
        draw_message(p.message);
        if (p.saved) {
            job_done = 1;
            idle_time = 13.0;
            update_timer();
        }
    }
    for (int i = 0; i < 3; i++)
        timer_signal(p);
    XSync(display, False);
}

TEST(Screenshots, EachPhaseOfARun)
{
    const std::string dir = SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    PaintScreen s;
    const support::Framebuffer fb = s.server.framebuffer();
    for (const Phase &p : phases) {
        SCOPED_TRACE(p.name);
        play(p);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(fb.count(yellow_rgb, displayPtr[k].x - 2, displayPtr[k].y - 2, 5, 5) == 25,
                      k < p.touched)
                << "target " << k;
        const std::string path = dir + "/" + p.name + ".png";
        EXPECT_TRUE(support::save_png(fb, path));
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
}
