// Whether the X server is Xwayland, which a compositor rather than the server rules.
#pragma once

// Xwayland names its RandR outputs XWAYLAND0, XWAYLAND1, ...; releases from 23.1 also offer
// an extension of that name.
bool is_xwayland();
