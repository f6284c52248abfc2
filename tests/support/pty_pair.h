// A pseudo-terminal pair standing for a serial line: the runtime opens the
// terminal end as a COM port, the test talks through the controlling end.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

namespace z8test {

class PtyPair {
 public:
  // With `comNumber` non-zero, COM<n> names the terminal end
  // (CORVANE_COM<n>) until the pair is gone.
  explicit PtyPair(unsigned comNumber = 0);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& device() const { return device_; }
  // The controlling end, for a peer that talks through a descriptor.
  int master() const { return master_; }
  // The line's current settings.
  termios Settings() const;

  // Bytes into the line, as the peer sends them; returns once the
  // runtime's end can read them.
  void Write(const std::vector<uint8_t>& bytes);
  // What the runtime wrote, up to `n` bytes: waits at most `timeoutMs` for
  // the first byte and returns once `n` bytes came or the line stays quiet.
  std::vector<uint8_t> Read(size_t n, int timeoutMs = 2000);
  // Everything written so far, waiting at most `quietMs` after each byte.
  std::vector<uint8_t> Drain(int quietMs = 50);
  // Bytes written into the line that the runtime's end has not read yet.
  int Unread() const;

 private:
  int master_ = -1;
  int slaveKeep_ = -1;  // keeps the line up while the runtime has no open
  std::string device_;
  std::string envName_;
};

// The kernel CRC-16 appended high byte first ("Z8"/"M5" serial frames) or low
// byte first (Modbus RTU).
std::vector<uint8_t> WithSum(std::vector<uint8_t> frame, bool highFirst = true);

// A "Z8" frame around a payload (kind first); with `serial` its sum follows.
std::vector<uint8_t> Z8Frame(const std::vector<uint8_t>& payload, bool serial = false);
// An "M5" frame with its two address bytes and its sum.
std::vector<uint8_t> M5Frame(uint8_t address1, uint8_t address2, const std::vector<uint8_t>& payload);

}  // namespace z8test
