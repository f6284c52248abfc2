// Another program that holds a plain POSIX write lock (fcntl) on a whole
// shared-memory object, as a careless neighbour on the machine may: a child
// process takes the lock (creating the object when it is missing) and keeps
// it until the holder ends.
#pragma once

#include <sys/types.h>

#include <string>

namespace z8test {

class PosixLockHolder {
 public:
  // `posixName` as the named objects use it ("/NS.NAME").
  explicit PosixLockHolder(const std::string& posixName);
  ~PosixLockHolder();
  PosixLockHolder(const PosixLockHolder&) = delete;
  PosixLockHolder& operator=(const PosixLockHolder&) = delete;

  bool holding() const { return holding_; }
  // Lets go of the lock (the child ends).
  void Release();

 private:
  pid_t pid_ = -1;
  int hold_ = -1;  // the child keeps the lock while this stays open
  bool holding_ = false;
};

}  // namespace z8test
