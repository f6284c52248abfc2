/*
 * Takes the lock in a forked child, because POSIX locks belong to a process and do not conflict
 * within it. The pipe `ready` brings back the child's one-byte result; the pipe `hold` keeps the
 * child alive until Release closes its end.
 */
#include "lock_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace z8test {

PosixLockHolder::PosixLockHolder(const std::string& posixName) {
  const std::string path = "/dev/shm" + posixName;
  int ready[2], hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child: only calls that are safe after a fork of a threaded process.
    ::close(ready[0]);
    ::close(hold[1]);
    char ok = '0';
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock l {};
    // Start and length stay 0, which covers the whole object however large it grows.
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_SETLK, &l) == 0) ok = '1';
    (void)!::write(ready[1], &ok, 1);
    char c;
    // Blocks until the parent's end closes; the exit that follows drops the lock.
    while (::read(hold[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  hold_ = hold[1];
  pollfd p{ready[0], POLLIN, 0};
  char ok = '0';
  if (pid_ > 0 && ::poll(&p, 1, 5000) == 1 && ::read(ready[0], &ok, 1) == 1) holding_ = ok == '1';
  ::close(ready[0]);
}

void PosixLockHolder::Release() {
  if (hold_ >= 0) ::close(hold_);
  hold_ = -1;
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  holding_ = false;
}

PosixLockHolder::~PosixLockHolder() { Release(); }

}  // namespace z8test
