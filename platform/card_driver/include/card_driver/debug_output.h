// The debugger output of the platform: text for an attached debugger.
// On Linux it goes to standard error unless a sink is installed, never
// waiting for the reader (what the standard error cannot take is dropped).
#pragma once

#include <functional>
#include <string>

namespace carddrv {

void OutputDebugText(const char* text);

// Installs a receiver of every debugger text (empty function: standard error again).
void SetDebugOutputSink(std::function<void(const std::string&)> sink);

}  // namespace carddrv
