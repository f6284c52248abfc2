#include "rt/ioscan.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "hovkit/hovkit.h"
#include "pac_modules/pac_modules.h"
#include "platform/log.h"
#include "rt/platform_id.h"
#include "rt/tasks.h"

namespace {

constexpr uint16_t kEcho = 0x0001;
constexpr uint16_t kScan = 0x0101;
constexpr size_t kHeader = 6;
constexpr size_t kScanHeader = 48;
constexpr size_t kRecord = 40;
constexpr size_t kNameField = 32;
constexpr size_t kReceiveSize = 4096;

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The 7-byte answer to a scan that gives no records: 1 busy, 2 no slot count.
std::vector<uint8_t> ShortReply(uint8_t status) {
  std::vector<uint8_t> r(7, 0);
  r[0] = ':';
  Put16(&r[2], 1);
  Put16(&r[4], kScan);
  r[6] = status;
  return r;
}

bool StatusTableAlive(uint32_t task) { return g_taskStatus[task].alive.load(std::memory_order_relaxed) != 0; }

// Every task below the task count, not only the first ones.
bool AnyTaskAlive(const IoScanService& service) {
  uint32_t (*count)() = service.taskCount ? service.taskCount : TaskCount;
  bool (*alive)(uint32_t) = service.taskAlive ? service.taskAlive : StatusTableAlive;
  const uint32_t n = std::min<uint32_t>(count(), RT_MAX_TASKS);
  for (uint32_t i = 0; i < n; ++i) {
    if (alive(i)) return true;
  }
  return false;
}

// Copies a text into a field of `size` bytes, cut to size - 1 characters
// and a zero.
void PutText(uint8_t* field, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (name == n) return true;
  }
  return false;
}

// The module name of a slot index, as the controller library gives it.
std::string ModuleName(int32_t slot, int32_t* result) {
  char name[256] = {};
  *result = Hovkit_GetModuleName(slot, name);
  name[sizeof(name) - 1] = 0;
  return name;
}

}  // namespace

IoScanRequest CheckIoScanFrame(const uint8_t* data, size_t size) {
  if (!data || size < kHeader || data[0] != ':') return IoScanRequest::kDrop;
  const uint16_t length = static_cast<uint16_t>(data[2] | data[3] << 8);
  if (length != size - kHeader) return IoScanRequest::kDrop;
  const uint16_t command = static_cast<uint16_t>(data[4] | data[5] << 8);
  if (command == kEcho) return IoScanRequest::kEcho;
  if (command == kScan) return IoScanRequest::kScan;
  return IoScanRequest::kDrop;
}

std::vector<uint8_t> BuildIoSlotScanReply(const IoScanService& service) {
  if (AnyTaskAlive(service)) return ShortReply(1);
  const int32_t n = Hovkit_GetSlotCount();
  StdoutPrintf("pac_GetSlotCount : %d\n", n);
  char model[128] = {};
  if (GetControllerModel(model, sizeof(model)) != 0) model[0] = 0;
  StdoutPrintf("PAC Name:%s\n", model);
  char os[128] = {};
  if (GetWindowsProductName(os, sizeof(os)) != 0) os[0] = 0;
  StdoutPrintf("OS Version:%s\n", os);
  // The reply is sized from the count; a count the service cannot answer
  // in full gets no records.
  if (n < 0 || n > RT_IOSCAN_MAX_SLOTS) return ShortReply(2);
  StdoutPrintf("Find First Slot Index...\n");
  int32_t first = 0;
  for (int32_t s = 0; s <= n; ++s) {
    Hovkit_SetLastError(0);
    int32_t result = 0;
    const std::string name = ModuleName(s, &result);
    StdoutPrintf("Index=%d, Name:%s, ret=%d, LastError=%d\n", s, name.c_str(), result,
                static_cast<int>(Hovkit_GetLastError()));
    if (Hovkit_GetLastError() != HOVKIT_ERR_NO_SLOT) {
      first = s;
      break;
    }
  }
  StdoutPrintf("First Slot Index : %d\n", first);
  StdoutPrintf("Scan I/O...\n");

  std::vector<uint8_t> r(kScanHeader + kRecord * static_cast<size_t>(n), 0);
  r[0] = ':';
  Put16(&r[2], static_cast<uint16_t>(r.size() - kHeader));
  Put16(&r[4], kScan);
  r[6] = 0;
  r[7] = static_cast<uint8_t>(n + 1);
  PutText(&r[16], kNameField, model);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* rec = &r[kScanHeader + kRecord * static_cast<size_t>(i)];
    const int32_t s = first + i;
    Put16(rec, static_cast<uint16_t>(i + 1));
    int32_t result = 0;
    std::string name = ModuleName(s, &result);
    if (IsOneOf(name, {"2610", "3610"}) && pac_m2610A_GetSingleEndJumper(s) != 0) name += "-SE";
    if (IsOneOf(name, {"2620", "2620HC", "2620H", "3620", "362015"})) {
      uint16_t value = 0;
      pac_m2620B_GetSingleEndJumper(s, &value);
      StdoutPrintf("%d\t%s\t%d\n", s, name.c_str(), value);
      if (value != 0) name += "-SE";
    }
    StdoutPrintf("%d\t%s\n", s, name.c_str());
    PutText(rec + 8, kNameField, name);
  }
  return r;
}

std::vector<uint8_t> IoScanReply(const IoScanService& service, const uint8_t* data, size_t size) {
  switch (CheckIoScanFrame(data, size)) {
    case IoScanRequest::kEcho: return std::vector<uint8_t>(data, data + size);
    case IoScanRequest::kScan: return BuildIoSlotScanReply(service);
    default: return {};
  }
}

namespace {

// Sends the whole reply without waiting; false when the client does not
// take it (it does not read, or it is gone).
bool SendReply(int client, const std::vector<uint8_t>& reply) {
  if (reply.empty()) return true;
  const ssize_t sent = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent == static_cast<ssize_t>(reply.size());
}

int OpenListener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(RT_IOSCAN_PORT);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    StdoutPrintf("bind failed with error: %ld\n", static_cast<long>(errno));
    ::close(fd);
    return -1;
  }
  if (::listen(fd, 1) != 0) {
    StdoutPrintf("listen failed with error: %ld\n", static_cast<long>(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

// An accept failure that says nothing about the listener: the connection
// was reset or vanished before it was taken.
bool TransientAcceptError(int e) {
  return e == EINTR || e == EAGAIN || e == EWOULDBLOCK || e == ECONNABORTED || e == EPROTO;
}

}  // namespace

void ReplyIoSlotScan(int client, const IoScanService& service) { SendReply(client, BuildIoSlotScanReply(service)); }

void RunIoScanService(IoScanService* service) {
  if (!service) return;
  const int listener = OpenListener();
  if (listener < 0) return;
  service->listenSocket = listener;
  // The set: the listener first (while it is there), then the clients in
  // arrival order.
  std::vector<int> set{listener};
  bool listening = true;
  std::vector<pollfd> fds;
  std::vector<uint8_t> buffer(kReceiveSize);
  while (service->stop.load() == 0 && !set.empty()) {
    // While the set is full the listener stays out of the poll: a waiting
    // connection would wake it without end.
    fds.clear();
    for (size_t i = 0; i < set.size(); ++i) {
      if (i == 0 && listening && set.size() >= RT_IOSCAN_MAX_SOCKETS) continue;
      fds.push_back(pollfd{set[i], POLLIN, 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), 10);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::vector<int> gone;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (listening && p.fd == listener) {
        if (set.size() >= RT_IOSCAN_MAX_SOCKETS) continue;
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) {
          if (TransientAcceptError(errno)) continue;
          // The listener fails: no further clients; the others are served
          // until they leave.
          gone.push_back(listener);
          listening = false;
          continue;
        }
        if (std::find(set.begin(), set.end(), c) == set.end()) set.push_back(c);
        continue;
      }
      const ssize_t n = ::recv(p.fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        gone.push_back(p.fd);
        continue;
      }
      // A client that does not take its replies is dropped rather than
      // waited for.
      if (!SendReply(p.fd, IoScanReply(*service, buffer.data(), static_cast<size_t>(n)))) gone.push_back(p.fd);
    }
    for (int fd : gone) {
      auto it = std::find(set.begin(), set.end(), fd);
      if (it == set.end()) continue;
      ::close(fd);
      set.erase(it);
    }
  }
  for (int fd : set) ::close(fd);
  service->listenSocket = -1;
}
