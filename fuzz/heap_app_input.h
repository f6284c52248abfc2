// The opening of the fuzz targets that run the heap's functions (text
// buffers, XML) on an application of their own: the standard library
// installed and files kept in the scratch folder, then from each input
//   u8 heap choice: odd block mode, even an arena of
//      base + step * (choice >> 1) bytes,
//   STRING 2's text: u8 length (mod 16), the bytes;
// STRING 1 names the target's file. After the target's own set-up, one u8
// per DINT value: below 128 a handle (mod the target's count), else the
// byte itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_reader.h"
#include "scratch_folder.h"
#include "txb_app.h"
#include "z8/wstring.h"
#include "z8std/library.h"

namespace heapfuzz {

inline int Initialize(int* argc, char*** argv) {
  UseScratchFolder(argc, argv);
  z8std::Install();
  return 0;
}

struct ArenaSizes {
  int32_t base;
  int32_t step;
};

// Reads the heap choice and STRING 2's text and builds the application in
// `app`: false when the input ends first or the application is not built.
inline bool OpenApp(z8test::FuzzReader& in, ArenaSizes arena, const char* path, std::optional<z8test::TxbApp>& app) {
  uint8_t mode = 0, len = 0;
  if (!in.take(&mode, 1) || !in.take(&len, 1)) return false;
  std::string name(len % 16, 0);
  if (!in.take(name.data(), name.size())) return false;
  const int32_t heap = (mode & 1) ? -1 : arena.base + arena.step * (mode >> 1);
  app.emplace(heap, std::vector<uint8_t>{255, 10, 0});
  Z8STR_DBTABLE* db = app->db();
  if (!db) return false;
  z8_string_assign(VmStringAt(db, 1), path, static_cast<uint32_t>(std::strlen(path)));
  z8_string_assign(VmStringAt(db, 2), name.data(), static_cast<uint32_t>(name.size()));
  return true;
}

// The first `count` DINT values, one u8 each: false when the input ends first.
inline bool TakeDints(z8test::FuzzReader& in, z8test::TxbApp& app, uint16_t count, uint32_t handles) {
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t v = 0;
    if (!in.take(&v, 1)) return false;
    z8_wr32(app.m.at(Z8T_VAR32, i), v < 128 ? v % handles : v);
  }
  return true;
}

}  // namespace heapfuzz
