// The CSV path files: their folder "Motion/CSV" under the program's folder,
// the name rule, and the table of open streams that the file blocks and the
// path load share. An application holds a stream as a `Handle`: a DINT that
// names a slot of the table and the slot's generation, never 0, so that a
// number the application makes up, or one of a stream already closed,
// reaches no stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace ostrel {

constexpr int kCsvStreams = 64;

// Points the folder that holds "Motion/CSV" elsewhere ("" gives the
// program's folder back).
void SetCsvBaseFolder(const std::string& folder);

// The CSV folder, made when missing (its existing levels matched
// case-insensitively); "" when it cannot be made.
std::string CsvFolder();

// A file name as the application gives it, ending in ".csv": a last four
// of ".csv" in any case are written so (when something stands before them),
// otherwise ".csv" is appended.
std::string CsvFileName(std::string_view name);

// The file's path in `folder`; "" for a name that would leave the folder or
// that holds a zero byte.
std::string CsvPath(const std::string& folder, std::string_view name);

// Opens `path` as a regular file with an fopen mode and keeps the stream:
// its handle, or 0 (errno set) when it cannot be opened or the table is full.
int32_t CsvOpen(const std::string& path, const char* mode);
// Runs `use` on the stream of a live handle under the table's lock: false
// (and `use` not run) for a handle that names no open stream.
template <class Use>
bool CsvWithStream(int32_t handle, Use use);
// The same with the path the stream was opened by: `use(std::FILE*, const
// std::string& path)`.
template <class Use>
bool CsvWithFile(int32_t handle, Use use);
// Closes a live handle's stream: false for any other handle or when the
// close fails.
bool CsvClose(int32_t handle);
// Closes every stream (at unload, and between tests).
void CsvCloseAll();

namespace csvdetail {
// The stream with the table locked (its path in *path when asked), or null
// (unlocked).
std::FILE* Lock(int32_t handle, const std::string** path = nullptr);
void Unlock();
}  // namespace csvdetail

template <class Use>
bool CsvWithStream(int32_t handle, Use use) {
  std::FILE* f = csvdetail::Lock(handle);
  if (!f) return false;
  use(f);
  csvdetail::Unlock();
  return true;
}

template <class Use>
bool CsvWithFile(int32_t handle, Use use) {
  const std::string* path = nullptr;
  std::FILE* f = csvdetail::Lock(handle, &path);
  if (!f) return false;
  use(f, *path);
  csvdetail::Unlock();
  return true;
}

}  // namespace ostrel
