/*
 * Defines the waitable object behind an event handle; its mutex guards the signalled flag.
 */
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "handles.h"

namespace carddrv::detail {

struct EventObject : HandleObject {
  std::mutex mutex;
  std::condition_variable cv;
  bool manualReset = false;
  bool signalled = false;
  void Set();
};

}  // namespace carddrv::detail
