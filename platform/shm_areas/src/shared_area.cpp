#include "shared_area.h"

#include <time.h>

namespace platform::shm {

namespace {

uint64_t NowNs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

constexpr uint64_t Ms(uint32_t ms) { return uint64_t{ms} * 1000000u; }

}  // namespace

bool SharedArea::Link(const std::string& name, uint32_t bytes, ipc::OpenMode mode) {
  Close();
  name_ = name;
  linkBytes_ = bytes;
  mode_ = mode;
  if (bytes == 0) return false;
  std::unique_ptr<ipc::Object> object = ipc::Object::Open(name, bytes, mode, kOpenWaitMs);
  if (!object) return false;
  std::unique_ptr<ipc::Mutex> mutex = ipc::Mutex::Create(name + ".mutex", nullptr, kOpenWaitMs);
  if (!mutex) return false;
  object_ = std::move(object);
  mutex_ = std::move(mutex);
  stalledUntilNs_ = 0;
  return true;
}

bool SharedArea::EnsureLinked(const std::string& name, uint32_t bytes) {
  if (linked()) return true;
  const uint64_t now = NowNs();
  if (now < relinkAtNs_) return false;
  if (Link(name, bytes, ipc::OpenMode::CreateOrLink)) return true;
  relinkAtNs_ = now + Ms(kBackOffMs);
  return false;
}

void SharedArea::Close() {
  mutex_.reset();
  object_.reset();
}

AreaStatus SharedArea::Read(int64_t offset, void* out, uint32_t count) { return Copy(offset, out, count, false); }

AreaStatus SharedArea::Write(int64_t offset, const void* in, uint32_t count) {
  return Copy(offset, const_cast<void*>(in), count, true);
}

bool SharedArea::StillCurrent() {
  // The object's name is checked (one fstat per copy); its mutex is linked
  // again with it.
  if (object_ && object_->StillNamed()) return true;
  if (name_.empty()) return false;
  // Another program removed the name (and may have started another object
  // under it): the objects held here reach nobody any more.
  const uint64_t now = NowNs();
  if (now < relinkAtNs_) {
    Close();
    return false;
  }
  if (Link(name_, linkBytes_, mode_)) return true;
  relinkAtNs_ = now + Ms(kBackOffMs);
  return false;
}

AreaStatus SharedArea::Copy(int64_t offset, void* buffer, uint32_t count, bool write) {
  if (!StillCurrent()) return AreaStatus::kUnlinked;
  if (offset < 0 || static_cast<uint64_t>(offset) > object_->bytes() ||
      count > object_->bytes() - static_cast<uint64_t>(offset)) {
    return AreaStatus::kOutside;
  }
  const uint64_t now = NowNs();
  if (now < stalledUntilNs_) return AreaStatus::kBusy;
  if (!mutex_->Wait(kLockWaitMs)) {
    stalledUntilNs_ = NowNs() + Ms(kBackOffMs);
    return AreaStatus::kBusy;
  }
  // Through the object's descriptor, never a view: a peer may have shrunk
  // the object since the link, even one that ignores the mutex.
  const bool copied = write ? object_->WriteAt(static_cast<uint64_t>(offset), buffer, count)
                            : object_->ReadAt(static_cast<uint64_t>(offset), buffer, count);
  mutex_->Release();
  return copied ? AreaStatus::kOk : AreaStatus::kShrunk;
}

}  // namespace platform::shm
