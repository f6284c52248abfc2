// The kernel trace texts seen while the object lives (any thread), one line
// each.
#pragma once

#include <mutex>
#include <string>

#include "platform/log.h"

namespace z8test {

class TraceCapture {
 public:
  TraceCapture() {
    clear();
    SetTraceSink(Capture);
  }
  ~TraceCapture() { SetTraceSink(nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Every text so far, each followed by a line end.
  std::string text() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Text();
  }
  bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
  void clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Text().clear();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::string& Text() {
    static std::string t;
    return t;
  }
  static void Capture(const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Text() += text;
    Text() += "\n";
  }
};

}  // namespace z8test
