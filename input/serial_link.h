// The serial touch controller link of ttycalibrate.
#pragma once

// Opens, locks for this run alone and configures the serial port, keeping the settings it
// found to put back on the way out; -1 after its own error line (a port that another run
// holds is busy), with the settings as they were.
int OpenDev(const char *path);

// Sets the port to 9600 baud, 8 data bits, raw, non-blocking, and drops what it holds;
// -1 when the speed or the attributes cannot be set.
int configure(int fd);

// Reads once from fd and takes at most one 10-byte packet with a correct checksum into
// packet: 0, or -1 with packet untouched. *checksum holds 170 on entry and on return.
int xf86EloGetPacket(unsigned char *packet, int *checksum, int fd);

// Bytes waiting in the assembly buffer; exists so that tests can check what is held.
int serial_bytes_held();
