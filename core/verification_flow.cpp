#include "core/verification_flow.h"

#include "core/flow.h"
#include "screen/paint.h"
#include "screen/verification_paint.h"

#include <cmath>
#include <cstdio>

CalPoint verification_targets[verification_target_count] = {};

static constexpr const char *target_names[verification_target_count] = {
    "centre",
    "bottom right",
    "top centre",
    "left centre",
};

static CalMatrix coefficients = {};
static double tolerance = 0.0;
static const char *calibrator = "";

static int tested = 0;  // 0..4; below 4 also the current target
static bool verdict_given = false;  // and the run told to end
// Landings and errors are filled in target order; only the entries below tested hold results.
static calfile::Point landings[verification_target_count];
static double errors[verification_target_count];
static char verdict_text[3][96];  // the verdict as the screen shows it

void place_verification_targets()
{
    // Unsigned arithmetic, 5 * size formed before the division.
    verification_targets[0] = {int32_t(width / 2), int32_t(height / 2)};
    verification_targets[1] = {int32_t(5 * width / 6), int32_t(5 * height / 6)};
    verification_targets[2] = {int32_t(width / 2), int32_t(height / 6)};
    verification_targets[3] = {int32_t(width / 6), int32_t(height / 2)};
}

double touch_error(CalPoint target, calfile::Point landing)
{
    const double dx = landing.x - target.x, dy = landing.y - target.y;
    return std::sqrt(dx * dx + dy * dy);  // no overflow: a landing lies within 2^64 of 0
}

// Copies the matrix but keeps only the pointer to the program name, so that string must outlive
// the run.
void set_verification(const CalMatrix &file, double pixels, const char *program)
{
    coefficients = file;
    tolerance = pixels;
    calibrator = program;
}

// An error exactly equal to the tolerance passes.
static bool within(int k)
{
    return errors[k] <= tolerance;
}

// Prints the verdict line, puts it in the verdict's lines for the screen and sets the status.
static void give_verdict()
{
    // The strict comparison below leaves the earliest target as worst when errors tie.
    int worst = 0, off = 0;
    for (int k = 0; k < verification_target_count; k++) {
        if (errors[k] > errors[worst])
            worst = k;
        off += !within(k);
    }
    char *const line[3] = {verdict_text[0], verdict_text[1], verdict_text[2]};
    // Taken from the array, since line[0] is a pointer; snprintf cuts longer text to 95
    // characters.
    const size_t size = sizeof verdict_text[0];
    if (off == 0) {
        printf("Largest error %.2f px, within %g px: the calibration is good.\n", errors[worst],
               tolerance);
        snprintf(line[0], size, "Calibration good");
        snprintf(line[1], size, "Largest error %.2f px, tolerance %g px", errors[worst],
                 tolerance);
        snprintf(line[2], size, "Every touch landed within the tolerance");
        // Set with the verdict, so that losing the X server afterwards still exits with its
        // result.
        settle_status(0);
    } else {
        printf("Largest error %.2f px, more than %g px at", errors[worst], tolerance);
        // With targets 2 and 4 off this prints "target 2 (bottom right), target 4 (left centre)";
        // listed puts the comma before all but the first.
        for (int k = 0, listed = 0; k < verification_target_count; k++)
            if (!within(k))
                printf("%s target %d (%s)", listed++ ? "," : "", k + 1, target_names[k]);
        printf(": the calibration is off. Please run %s again.\n", calibrator);
        snprintf(line[0], size, "Calibration off");
        snprintf(line[1], size, "Target %d (%s) off by %.2f px, tolerance %g px", worst + 1,
                 target_names[worst], errors[worst], tolerance);
        snprintf(line[2], size, "Please run %s again", calibrator);
        settle_status(1);
    }
}

void flow_touch(int32_t x, int32_t y, double)
{
    if (tested == verification_target_count)
        return;  // touches after the fourth change nothing
    idle_time = 0.0;
    const int k = tested++;
    XBell(display, 0);  // the same sign of a touch taken as on the calibration screen
    landings[k] = calfile::map(coefficients, x, y);
    errors[k] = touch_error(verification_targets[k], landings[k]);
    printf("Target %d (%s) at %d,%d: touch %d,%d maps to %.2f,%.2f, error %.2f px\n", k + 1,
           target_names[k], verification_targets[k].x, verification_targets[k].y, x, y, landings[k].x,
           landings[k].y, errors[k]);
    clear_rings(verification_targets[k]);  // only the current target has rings, so once is enough
    if (tested == verification_target_count) {
        give_verdict();
        wipe_verification_text();  // the verdict takes its place, wherever it stands
    }
    flow_repaint();
}

void flow_tick()
{
    if (tested < verification_target_count)
        draw_rings(verification_targets[tested]);
}

// The box last, so that no cross or line runs through its words.
void flow_repaint()
{
    for (int k = 0; k < tested; k++)
        draw_landing(verification_targets[k], landings[k], within(k));
    if (tested == verification_target_count) {  // the verdict is given with the fourth touch
        const char *const lines[3] = {verdict_text[0], verdict_text[1], verdict_text[2]};
        draw_verdict(lines, landings, tested);
    } else {
        draw_verification_text(verification_targets, verification_target_count);
    }
}

Settled flow_settle()
{
    // Runs after every signal; verdict_given makes sure that end_soon is returned only once.
    if (tested < verification_target_count || verdict_given)
        return Settled::going_on;
    verdict_given = true;
    return Settled::end_soon;
}
