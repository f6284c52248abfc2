// File transfer in the working folder: write a file in pieces, read it back,
// list and delete files. The open file and the listing are kept in a
// process-side table; the server record holds their generation-tagged
// handles only.
//
// A file being written goes to a temporary beside its target, without a
// buffer, so that every piece is known written (or not) when it is
// answered; only the end of the transfer (sub-command 3 or 6) puts it in
// place, by one rename. The target itself is never opened for writing: the
// runtime may have it mapped (a block or driver plug-in, a library of the
// program), and a mapped file cut short under the runtime kills it at its
// next touch of the lost pages, where a renamed-over file keeps its pages.
// A transfer cut short (a piece that could not be written, another file
// opened, the server closed) removes its temporary and leaves the old file
// whole.
#include "comms/file_transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/atomic_file.h"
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
  std::unique_ptr<platform::AtomicFile> writer;  // a file being written
  uint16_t generation = 1;

  bool used() const { return file || dir || writer; }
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

// Takes a read stream, a listing or a file being written; its handle, or 0
// when the table is full (it is closed then, a written file dropped).
uint32_t Add(FILE* file, DIR* dir, std::unique_ptr<platform::AtomicFile> writer = nullptr) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (uint32_t i = 0; i < kSlots; ++i) {
      Entry& e = g_entries[i];
      if (e.used()) continue;
      e.file = file;
      e.dir = dir;
      e.writer = std::move(writer);
      return HandleOf(i);
    }
  }
  if (file) std::fclose(file);
  if (dir) ::closedir(dir);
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

// The file being written, or null.
platform::AtomicFile* WriterOf(uint32_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  Entry* e = Find(handle);
  return e ? e->writer.get() : nullptr;
}

enum class Closed { kNothing, kDone, kFailed };

// Closes what the handle names. A file being written is put in place when
// `complete` says that its transfer ended (kFailed when that fails); else
// its transfer was cut short and it is dropped, the target untouched.
Closed Close(uint32_t* handle, bool complete = false) {
  Entry taken;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Entry* e = Find(*handle);
    *handle = 0;
    if (!e) return Closed::kNothing;
    taken.file = e->file;
    taken.dir = e->dir;
    taken.writer = std::move(e->writer);
    e->file = nullptr;
    e->dir = nullptr;
    e->generation = static_cast<uint16_t>(e->generation % 0x7FFF + 1);
  }
  if (taken.file) std::fclose(taken.file);
  if (taken.dir) ::closedir(taken.dir);
  if (!taken.writer || !complete) return Closed::kDone;
  return taken.writer->Commit() ? Closed::kDone : Closed::kFailed;
}

// Whether the file that a transfer would replace may be written: a file
// that exists must be a regular file that this process could open for
// writing (a read-only file, a running program, a folder or a device are
// refused, as an open in place refused them).
bool TargetWritable(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  int fd = platform::OpenRegularFile(path, O_WRONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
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
        // Under the name as it exists, in whatever case the request gives.
        std::string path = platform::PathInFolder("", name);
        std::unique_ptr<platform::AtomicFile> writer;
        if (!path.empty() && TargetWritable(path)) writer = std::make_unique<platform::AtomicFile>(path);
        server->file = writer && writer->ok() ? Add(nullptr, nullptr, std::move(writer)) : 0;
        if (!server->file) r.result = 2;
      }
      break;
    case 2: {
      uint32_t n = length >= 4 ? static_cast<uint32_t>(payload[2] << 8 | payload[3]) : 0;
      if (length < 4 || 4 + n > length) {
        r.result = 1;  // claims more than it carries: nothing is written
        break;
      }
      platform::AtomicFile* writer = WriterOf(server->file);
      if (!writer) {
        r.result = 3;
        break;
      }
      // A piece that did not reach the file whole ends the transfer: what
      // was written is no file the workbench sent.
      if (n != 0 && !writer->Write(payload + 4, n)) {
        (void)Close(&server->file);
        r.result = 3;
        break;
      }
      server->checkValue = Crc32Code(payload + 4, n, server->checkValue);
      break;
    }
    case 3:
    case 6: {
      Closed closed = Close(&server->file, true);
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
      if (!f && !WriterOf(server->file)) {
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
