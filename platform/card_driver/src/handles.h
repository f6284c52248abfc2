// The handle table of the driver layer: small positive generation-tagged
// numbers standing for shared objects of the process.
#pragma once

#include <memory>

#include "card_driver/driver.h"

namespace carddrv::detail {

struct HandleObject {
  virtual ~HandleObject() = default;
};

// 0 with the last error kErrorNotEnoughMemory when the table is full.
Handle AddHandle(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> LookupHandle(Handle handle);
std::shared_ptr<HandleObject> TakeHandle(Handle handle);

// The object of a handle that stands for a T; null with the last error
// kErrorInvalidHandle otherwise.
template <class T>
std::shared_ptr<T> Lookup(Handle handle) {
  auto object = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!object) SetLastError(kErrorInvalidHandle);
  return object;
}

}  // namespace carddrv::detail
