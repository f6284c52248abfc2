// Files read or written by name where the name comes from outside (retain
// and variable images, application files, code and configuration files):
// only a regular file counts. The open never waits: a FIFO under the name
// would otherwise hold the caller until its other end came, and a folder or
// a device is no file either.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Opens `path` with the open(2) flags `flags` (O_RDONLY, O_WRONLY | O_CREAT
// | O_TRUNC, ...; new files get mode 0666 less the umask). A blocking,
// close-on-exec descriptor of a regular file, or -1 with errno saying why
// (EISDIR for a folder, EINVAL for another kind of file); `st` receives the
// file's status.
int OpenRegularFile(const std::string& path, int flags, struct stat* st = nullptr);

// The same as a stream with an fopen mode ("r", "w" or "a", each with "b"
// or "+" or both), or null.
std::FILE* OpenRegularStream(const std::string& path, const char* mode);

// Writes all `bytes` to `fd` in pieces of at most `block` bytes, going on
// after interrupted and short writes; false at the first write that fails
// (a full disk, a file-size limit), so that no caller takes bytes that never
// reached the file as written.
bool WriteAll(int fd, const void* data, size_t bytes, size_t block = 1 << 20);

// The whole content of a regular file; false when it is none, a read failed
// or it holds more than `maxBytes` bytes (then it is not read).
bool ReadRegularFile(const std::string& path, std::vector<uint8_t>* out, uint64_t maxBytes = UINT64_MAX);

}  // namespace platform
