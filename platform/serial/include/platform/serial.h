// Serial ports (COM devices) on Linux: termios over /dev/tty* devices.
//
// A port is named "COMn" as the system names it; the device behind it is the
// one the environment variable CORVANE_COM<n> names, else /dev/ttyS<n-1>.
// Open ports are held in a process-side table and named by a 32-bit handle
// with a generation, so a stale handle (a closed port, a record loaded from
// an image) names nothing. 0 is never a handle.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

namespace platform {

// The device of COM port `n` (1 and up).
std::string ComDevicePath(unsigned n);

// Opens the device for reading and writing, not shared (a second open of the
// same device fails while this one lasts), in raw mode with reads that return
// at once. Answers the handle, or 0.
uint32_t ComOpen(const std::string& devicePath);

// True while the handle names an open port.
bool ComValid(uint32_t handle);

void ComClose(uint32_t handle);

bool ComGetSettings(uint32_t handle, termios* settings);
bool ComSetSettings(uint32_t handle, const termios& settings);

// Applies a device-control text to `settings`: "baud=9600 parity=N data=8
// stop=1" (also to, xon, odsr, octs, dtr, rts, idsr) or "9600,n,8,1" (with an
// optional fifth field x or p), either after an optional "COMn" or "COMn:".
// False when the text is refused; `settings` is then unchanged.
bool ComApplyParams(termios* settings, const char* text);

// The input bytes queued at the port, or -1 on an error.
int ComQueued(uint32_t handle);

// Reads up to `n` queued bytes without waiting; the count, 0 when none.
int ComRead(uint32_t handle, uint8_t* buffer, int n);

// Writes `n` bytes, waiting at most `timeoutMs` for the device to take them;
// the count written (fewer when the time ran out), -1 on an error.
int ComWrite(uint32_t handle, const uint8_t* buffer, int n, int timeoutMs);

}  // namespace platform
