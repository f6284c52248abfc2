/*
 * Answers DNS queries on loopback UDP port 53 by rules the test sets for each name. Set and
 * Queries are called by the test while Run works on its own thread, and mutex_ guards rules_ and
 * queries_ between them. Run turns a question into a reply with a due time, and a later pass of
 * its loop sends it, so a delayed answer does not hold up the others. Names are compared in lower
 * case throughout.
 */
#include "name_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace z8test {

namespace {

uint64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The question of a query: its name (dotted, lower case), type, and where
// the question ends; false for anything that is not one plain question.
bool ReadQuestion(const uint8_t* q, size_t n, std::string* name, uint16_t* type, size_t* end) {
  // A query has a 12-byte header, the reply bit clear and a question count of exactly 1.
  if (n < 12 || (q[2] & 0x80) || (q[4] << 8 | q[5]) != 1) return false;
  size_t i = 12;
  name->clear();
  while (i < n && q[i] != 0) {
    const size_t len = q[i];
    // A length above 63 is not a plain label (compression pointers have the top two bits set), and
    // the byte after the label must still lie in the message.
    if (len > 63 || i + 1 + len >= n) return false;
    if (!name->empty()) *name += '.';
    name->append(reinterpret_cast<const char*>(q + i + 1), len);
    i += 1 + len;
  }
  // The closing zero, the type and the class take 5 bytes: for "ab.c" i runs 12, 15, 17, and the
  // question ends at 22.
  if (i + 5 > n) return false;
  *type = static_cast<uint16_t>(q[i + 1] << 8 | q[i + 2]);
  *end = i + 5;
  *name = Lower(*name);
  return true;
}

// The reply to a query whose question ends at `end`: the question, then one
// A record when an address is given.
std::vector<uint8_t> Reply(const uint8_t* q, size_t end, uint8_t rcode, const uint32_t* address) {
  // Copying the front of the query keeps its identifier, which the asker matches. What followed
  // the question is cut off, so the last two record counts are cleared below.
  std::vector<uint8_t> r(q, q + end);
  r[2] = static_cast<uint8_t>(0x80 | (q[2] & 0x79));  // a reply; opcode and "recursion desired" kept
  r[3] = static_cast<uint8_t>(0x80 | rcode);          // recursion available
  r[6] = 0;
  r[7] = address ? 1 : 0;
  std::fill(r.begin() + 8, r.begin() + 12, 0);
  if (address) {
    // The name is a pointer to offset 12, where the question's name starts; then type A, class IN,
    // 60 seconds to live and 4 bytes of data.
    const uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
    r.insert(r.end(), record, record + sizeof record);
    // The address is already in network order from inet_aton, so its bytes are copied as they lie.
    const auto* a = reinterpret_cast<const uint8_t*>(address);
    r.insert(r.end(), a, a + 4);
  }
  return r;
}

struct Late {
  uint64_t due;
  std::vector<uint8_t> reply;
  sockaddr_in to;
};

}  // namespace

OwnNameServer::OwnNameServer() {
  const char* own = std::getenv("CORVANE_OWN_NAME_SERVER");
  if (!own || *own != '1') return;  // never in a network that reaches further
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return;
  }
  // Set only after a successful bind; otherwise no thread is started and the destructor has
  // nothing to stop.
  fd_ = fd;
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

OwnNameServer::~OwnNameServer() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

void OwnNameServer::Set(const std::string& name, Way way, const std::string& address, uint32_t delayMs) {
  Rule r;
  r.way = way;
  r.delayMs = delayMs;
  in_addr in{};
  if (::inet_aton(address.c_str(), &in) != 0) r.address = in.s_addr;
  std::lock_guard<std::mutex> lock(mutex_);
  rules_[Lower(name)] = r;
}

int OwnNameServer::Queries(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = queries_.find(Lower(name));
  return it == queries_.end() ? 0 : it->second;
}

void OwnNameServer::Run() {
  std::vector<Late> late;
  for (;;) {
    // Without waiting replies poll has no limit; otherwise it waits for the nearest one: with
    // replies due in 30 and 80 ms, 30.
    int timeout = -1;
    const uint64_t now = NowMs();
    for (const Late& l : late) {
      const int left = l.due > now ? static_cast<int>(l.due - now) : 0;
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(p, 2, timeout) < 0) continue;
    // Replies still waiting are dropped at the end.
    if (p[1].revents) return;
    for (auto it = late.begin(); it != late.end();) {
      if (it->due > NowMs()) {
        ++it;
        continue;
      }
      (void)::sendto(fd_, it->reply.data(), it->reply.size(), 0, reinterpret_cast<sockaddr*>(&it->to), sizeof it->to);
      it = late.erase(it);
    }
    if (!(p[0].revents & POLLIN)) continue;
    uint8_t q[512];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(fd_, q, sizeof q, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    std::string name;
    uint16_t type = 0;
    size_t end = 0;
    if (n <= 0 || !ReadQuestion(q, static_cast<size_t>(n), &name, &type, &end)) continue;
    Rule rule;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = rules_.find(name);
      // Copied, so the rule can be used after the lock is released.
      if (it != rules_.end()) rule = it->second;
      // Only address queries (type 1) count, and those left unanswered by kSilent count too.
      if (type == 1) ++queries_[name];
    }
    if (rule.way == Way::kSilent) continue;
    std::vector<uint8_t> reply;
    if (rule.way == Way::kNoSuchName) {
      reply = Reply(q, end, 3, nullptr);
    } else {
      reply = Reply(q, end, 0, type == 1 ? &rule.address : nullptr);  // no other records
    }
    // Even a reply without delay goes through the list; the next pass polls with a timeout of 0
    // and sends it.
    late.push_back(Late{NowMs() + rule.delayMs, std::move(reply), from});
  }
}

}  // namespace z8test
