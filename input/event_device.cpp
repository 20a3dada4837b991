#include "input/touch.h"

// Stand-in until the input event reader arrives: no touch is ever reported.
int get_events(int32_t *, int32_t *)
{
    return -1;
}
