// Seeds of the dispatcher target: a request of every code, with and without
// a machine.
#include <cstdio>
#include <string>
#include <vector>

#include "workbench_client.h"

namespace {

// Stores each request of the table in main as two files, one for a run with the machine and one
// without. They differ only in the name's ending and the first byte: "identify" gives identify_vm,
// starting with 1, and identify_none, starting with 0. The dispatcher target tests bit 0 of that
// byte and takes the rest as the body, so the leading kind byte of kind1 is dropped. kind1 must
// therefore hold at least one byte, or the size less one would wrap.
void Write(const std::string& folder, const std::string& name, bool machine, const z8test::Bytes& kind1) {
  std::string path = folder + "/" + name + (machine ? "_vm" : "_none");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fputc(machine ? 1 : 0, f);
  std::fwrite(kind1.data() + 1, 1, kind1.size() - 1, f);  // the body behind the request kind
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  using z8test::Kind1;
  using z8test::Text0;
  // The folder must already exist, since fopen creates files but no folders; a file that cannot be
  // opened is passed over.
  std::string out = argv[1];
  // The name becomes the file name, so it must be unique: a repeated one would overwrite the
  // earlier seed.
  struct Seed {
    const char* name;
    z8test::Bytes kind1;
  } seeds[] = {
      {"identify", Kind1(1, 1, {0, 0, 0, 0x99})},
      {"pending", Kind1(2, 3, {0x02, 0x0E, 0x00, 0x44})},
      {"subscribe", Kind1(3, 4, {1, 2, 0, 3, 0, 1, 4, 0, 0, 0, 5, 0, 0, 0, 6})},
      {"unsubscribe", Kind1(4, 5, {1, 2, 0, 3, 0, 1})},
      {"subscribe_tag", Kind1(5, 6, {1, 2, 0, 0, 0, 0, 0, 8, 0, 2, 0})},
      {"unsubscribe_tag", Kind1(6, 7, {1, 2, 0, 0, 0, 0, 0, 8, 0, 2})},
      {"memory", Kind1(7, 8, {255, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0x22})},
      {"memory_code", Kind1(8, 8, {254, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0x22})},
      {"by_name", Kind1(9, 9, Text0("COUNTER"))},
      {"monitor_empty", Kind1(10, 2, {0})},
      // Monitoring requests: values, STRINGs, references, errors, names,
      // chart, recorder, call stack, symbols and listings, type pages, WSTRINGs.
      {"monitor_values", Kind1(11, 2, {6, 9, 0, 1, 10, 0, 2, 11, 0, 1, 12, 0, 1, 13, 0, 2, 14, 0, 1})},
      {"monitor_refs", Kind1(12, 2, {6, 20, 0, 1, 21, 0, 3, 22, 0, 1, 23, 0, 1, 24, 0, 1, 25, 0, 2})},
      {"monitor_status", Kind1(13, 2, {9, 0, 0, 7, 1, 0, 0, 1, 0, 1, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 6, 0, 1,
                                       7, 0, 2})},
      {"monitor_debug", Kind1(14, 2, {8, 15, 0, 1, 16, 0, 0, 17, 0, 0, 18, 0, 1, 19, 0, 1, 29, 0, 130, 33, 0, 1,
                                      30, 0, 0})},
      {"monitor_recorder", Kind1(15, 2, {2, 26, 0, 0, 27, 0, 0})},
      {"monitor_symbols", Kind1(16, 2, {2, 34, 0, 0, 28, 0, 0})},
      {"monitor_wide", Kind1(17, 2, {3, 35, 0, 1, 36, 0, 2, 32, 0, 0})},
      {"monitor_offset", Kind1(18, 2, {2, 31, 11, 0, 0, 0, 8, 31, 35, 0, 0, 0, 0})},
  };
  for (const Seed& s : seeds) {
    Write(out, s.name, true, s.kind1);
    Write(out, s.name, false, s.kind1);
  }
  return 0;
}
