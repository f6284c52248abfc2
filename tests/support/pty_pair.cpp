#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

#include "z8/codefile.h"

namespace z8test {

PtyPair::PtyPair(unsigned comNumber) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
  char name[128];
  if (::ptsname_r(master_, name, sizeof(name)) != 0) throw std::runtime_error("no pty name");
  device_ = name;
  // Raw from the start, so nothing the test writes is echoed or edited
  // before the runtime sets the line up.
  slaveKeep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slaveKeep_ >= 0 && ::tcgetattr(slaveKeep_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slaveKeep_, TCSANOW, &t);
  }
  if (comNumber != 0) {
    envName_ = "CORVANE_COM" + std::to_string(comNumber);
    ::setenv(envName_.c_str(), name, 1);
  }
}

PtyPair::~PtyPair() {
  if (!envName_.empty()) ::unsetenv(envName_.c_str());
  if (slaveKeep_ >= 0) ::close(slaveKeep_);
  if (master_ >= 0) ::close(master_);
}

termios PtyPair::Settings() const {
  termios t{};
  ::tcgetattr(slaveKeep_, &t);
  return t;
}

void PtyPair::Write(const std::vector<uint8_t>& bytes) {
  int before = 0;
  ::ioctl(slaveKeep_, FIONREAD, &before);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (w <= 0) throw std::runtime_error("pty write failed");
    done += static_cast<size_t>(w);
  }
  // The line delivers bytes a little later; wait until the runtime's end
  // sees them, so a test's next step finds them there (a test reads the
  // line only after its write returned).
  // A busy machine may take its time; the wait stays bounded (5 s).
  for (int i = 0; i < 10000; ++i) {
    int queued = 0;
    if (::ioctl(slaveKeep_, FIONREAD, &queued) != 0 || queued >= before + static_cast<int>(bytes.size())) break;
    ::usleep(500);
  }
}

std::vector<uint8_t> PtyPair::Read(size_t n, int timeoutMs) {
  std::vector<uint8_t> out;
  int wait = timeoutMs;
  while (out.size() < n) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) break;
    uint8_t buf[4096];
    size_t want = n - out.size() < sizeof(buf) ? n - out.size() : sizeof(buf);
    ssize_t r = ::read(master_, buf, want);
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
    wait = 200;
  }
  return out;
}

std::vector<uint8_t> PtyPair::Drain(int quietMs) { return Read(1 << 20, quietMs); }

int PtyPair::Unread() const {
  int queued = 0;
  return ::ioctl(slaveKeep_, FIONREAD, &queued) == 0 ? queued : -1;
}

std::vector<uint8_t> WithSum(std::vector<uint8_t> frame, bool highFirst) {
  uint16_t crc = Crc16(frame.data(), static_cast<uint16_t>(frame.size()));
  uint8_t hi = static_cast<uint8_t>(crc >> 8), lo = static_cast<uint8_t>(crc);
  frame.push_back(highFirst ? hi : lo);
  frame.push_back(highFirst ? lo : hi);
  return frame;
}

std::vector<uint8_t> Z8Frame(const std::vector<uint8_t>& payload, bool serial) {
  std::vector<uint8_t> f = {'Z', '8', static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  return serial ? WithSum(f) : f;
}

std::vector<uint8_t> M5Frame(uint8_t address1, uint8_t address2, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f = {'M', '5', address1, address2, static_cast<uint8_t>(payload.size() >> 8),
                            static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  return WithSum(f);
}

}  // namespace z8test
