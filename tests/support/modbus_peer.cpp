/*
 * Runs real and scripted Modbus partners on loopback sockets or a pseudo-terminal. LibmodbusServer
 * answers on its own thread: Run waits for a client or a request in short steps, lets libmodbus
 * reply from mapping_, and shares that mapping with the test's getters and setters under mutex_.
 * The scripted peers have no thread; the test drives them call by call, and each wait has a time
 * limit.
 */
#include "modbus_peer.h"

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace z8test {
namespace {

uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// The port is left at 0, so the system picks a free one at bind, and LocalPort reads it back
// afterwards.
int Loopback(int type) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
}

void ResetClose(int fd) {
  // Lingering switched on with a time of 0 makes close send a reset instead of an orderly end.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

}  // namespace

// ---- libmodbus servers ------------------------------------------------------

std::unique_ptr<LibmodbusServer> LibmodbusServer::NewTcp() {
  std::unique_ptr<LibmodbusServer> s(new LibmodbusServer());
  s->listen_ = Loopback(SOCK_STREAM);
  // The socket listens before the thread starts, so a client may connect as soon as NewTcp
  // returns.
  listen(s->listen_, 4);
  s->port_ = LocalPort(s->listen_);
  s->ctx_ = modbus_new_tcp("127.0.0.1", s->port_);
  s->mapping_ = modbus_mapping_new(256, 256, 256, 256);
  s->thread_ = std::thread([p = s.get()] { p->Run(); });
  return s;
}

std::unique_ptr<LibmodbusServer> LibmodbusServer::NewRtu(int ptyMaster) {
  std::unique_ptr<LibmodbusServer> s(new LibmodbusServer());
  s->rtu_ = true;
  s->fd_ = ptyMaster;
  // The device path only fills the context: it is never opened, since the descriptor is handed
  // over below and no connect is made.
  s->ctx_ = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
  modbus_set_slave(s->ctx_, 1);
  modbus_set_socket(s->ctx_, ptyMaster);
  s->mapping_ = modbus_mapping_new(256, 256, 256, 256);
  // Started last, because Run uses the context, the mapping and the descriptor at once.
  s->thread_ = std::thread([p = s.get()] { p->Run(); });
  return s;
}

LibmodbusServer::~LibmodbusServer() {
  // The thread has to end before anything it uses is closed or freed; it sees stop_ after at most
  // one 20 ms wait, unless it is busy with a request.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // In RTU mode fd_ came from the caller and is left open.
  if (!rtu_ && fd_ >= 0) close(fd_);
  if (listen_ >= 0) close(listen_);
  modbus_mapping_free(mapping_);
  if (ctx_) {
    modbus_set_socket(ctx_, -1);  // the descriptors are ours to close
    modbus_free(ctx_);
  }
}

void LibmodbusServer::Run() {
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  // An upper bound of 60 seconds on the server's life, even when nobody sets stop_.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    if (!rtu_ && fd_ < 0) {
      if (!Readable(listen_, 20)) continue;
      fd_ = accept(listen_, nullptr, nullptr);
      modbus_set_socket(ctx_, fd_);
      continue;
    }
    if (!Readable(fd_, 20)) continue;
    // Received outside the lock, so a slow client does not hold up the test's access to the
    // mapping.
    int rc = modbus_receive(ctx_, query);
    if (rc > 0) {
      // modbus_reply reads and writes the mapping, so it runs under the same lock as the
      // accessors. The request is counted after the reply is sent: a client can have its answer a
      // moment before requests() shows it.
      std::lock_guard<std::mutex> lock(mutex_);
      modbus_reply(ctx_, query, rc, mapping_);
      ++requests_;
    } else if (rc < 0 && !rtu_) {
      close(fd_);  // the client left: take the next one
      fd_ = -1;
    }
  }
}

// Here and in the accessors below, i must be 0 to 255, the size the mapping was made with.
uint16_t LibmodbusServer::holding(int i) {
  std::lock_guard<std::mutex> lock(mutex_);
  return mapping_->tab_registers[i];
}
void LibmodbusServer::setHolding(int i, uint16_t v) {
  std::lock_guard<std::mutex> lock(mutex_);
  mapping_->tab_registers[i] = v;
}
void LibmodbusServer::setInput(int i, uint16_t v) {
  std::lock_guard<std::mutex> lock(mutex_);
  mapping_->tab_input_registers[i] = v;
}
uint8_t LibmodbusServer::coil(int i) {
  std::lock_guard<std::mutex> lock(mutex_);
  return mapping_->tab_bits[i];
}
void LibmodbusServer::setCoil(int i, uint8_t v) {
  std::lock_guard<std::mutex> lock(mutex_);
  mapping_->tab_bits[i] = v;
}
void LibmodbusServer::setDiscrete(int i, uint8_t v) {
  std::lock_guard<std::mutex> lock(mutex_);
  mapping_->tab_input_bits[i] = v;
}

// ---- Scripted TCP peer ------------------------------------------------------------

ScriptedTcpPeer::ScriptedTcpPeer() {
  listen_ = Loopback(SOCK_STREAM);
  listen(listen_, 4);
  port_ = LocalPort(listen_);
}

ScriptedTcpPeer::~ScriptedTcpPeer() {
  if (client_ >= 0) close(client_);
  if (listen_ >= 0) close(listen_);
}

bool ScriptedTcpPeer::Accept(int timeoutMs) {
  if (listen_ < 0 || !Readable(listen_, timeoutMs)) return false;
  // The earlier client is dropped only when a new one is waiting; after a timeout it stays
  // connected.
  if (client_ >= 0) close(client_);
  client_ = accept(listen_, nullptr, nullptr);
  return client_ >= 0;
}

std::vector<uint8_t> ScriptedTcpPeer::Read(size_t n, int timeoutMs) {
  std::vector<uint8_t> out;
  // One deadline covers all the reads. When it passes, or the client closes or fails, the bytes
  // received so far are returned, possibly fewer than n.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (client_ >= 0 && out.size() < n) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0 || !Readable(client_, left)) break;
    uint8_t buf[512];
    ssize_t got = recv(client_, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

void ScriptedTcpPeer::Write(const std::vector<uint8_t>& bytes) {
  // MSG_NOSIGNAL turns a write to a client that has left into an error instead of a SIGPIPE that
  // would end the test.
  if (client_ >= 0) send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void ScriptedTcpPeer::Reset() {
  if (client_ >= 0) ResetClose(client_);
  client_ = -1;
}

void ScriptedTcpPeer::CloseListener() {
  if (listen_ >= 0) close(listen_);
  listen_ = -1;
}

// ---- Scripted UDP peer ------------------------------------------------------------

ScriptedUdpPeer::ScriptedUdpPeer() {
  fd_ = Loopback(SOCK_DGRAM);
  port_ = LocalPort(fd_);
}

ScriptedUdpPeer::~ScriptedUdpPeer() { close(fd_); }

std::vector<uint8_t> ScriptedUdpPeer::Receive(int timeoutMs) {
  if (!Readable(fd_, timeoutMs)) return {};
  uint8_t buf[1024];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t got = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (got <= 0) return {};
  lastFrom_ = ntohs(from.sin_port);
  return std::vector<uint8_t>(buf, buf + got);
}

void ScriptedUdpPeer::Answer(const std::vector<uint8_t>& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destination is the port of the last datagram received, so a Receive must have succeeded
  // first.
  to.sin_port = htons(lastFrom_);
  sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void ScriptedUdpPeer::AnswerFromElsewhere(const std::vector<uint8_t>& bytes) {
  int other = Loopback(SOCK_DGRAM);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(lastFrom_);
  sendto(other, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(other);
}

}  // namespace z8test
