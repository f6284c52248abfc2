// The text log "Corvane.log" and the kernel trace: below every layer, so
// the kernel, the standard library and the runtime all write through it.
#pragma once

#include <cstddef>
#include <cstdarg>
#include <cstdint>

#define RT_LOG_FILE "Corvane.log"
#define RT_LOG_PREFIX 30
#define RT_LOG_LINE_MAX 511

// Appends one line to "Corvane.log" in the working folder: a 30-column prefix
// (time stamp when `stamp` is non-zero, else blanks), the message, one line feed.
void LogPrintf(uint8_t stamp, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats the same line into `out` (at least 512 bytes) and answers its
// length; 0 when nothing would be written.
size_t LogFormatLine(char* out, uint8_t stamp, const char* format, va_list args);

// Kernel trace text for the workbench: passed to the trace sink (the event
// server of the calling task, once the kernel installs one) and printed on
// the standard output.
void TracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The standard output, for every line the program prints there (the trace,
// the slot-scan service, the servers' banners): written from any thread
// without stdio and without ever waiting for the reader. What the output
// cannot take at once is dropped and counted; when it takes a line again the
// count is logged. Answers whether the text went out whole.
#define RT_STDOUT_LINE_MAX 1024
bool StdoutWrite(const char* text, size_t size);
// Formats at most RT_STDOUT_LINE_MAX characters and writes them so.
void StdoutPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The standard error the same way (the card driver's debugger texts, a
// plug-in's load failure): it is often the standard output's own pipe or
// terminal. Its dropped lines are logged as the standard error's.
bool StderrWrite(const char* text, size_t size);
void StderrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The sink receives each trace text (at most 503 characters).
using TraceSink = void (*)(const char* text);
void SetTraceSink(TraceSink sink);
