#include "libinput_matrix.h"

#include "core/wide.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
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

std::string number(double v)
{
    char text[64];
    snprintf(text, sizeof text, "%.9f", v);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    if (s == "-0")
        s = "0";
    return s;
}

static bool bit_set(const unsigned long *bits, int bit)
{
    constexpr int per_long = 8 * sizeof(unsigned long);
    return (bits[bit / per_long] >> (bit % per_long)) & 1;
}

bool read_device(const char *path, Device *out, std::string *why)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        *why = std::string("cannot read ") + path + ": " + strerror(errno);
        return false;
    }
    unsigned long abs_bits[ABS_MAX / (8 * sizeof(unsigned long)) + 1] = {};
    input_absinfo ax = {}, ay = {};
    char name[256] = {};
    bool ok = false;
    if (ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs_bits), abs_bits) < 0)
        *why = std::string(path) + ": not an input event device: " + strerror(errno);
    else if (!bit_set(abs_bits, ABS_X) || !bit_set(abs_bits, ABS_Y))
        *why = std::string(path) + ": has no absolute x and y axes";
    else if (ioctl(fd, EVIOCGABS(ABS_X), &ax) < 0 || ioctl(fd, EVIOCGABS(ABS_Y), &ay) < 0)
        *why = std::string(path) + ": cannot read its axes: " + strerror(errno);
    else if (ax.minimum >= ax.maximum || ay.minimum >= ay.maximum)
        *why = std::string(path) + ": its axes have no range";
    else
        ok = true;
    if (ok) {
        if (ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0)
            name[0] = '\0';
        *out = {.x = {ax.minimum, ax.maximum}, .y = {ay.minimum, ay.maximum}, .name = name};
    }
    close(fd);
    return ok;
}

// A name as udev matches it: characters that the rule would read as quoting, escaping or a
// pattern match any one character instead.
static std::string udev_pattern(const std::string &name)
{
    std::string s;
    for (const char ch : name)
        s += (ch < 0x20 || ch > 0x7e || strchr("\"\\*?[]|", ch)) ? '?' : ch;
    return s;
}

// A word for the shell, whatever it holds.
static std::string shell_quoted(const std::string &word)
{
    std::string s = "'";
    for (const char ch : word)
        s += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return s + "'";
}

void print(FILE *to, const Matrix &m, const std::string &device_name)
{
    const std::string six = number(m.a) + " " + number(m.b) + " " + number(m.c) + " " +
                            number(m.d) + " " + number(m.e) + " " + number(m.f);
    static const char placeholder[] = "<touch screen name>";
    const bool known = !device_name.empty();
    fprintf(to, "LIBINPUT_CALIBRATION_MATRIX=\"%s\"\n", six.c_str());
    fprintf(to,
            "\n# udev (libinput on X or Wayland): save as "
            "/etc/udev/rules.d/99-touchscreen-calibration.rules,\n"
            "# then: udevadm control --reload && udevadm trigger --subsystem-match=input,\n"
            "# and restart X or the compositor, or replug the device, for libinput to take it.\n");
    if (!known)
        fprintf(to, "# Replace %s with the device's name (libinput list-devices).\n",
                placeholder);
    fprintf(to,
            "ACTION==\"add|change\", SUBSYSTEM==\"input\", KERNEL==\"event*\", "
            "ATTRS{name}==\"%s\", ENV{LIBINPUT_CALIBRATION_MATRIX}=\"%s\"\n",
            known ? udev_pattern(device_name).c_str() : placeholder, six.c_str());
    fprintf(to, "\n# X with the libinput driver, at once, until X restarts:\n");
    if (!known)
        fprintf(to, "# Replace %s with the device's name or id (xinput list).\n", placeholder);
    fprintf(to, "xinput set-prop %s --type=float \"libinput Calibration Matrix\" %s 0 0 1\n",
            shell_quoted(known ? device_name : placeholder).c_str(), six.c_str());
    fprintf(to,
            "\n# X with the libinput driver, for good: in the touch screen's InputClass "
            "section\n# in /etc/X11/xorg.conf.d/:\n");
    fprintf(to, "Option \"CalibrationMatrix\" \"%s 0 0 1\"\n", six.c_str());
}

}  // namespace libinput
