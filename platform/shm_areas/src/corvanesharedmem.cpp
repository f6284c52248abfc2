// The HMI exchange areas: what this library says over the shared core is
// only how areas are named and handed out (small handles, 0 = none) and its
// negative codes.
#include "platform/corvanesharedmem.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "shared_area.h"

namespace {

namespace shm = platform::shm;
namespace ipc = platform::ipc;

constexpr size_t kNameUnits = 240;   // room of a name, its zero included
constexpr size_t kMaxHandles = 255;

std::mutex g_mutex;
std::vector<std::unique_ptr<shm::SharedArea>>& areas() {
  static auto* v = new std::vector<std::unique_ptr<shm::SharedArea>>;
  return *v;
}

shm::SharedArea* Find(uint16_t handle) {
  if (handle == 0 || handle > areas().size()) return nullptr;
  return areas()[handle - 1].get();
}

int32_t Code(shm::AreaStatus s) {
  switch (s) {
    case shm::AreaStatus::kOk: return 0;
    case shm::AreaStatus::kUnlinked: return CVN_ERR_HANDLE;
    case shm::AreaStatus::kBusy: return CVN_ERR_BUSY;
    case shm::AreaStatus::kOutside: return CVN_ERR_OUTSIDE;
    case shm::AreaStatus::kShrunk: return CVN_ERR_SHRUNK;
  }
  return CVN_ERR_ARGUMENT;
}

// The object's name: the wide name in the system page, as a narrow name
// given to the runtime's driver stands for the same object.
bool NarrowName(const char16_t* name, std::string* out) {
  size_t n = 0;
  while (n < kNameUnits && name[n] != 0) ++n;
  if (n == 0 || n == kNameUnits) return false;
  *out = platform::WideToBytes(platform::kCodePageAnsi, name, n);
  return true;
}

}  // namespace

extern "C" {

int32_t CVN_LinkCreateSharedMem(const char16_t* name, uint32_t size, int32_t mode, uint16_t* handle) {
  std::string narrow;
  if (!name || !handle || size == 0 || (mode != CVN_LINK_ONLY && mode != CVN_LINK_OR_CREATE) ||
      !NarrowName(name, &narrow)) {
    return CVN_ERR_ARGUMENT;
  }
  auto area = std::make_unique<shm::SharedArea>();
  if (!area->Link(narrow, size, mode == CVN_LINK_ONLY ? ipc::OpenMode::LinkOnly : ipc::OpenMode::CreateOrLink)) {
    return CVN_ERR_LINK;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t i = 0;
  while (i < areas().size() && areas()[i]) ++i;
  if (i == kMaxHandles) return CVN_ERR_HANDLES;
  if (i == areas().size()) areas().emplace_back();
  areas()[i] = std::move(area);
  *handle = static_cast<uint16_t>(i + 1);
  return 0;
}

int32_t CVN_ReadFromSharedMem(uint16_t handle, int64_t offset, void* buffer, uint32_t count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  shm::SharedArea* area = Find(handle);
  if (!area) return CVN_ERR_HANDLE;
  if (!buffer) return CVN_ERR_ARGUMENT;
  return Code(area->Read(offset, buffer, count));
}

int32_t CVN_WriteToSharedMem(uint16_t handle, int64_t offset, const void* buffer, uint32_t count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  shm::SharedArea* area = Find(handle);
  if (!area) return CVN_ERR_HANDLE;
  if (!buffer) return CVN_ERR_ARGUMENT;
  return Code(area->Write(offset, buffer, count));
}

int32_t CVN_CloseSharedMem(uint16_t handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!Find(handle)) return CVN_ERR_HANDLE;
  areas()[handle - 1].reset();
  return 0;
}

}  // extern "C"
