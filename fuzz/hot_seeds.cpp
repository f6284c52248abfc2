// Writes edits of the sample application's saved ".hot" image, in the
// form the hot fuzz target takes (a u32 offset, then the bytes from there):
// the descriptors, the status header and the execution record with its
// heap, each as the image holds them after a few cycles and a heap block.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "z8/heap.h"
#include "vm_sections.h"
#include "z8/codefile.h"
#include "z8/vmbuild.h"
#include "z8/vmcycle.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  z8test::SampleApp app;
  z8test::Bytes code = app.b.build();
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{code.data(), code.size()}, &error);
  if (!db) return 1;
  for (uint32_t c = 0; c < 3; ++c) VmRunCycle(db, 500 + c);
  HeapFree(db, HandleHeapAlloc(db, 8));
  HandleHeapAlloc(db, 24);
  const auto* image = reinterpret_cast<const uint8_t*>(db);
  auto offsetOf = [&](unsigned table) {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(z8_table(db, table)) - image);
  };
  struct Piece {
    const char* name;
    uint32_t at, bytes;
  } pieces[] = {
      {"descriptors", 0, Z8_TABLE_COUNT * sizeof(Z8STR_DBTABLE)},
      {"status", offsetOf(Z8T_STATUS), static_cast<uint32_t>(z8_table_bytes(&db[Z8T_STATUS]))},
      {"exec", offsetOf(Z8T_EXEC), db[Z8T_EXEC].rawSize},
      {"programs", offsetOf(Z8T_PROGRAMS), static_cast<uint32_t>(z8_table_bytes(&db[Z8T_PROGRAMS]))},
      {"strings", offsetOf(Z8T_STRING_PTRS), 64},
      {"events", offsetOf(Z8T_EVENTS), 240},
  };
  for (const Piece& p : pieces) {
    std::vector<uint8_t> seed(4);
    for (int i = 0; i < 4; ++i) seed[i] = static_cast<uint8_t>(p.at >> (8 * i));
    seed.insert(seed.end(), image + p.at, image + p.at + p.bytes);
    std::string path = std::string(argv[1]) + "/" + p.name + ".seed";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(seed.data(), 1, seed.size(), f);
    std::fclose(f);
  }
  VmReleaseMachine(db);
  return 0;
}
