// The kernel's serial ports: the workbench's serial line, Modbus RTU and the
// serial blocks of the library all open and read their port here.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/serial.h"
#include "platform/log.h"
#include "z8/frames.h"

bool SerialOpen(SerialPort* port, const char* parameters) {
  if (platform::ComValid(port->handle)) return true;
  port->handle = 0;
  if (!parameters || ::strncasecmp(parameters, "COM", 3) != 0) return false;
  long number = std::strtol(parameters + 3, nullptr, 10);
  if (number < 0 || number > 9999) number = 0;
  char device[16];
  std::snprintf(device, sizeof(device), "COM%ld", number);
  uint32_t h = number > 0 ? platform::ComOpen(platform::ComDevicePath(static_cast<unsigned>(number))) : 0;
  if (h == 0) {
    TracePrintf("[Serial] ERROR: Open serial port \"%s\" failed\n", device);
    return false;
  }
  std::memset(port->overlapped, 0, sizeof(port->overlapped));
  termios settings{};
  if (!platform::ComGetSettings(h, &settings)) {
    platform::ComClose(h);
    TracePrintf("[Serial] ERROR: COM port (\"%s\") setting failed\n", device);
    return false;
  }
  if (!platform::ComApplyParams(&settings, parameters)) {
    // A text that cannot be read leaves the port closed: running it on
    // whatever settings it had would talk to the peer at the wrong speed.
    TracePrintf(
        "[Serial] ERROR: COM port (\"%s\") error: Failed to interpret the communication parameter string: "
        "\"%s\"\n",
        device, parameters);
    platform::ComClose(h);
    return false;
  }
  if (!platform::ComSetSettings(h, settings)) {
    platform::ComClose(h);
    TracePrintf("[Serial] ERROR: COM port (\"%s\") setting failed\n", device);
    return false;
  }
  port->handle = h;
  return true;
}

uint16_t SerialRead(SerialPort* port, uint16_t maximum, uint8_t* buffer) {
  if (maximum == 0) return 0;
  int queued = platform::ComQueued(port->handle);
  if (queued <= 0) return 0;
  int n = platform::ComRead(port->handle, buffer, queued < maximum ? queued : maximum);
  return static_cast<uint16_t>(n > 0 ? n : 0);
}

uint16_t SerialWrite(SerialPort* port, const uint8_t* data, uint16_t n) {
  int w = platform::ComWrite(port->handle, data, n, Z8_SERIAL_WRITE_TIMEOUT);
  return static_cast<uint16_t>(w > 0 ? w : 0);
}

void SerialClose(SerialPort* port) {
  platform::ComClose(port->handle);
  port->handle = 0;
}
