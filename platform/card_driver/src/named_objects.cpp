#include "card_driver/named_objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "handles.h"
#include "named_objects_impl.h"

namespace carddrv {
namespace detail {
namespace {

// Byte 0 of an object carries the existence locks (shared by every handle,
// exclusive for a moment by the creator); byte 1 is the semaphore.
bool LockByte(int fd, short type, off_t byte, bool wait) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = byte;
  l.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// One per object and process: threads of the process queue here before the
// one among them that holds the semaphore takes the cross-process lock.
struct SemaphoreGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool taken = false;
  int lockFd = -1;  // an open description of its own, used for byte 1 only
  ~SemaphoreGate() {
    if (lockFd >= 0) ::close(lockFd);
  }
};

std::mutex g_gatesMutex;
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SemaphoreGate>>& gates() {
  static auto* m = new std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SemaphoreGate>>;
  return *m;
}

enum class Kind { Semaphore, Mutex, Mapping };

struct NamedObject : HandleObject {
  Kind kind = Kind::Mutex;
  int fd = -1;
  uint32_t bytes = 0;
  std::shared_ptr<SemaphoreGate> gate;
  ~NamedObject() override {
    gate.reset();
    if (fd >= 0) ::close(fd);
  }
};

std::mutex g_viewsMutex;
std::map<void*, size_t>& views() {
  static auto* m = new std::map<void*, size_t>;
  return *m;
}

std::mutex g_failMutex;
std::map<std::string, int>& failures() {
  static auto* m = new std::map<std::string, int>;
  return *m;
}

bool TakeInjectedFailure(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_failMutex);
  auto it = failures().find(name);
  if (it == failures().end()) return false;
  if (it->second > 0 && --it->second == 0) failures().erase(it);
  return true;
}

std::string Namespace() {
  const char* ns = std::getenv(kIpcNamespaceEnv);
  return ns ? std::string(ns) : std::string();
}

}  // namespace

int OpenLockedObject(const std::string& posixName, uint32_t bytes, bool* created) {
  int fd = ::shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (LockByte(fd, F_WRLCK, 0, false)) {
    // No other holder: the object starts fresh, then every holder shares it.
    *created = true;
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, bytes) != 0 || !LockByte(fd, F_RDLCK, 0, false)) {
      int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    return fd;
  }
  if (errno != EAGAIN && errno != EACCES) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  *created = false;
  struct stat st {};
  if (!LockByte(fd, F_RDLCK, 0, true) || ::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(bytes)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

namespace {

Handle CreateNamed(const std::string& name, Kind kind, uint32_t bytes, bool* existed) {
  if (existed) *existed = false;
  if (TakeInjectedFailure(name)) {
    SetLastError(kErrorGenFailure);
    return 0;
  }
  bool created = false;
  int fd = OpenLockedObject(PosixObjectName(name), bytes, &created);
  if (fd < 0) {
    SetLastError(errno == EACCES ? 5u : kErrorGenFailure);
    return 0;
  }
  auto obj = std::make_shared<NamedObject>();
  obj->kind = kind;
  obj->fd = fd;
  obj->bytes = bytes;
  if (kind == Kind::Semaphore) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      SetLastError(kErrorGenFailure);
      return 0;
    }
    std::lock_guard<std::mutex> lock(g_gatesMutex);
    auto key = std::make_pair(st.st_dev, st.st_ino);
    std::shared_ptr<SemaphoreGate> gate = gates()[key].lock();
    if (!gate) {
      gate = std::make_shared<SemaphoreGate>();
      gate->lockFd = ::shm_open(PosixObjectName(name).c_str(), O_RDWR | O_CLOEXEC, 0600);
      if (gate->lockFd < 0) {
        SetLastError(kErrorGenFailure);
        return 0;
      }
      gates()[key] = gate;
    }
    obj->gate = gate;
  }
  Handle h = AddHandle(obj);
  if (!h) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
  if (!created) {
    if (existed) *existed = true;
    SetLastError(kErrorAlreadyExists);
  } else {
    SetLastError(0);
  }
  return h;
}

std::shared_ptr<NamedObject> LookupNamed(Handle h, Kind kind) {
  auto obj = Lookup<NamedObject>(h);
  if (!obj || obj->kind != kind) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  return obj;
}

bool TakeGate(SemaphoreGate& g, bool wait) {
  {
    std::unique_lock<std::mutex> lock(g.mutex);
    if (wait) {
      g.cv.wait(lock, [&] { return !g.taken; });
    } else if (g.taken) {
      return false;
    }
    g.taken = true;
  }
  if (LockByte(g.lockFd, F_WRLCK, 1, wait)) return true;
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    g.taken = false;
  }
  g.cv.notify_one();
  return false;
}

}  // namespace
}  // namespace detail

std::string PosixObjectName(const std::string& name) {
  std::string ns = detail::Namespace();
  std::string out = "/";
  if (!ns.empty()) out += ns + ".";
  for (char c : name) out += (c == '\\' || c == '/') ? '_' : c;
  return out;
}

Handle CreateNamedSemaphore(const std::string& name, bool* existed) {
  return detail::CreateNamed(name, detail::Kind::Semaphore, 0, existed);
}

Handle CreateNamedMutex(const std::string& name, bool* existed) {
  return detail::CreateNamed(name, detail::Kind::Mutex, 0, existed);
}

Handle CreateNamedMapping(const std::string& name, uint32_t bytes, bool* existed) {
  if (bytes == 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  return detail::CreateNamed(name, detail::Kind::Mapping, bytes, existed);
}

bool WaitSemaphore(Handle semaphore) {
  auto obj = detail::LookupNamed(semaphore, detail::Kind::Semaphore);
  if (!obj) return false;
  return detail::TakeGate(*obj->gate, true);
}

bool TryWaitSemaphore(Handle semaphore) {
  auto obj = detail::LookupNamed(semaphore, detail::Kind::Semaphore);
  if (!obj) return false;
  return detail::TakeGate(*obj->gate, false);
}

bool ReleaseSemaphore(Handle semaphore) {
  auto obj = detail::LookupNamed(semaphore, detail::Kind::Semaphore);
  if (!obj) return false;
  detail::SemaphoreGate& g = *obj->gate;
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    if (!g.taken) {
      SetLastError(298);  // too many posts: the count is at its maximum
      return false;
    }
    detail::LockByte(g.lockFd, F_UNLCK, 1, false);
    g.taken = false;
  }
  g.cv.notify_one();
  return true;
}

void* MapView(Handle mapping) {
  auto obj = detail::LookupNamed(mapping, detail::Kind::Mapping);
  if (!obj) return nullptr;
  void* p = ::mmap(nullptr, obj->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, obj->fd, 0);
  if (p == MAP_FAILED) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(detail::g_viewsMutex);
  detail::views()[p] = obj->bytes;
  return p;
}

bool UnmapView(void* view) {
  size_t bytes;
  {
    std::lock_guard<std::mutex> lock(detail::g_viewsMutex);
    auto it = detail::views().find(view);
    if (it == detail::views().end()) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    bytes = it->second;
    detail::views().erase(it);
  }
  ::munmap(view, bytes);
  return true;
}

void InjectNamedObjectFailure(const std::string& name, int count) {
  std::lock_guard<std::mutex> lock(detail::g_failMutex);
  if (count == 0) {
    detail::failures().erase(name);
  } else {
    detail::failures()[name] = count < 0 ? -1 : count;
  }
}

void ClearNamedObjectFailures() {
  std::lock_guard<std::mutex> lock(detail::g_failMutex);
  detail::failures().clear();
}

void RemoveNamespaceObjects() {
  std::string ns = detail::Namespace();
  if (ns.empty()) return;
  std::string prefix = ns + ".";
  DIR* d = ::opendir("/dev/shm");
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.compare(0, prefix.size(), prefix) == 0) ::shm_unlink(("/" + n).c_str());
  }
  ::closedir(d);
}

}  // namespace carddrv
