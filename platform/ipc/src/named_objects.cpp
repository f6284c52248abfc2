#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/ipc.h"

namespace platform::ipc {

namespace {

// Byte 0 of an object carries the existence locks (shared by every handle,
// exclusive for a moment by the creator); byte 1 is the semaphore's or the
// mutex's lock.
constexpr off_t kExistenceByte = 0;
constexpr off_t kLockByte = 1;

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

void CloseKeepingErrno(int fd) {
  int e = errno;
  ::close(fd);
  errno = e;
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
  const char* ns = std::getenv(kNamespaceEnv);
  return ns ? std::string(ns) : std::string();
}

std::mutex g_viewsMutex;
std::map<void*, size_t>& views() {
  static auto* m = new std::map<void*, size_t>;
  return *m;
}

uint64_t NowNs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Whether the name still stands for the object behind `fd`: the last holder
// of an object removes its name when it closes it, so a descriptor opened
// just before that holds an object nobody else will find.
bool NameStandsFor(int fd, const std::string& posixName) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(("/dev/shm" + posixName).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Takes a lock byte within `waitMs`: polled, so that the wait keeps its
// bound (the kernel drops a dead holder's lock, and the next poll takes it);
// ETIMEDOUT after it.
bool LockByteWithin(int fd, short type, off_t byte, uint32_t waitMs) {
  const uint64_t deadline = NowNs() + uint64_t{waitMs} * 1000000u;
  for (;;) {
    if (LockByte(fd, type, byte, false)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    const uint64_t now = NowNs();
    if (now >= deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    struct timespec pause {0, static_cast<long>(std::min<uint64_t>(deadline - now, 1000000))};
    ::nanosleep(&pause, nullptr);
  }
}

// The shared existence lock, without limit or within `waitMs`.
bool ShareExistence(int fd, uint32_t waitMs) {
  if (waitMs == kWaitForever) return LockByte(fd, F_RDLCK, kExistenceByte, true);
  return LockByteWithin(fd, F_RDLCK, kExistenceByte, waitMs);
}

// Joins the holders of an existing object: waits for the shared lock (a
// creator holds the exclusive one only for a moment) and checks that the
// object has at least `bytes` (EINVAL). -1 with the descriptor closed.
int JoinHolders(int fd, uint32_t bytes, uint32_t waitMs) {
  struct stat st {};
  if (!ShareExistence(fd, waitMs) || ::fstat(fd, &st) != 0) {
    CloseKeepingErrno(fd);
    return -1;
  }
  if (st.st_size < static_cast<off_t>(bytes)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Opens an object that some process holds; ENOENT when none does.
int LinkObject(const std::string& posixName, uint32_t bytes, uint32_t waitMs) {
  int fd = ::shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // A holder keeps a shared lock: when the exclusive one can be had, the
  // object is a leftover that nobody holds.
  if (LockByte(fd, F_WRLCK, kExistenceByte, false)) {
    ::close(fd);
    errno = ENOENT;
    return -1;
  }
  fd = JoinHolders(fd, bytes, waitMs);
  if (fd >= 0 && !NameStandsFor(fd, posixName)) {  // its last holder ended it meanwhile
    ::close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

}  // namespace

// One per object and process: threads of the process queue here before the
// one among them that holds the semaphore takes the cross-process lock.
struct SemaphoreGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool taken = false;
  int lockFd = -1;  // an open description of its own, used for the lock byte only
  ~SemaphoreGate() {
    if (lockFd >= 0) ::close(lockFd);
  }
};

namespace {

std::mutex g_gatesMutex;
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SemaphoreGate>>& gates() {
  static auto* m = new std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SemaphoreGate>>;
  return *m;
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
  if (LockByte(g.lockFd, F_WRLCK, kLockByte, wait)) return true;
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    g.taken = false;
  }
  g.cv.notify_one();
  return false;
}

}  // namespace

std::string PosixName(const std::string& name) {
  std::string ns = Namespace();
  std::string out = "/";
  if (!ns.empty()) out += ns + ".";
  for (char c : name) out += (c == '\\' || c == '/') ? '_' : c;
  return out;
}

namespace {

int OpenLockedOnce(const std::string& posixName, uint32_t bytes, bool* created, uint32_t waitMs) {
  int fd = ::shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (LockByte(fd, F_WRLCK, kExistenceByte, false)) {
    // No other holder: the object starts fresh, then every holder shares it.
    *created = true;
    if (::ftruncate(fd, 0) != 0) {
      CloseKeepingErrno(fd);
      return -1;
    }
    if (bytes > 0) {
      // Reserved now, so that a view never faults for want of memory: an
      // object too large for the machine fails here.
      int e = ::posix_fallocate(fd, 0, bytes);
      if (e != 0) {
        ::close(fd);
        errno = e;
        return -1;
      }
    }
    if (!LockByte(fd, F_RDLCK, kExistenceByte, false)) {
      CloseKeepingErrno(fd);
      return -1;
    }
    return fd;
  }
  if (errno != EAGAIN && errno != EACCES) {
    CloseKeepingErrno(fd);
    return -1;
  }
  *created = false;
  return JoinHolders(fd, bytes, waitMs);
}

}  // namespace

int OpenLockedObject(const std::string& posixName, uint32_t bytes, bool* created, uint32_t waitMs) {
  // Every attempt waits within what is left of the one deadline: another
  // program that keeps replacing the object never holds the opener longer.
  const uint64_t deadline = NowNs() + uint64_t{waitMs} * 1000000u;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t left = waitMs;
    if (waitMs != kWaitForever) {
      const uint64_t now = NowNs();
      left = now < deadline ? static_cast<uint32_t>((deadline - now + 999999u) / 1000000u) : 0;
      if (attempt > 0 && left == 0) {
        errno = ETIMEDOUT;
        return -1;
      }
    }
    int fd = OpenLockedOnce(posixName, bytes, created, left);
    if (fd < 0 || NameStandsFor(fd, posixName)) return fd;
    ::close(fd);  // its last holder removed it meanwhile: open it again
  }
  errno = EAGAIN;
  return -1;
}

std::unique_ptr<Object> Object::Open(const std::string& name, uint32_t bytes, OpenMode mode, uint32_t waitMs) {
  if (TakeInjectedFailure(name)) {
    errno = EIO;
    return nullptr;
  }
  const std::string posix = PosixName(name);
  bool created = false;
  int fd = mode == OpenMode::LinkOnly ? LinkObject(posix, bytes, waitMs)
                                      : OpenLockedObject(posix, bytes, &created, waitMs);
  if (fd < 0) return nullptr;
  if (mode == OpenMode::CreateOnly && !created) {
    ::close(fd);
    errno = EEXIST;
    return nullptr;
  }
  return std::unique_ptr<Object>(new Object(fd, bytes, created, posix));
}

Object::~Object() {
  if (fd_ < 0) return;
  // The last holder ends the object: its name goes, and its memory with it.
  if (LockByte(fd_, F_WRLCK, kExistenceByte, false) && NameStandsFor(fd_, posixName_)) {
    ::shm_unlink(posixName_.c_str());
  }
  ::close(fd_);
}

int64_t Object::SizeNow() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// One fstat: removing the name (or putting another object under it) takes
// this object's only link.
bool Object::StillNamed() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
}

bool Object::ReadAt(uint64_t offset, void* out, size_t count) const {
  auto* p = static_cast<uint8_t*>(out);
  for (size_t done = 0; done < count;) {
    const ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the object ends here
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Object::WriteAt(uint64_t offset, const void* in, size_t count) const {
  const int64_t size = SizeNow();
  if (size < 0 || static_cast<uint64_t>(size) < offset + count) return false;
  const auto* p = static_cast<const uint8_t*>(in);
  for (size_t done = 0; done < count;) {
    const ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// ---- semaphores ----

Semaphore::Semaphore(std::unique_ptr<Object> object, std::shared_ptr<SemaphoreGate> gate)
    : object_(std::move(object)), gate_(std::move(gate)) {}

Semaphore::~Semaphore() = default;

std::unique_ptr<Semaphore> Semaphore::Create(const std::string& name, bool* existed, uint32_t waitMs) {
  if (existed) *existed = false;
  std::unique_ptr<Object> obj = Object::Open(name, 0, OpenMode::CreateOrLink, waitMs);
  if (!obj) return nullptr;
  struct stat st {};
  if (::fstat(obj->fd(), &st) != 0) return nullptr;
  std::shared_ptr<SemaphoreGate> gate;
  {
    std::lock_guard<std::mutex> lock(g_gatesMutex);
    auto key = std::make_pair(st.st_dev, st.st_ino);
    gate = gates()[key].lock();
    if (!gate) {
      gate = std::make_shared<SemaphoreGate>();
      gate->lockFd = ::shm_open(PosixName(name).c_str(), O_RDWR | O_CLOEXEC, 0600);
      if (gate->lockFd < 0) return nullptr;
      gates()[key] = gate;
    }
  }
  if (existed) *existed = !obj->created();
  return std::unique_ptr<Semaphore>(new Semaphore(std::move(obj), std::move(gate)));
}

bool Semaphore::Wait() { return TakeGate(*gate_, true); }

bool Semaphore::TryWait() { return TakeGate(*gate_, false); }

bool Semaphore::Release() {
  SemaphoreGate& g = *gate_;
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    if (!g.taken) return false;
    LockByte(g.lockFd, F_UNLCK, kLockByte, false);
    g.taken = false;
  }
  g.cv.notify_one();
  return true;
}

// ---- mutexes ----

std::unique_ptr<Mutex> Mutex::Create(const std::string& name, bool* existed, uint32_t waitMs) {
  if (existed) *existed = false;
  std::unique_ptr<Object> obj = Object::Open(name, 0, OpenMode::CreateOrLink, waitMs);
  if (!obj) return nullptr;
  if (existed) *existed = !obj->created();
  return std::unique_ptr<Mutex>(new Mutex(std::move(obj)));
}

Mutex::~Mutex() { Release(); }

bool Mutex::Wait(uint32_t milliseconds) {
  if (held_) return true;
  held_ = LockByteWithin(object_->fd(), F_WRLCK, kLockByte, milliseconds);
  return held_;
}

void Mutex::Release() {
  if (!held_) return;
  LockByte(object_->fd(), F_UNLCK, kLockByte, false);
  held_ = false;
}

// ---- mappings ----

std::unique_ptr<Mapping> Mapping::Open(const std::string& name, uint32_t bytes, OpenMode mode, bool* existed,
                                       uint32_t waitMs) {
  if (existed) *existed = false;
  if (bytes == 0) {
    errno = EINVAL;
    return nullptr;
  }
  std::unique_ptr<Object> obj = Object::Open(name, bytes, mode, waitMs);
  if (!obj) return nullptr;
  if (existed) *existed = !obj->created();
  return std::unique_ptr<Mapping>(new Mapping(std::move(obj)));
}

void* Mapping::Map() {
  void* p = ::mmap(nullptr, object_->bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, object_->fd(), 0);
  if (p == MAP_FAILED) return nullptr;
  std::lock_guard<std::mutex> lock(g_viewsMutex);
  views()[p] = object_->bytes();
  return p;
}

bool Mapping::Unmap(void* view) {
  size_t bytes;
  {
    std::lock_guard<std::mutex> lock(g_viewsMutex);
    auto it = views().find(view);
    if (it == views().end()) return false;
    bytes = it->second;
    views().erase(it);
  }
  ::munmap(view, bytes);
  return true;
}

// ---- tests ----

void InjectFailure(const std::string& name, int count) {
  std::lock_guard<std::mutex> lock(g_failMutex);
  if (count == 0) {
    failures().erase(name);
  } else {
    failures()[name] = count < 0 ? -1 : count;
  }
}

void ClearFailures() {
  std::lock_guard<std::mutex> lock(g_failMutex);
  failures().clear();
}

void RemoveNamespaceObjects() {
  std::string ns = Namespace();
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

}  // namespace platform::ipc
