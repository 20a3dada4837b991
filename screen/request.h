// Requests built by hand, where Xlib's own calls would load code that the run needs nothing
// else of, or wait for each reply in turn.
#pragma once

#include "core/run_state.h"

#include <X11/Xlibint.h>

// Locks the connection and puts a request of this size in its buffer.
inline void *begin_request(CARD8 opcode, size_t size)
{
    LockDisplay(display);
    return _XGetRequest(display, opcode, size);
}

// Unlocks the connection once the request, and its reply if any, are done with.
inline void end_request()
{
    UnlockDisplay(display);
    if (display->synchandler)  // XSynchronize, for debugging
        display->synchandler(display);
}
