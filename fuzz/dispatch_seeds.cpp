// Seeds of the dispatcher target: a request of every code, with and without
// a machine.
#include <cstdio>
#include <string>
#include <vector>

#include "workbench_client.h"

namespace {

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
  std::string out = argv[1];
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
  };
  for (const Seed& s : seeds) {
    Write(out, s.name, true, s.kind1);
    Write(out, s.name, false, s.kind1);
  }
  return 0;
}
