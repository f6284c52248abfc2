// A consumer machine whose links name 127.0.0.1, run cycle by cycle with
// explicit clocks, and a scripted producer: a raw TCP listener the test
// drives byte by byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "built_machine.h"
#include "vm_sections.h"
#include "z8/consumer.h"
#include "z8/sockets.h"
#include "z8/taskstartstop.h"

namespace z8test {

class ScriptedProducer {
 public:
  ScriptedProducer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(listener_, 4) == 0) {
      socklen_t n = sizeof(a);
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
      port_ = ntohs(a.sin_port);
    }
  }
  // Listens on a given port (one a link already names).
  explicit ScriptedProducer(uint16_t port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(listener_, 4) == 0) port_ = port;
  }
  ~ScriptedProducer() {
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

  // Whether a connection waits, within `ms`; accepts it.
  bool accept(int ms = 1000) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    if (peer_ >= 0) ::close(peer_);
    peer_ = ::accept(listener_, nullptr, nullptr);
    return peer_ >= 0;
  }
  bool send(const Bytes& b) { return peer_ >= 0 && ::send(peer_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }
  // Up to n bytes within `ms`.
  Bytes read(size_t n, int ms = 1000) {
    Bytes out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n && peer_ >= 0) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) break;
      uint8_t buf[256];
      ssize_t r = ::recv(peer_, buf, std::min(sizeof(buf), n - out.size()), 0);
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  // True when the consumer ended the connection within `ms`.
  bool ended(int ms = 1000) {
    pollfd p{peer_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    uint8_t b;
    return ::recv(peer_, &b, 1, MSG_DONTWAIT) <= 0;
  }
  void drop() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

inline const Bytes kAck = {0x5A, 0x38, 0x00, 0x0A, 0x12, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFD, 0xE8};

// A value record frame of one DINT.
inline Bytes DintFrame(uint16_t id, int32_t v, uint32_t date = 0x07EA0C0C, uint32_t ms = 1000) {
  Bytes f = {0x5A, 0x38, 0x00, 0x17, 0x12, 0x01, 0x04, 0xFF, 0x09, 0x01};
  for (int i = 3; i >= 0; --i) f.push_back(static_cast<uint8_t>(date >> (8 * i)));
  for (int i = 3; i >= 0; --i) f.push_back(static_cast<uint8_t>(ms >> (8 * i)));
  f.insert(f.end(), {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x02, 0x00, 0x03});
  for (int i = 3; i >= 0; --i) f.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  return f;
}

class ConsumerTest : public ::testing::Test {
 protected:
  // Builds the consumer with the given links and items (DINT table 8 of 16,
  // REAL in the same table, BOOL table of 8).
  void build(const std::vector<LinkRecord>& links, const std::vector<ItemRecord>& items) {
    CodeBuilder b = MinimalApp();
    b.table(kCount32, 16).table(kCount8, 8).extWords(7);
    b.extSection(5, ConsumerLinkList(links));
    b.extSection(6, ConsumedItemList(items));
    m_ = std::make_unique<BuiltMachine>(b);
    ASSERT_EQ(m_->error, 0);
  }
  void TearDown() override {
    if (m_ && m_->db) CloseConsumerLinks(m_->db);
  }
  Z8STR_DBTABLE* db() const { return m_->db; }
  ConsumerLink* link(uint32_t i = 0) const { return m_->at<ConsumerLink>(Z8T_CONSUMER_LINKS, i); }
  uint32_t d(uint16_t i) const { return z8_rd32(z8_element(db(), Z8T_VAR32, i)); }
  float r(uint16_t i) const {
    float v;
    std::memcpy(&v, z8_element(db(), Z8T_VAR32, i), 4);
    return v;
  }
  void cycle(uint32_t clock) { ConsumerLinksCycle(db(), clock); }
  // Cycles at `clock` until the link reaches `state` (bounded).
  bool cycleUntil(uint32_t clock, uint16_t state, uint32_t i = 0) {
    for (int k = 0; k < 500; ++k) {
      cycle(clock);
      if (link(i)->state == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  std::unique_ptr<BuiltMachine> m_;
};

}  // namespace z8test
