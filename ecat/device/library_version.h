// The device API library's version, kept here only: the library's version
// text is made from it.
#pragma once

#include <cstdint>

namespace zorvex {

// major.minor.build.revision
constexpr uint16_t kLibraryVersion[4] = {1, 0, 0, 0};

// The library's version block as a file's version resource holds it: the
// file and product versions, each a most and a least significant word of
// two 16-bit halves.
struct VersionResource {
  uint32_t fileMs, fileLs, productMs, productLs;
};

constexpr VersionResource kLibraryResource{
    static_cast<uint32_t>(kLibraryVersion[0]) << 16 | kLibraryVersion[1],
    static_cast<uint32_t>(kLibraryVersion[2]) << 16 | kLibraryVersion[3],
    static_cast<uint32_t>(kLibraryVersion[0]) << 16 | kLibraryVersion[1],
    static_cast<uint32_t>(kLibraryVersion[2]) << 16 | kLibraryVersion[3]};

// Reads the version block: false when it cannot be read. Tests replace it
// (null: the library's own).
using VersionReader = bool (*)(VersionResource* out);
void SetVersionReader(VersionReader reader);

}  // namespace zorvex
