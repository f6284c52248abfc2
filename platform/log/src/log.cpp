/*
 * Builds log lines and trace texts in stack buffers, so the only state callers share is the atomic
 * sink pointer. A log line is formatted whole, then appended to the file; a trace text goes to the
 * sink first and then to the standard output. StdoutWrite may itself call LogPrintf to report
 * dropped lines, which cannot loop because LogPrintf never prints there.
 */
#include "platform/log.h"

#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

std::atomic<TraceSink> g_traceSink{nullptr};

size_t StampPrefix(char* out) {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  struct tm lt {};
  localtime_r(&tv.tv_sec, &lt);
  // Gives 26 characters for a four-digit year, so the caller pads four blanks.
  int n = std::snprintf(out, 64, "[%04u.%02u.%02u  %02u:%02u:%02u:%03u]",
                        static_cast<unsigned>(lt.tm_year + 1900), static_cast<unsigned>(lt.tm_mon + 1),
                        static_cast<unsigned>(lt.tm_mday), static_cast<unsigned>(lt.tm_hour),
                        static_cast<unsigned>(lt.tm_min), static_cast<unsigned>(lt.tm_sec),
                        static_cast<unsigned>(tv.tv_usec / 1000));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

size_t LogFormatLine(char* out, uint8_t stamp, const char* format, va_list args) {
  char line[RT_LOG_LINE_MAX + 1 + 64];
  size_t prefix = 0;
  if (stamp) prefix = StampPrefix(line);
  // A stamp longer than 29 characters is not padded.
  while (prefix < RT_LOG_PREFIX) line[prefix++] = ' ';
  int n = std::vsnprintf(line + prefix, 483, format, args);
  // An empty message yields no line at all, not a bare prefix.
  if (n <= 0) return 0;
  size_t len = prefix + (n > 482 ? 482 : static_cast<size_t>(n));
  if (len > RT_LOG_LINE_MAX) len = RT_LOG_LINE_MAX;
  // A 600-character message is cut to 482, making 512 with the prefix, then to 511; its last
  // character gives way to the line feed.
  if (line[len - 1] != '\n') {
    if (len < RT_LOG_LINE_MAX) {
      line[len++] = '\n';
    } else {
      line[len - 1] = '\n';
    }
  }
  std::memcpy(out, line, len);
  out[len] = 0;
  return len;
}

void LogPrintf(uint8_t stamp, const char* format, ...) {
  char line[RT_LOG_LINE_MAX + 1];
  va_list args;
  va_start(args, format);
  size_t len = LogFormatLine(line, stamp, format, args);
  va_end(args);
  if (len == 0) return;
  FILE* f = std::fopen(RT_LOG_FILE, "a+");
  if (!f) return;
  std::fwrite(line, 1, len, f);
  std::fclose(f);
}

void SetTraceSink(TraceSink sink) { g_traceSink.store(sink); }

void TracePrintf(const char* format, ...) {
  // The text (at most 503 characters) and room for its line feed.
  char text[504 + 1];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, 504, format, args);
  va_end(args);
  if (n < 0) return;
  // Loaded once, so a concurrent SetTraceSink cannot swap the pointer between test and call. The
  // text lives on this stack only until return.
  if (TraceSink sink = g_traceSink.load()) sink(text);
  // On the calling thread, which may be a task's: never waits for the reader.
  size_t len = std::strlen(text);
  text[len] = '\n';
  StdoutWrite(text, len + 1);
}
