// The workbench as the tests play it: "Z8" frames to a loopback port, raw
// bytes in and out, and "disc" datagrams.
//
// Every wait is bounded. A server that the test itself polls is served
// through `pump`, called between attempts, so a test can run the server and
// the client on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace z8test {

using Bytes = std::vector<uint8_t>;
using Pump = std::function<void()>;

// How a connection ended, as the client saw it.
enum class PeerEnd { kOpen, kClosed, kReset };

class WorkbenchClient {
 public:
  WorkbenchClient() = default;
  ~WorkbenchClient();
  WorkbenchClient(const WorkbenchClient&) = delete;
  WorkbenchClient& operator=(const WorkbenchClient&) = delete;

  // Connects to 127.0.0.1:port; true when connected within `timeoutMs`.
  bool Connect(uint16_t port, int timeoutMs = 2000, const Pump& pump = nullptr);
  void Close();
  // Closes with linger 0: the server sees a reset.
  void Reset();
  bool connected() const { return fd_ >= 0; }

  // A "Z8" frame around `payload` (request kind first).
  bool Send(const Bytes& payload);
  bool SendRaw(const Bytes& bytes);

  // One reply frame ("Z8" header and its payload), or an empty vector when
  // none came within `timeoutMs`.
  Bytes ReadFrame(int timeoutMs = 2000, const Pump& pump = nullptr);
  // Up to `n` bytes within `timeoutMs`.
  Bytes ReadRaw(size_t n, int timeoutMs = 2000, const Pump& pump = nullptr);
  // Sends `payload` and answers the reply frame.
  Bytes Request(const Bytes& payload, int timeoutMs = 2000, const Pump& pump = nullptr);

  // Waits for the server to end the connection: kReset, kClosed, or kOpen
  // when it still stands after `timeoutMs`.
  PeerEnd WaitEnd(int timeoutMs = 2000, const Pump& pump = nullptr);

 private:
  int fd_ = -1;
};

// Sends a datagram to 127.0.0.1:port (11173 for discovery) and answers the
// first reply within `timeoutMs`, or "" when none came.
std::string Discover(const std::string& text, uint16_t port = 11173, int timeoutMs = 500,
                     const Pump& pump = nullptr);

// Request builders: the payload of a kind-1 (monitoring) request, body tag,
// code and data; and of a kind-19 (file transfer) request.
Bytes Kind1(uint8_t tag, uint8_t code, const Bytes& data);
Bytes Kind19(uint8_t sub, const Bytes& data = {});
// DINT `index` of task 1's application through monitoring code 11, or -1.
int64_t ReadDint(WorkbenchClient& wb, uint16_t index);
// LREAL `index` of task 1's application through monitoring code 12; false
// when no answer came.
bool ReadLreal(WorkbenchClient& wb, uint16_t index, double* value);
// Payload bytes of a text with its terminating zero.
Bytes Text0(const std::string& text);

// A free loopback TCP port (bound and released again).
uint16_t FreeTcpPort();

}  // namespace z8test
