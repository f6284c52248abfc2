// Seeds of the frames target: frames of every mode, whole and cut.
#include <cstdio>
#include <string>
#include <vector>

#include "pty_pair.h"

namespace {

// Puts a two-byte head before each stream, as the frames target reads it: the mode, then the seed
// of the cut lengths. In the mode, bit 0 means serial and bit 1 byte-wise; bit 2 stays clear, or
// the target would take the next five bytes as counters.
void Write(const std::string& folder, const std::string& name, uint8_t mode, const std::vector<uint8_t>& stream) {
  std::string path = folder + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fputc(mode, f);
  // From 0x5A the target works out a first cut of 69 bytes, so the streams spelled out in main
  // arrive in one write.
  std::fputc(0x5A, f);
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  std::string out = argv[1];
  using z8test::M5Frame;
  using z8test::WithSum;
  using z8test::Z8Frame;
  std::vector<uint8_t> request = {0x15, 0x00, 0x01};
  Write(out, "tcp_z8", 0, Z8Frame(request));
  Write(out, "tcp_modbus", 0, {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
  // The first header announces 0xFDE9, or 65001, bytes; a whole three-byte frame follows.
  Write(out, "tcp_oversize", 0, {0x5A, 0x38, 0xFD, 0xE9, 0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x01});
  Write(out, "serial_z8", 1, Z8Frame(request, true));
  Write(out, "serial_rtu_read", 1, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A});
  Write(out, "serial_rtu_answer", 1, {0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32});
  Write(out, "serial_rtu_write", 1,
        WithSum({0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}, false));
  Write(out, "tcp_m5", 2, M5Frame(7, 9, request));
  Write(out, "serial_m5", 3, M5Frame(7, 9, request));
  Write(out, "serial_bytewise_z8", 3, Z8Frame(request, true));
  return 0;
}
