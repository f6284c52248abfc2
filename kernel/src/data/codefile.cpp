/*
 * Loads, checks and saves the code files, and builds up downloaded ones block by block. A download
 * is created empty, appended to, and then loaded through a record whose state is 0; loading
 * verifies the checksum of code and update files and marks the record loaded. The record then owns
 * the data until FreeCodeFile releases it and makes the record ready for another load. CodeImage
 * gives bounds-checked reads of the bytes, which the header check uses to reject a foreign or
 * cut-off image.
 */
#include "z8/codefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/log.h"

namespace {

constexpr size_t kBlock = 4096;

std::string FileName(const char* baseName, uint16_t kind) {
  return std::string(baseName ? baseName : "") + CodeFileExtension(kind);
}

// Downloading needs a record with nothing loaded, and is limited to code and update files; a
// memory image is not downloaded.
bool DownloadKind(const CodeFileRecord* rec) {
  return rec && rec->state == 0 && (rec->kind == Z8CF_COD || rec->kind == Z8CF_UPD);
}

}  // namespace

// Works bit by bit, lowest bit first, without a final inversion, so a result passed back in as crc
// continues the sum over the next piece.
uint32_t Crc32Code(const uint8_t* data, size_t n, uint32_t crc) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA000A001u : crc >> 1;
  }
  return crc;
}

// The CRC that Modbus RTU uses: start value 0xFFFF and reflected polynomial 0xA001. Empty input
// returns 0xFFFF.
uint16_t Crc16(const uint8_t* data, uint16_t n) {
  uint16_t crc = 0xFFFF;
  for (uint16_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

const char* CodeFileExtension(uint16_t kind) {
  switch (kind) {
    case Z8CF_COD: return ".cod";
    case Z8CF_MEM: return ".hot";
    case Z8CF_UPD: return ".upd";
    default: return "";
  }
}

// The kind decides how the data is released, so it must not change while data is held. It survives
// the reset, and the record can be loaded again without setting it.
void FreeCodeFile(CodeFileRecord* rec) {
  if (!rec) return;
  if (rec->data) {
    if (rec->kind == Z8CF_MEM) {
      VmFreeDatabase(reinterpret_cast<Z8STR_DBTABLE*>(rec->data));
    } else {
      std::free(rec->data);
    }
  }
  uint16_t kind = rec->kind;
  *rec = CodeFileRecord{};
  rec->kind = kind;
}

// Returns 0 with the record filled, or 1. A record already in use is refused, so its data is not
// overwritten and lost.
int LoadCodeFile(CodeFileRecord* rec, const char* baseName) {
  if (!rec || !baseName || rec->state != 0) return 1;
  if (rec->kind != Z8CF_COD && rec->kind != Z8CF_MEM && rec->kind != Z8CF_UPD) return 1;
  std::string path = FileName(baseName, rec->kind);
  struct stat st {};
  int fd = platform::OpenRegularFile(path, O_RDONLY, &st);
  if (fd < 0) return 1;
  // An empty file is refused, and so is one whose size reaches the largest offset an address can
  // carry.
  if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) >= Z8_ADDR_OFFSET_MASK) {
    ::close(fd);
    return 1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  uint8_t* data;
  if (rec->kind == Z8CF_MEM) {
    data = reinterpret_cast<uint8_t*>(VmAllocDatabase(static_cast<uint32_t>(size)));
  } else {
    data = static_cast<uint8_t*>(std::malloc(size));
  }
  if (!data) {
    ::close(fd);
    return 1;
  }
  // Stored before the reading starts, so that FreeCodeFile can release the buffer in the way that
  // fits its kind if a later step fails.
  rec->data = data;
  size_t got = 0;
  bool ok = true;
  while (got < size) {
    size_t want = size - got < kBlock ? size - got : kBlock;
    ssize_t r = ::read(fd, data + got, want);
    // A read interrupted by a signal has moved no data and is simply repeated.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = false;  // the file shrank or could not be read
      break;
    }
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (ok && rec->kind != Z8CF_MEM) {
    if (size < 4) {
      ok = false;
    } else {
      // The last four bytes hold the CRC of everything before them: in a 100-byte file, bytes 0 to
      // 95 are summed and compared with the value at 96. A memory image is loaded without this
      // check.
      uint32_t stored = z8_rd32(data + size - 4);
      if (Crc32Code(data, size - 4) != stored) {
        TracePrintf("Invalid code (bad CRC)");
        ok = false;
      }
    }
  }
  if (!ok) {
    FreeCodeFile(rec);
    return 1;
  }
  rec->size = static_cast<uint32_t>(size);
  rec->state = Z8CF_LOADED;
  rec->used = 0;
  return 0;
}

// Leaves an empty file, dropping earlier content, for AppendDownloadFile to fill.
int CreateDownloadFile(CodeFileRecord* rec, const char* baseName) {
  if (!DownloadKind(rec) || !baseName) return 1;
  std::string path = FileName(baseName, rec->kind);
  // A link planted under the file's name is not written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return 1;
  return ::close(fd) == 0 ? 0 : 1;
}

// Does not create the file, so CreateDownloadFile has to come first. Blocks land in call order, as
// each one goes to the end.
int AppendDownloadFile(CodeFileRecord* rec, const uint8_t* block, size_t n, const char* baseName) {
  if (!DownloadKind(rec) || !baseName || (n > 0 && !block)) return 1;
  std::string path = FileName(baseName, rec->kind);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 1;
  bool ok = platform::WriteAll(fd, block, n, n ? n : 1);
  // A failed close can be the first report of a write error, so it fails the block too.
  if (::close(fd) != 0) ok = false;
  return ok ? 0 : 1;
}

// Checks only that a regular, non-empty file is there; its checksum is tested when LoadCodeFile
// reads it.
int CheckDownloadFile(CodeFileRecord* rec, const char* baseName) {
  if (!rec || !baseName || (rec->kind != Z8CF_COD && rec->kind != Z8CF_UPD)) return 1;
  struct stat st {};
  std::string path = FileName(baseName, rec->kind);
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 1;
  return 0;
}

int SaveCodeImage(CodeFileRecord* rec, const char* baseName) {
  if (!rec || !baseName || !(rec->state & Z8CF_LOADED) || !rec->data) return 1;
  if (rec->kind != Z8CF_COD && rec->kind != Z8CF_MEM) return 1;
  return platform::SaveFileAtomic(FileName(baseName, rec->kind), rec->data, rec->size, kBlock) ? 0 : 1;
}

// Returns 0 for a usable header, 2 for a wrong format, 3 for a missing identification and 4 for an
// unsupported version. The word at byte 4 is the offset of the identification, whose version text
// starts 16 bytes in and must begin with 1.0 or 1.1.
int CheckCodeHeader(const uint8_t* code, size_t size) {
  CodeImage img{code, size};
  bool ok = true;
  uint32_t format = img.u32(0, &ok);
  if (!code || !ok || (format & 0xF) != 1) return 2;
  uint32_t ident = img.u32(4, &ok);
  if (!ok || !img.has(ident, 6) || std::memcmp(code + ident, "Z8RTI", 6) != 0) return 3;
  if (!img.has(ident, 19)) return 4;
  const uint8_t* v = code + ident + 16;
  if (v[0] != '1' || v[1] != '.' || (v[2] != '0' && v[2] != '1')) return 4;
  return 0;
}

// A failed read clears *ok and a good one leaves it alone, so one flag, set to true beforehand,
// can cover several reads.
uint16_t CodeImage::u16(size_t off, bool* ok) const {
  if (!has(off, 2)) {
    if (ok) *ok = false;
    return 0;
  }
  return z8_rd16(data + off);
}

uint32_t CodeImage::u32(size_t off, bool* ok) const {
  if (!has(off, 4)) {
    if (ok) *ok = false;
    return 0;
  }
  return z8_rd32(data + off);
}

// Word 3 is bytes 12 to 15. A word past the end reads as 0, the same as a stored zero.
uint32_t CodeImage::word(unsigned w) const { return u32(static_cast<size_t>(w) * 4, nullptr); }

// Succeeds only if a terminator lies within max bytes and inside the image; the length leaves the
// terminator out.
bool CodeImage::textLen(size_t off, size_t max, size_t* len) const {
  if (off >= size) return false;
  size_t avail = size - off;
  if (avail > max) avail = max;
  const void* z = std::memchr(data + off, 0, avail);
  if (!z) return false;
  if (len) *len = static_cast<size_t>(static_cast<const uint8_t*>(z) - (data + off));
  return true;
}
