// The one state machine of the monitors' shared-memory libraries: a named
// area of shared memory and its "<name>.mutex", reached through the
// object's descriptor (pread, pwrite) under the mutex, never through a
// mapping, so a peer that shrinks the object makes a copy fail instead of
// faulting.
//
//   unlinked --Link ok--> linked --lock time-out--> stalled --back-off over--> linked
//   unlinked --Link failed--> unlinked (a lazy link tries again after the back-off)
//   linked --name removed by another program--> linked again to the name's
//     present object (or unlinked, trying again after the back-off)
//
// Opening and locking are bounded: a peer that holds the objects delays a
// call by one bounded wait, and calls within the back-off after it fail at
// once, so a window refreshing many cells never freezes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ipc.h"

namespace platform::shm {

enum class AreaStatus {
  kOk,
  kUnlinked,  // no area (never linked, or the link failed)
  kBusy,      // the mutex was not had in time, or the back-off after that runs
  kOutside,   // offset and count reach outside the area
  kShrunk,    // the object is shorter than the area
};

inline constexpr uint32_t kOpenWaitMs = 300;  // opening the area or its mutex
inline constexpr uint32_t kLockWaitMs = 200;  // the mutex around one copy
inline constexpr uint32_t kBackOffMs = 1000;  // after a time-out or a failed lazy link

class SharedArea {
 public:
  // Opens the area and its mutex; false (unlinked) when either fails.
  bool Link(const std::string& name, uint32_t bytes, ipc::OpenMode mode);
  // Links on first use; after a failure not again before the back-off.
  bool EnsureLinked(const std::string& name, uint32_t bytes);
  void Close();
  bool linked() const { return object_ != nullptr; }
  uint32_t bytes() const { return object_ ? object_->bytes() : 0; }

  AreaStatus Read(int64_t offset, void* out, uint32_t count);
  AreaStatus Write(int64_t offset, const void* in, uint32_t count);

 private:
  AreaStatus Copy(int64_t offset, void* buffer, uint32_t count, bool write);
  // Links the name again when the held objects are no longer the ones it
  // stands for; false (unlinked) when that fails.
  bool StillCurrent();

  std::string name_;
  uint32_t linkBytes_ = 0;
  ipc::OpenMode mode_ = ipc::OpenMode::CreateOrLink;
  std::unique_ptr<ipc::Object> object_;
  std::unique_ptr<ipc::Mutex> mutex_;
  uint64_t stalledUntilNs_ = 0;
  uint64_t relinkAtNs_ = 0;
};

}  // namespace platform::shm
