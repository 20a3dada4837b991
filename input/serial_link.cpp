#include "input/serial_link.h"

#include "input/touch.h"

#include <fcntl.h>

#include <cstdio>

int OpenDev(const char *path)
{
    // Read-write, never the controlling terminal, no wait for carrier.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd == -1) {
        perror("Can't Open Serial Port");
        return -1;
    }
    return fd;
}

// Stand-in until packets are assembled: no touch is ever reported.
int get_events(int32_t *, int32_t *)
{
    return -1;
}
