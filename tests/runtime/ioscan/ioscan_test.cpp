// The slot-scan service on TCP 12024 over loopback, with a rack file and a
// registry file for the controller model.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hovkit/rack.h"
#include "rt/ioscan.h"
#include "rt/tasks.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A loopback client of the service.
class Client {
 public:
  Client() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(RT_IOSCAN_PORT);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // An abortive close: the peer sees a reset.
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(fd_);
    fd_ = -1;
  }
  void send(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
  // Whether the service has read everything this client sent: the kernel
  // holds none of it on either end. The service takes one received segment
  // as one frame, so a test that sends a frame the service drops waits for
  // this before the next frame, which would otherwise join it in one
  // segment on a busy machine.
  bool allRead() const {
    int unsent = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unsent) != 0 || unsent != 0) return false;
    sockaddr_in me{};
    socklen_t len = sizeof(me);
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&me), &len) != 0) return false;
    // The service's end of the connection: local port 12024, remote port ours.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      unsigned localPort = 0, remotePort = 0, state = 0;
      unsigned long sendQueue = 0, receiveQueue = 0;
      if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%x %x %lx:%lx", &localPort, &remotePort, &state, &sendQueue,
                      &receiveQueue) == 5 &&
          localPort == RT_IOSCAN_PORT && remotePort == ntohs(me.sin_port)) {
        return receiveQueue == 0;
      }
    }
    return false;
  }
  // What arrives within `wait` (stopping early once `want` bytes are there).
  Bytes receive(size_t want, int waitMs = 5000) {
    Bytes out;
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    while (out.size() < want) {
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) break;
      uint8_t buf[8192];
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  Bytes ask(const Bytes& b, size_t want) {
    send(b);
    return receive(want);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

const Bytes kEcho = {0x3A, 0x00, 0x00, 0x00, 0x01, 0x00};
const Bytes kScan = {0x3A, 0x00, 0x00, 0x00, 0x01, 0x01};

std::atomic<uint32_t> g_taskCount{0};
std::atomic<int> g_aliveTask{-1};
uint32_t TaskCount() { return g_taskCount.load(); }
bool TaskAlive(uint32_t task) { return int(task) == g_aliveTask.load(); }

class IoScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    z8test::WriteFileText(dir_.file("registry.txt"), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrune\\OS]\nHWID=TEST-MODEL-1\n");
    setenv("CORVANE_ROOT", dir_.path().c_str(), 1);
    rackFile_ = dir_.file("rack.txt");
    setenv(hovrack::kRackEnv, rackFile_.c_str(), 1);
    Rack("count = 0\n");
    g_taskCount = 0;
    g_aliveTask = -1;
    service_.taskCount = TaskCount;
    service_.taskAlive = TaskAlive;
    thread_ = std::thread(RunIoScanService, &service_);
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (service_.listenSocket.load() < 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(service_.listenSocket.load(), 0);
  }
  void TearDown() override {
    Stop();
    unsetenv(hovrack::kRackEnv);
    unsetenv("CORVANE_ROOT");
    hovrack::Rack::Remove(rackFile_);
  }
  void Stop() {
    service_.stop = 1;
    if (thread_.joinable()) thread_.join();
  }
  void Rack(const std::string& text) {
    z8test::WriteFileText(rackFile_, text);
    ASSERT_NE(hovrack::Rack::Reload(rackFile_), nullptr);
  }
  static std::string Name(const Bytes& r, size_t record) {
    const size_t at = 48 + 40 * record + 8;
    return std::string(reinterpret_cast<const char*>(&r[at]), strnlen(reinterpret_cast<const char*>(&r[at]), 32));
  }

  z8test::TempDir dir_{false};
  std::string rackFile_;
  IoScanService service_;
  std::thread thread_;
};

TEST_F(IoScanTest, EchoAndDroppedFrames) {
  Client c;
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.ask(kEcho, 6), kEcho);
  const Bytes flood = [] {
    Bytes b(4096, 0x55);
    b[0] = 0x3A;
    return b;
  }();
  const Bytes dropped[] = {
      {0x3A, 0x00, 0x05, 0x00, 0x01, 0x00, 0x41},  // the length does not match
      {0x3A, 0x00, 0x00},                          // shorter than a header
      {0x3B, 0x00, 0x00, 0x00, 0x01, 0x00},        // not ':'
      {0x3A, 0x00, 0x00, 0x00, 0x02, 0x00},        // no such command
      {0x3A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x3A, 0x00, 0x00, 0x00, 0x01, 0x00},  // two in one
      flood,
  };
  for (const Bytes& d : dropped) {
    SCOPED_TRACE(d.size());
    c.send(d);
    EXPECT_TRUE(z8test::WaitFor([&] { return c.allRead(); }, 5000, 1)) << "the service reads the frame";
    EXPECT_TRUE(c.receive(1, 200).empty());
    EXPECT_EQ(c.ask(kEcho, 6), kEcho);  // the client is kept
  }
  // An echo with a payload comes back whole.
  Bytes payload = {0x3A, 0x07, 0x03, 0x00, 0x01, 0x00, 'a', 'b', 'c'};
  EXPECT_EQ(c.ask(payload, payload.size()), payload);
}

TEST_F(IoScanTest, BusyWhileAnyTaskRuns) {
  Client c;
  ASSERT_TRUE(c.connected());
  g_taskCount = 12;
  g_aliveTask = 11;  // beyond the first ten tasks
  EXPECT_EQ(c.ask(kScan, 7), (Bytes{0x3A, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01}));
  EXPECT_TRUE(c.receive(1, 100).empty());
  g_taskCount = 11;  // the alive task is not below the count
  EXPECT_EQ(c.ask(kScan, 48).size(), 48u);
}

TEST_F(IoScanTest, ThreeSlots) {
  Rack("count = 3\nslot 0 = 2620H\nslot 1 = \"\"\nslot 2 = 2610\nslot 2 jumper = 1\n");
  Client c;
  Bytes r = c.ask(kScan, 168);
  ASSERT_EQ(r.size(), 168u);
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 16), (Bytes{0x3A, 0x00, 0xA2, 0x00, 0x01, 0x01, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0}));
  Bytes model(32, 0);
  std::memcpy(model.data(), "TEST-MODEL-1", 12);
  EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 48), model);
  const char* names[] = {"2620H", "", "2610-SE"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* rec = &r[48 + 40 * i];
    EXPECT_EQ(rec[0] | rec[1] << 8, int(i + 1));
    EXPECT_EQ(Bytes(rec + 2, rec + 8), Bytes(6, 0));
    EXPECT_EQ(Name(r, i), names[i]);
    const size_t len = std::strlen(names[i]);
    EXPECT_EQ(Bytes(rec + 8 + len, rec + 40), Bytes(32 - len, 0));
  }
  EXPECT_TRUE(c.receive(1, 100).empty());
}

TEST_F(IoScanTest, SlotCountsFirstIndicesAndNames) {
  const std::string forty(40, 'L');
  struct Case {
    std::string rack;
    size_t size;
    std::vector<std::string> names;
  } cases[] = {
      // First present index 2: positions still 1 to 3.
      {"first = 2\ncount = 3\nslot 2 = 2730\nslot 3 = 2620H\nslot 3 jumper = 1\nslot 4 = 3610\nslot 4 jumper = 1\n", 168,
       {"2730", "2620H-SE", "3610-SE"}},
      {"count = 0\n", 48, {}},
      {"count = 2\nslot 0 = " + forty + "\nslot 1 = 362015\nslot 1 jumper = 3\n", 128,
       {std::string(31, 'L'), "362015-SE"}},
      {"count = 9\n", 408, std::vector<std::string>(9, "")},
      {"count = 64\nslot 63 = 2760\n", 48 + 40 * 64, {}},
  };
  Client c;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rack);
    Rack(k.rack);
    Bytes r = c.ask(kScan, k.size);
    ASSERT_EQ(r.size(), k.size);
    EXPECT_EQ(r[2] | r[3] << 8, int(k.size - 6));
    EXPECT_EQ(r[7], uint8_t((k.size - 48) / 40 + 1));
    for (size_t i = 0; i < k.names.size(); ++i) {
      EXPECT_EQ(r[48 + 40 * i], i + 1);
      EXPECT_EQ(Name(r, i), k.names[i]) << i;
    }
    if (k.size == 48 + 40 * 64) {
      EXPECT_EQ(Name(r, 63), "2760");
    }
    EXPECT_TRUE(c.receive(1, 50).empty());
  }
  // A failing count, or one beyond what a reply carries: status 2.
  for (const char* rack : {"count = -1\n", "count = 65\n"}) {
    Rack(rack);
    EXPECT_EQ(c.ask(kScan, 7), (Bytes{0x3A, 0x00, 0x01, 0x00, 0x01, 0x01, 0x02})) << rack;
  }
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// 63 clients and the listener fill the set: a 64th connects but waits,
// without the service spinning, until one leaves.
TEST_F(IoScanTest, FullSetWaitsWithoutSpinning) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < RT_IOSCAN_MAX_SOCKETS - 1; ++i) {
    clients.push_back(std::make_unique<Client>());
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_EQ(clients.back()->ask(kEcho, 6), kEcho) << i;
  }
  Client late;
  ASSERT_TRUE(late.connected());
  late.send(kEcho);
  const double cpu = ProcessCpuSeconds();
  EXPECT_TRUE(late.receive(1, 1000).empty());
  EXPECT_LT(ProcessCpuSeconds() - cpu, 0.1);
  clients.front().reset();
  EXPECT_EQ(late.receive(6), kEcho);
  EXPECT_EQ(clients.back()->ask(kEcho, 6), kEcho);
}

// Clients that reset or vanish are removed; the service goes on.
TEST_F(IoScanTest, ClientsThatResetOrVanish) {
  for (int i = 0; i < 3; ++i) {
    Client gone;
    ASSERT_TRUE(gone.connected());
    if (i == 1) gone.send(kScan);
    gone.reset();
  }
  {
    Client vanished;  // asks, then leaves before the answer
    vanished.send(kScan);
  }
  Client c;
  EXPECT_EQ(c.ask(kEcho, 6), kEcho);
}

TEST_F(IoScanTest, StopEndsTheServiceAndClosesThePort) {
  Client c;
  EXPECT_EQ(c.ask(kEcho, 6), kEcho);
  const auto t0 = Clock::now();
  Stop();
  // The service looks at its stop byte every 10 ms; the bound leaves a busy
  // machine ample room and still tells a service that waits for its clients.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(service_.listenSocket.load(), -1);
  Client after;
  EXPECT_FALSE(after.connected());
}

// Without hooks the runtime's own task count and status table answer.
TEST(IoScanReplies, StatusTableByDefault) {
  IoScanService service;
  SetTaskCount(12);
  g_taskStatus[11].alive = 1;
  EXPECT_EQ(BuildIoSlotScanReply(service), (Bytes{0x3A, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01}));
  g_taskStatus[11].alive = 0;
  EXPECT_EQ(BuildIoSlotScanReply(service)[6], 0);
  SetTaskCount(1);
}

// A port already taken: the line is printed and the service ends at once.
TEST(IoScanBind, FailedBindEndsTheService) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;  // earlier connections may linger on the port
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(RT_IOSCAN_PORT);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  IoScanService service;
  testing::internal::CaptureStdout();
  RunIoScanService(&service);
  const std::string out = testing::internal::GetCapturedStdout();
  ::close(holder);
  EXPECT_EQ(out, "bind failed with error: " + std::to_string(EADDRINUSE) + "\n");
  EXPECT_EQ(service.listenSocket.load(), -1);
}

}  // namespace
