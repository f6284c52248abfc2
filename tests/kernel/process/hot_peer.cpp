// The second process of the hot-restart and kill tests.
//
//   hot_peer start <code> <hot>  hot-starts the saved image on the code and
//                                prints "error N", then on success the bytes
//                                of the value tables, the STRING storage, the
//                                structured area and the heap arena as
//                                "bytes <table> <hex>", and "done".
//   hot_peer save <code> <dir>   builds the code and saves "app.ret" and
//                                "app.hot" in <dir> again and again, the
//                                32-bit variables 1 and 2 holding n and ~n
//                                of save n; prints "saved n" after each.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "z8/change.h"
#include "z8/codefile.h"
#include "z8/database.h"
#include "z8/retain.h"
#include "z8/vmbuild.h"
#include "z8/vmcycle.h"

namespace {

std::vector<uint8_t> ReadAll(const char* path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path, "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

void PrintBytes(const char* what, unsigned table, const uint8_t* p, size_t n) {
  std::printf("%s %u ", what, table);
  for (size_t i = 0; i < n; ++i) std::printf("%02x", p[i]);
  std::printf("\n");
}

int Start(const char* codePath, const char* hotPath) {
  std::vector<uint8_t> code = ReadAll(codePath);
  std::vector<uint8_t> hot = ReadAll(hotPath);
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmHotStart(CodeImage{code.data(), code.size()}, hot.data(), hot.size(), 0, &error);
  std::printf("error %u\n", error);
  if (db) {
    for (unsigned t : {Z8T_VAR8, Z8T_VAR16, Z8T_VAR32, Z8T_VAR64, Z8T_TIME, Z8T_STRING_STORE, Z8T_STRUCT}) {
      PrintBytes("bytes", t, static_cast<const uint8_t*>(z8_table(db, t)), z8_table_bytes(&db[t]));
    }
    const auto* exec = static_cast<const uint8_t*>(z8_table(db, Z8T_EXEC));
    PrintBytes("bytes", Z8T_EXEC, exec + Z8_EXEC_BASE_SIZE, db[Z8T_EXEC].rawSize - Z8_EXEC_BASE_SIZE);
    VmRunCycle(db, 0);
    VmClose(db, nullptr);
    VmReleaseMachine(db);
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}

int Save(const char* codePath, const char* dir) {
  std::vector<uint8_t> code = ReadAll(codePath);
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{code.data(), code.size()}, &error);
  if (!db) {
    std::printf("error %u\n", error);
    return 1;
  }
  std::string ret = std::string(dir) + "/app.ret", hot = std::string(dir) + "/app.hot";
  for (uint32_t n = 1;; ++n) {
    z8_wr32(z8_element(db, Z8T_VAR32, 1), n);
    z8_wr32(z8_element(db, Z8T_VAR32, 2), ~n);
    if (SaveRetainFile(db, ret.c_str()) != 0) return 1;
    if (!platform::SaveFileAtomic(hot, db, VmDatabaseSize(db))) return 1;
    std::printf("saved %" PRIu32 "\n", n);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "start") == 0) return Start(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "save") == 0) return Save(argv[2], argv[3]);
  std::fprintf(stderr, "usage: hot_peer start <code> <hot> | save <code> <dir>\n");
  return 2;
}
