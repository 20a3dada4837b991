// One input event record as a device sends it, for the fixtures, the unit tests and the fuzz
// targets; header-only, so that a fuzz target takes it without the rest of the support code.
#pragma once

#include <linux/input.h>

#include <cstdint>

namespace support {

inline input_event input_record(uint16_t type, uint16_t code, int32_t value)
{
    input_event ev = {};  // time stamps mean nothing to the reader
    ev.type = type;
    ev.code = code;
    ev.value = value;
    return ev;
}

}  // namespace support
