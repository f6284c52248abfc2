// The platform identification that the runtime's log banner and the slot-scan
// service report.
#pragma once

#include <cstddef>

// Platform identity for the log banner: 0, or -1 when it cannot be read.
int GetControllerModel(char* text, size_t size);
int GetWindowsProductName(char* text, size_t size);
