#include "card_driver/debug_output.h"

#include <cstring>
#include <mutex>

#include "platform/log.h"

namespace carddrv {
namespace {
std::mutex g_mutex;
std::function<void(const std::string&)>& sink() {
  static auto* s = new std::function<void(const std::string&)>;
  return *s;
}
}  // namespace

void OutputDebugText(const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (sink()) {
    sink()(text ? text : "");
  } else {
    // A debugger that is not attached takes nothing and holds no one: the
    // text may come from a task's cycle, and the standard error may be a
    // pipe nobody reads.
    if (text) StderrWrite(text, std::strlen(text));
  }
}

void SetDebugOutputSink(std::function<void(const std::string&)> s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  sink() = std::move(s);
}

}  // namespace carddrv
