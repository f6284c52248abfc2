#include "card_driver/debug_output.h"

#include <cstdio>
#include <mutex>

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
    std::fputs(text ? text : "", stderr);
  }
}

void SetDebugOutputSink(std::function<void(const std::string&)> s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  sink() = std::move(s);
}

}  // namespace carddrv
