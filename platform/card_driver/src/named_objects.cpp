// The named objects of the card's drivers as handles of this layer, over the
// platform's named objects.
#include "card_driver/named_objects.h"

#include <cerrno>

#include "handles.h"
#include "platform/ipc.h"

namespace carddrv {
namespace detail {
namespace {

namespace ipc = platform::ipc;

struct NamedObject : HandleObject {
  std::unique_ptr<ipc::Semaphore> semaphore;
  std::unique_ptr<ipc::Mutex> mutex;
  std::unique_ptr<ipc::Mapping> mapping;
};

// A handle for an object whose `kind` (semaphore, mutex or mapping) was just
// opened; 0 with the last error of the failed open when it was not.
template <class T>
Handle AddNamed(std::shared_ptr<NamedObject> obj, std::unique_ptr<T> NamedObject::*kind, bool existed,
                bool* existedOut) {
  if (!(obj.get()->*kind)) {
    SetLastError(errno == EACCES ? 5u : kErrorGenFailure);
    return 0;
  }
  Handle h = AddHandle(std::move(obj));
  if (!h) return 0;
  if (existedOut) *existedOut = existed;
  SetLastError(existed ? kErrorAlreadyExists : 0);
  return h;
}

// The object of a handle that holds a `kind`; null with the last error
// kErrorInvalidHandle otherwise.
template <class T>
std::shared_ptr<NamedObject> LookupNamed(Handle h, std::unique_ptr<T> NamedObject::*kind) {
  auto obj = Lookup<NamedObject>(h);
  if (obj && obj.get()->*kind) return obj;
  SetLastError(kErrorInvalidHandle);
  return nullptr;
}

}  // namespace
}  // namespace detail

std::string PosixObjectName(const std::string& name) { return platform::ipc::PosixName(name); }

Handle CreateNamedSemaphore(const std::string& name, bool* existed) {
  if (existed) *existed = false;
  auto obj = std::make_shared<detail::NamedObject>();
  bool was = false;
  obj->semaphore = platform::ipc::Semaphore::Create(name, &was);
  return detail::AddNamed(std::move(obj), &detail::NamedObject::semaphore, was, existed);
}

Handle CreateNamedMutex(const std::string& name, bool* existed) {
  if (existed) *existed = false;
  auto obj = std::make_shared<detail::NamedObject>();
  bool was = false;
  obj->mutex = platform::ipc::Mutex::Create(name, &was);
  return detail::AddNamed(std::move(obj), &detail::NamedObject::mutex, was, existed);
}

Handle CreateNamedMapping(const std::string& name, uint32_t bytes, bool* existed) {
  if (existed) *existed = false;
  if (bytes == 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  auto obj = std::make_shared<detail::NamedObject>();
  bool was = false;
  obj->mapping = platform::ipc::Mapping::Open(name, bytes, platform::ipc::OpenMode::CreateOrLink, &was);
  return detail::AddNamed(std::move(obj), &detail::NamedObject::mapping, was, existed);
}

bool WaitSemaphore(Handle semaphore) {
  auto obj = detail::LookupNamed(semaphore, &detail::NamedObject::semaphore);
  return obj && obj->semaphore->Wait();
}

bool TryWaitSemaphore(Handle semaphore) {
  auto obj = detail::LookupNamed(semaphore, &detail::NamedObject::semaphore);
  return obj && obj->semaphore->TryWait();
}

bool ReleaseSemaphore(Handle semaphore) {
  auto obj = detail::LookupNamed(semaphore, &detail::NamedObject::semaphore);
  if (!obj) return false;
  if (!obj->semaphore->Release()) {
    SetLastError(298);  // too many posts: the count is at its maximum
    return false;
  }
  return true;
}

void* MapView(Handle mapping) {
  auto obj = detail::LookupNamed(mapping, &detail::NamedObject::mapping);
  if (!obj) return nullptr;
  void* p = obj->mapping->Map();
  if (!p) SetLastError(kErrorNotEnoughMemory);
  return p;
}

bool UnmapView(void* view) {
  if (platform::ipc::Mapping::Unmap(view)) return true;
  SetLastError(kErrorInvalidParameter);
  return false;
}

void InjectNamedObjectFailure(const std::string& name, int count) { platform::ipc::InjectFailure(name, count); }

void ClearNamedObjectFailures() { platform::ipc::ClearFailures(); }

void RemoveNamespaceObjects() { platform::ipc::RemoveNamespaceObjects(); }

}  // namespace carddrv
