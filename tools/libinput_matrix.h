// A calibration file as libinput takes it: the 3x3 matrix that maps normalised device
// coordinates to normalised output coordinates, and the ways to hand it over.
#pragma once

#include "core/calfile.h"

#include <cstdint>
#include <cstdio>

namespace libinput {

// One axis of the controller as the kernel reports it: the lowest and the highest value.
struct Axis {
    int32_t min, max;
};

// The first two rows of [a b c; d e f; 0 0 1].
struct Matrix {
    double a, b, c, d, e, f;
};

// The matrix that makes libinput put every touch where the file puts it on a screen of
// width x height pixels, for a controller with these axes.
Matrix matrix_of(const CalMatrix &file, uint32_t width, uint32_t height, Axis x,
                 Axis y);

// A matrix value as the output prints it: fixed point, nine decimals at most, no trailing
// zeros, never "-0". A matrix's values lie below 2^65, so that 64 bytes hold any of them.
void number(double v, char (&text)[64]);

// The device's axes and name, from its event node; false when it cannot be read or is no
// touch screen, with what is wrong on standard error, after "program: ".
struct Device {
    Axis x, y;
    char name[256];
};
bool read_device(const char *program, const char *path, Device *out);

// The matrix line, the udev rule, the xinput command and the xorg.conf.d option; the device
// name (empty: unknown) is matched in the rule and names the device for xinput.
void print(FILE *to, const Matrix &m, const char *device_name);

}  // namespace libinput
