#include "handles.h"

#include <mutex>
#include <vector>

namespace carddrv {
namespace detail {
namespace {

struct Slot {
  std::shared_ptr<HandleObject> object;
  uint16_t generation = 0;
};

struct Table {
  std::mutex mutex;
  std::vector<Slot> slots;
  std::vector<uint32_t> free;
  uint32_t open = 0;
};

Table& table() {
  static Table* t = new Table;  // outlives every static object that still closes handles
  return *t;
}

constexpr uint32_t kMaxSlots = 0xFFFE;

// The slot a handle names, with its index, while the handle is live; null
// for 0, a stale generation or a slot never used. The caller holds the lock.
Slot* Find(Table& t, Handle h, uint32_t* index) {
  uint32_t n = h & 0xFFFF;
  if (n == 0 || n > t.slots.size() || t.slots[n - 1].generation != static_cast<uint16_t>(h >> 16)) return nullptr;
  *index = n - 1;
  return &t.slots[n - 1];
}

}  // namespace

Handle AddHandle(std::shared_ptr<HandleObject> object) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  uint32_t slot;
  if (!t.free.empty()) {
    slot = t.free.back();
    t.free.pop_back();
  } else {
    if (t.slots.size() >= kMaxSlots) {
      SetLastError(kErrorNotEnoughMemory);
      return 0;
    }
    slot = static_cast<uint32_t>(t.slots.size());
    t.slots.emplace_back();
  }
  Slot& s = t.slots[slot];
  s.generation = static_cast<uint16_t>((s.generation % 0x7FFF) + 1);  // 1..0x7FFF: handles stay positive
  s.object = std::move(object);
  ++t.open;
  return (static_cast<uint32_t>(s.generation) << 16) | (slot + 1);
}

std::shared_ptr<HandleObject> LookupHandle(Handle handle) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  uint32_t index;
  Slot* s = Find(t, handle, &index);
  return s ? s->object : nullptr;
}

std::shared_ptr<HandleObject> TakeHandle(Handle handle) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  uint32_t index;
  Slot* s = Find(t, handle, &index);
  if (!s || !s->object) return nullptr;
  std::shared_ptr<HandleObject> out = std::move(s->object);
  s->object.reset();
  t.free.push_back(index);
  --t.open;
  return out;
}

}  // namespace detail

namespace {
thread_local uint32_t t_lastError = 0;
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t error) { t_lastError = error; }

bool CloseHandle(Handle handle) {
  std::shared_ptr<detail::HandleObject> object = detail::TakeHandle(handle);
  if (!object) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  object.reset();  // the object's own clean-up runs here, outside the table lock
  return true;
}

uint32_t OpenHandleCount() {
  detail::Table& t = detail::table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.open;
}

}  // namespace carddrv
