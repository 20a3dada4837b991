// Not a test: every phase of one program's screen at one size, drawn through its flow and
// saved as PNG pictures, so that two builds' pictures can be compared pixel for pixel.
// usage: paint_phases_PROGRAM WIDTHxHEIGHT OUTDIR
#include "phases.h"
#include "support.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    int w = 0, h = 0;
    if (argc != 3 || sscanf(argv[1], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
        fprintf(stderr, "usage: %s WIDTHxHEIGHT OUTDIR\n", argv[0]);
        return 2;
    }
    const support::XServer server = support::start_xvfb(w, h);
    const support::Scratch scratch;
    Display *d = XOpenDisplay(server.name().c_str());
    if (!d)
        return 1;
    const int s = DefaultScreen(d);
    const Window window = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, unsigned(w), unsigned(h),
                                              0, 0, BlackPixel(d, s));
    XMapWindow(d, window);
    XSync(d, False);
    int failed = 0;
    for (int p = 0; p < phases::phase_count; p++) {
        XClearWindow(d, window);
        XSync(d, False);
        const std::string path = std::string(argv[2]) + "/" + PROGRAM + "-" + argv[1] + "-" +
                                 phases::phase_names[p] + ".png";
        if (!phases::draw_phase(server.name(), window, phases::Phase(p), CALIBRATOR,
                                scratch.path) ||
            !support::save_png(server.framebuffer(), path)) {
            fprintf(stderr, "%s: %s failed\n", argv[0], path.c_str());
            failed = 1;
        }
    }
    XCloseDisplay(d);
    return failed;
}
