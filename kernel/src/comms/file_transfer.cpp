// File transfer in the working folder: write a file in pieces, read it back,
// list and delete files. The open file and the listing are kept in a
// process-side table; the server record holds their generation-tagged
// handles only. A file being written goes through its descriptor without a
// buffer, so that every piece is known written (or not) when it is answered;
// one that could not be written whole is removed.
#include "comms/file_transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/paths.h"
#include "platform/regular_file.h"
#include "z8/codefile.h"
#include "comms/wire.h"

namespace {

using wire::PutBe16;
using wire::PutBe32;

constexpr uint32_t kSlots = 256;
constexpr uint32_t kReadPiece = 800;

struct Entry {
  FILE* file = nullptr;  // a file being read
  DIR* dir = nullptr;
  int fd = -1;           // a file being written, and its path
  std::string path;
  uint16_t generation = 1;

  bool used() const { return file || dir || fd >= 0; }
};

std::mutex g_lock;
Entry g_entries[kSlots];

uint32_t HandleOf(uint32_t i) { return static_cast<uint32_t>(g_entries[i].generation) << 16 | (i + 1); }

Entry* Find(uint32_t handle) {
  uint32_t i = (handle & 0xFFFFu) - 1;
  if (handle == 0 || i >= kSlots) return nullptr;
  Entry& e = g_entries[i];
  if (!e.used() || HandleOf(i) != handle) return nullptr;
  return &e;
}

// Takes a read stream, a listing or a written file (descriptor and path);
// its handle, or 0 when the table is full (it is closed then).
uint32_t Add(FILE* file, DIR* dir, int fd = -1, const std::string& path = {}) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (uint32_t i = 0; i < kSlots; ++i) {
      Entry& e = g_entries[i];
      if (e.used()) continue;
      e.file = file;
      e.dir = dir;
      e.fd = fd;
      e.path = path;
      return HandleOf(i);
    }
  }
  if (file) std::fclose(file);
  if (dir) ::closedir(dir);
  if (fd >= 0) ::close(fd);
  return 0;
}

FILE* FileOf(uint32_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  Entry* e = Find(handle);
  return e ? e->file : nullptr;
}

DIR* DirOf(uint32_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  Entry* e = Find(handle);
  return e ? e->dir : nullptr;
}

// The descriptor of the file being written, or -1.
int WriterOf(uint32_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  Entry* e = Find(handle);
  return e ? e->fd : -1;
}

enum class Closed { kNothing, kDone, kFailed };

// Closes what the handle names. A written file whose close fails, or that
// `discard` names (a piece of it was not written), is removed: kFailed.
Closed Close(uint32_t* handle, bool discard = false) {
  Entry taken;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Entry* e = Find(*handle);
    *handle = 0;
    if (!e) return Closed::kNothing;
    taken.file = e->file;
    taken.dir = e->dir;
    taken.fd = e->fd;
    taken.path.swap(e->path);
    e->file = nullptr;
    e->dir = nullptr;
    e->fd = -1;
    e->generation = static_cast<uint16_t>(e->generation % 0x7FFF + 1);
  }
  if (taken.file) std::fclose(taken.file);
  if (taken.dir) ::closedir(taken.dir);
  if (taken.fd < 0) return Closed::kDone;
  if (::close(taken.fd) != 0) discard = true;
  if (!discard) return Closed::kDone;
  ::unlink(taken.path.c_str());
  return Closed::kFailed;
}

// The zero-terminated text at `at` of the payload; false when no zero ends
// it inside the payload.
bool TextAt(const uint8_t* payload, uint32_t length, uint32_t at, std::string* text) {
  if (at >= length) return false;
  const void* zero = std::memchr(payload + at, 0, length - at);
  if (!zero) return false;
  text->assign(reinterpret_cast<const char*>(payload + at), static_cast<const uint8_t*>(zero) - (payload + at));
  return true;
}

bool HasSeparator(const std::string& name) { return name.find_first_of("\\/") != std::string::npos; }

struct Reply {
  uint8_t frame[8 + 2 + kReadPiece];
  uint32_t data = 0;  // bytes of reply data
  uint16_t result = 0;
  uint8_t* out() { return frame + 8; }
};

}  // namespace

void CloseTransferFiles(CommServer* server) {
  (void)Close(&server->file);
  (void)Close(&server->listing);
}

void ServeFileTransfer(CommServer* server, CommClientSlot* slot) {
  if (!SlotCanReply(slot)) return;
  const uint8_t* payload = slot->receive + 4;
  uint32_t length = static_cast<uint32_t>(slot->receive[2] << 8 | slot->receive[3]);
  if (length + 4u > slot->received) length = slot->received >= 4 ? slot->received - 4u : 0;
  uint8_t sub = length >= 2 ? payload[1] : 0;
  Reply r;
  std::string name;
  switch (sub) {
    case 1:
      if (!TextAt(payload, length, 6, &name)) {
        r.result = 1;
        break;
      }
      if (HasSeparator(name)) {
        r.result = 2;
        break;
      }
      (void)Close(&server->file);
      server->checkValue = 0xFFFFFFFFu;
      {
        std::string path = platform::PathInFolder("", name);
        int fd = path.empty() ? -1 : platform::OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC);
        server->file = fd >= 0 ? Add(nullptr, nullptr, fd, path) : 0;
        if (!server->file) r.result = 2;
      }
      break;
    case 2: {
      uint32_t n = length >= 4 ? static_cast<uint32_t>(payload[2] << 8 | payload[3]) : 0;
      if (length < 4 || 4 + n > length) {
        r.result = 1;  // claims more than it carries: nothing is written
        break;
      }
      int fd = WriterOf(server->file);
      if (fd < 0) {
        r.result = 3;
        break;
      }
      // A piece that did not reach the file whole ends the file: what is
      // there is no file the workbench sent.
      if (n != 0 && !platform::WriteAll(fd, payload + 4, n)) {
        (void)Close(&server->file, true);
        r.result = 3;
        break;
      }
      server->checkValue = Crc32Code(payload + 4, n, server->checkValue);
      break;
    }
    case 3:
    case 6: {
      Closed closed = Close(&server->file);
      if (closed != Closed::kDone) {
        r.result = closed == Closed::kNothing ? 4 : 3;
        break;
      }
      PutBe32(r.out(), server->checkValue);
      r.data = 4;
      break;
    }
    case 4: {
      if (!TextAt(payload, length, 2, &name)) {
        r.result = 1;
        break;
      }
      (void)Close(&server->file);
      server->checkValue = 0xFFFFFFFFu;
      std::string path = platform::MapWindowsPath(name);
      struct stat st {};
      FILE* f = path.empty() ? nullptr : platform::OpenRegularStream(path, "rb");
      if (f && ::fstat(fileno(f), &st) != 0) st.st_size = 0;
      server->file = f ? Add(f, nullptr) : 0;
      if (!server->file) r.result = 5;
      PutBe32(r.out(), server->file ? static_cast<uint32_t>(st.st_size) : 0);
      r.data = 4;
      break;
    }
    case 5: {
      FILE* f = FileOf(server->file);
      if (!f && WriterOf(server->file) < 0) {
        r.result = 6;
        break;
      }
      // A file open for writing reads as empty.
      size_t n = f ? std::fread(r.out() + 2, 1, kReadPiece, f) : 0;
      server->checkValue = Crc32Code(r.out() + 2, n, server->checkValue);
      PutBe16(r.out(), static_cast<uint32_t>(n));
      r.data = static_cast<uint32_t>(n + 2);
      break;
    }
    case 7: {
      (void)Close(&server->listing);
      DIR* d = ::opendir(".");
      server->listing = d ? Add(nullptr, d) : 0;
      if (!server->listing) r.result = 8;
      break;
    }
    case 8: {
      DIR* d = DirOf(server->listing);
      if (!d) {
        r.result = 10;
        break;
      }
      r.out()[0] = 0;
      r.data = 1;
      while (struct dirent* e = ::readdir(d)) {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
        size_t n = std::strlen(e->d_name);
        if (n > 255) continue;
        std::memcpy(r.out(), e->d_name, n + 1);
        r.data = static_cast<uint32_t>(n + 1);
        break;
      }
      break;
    }
    case 9:
      if (Close(&server->listing) == Closed::kNothing) r.result = 9;
      break;
    case 10: {
      if (!TextAt(payload, length, 2, &name)) {
        r.result = 1;
        break;
      }
      if (HasSeparator(name)) {
        r.result = 7;
        break;
      }
      (void)Close(&server->file);
      std::string path = platform::PathInFolder("", name);
      struct stat st {};
      if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || ::unlink(path.c_str()) != 0) {
        r.result = 7;
      }
      break;
    }
    default:
      r.result = 1;
      break;
  }
  uint8_t* f = r.frame;
  f[0] = 'Z';
  f[1] = '8';
  PutBe16(f + 2, r.data + 4);
  f[4] = Z8RK_FILE;
  PutBe16(f + 5, r.result);
  f[7] = sub;
  (void)PlaceReply(slot, f, static_cast<uint16_t>(8 + r.data));
}
