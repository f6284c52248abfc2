// Seeds for the slot-scan frame check: an echo, a scan and a near miss.
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::vector<std::vector<unsigned char>> frames = {
      {0x3A, 0x00, 0x00, 0x00, 0x01, 0x00},
      {0x3A, 0x00, 0x00, 0x00, 0x01, 0x01},
      {0x3A, 0x00, 0x03, 0x00, 0x01, 0x00, 'a', 'b', 'c'},
      {0x3A, 0x00, 0x05, 0x00, 0x01, 0x00, 0x41},
  };
  int i = 0;
  for (const auto& f : frames) {
    std::string path = std::string(argv[1]) + "/ioscan_frame_" + std::to_string(i++);
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
      std::fwrite(f.data(), 1, f.size(), out);
      std::fclose(out);
    }
  }
  return 0;
}
