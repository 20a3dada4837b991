#include "libinput_matrix.h"

#include "core/wide.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace libinput {

// libinput normalises an axis over its range as the kernel gives it, minimum to maximum
// inclusive: n = (v - min) / (max - min + 1), so that [0, 1) covers every value the axis
// takes; the matrix maps n to the output's normalised position o, and the touch lands at
// o x width pixels. The file puts the touch at (xa tx + xb ty + xc) / det. With
// tx = min_x + sx nx, ty = min_y + sy ny (sx, sy the ranges) both agree for every touch when
//   a = xa sx / (det W),  b = xb sy / (det W),  c = (xa min_x + xb min_y + xc) / (det W),
//   d = ya sx / (det H),  e = yb sy / (det H),  f = (ya min_x + yb min_y + yc) / (det H).
Matrix matrix_of(const CalMatrix &file, uint32_t width, uint32_t height, Axis x,
                 Axis y)
{
    const double sx = double(int64_t(x.max) - x.min + 1);
    const double sy = double(int64_t(y.max) - y.min + 1);
    const double dw = double(file.det) * width, dh = double(file.det) * height;
    // The offsets, formed exactly and rounded once.
    const double cx = to_double(affine(file.xa, file.xb, file.xc, x.min, y.min));
    const double cy = to_double(affine(file.ya, file.yb, file.yc, x.min, y.min));
    return {.a = file.xa * sx / dw,
            .b = file.xb * sy / dw,
            .c = cx / dw,
            .d = file.ya * sx / dh,
            .e = file.yb * sy / dh,
            .f = cy / dh};
}

void number(double v, char (&text)[64])
{
    snprintf(text, sizeof text, "%.9f", v);
    size_t len = strlen(text);
    while (len > 0 && text[len - 1] == '0')
        len--;
    if (len > 0 && text[len - 1] == '.')
        len--;
    text[len] = '\0';
    if (strcmp(text, "-0") == 0)
        snprintf(text, sizeof text, "0");
}

static bool bit_set(const unsigned long *bits, int bit)
{
    constexpr int per_long = 8 * sizeof(unsigned long);
    return (bits[bit / per_long] >> (bit % per_long)) & 1;
}

bool read_device(const char *program, const char *path, Device *out)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        fprintf(stderr, "%s: cannot read %s: %s\n", program, path, strerror(errno));
        return false;
    }
    unsigned long abs_bits[ABS_MAX / (8 * sizeof(unsigned long)) + 1] = {};
    input_absinfo ax = {}, ay = {};
    bool ok = false;
    if (ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs_bits), abs_bits) < 0)
        fprintf(stderr, "%s: %s: not an input event device: %s\n", program, path,
                strerror(errno));
    else if (!bit_set(abs_bits, ABS_X) || !bit_set(abs_bits, ABS_Y))
        fprintf(stderr, "%s: %s: has no absolute x and y axes\n", program, path);
    else if (ioctl(fd, EVIOCGABS(ABS_X), &ax) < 0 || ioctl(fd, EVIOCGABS(ABS_Y), &ay) < 0)
        fprintf(stderr, "%s: %s: cannot read its axes: %s\n", program, path, strerror(errno));
    else if (ax.minimum >= ax.maximum || ay.minimum >= ay.maximum)
        fprintf(stderr, "%s: %s: its axes have no range\n", program, path);
    else
        ok = true;
    if (ok) {
        *out = {.x = {ax.minimum, ax.maximum}, .y = {ay.minimum, ay.maximum}, .name = {}};
        if (ioctl(fd, EVIOCGNAME(sizeof out->name - 1), out->name) < 0)
            out->name[0] = '\0';
    }
    close(fd);
    return ok;
}

// A name as udev matches it: characters that the rule would read as quoting, escaping or a
// pattern match any one character instead.
static void put_udev_pattern(FILE *to, const char *name)
{
    for (const char *p = name; *p; p++)
        fputc((*p < 0x20 || *p > 0x7e || strchr("\"\\*?[]|", *p)) ? '?' : *p, to);
}

// A word for the shell, whatever it holds.
static void put_shell_quoted(FILE *to, const char *word)
{
    fputc('\'', to);
    for (const char *p = word; *p; p++) {
        if (*p == '\'')
            fputs("'\\''", to);  // closes the quote, an escaped quote, opens it again
        else
            fputc(*p, to);
    }
    fputc('\'', to);
}

void print(FILE *to, const Matrix &m, const char *device_name)
{
    char six[6 * 64];
    char a[64], b[64], c[64], d[64], e[64], f[64];
    number(m.a, a);
    number(m.b, b);
    number(m.c, c);
    number(m.d, d);
    number(m.e, e);
    number(m.f, f);
    snprintf(six, sizeof six, "%s %s %s %s %s %s", a, b, c, d, e, f);
    static const char placeholder[] = "<touch screen name>";
    const bool known = device_name[0] != '\0';
    fprintf(to, "LIBINPUT_CALIBRATION_MATRIX=\"%s\"\n", six);
    fprintf(to,
            "\n# udev (libinput on X or Wayland): save as "
            "/etc/udev/rules.d/99-touchscreen-calibration.rules,\n"
            "# then: udevadm control --reload && udevadm trigger --subsystem-match=input,\n"
            "# and restart X or the compositor, or replug the device, for libinput to take it.\n");
    if (!known)
        fprintf(to, "# Replace %s with the device's name (libinput list-devices).\n",
                placeholder);
    fprintf(to,
            "ACTION==\"add|change\", SUBSYSTEM==\"input\", KERNEL==\"event*\", ATTRS{name}==\"");
    if (known)
        put_udev_pattern(to, device_name);
    else
        fputs(placeholder, to);
    fprintf(to, "\", ENV{LIBINPUT_CALIBRATION_MATRIX}=\"%s\"\n", six);
    fprintf(to, "\n# X with the libinput driver, at once, until X restarts:\n");
    if (!known)
        fprintf(to, "# Replace %s with the device's name or id (xinput list).\n", placeholder);
    fprintf(to, "xinput set-prop ");
    put_shell_quoted(to, known ? device_name : placeholder);
    fprintf(to, " --type=float \"libinput Calibration Matrix\" %s 0 0 1\n", six);
    fprintf(to,
            "\n# X with the libinput driver, for good: in the touch screen's InputClass "
            "section\n# in /etc/X11/xorg.conf.d/:\n");
    fprintf(to, "Option \"CalibrationMatrix\" \"%s 0 0 1\"\n", six);
}

}  // namespace libinput
