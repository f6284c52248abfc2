// The process-side socket table.
#include "z8/sockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <random>

namespace {

constexpr uint32_t kSlots = 4096;
constexpr uint32_t kGenerations = 0x7FFF;  // keeps every handle below Z8_NO_SOCKET

struct Slot {
  int fd = -1;
  uint16_t generation = 0;  // 0: not used yet in this process
};

std::mutex g_lock;
Slot g_slots[kSlots];

uint32_t Handle(uint32_t slot) { return static_cast<uint32_t>(g_slots[slot].generation) << 16 | slot; }

// The slot of a live handle, or -1.
int64_t Find(uint32_t handle) {
  uint32_t slot = handle & 0xFFFFu;
  if (handle == Z8_NO_SOCKET || slot >= kSlots) return -1;
  if (g_slots[slot].fd < 0 || Handle(slot) != handle) return -1;
  return slot;
}

}  // namespace

uint32_t SocketAdd(int fd) {
  if (fd < 0) return Z8_NO_SOCKET;
  std::lock_guard<std::mutex> guard(g_lock);
  for (uint32_t s = 0; s < kSlots; ++s) {
    if (g_slots[s].fd >= 0) continue;
    // A slot's generations start at a value of this process's own, so a
    // handle saved by another process (a ".hot" image) rarely names a live
    // socket here even before its generation moved on.
    if (g_slots[s].generation == 0) {
      static std::mt19937 random{std::random_device{}()};
      g_slots[s].generation = static_cast<uint16_t>(random() % kGenerations + 1);
    }
    g_slots[s].fd = fd;
    return Handle(s);
  }
  return Z8_NO_SOCKET;
}

int SocketFd(uint32_t handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  int64_t s = Find(handle);
  return s < 0 ? -1 : g_slots[s].fd;
}

void SocketHardClose(uint32_t handle) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    int64_t s = Find(handle);
    if (s < 0) return;
    Slot& slot = g_slots[s];
    fd = slot.fd;
    slot.fd = -1;
    slot.generation = static_cast<uint16_t>(slot.generation % kGenerations + 1);
  }
  linger lg{1, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  ::close(fd);
}
