#include "shared_area.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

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

AreaStatus SharedArea::Copy(int64_t offset, void* buffer, uint32_t count, bool write) {
  if (!object_) return AreaStatus::kUnlinked;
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
  // The size is checked under the mutex before each copy: a peer may have
  // shrunk the object since the link.
  AreaStatus status = AreaStatus::kOk;
  struct stat st {};
  if (::fstat(object_->fd(), &st) != 0 || static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(offset) + count) {
    status = AreaStatus::kShrunk;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  for (uint32_t done = 0; status == AreaStatus::kOk && done < count;) {
    const off_t at = static_cast<off_t>(offset + done);
    const ssize_t n = write ? ::pwrite(object_->fd(), p + done, count - done, at)
                            : ::pread(object_->fd(), p + done, count - done, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      status = AreaStatus::kShrunk;  // shrunk meanwhile by a peer that ignores the mutex
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  mutex_->Release();
  return status;
}

}  // namespace platform::shm
