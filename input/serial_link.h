// The serial touch controller link of ttycalibrate.
#pragma once

// Opens and configures the serial port; -1 after its own error line.
int OpenDev(const char *path);
