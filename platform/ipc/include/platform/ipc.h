// Named objects shared by all processes of the machine: semaphores of count
// one, mutexes and file mappings, with the lifetime of their Windows
// counterparts. A name maps one-to-one to a POSIX shared-memory object
// "/NAME" ('\' and '/' become '_'), prefixed by "NS." when the environment
// variable CORVANE_IPC_NAMESPACE is set to NS, so that tests and parallel
// runs never meet.
//
// An object exists while some handle to it is open in some process: every
// handle holds a shared lock on the object, and the creator (who found no
// holder) starts the object fresh. Semaphores and mutexes are locks on the
// object that the kernel drops when the holding process dies, so a process
// killed while holding one never keeps it: the next waiter takes it, like an
// abandoned Windows mutex.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace platform::ipc {

constexpr const char* kNamespaceEnv = "CORVANE_IPC_NAMESPACE";

// The POSIX name of an object name.
std::string PosixName(const std::string& name);

// An open waits for the object's existence lock, which a creator or a
// closing last holder takes for a moment. By default it waits kOpenWaitMs
// at most and then fails with ETIMEDOUT: a peer stopped at that moment, or
// another program's lock on the object, never holds the opener for longer
// (the runtime opens areas on its supervisor and task threads). Only a
// caller that may wait for ever says so (kWaitForever).
inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;
inline constexpr uint32_t kOpenWaitMs = 500;

enum class OpenMode {
  CreateOrLink,  // the object as it is, or a fresh one
  CreateOnly,    // fails (EEXIST) when some process holds the object
  LinkOnly,      // fails (ENOENT) when no process holds it
};

// An open named object: the descriptor of its shared-memory object with the
// existence lock. Closing the last one anywhere ends the object (its name is
// removed).
class Object {
 public:
  // Null on failure, with errno set: EEXIST and ENOENT for the modes above,
  // EINVAL for an existing object smaller than `bytes` (never mapped),
  // ETIMEDOUT when `waitMs` passed.
  static std::unique_ptr<Object> Open(const std::string& name, uint32_t bytes, OpenMode mode,
                                      uint32_t waitMs = kOpenWaitMs);
  ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  int fd() const { return fd_; }
  uint32_t bytes() const { return bytes_; }
  bool created() const { return created_; }

  // The safe access to an object that other programs share: bytes move
  // through the descriptor, never through a view. Another program may
  // shrink the object at any moment (Linux, unlike Windows, lets it), and a
  // view's pages that are gone fault the whole process; a copy only fails.
  // The object's size now, or -1.
  int64_t SizeNow() const;
  // False when the object now ends before offset + count.
  bool ReadAt(uint64_t offset, void* out, size_t count) const;
  // False, with nothing written, when the object already ends before
  // offset + count: a write never grows an object that was shrunk.
  bool WriteAt(uint64_t offset, const void* in, size_t count) const;
  // Whether the object's name still stands for this object: a program
  // outside these rules may remove the name and start another object under
  // it, and this one then reaches nobody.
  bool StillNamed() const;

 private:
  Object(int fd, uint32_t bytes, bool created, std::string posixName)
      : fd_(fd), bytes_(bytes), created_(created), posixName_(std::move(posixName)) {}
  int fd_;
  uint32_t bytes_;
  bool created_;
  std::string posixName_;
};

// The existence-locked descriptor itself (for stand-ins that map objects of
// their own): -1 on failure with errno kept; *created tells whether this
// call started the object fresh with `bytes` zero bytes (reserved, so that a
// view of it never faults for want of memory).
int OpenLockedObject(const std::string& posixName, uint32_t bytes, bool* created,
                     uint32_t waitMs = kOpenWaitMs);

struct SemaphoreGate;

// A semaphore of count one: a lock shared by all threads of all processes.
class Semaphore {
 public:
  // Null on failure (errno kept); *existed when another handle held it.
  static std::unique_ptr<Semaphore> Create(const std::string& name, bool* existed, uint32_t waitMs = kOpenWaitMs);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits without limit; false when the wait failed.
  bool Wait();
  // Takes it only when it is free at once.
  bool TryWait();
  // False when it was not taken (the count is at its maximum).
  bool Release();

 private:
  explicit Semaphore(std::unique_ptr<Object> object, std::shared_ptr<SemaphoreGate> gate);
  std::unique_ptr<Object> object_;
  std::shared_ptr<SemaphoreGate> gate_;
};

// A mutex: not owned when created or opened; waits are bounded. One handle
// serves one thread at a time; other handles exclude each other in any
// thread of any process.
class Mutex {
 public:
  static std::unique_ptr<Mutex> Create(const std::string& name, bool* existed, uint32_t waitMs = kOpenWaitMs);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // True when taken within `milliseconds` (also when its last holder died
  // holding it).
  bool Wait(uint32_t milliseconds);
  void Release();

 private:
  explicit Mutex(std::unique_ptr<Object> object) : object_(std::move(object)) {}
  std::unique_ptr<Object> object_;
  bool held_ = false;
};

// A file mapping of a fixed size.
class Mapping {
 public:
  // Null on failure with errno (see Object::Open); *existed when another
  // handle held it.
  static std::unique_ptr<Mapping> Open(const std::string& name, uint32_t bytes, OpenMode mode, bool* existed,
                                       uint32_t waitMs = kOpenWaitMs);
  ~Mapping() = default;

  uint32_t bytes() const { return object_->bytes(); }
  // A writable view of the whole mapping; null on failure. Views stay valid
  // after the mapping's handle is closed, until unmapped.
  void* Map();
  static bool Unmap(void* view);

 private:
  explicit Mapping(std::unique_ptr<Object> object) : object_(std::move(object)) {}
  std::unique_ptr<Object> object_;
};

// Test control: the next `count` creations of `name` fail (count < 0: all).
void InjectFailure(const std::string& name, int count = -1);
void ClearFailures();

// Removes every shared-memory object of the current namespace (tests only;
// does nothing without a namespace).
void RemoveNamespaceObjects();

}  // namespace platform::ipc
