// Writes request sequences for the task-request fuzz target: a download of a
// small counting application, then starts, an online change and stops.
#include <cstdio>
#include <string>

#include "code_builder.h"
#include "vm_sections.h"

using namespace z8test;

namespace {

// Puts the body's size in front, high byte first, as the target reads it: the four bytes of stop
// go out as 0, 4, 5, 0, 0, 0. A size above 16 bits would lose its upper part.
void Request(Bytes& out, const Bytes& body) {
  out.push_back(static_cast<uint8_t>(body.size() >> 8));
  out.push_back(static_cast<uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

// The head is eight bytes whatever the command: command, file kind, data size with the high byte
// first, then "a" and its ending zero. With no data the size is 0 and the head goes alone.
Bytes Download(uint8_t command, uint8_t fileKind, const Bytes& data) {
  uint32_t n = static_cast<uint32_t>(data.size());
  Bytes b = {command, fileKind, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 'a', 0};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  CodeBuilder b = MinimalApp();
  b.cycleTime(10000).appName("SEED").appExec(1, 0).table(kCount32, 4).init32(2, 1).program({8, 1, 1, 2, 68});
  Bytes code = b.build();
  const Bytes start = {6, 0, 0, 'g', 'o', 0}, stop = {5, 0, 0, 0}, hot = {7, 0, 1, 0}, change = {8, 0, 0, 0};
  // Each list becomes one file and stays below the eight requests the target takes from an input.
  const std::vector<std::vector<Bytes>> seeds = {
      {Download(2, 1, {}), Download(3, 1, code), Download(4, 1, {}), start, stop, hot},
      {Download(2, 1, {}), Download(3, 1, code), Download(2, 3, {}), Download(3, 3, code), start, change, stop},
      {Download(2, 3, {}), Download(3, 3, {1, 2, 3}), change, {6, 1, 1}, stop},
  };
  for (size_t i = 0; i < seeds.size(); ++i) {
    Bytes out;
    for (const Bytes& r : seeds[i]) Request(out, r);
    std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
  return 0;
}
