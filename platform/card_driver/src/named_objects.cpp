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

void SetCreateError() { SetLastError(errno == EACCES ? 5u : kErrorGenFailure); }

Handle AddNamed(std::shared_ptr<NamedObject> obj, bool existed, bool* existedOut) {
  Handle h = AddHandle(std::move(obj));
  if (!h) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
  if (existedOut) *existedOut = existed;
  SetLastError(existed ? kErrorAlreadyExists : 0);
  return h;
}

std::shared_ptr<NamedObject> LookupNamed(Handle h) {
  auto obj = Lookup<NamedObject>(h);
  if (!obj) SetLastError(kErrorInvalidHandle);
  return obj;
}

}  // namespace
}  // namespace detail

std::string PosixObjectName(const std::string& name) { return platform::ipc::PosixName(name); }

Handle CreateNamedSemaphore(const std::string& name, bool* existed) {
  if (existed) *existed = false;
  auto obj = std::make_shared<detail::NamedObject>();
  bool was = false;
  obj->semaphore = platform::ipc::Semaphore::Create(name, &was);
  if (!obj->semaphore) {
    detail::SetCreateError();
    return 0;
  }
  return detail::AddNamed(std::move(obj), was, existed);
}

Handle CreateNamedMutex(const std::string& name, bool* existed) {
  if (existed) *existed = false;
  auto obj = std::make_shared<detail::NamedObject>();
  bool was = false;
  obj->mutex = platform::ipc::Mutex::Create(name, &was);
  if (!obj->mutex) {
    detail::SetCreateError();
    return 0;
  }
  return detail::AddNamed(std::move(obj), was, existed);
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
  if (!obj->mapping) {
    detail::SetCreateError();
    return 0;
  }
  return detail::AddNamed(std::move(obj), was, existed);
}

bool WaitSemaphore(Handle semaphore) {
  auto obj = detail::LookupNamed(semaphore);
  if (!obj || !obj->semaphore) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return obj->semaphore->Wait();
}

bool TryWaitSemaphore(Handle semaphore) {
  auto obj = detail::LookupNamed(semaphore);
  if (!obj || !obj->semaphore) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return obj->semaphore->TryWait();
}

bool ReleaseSemaphore(Handle semaphore) {
  auto obj = detail::LookupNamed(semaphore);
  if (!obj || !obj->semaphore) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (!obj->semaphore->Release()) {
    SetLastError(298);  // too many posts: the count is at its maximum
    return false;
  }
  return true;
}

void* MapView(Handle mapping) {
  auto obj = detail::LookupNamed(mapping);
  if (!obj || !obj->mapping) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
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
