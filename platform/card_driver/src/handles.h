// The handle table of the driver layer: small positive generation-tagged
// numbers standing for shared objects of the process.
#pragma once

#include <memory>

#include "card_driver/driver.h"

namespace carddrv::detail {

struct HandleObject {
  virtual ~HandleObject() = default;
};

Handle AddHandle(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> LookupHandle(Handle handle);
std::shared_ptr<HandleObject> TakeHandle(Handle handle);

template <class T>
std::shared_ptr<T> Lookup(Handle handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace carddrv::detail
