// Modbus peers for the tests, all on loopback and bounded in time:
// libmodbus servers (an implementation no one here wrote) over TCP and over
// RTU on a pseudo-terminal, and scripted peers that record the bytes they get
// and answer with the bytes a test chooses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct _modbus;
struct _modbus_mapping_t;

namespace z8test {

// A libmodbus server on its own thread with a pre-filled mapping of 256
// coils, discrete inputs, holding and input registers. TCP: on a free
// loopback port. RTU: on the controlling end of a pseudo-terminal (its
// descriptor is handed to libmodbus), unit 1.
class LibmodbusServer {
 public:
  static std::unique_ptr<LibmodbusServer> NewTcp();
  static std::unique_ptr<LibmodbusServer> NewRtu(int ptyMaster);
  ~LibmodbusServer();
  LibmodbusServer(const LibmodbusServer&) = delete;
  LibmodbusServer& operator=(const LibmodbusServer&) = delete;

  uint16_t port() const { return port_; }

  uint16_t holding(int i);
  void setHolding(int i, uint16_t v);
  void setInput(int i, uint16_t v);
  uint8_t coil(int i);
  void setCoil(int i, uint8_t v);
  void setDiscrete(int i, uint8_t v);
  int requests() const { return requests_.load(); }

 private:
  LibmodbusServer() = default;
  void Run();

  _modbus* ctx_ = nullptr;
  _modbus_mapping_t* mapping_ = nullptr;
  int listen_ = -1;
  int fd_ = -1;  // the pty's controlling end (RTU)
  bool rtu_ = false;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A TCP listener on a free loopback port that takes one client at a time.
class ScriptedTcpPeer {
 public:
  ScriptedTcpPeer();
  ~ScriptedTcpPeer();
  uint16_t port() const { return port_; }
  // Waits at most `timeoutMs` for a client.
  bool Accept(int timeoutMs = 2000);
  // Up to n bytes: waits at most `timeoutMs` for them all.
  std::vector<uint8_t> Read(size_t n, int timeoutMs = 2000);
  void Write(const std::vector<uint8_t>& bytes);
  // Closes the client with a reset.
  void Reset();
  void CloseListener();

 private:
  int listen_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
};

// A UDP socket on a free loopback port.
class ScriptedUdpPeer {
 public:
  ScriptedUdpPeer();
  ~ScriptedUdpPeer();
  uint16_t port() const { return port_; }
  // One datagram, waiting at most `timeoutMs`; empty when none came. The
  // sender's port is kept for the answer.
  std::vector<uint8_t> Receive(int timeoutMs = 2000);
  void Answer(const std::vector<uint8_t>& bytes);
  // The same bytes from another socket (another port).
  void AnswerFromElsewhere(const std::vector<uint8_t>& bytes);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  uint16_t lastFrom_ = 0;
};

}  // namespace z8test
