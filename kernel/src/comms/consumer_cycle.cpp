// Public-variable consumer links: each link is a client of another
// runtime's event server; it receives event frames, writes the values into
// its items, acknowledges each frame and shows its state in status items.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "comms/consumed_index.h"
#include "platform/resolver.h"
#include "vm/build_util.h"
#include "z8/consumer.h"
#include "z8/sockets.h"
#include "z8/valueconv.h"
#include "z8/vmclock.h"

namespace {

constexpr uint32_t kIdleMs = 3000;
constexpr uint32_t kDrainReads = 1024;
constexpr uint16_t kFrameMin = 2, kFrameMax = Z8_LINK_RECEIVE_SIZE - 4;

// Addresses of link hosts once resolved, kept until the next start. The
// start waits a moment for the names' answers, one moment for all its
// links (the supervisor holds the task's mutex meanwhile); the cycle never
// waits.
constexpr uint32_t kStartNameWaitMs = 300;
std::mutex g_hostLock;
std::map<std::pair<const Z8STR_DBTABLE*, uint32_t>, uint32_t> g_hosts;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t LinkCount(const Z8STR_DBTABLE* db) {
  const Z8STR_DBTABLE& t = db[Z8T_CONSUMER_LINKS];
  if (t.elementSize != sizeof(ConsumerLink)) return 0;
  return t.usedEnd < t.capacity ? t.usedEnd : t.capacity;
}

ConsumerLink* LinkAt(const Z8STR_DBTABLE* db, uint32_t i) {
  return i < LinkCount(db) ? static_cast<ConsumerLink*>(z8_element(db, Z8T_CONSUMER_LINKS, i)) : nullptr;
}

uint32_t IndexOf(const Z8STR_DBTABLE* db, const ConsumerLink* link) {
  auto* first = static_cast<const ConsumerLink*>(z8_table(db, Z8T_CONSUMER_LINKS));
  return static_cast<uint32_t>(link - first);
}

// The link's record in the code: port, flags and host.
const uint8_t* Record(const Z8STR_DBTABLE* db, const ConsumerLink* link) {
  return static_cast<const uint8_t*>(z8_resolve_n(db, link->codeRecord, 10));
}
uint16_t Flags(const Z8STR_DBTABLE* db, const ConsumerLink* link) {
  const uint8_t* r = Record(db, link);
  return r ? z8_rd16(r + 4) : 0;
}

// The host text of the record (at most 255 characters, zero-terminated in
// the code); false when it does not lie there.
bool Host(const Z8STR_DBTABLE* db, const ConsumerLink* link, char (&host)[256]) {
  for (uint32_t k = 0; k < sizeof(host); ++k) {
    auto* c = static_cast<const char*>(z8_resolve_n(db, link->codeRecord + 10 + k, 1));
    if (!c) return false;
    host[k] = *c;
    if (*c == 0) return true;
  }
  return false;
}

// The items of a link (count from the link), or null when they do not lie
// in table 34.
ConsumedItem* Items(const Z8STR_DBTABLE* db, uint32_t first, uint16_t count) {
  if (first == 0 || count == 0) return nullptr;
  auto* items = static_cast<ConsumedItem*>(z8_resolve_n(db, first, static_cast<uint64_t>(count) * sizeof(ConsumedItem)));
  if (!items) return nullptr;
  // Items must be elements of table 34.
  const Z8STR_DBTABLE& t = db[Z8T_CONSUMED_ITEMS];
  if (t.elementSize != sizeof(ConsumedItem) || first < t.data ||
      static_cast<uint64_t>(first - t.data) + static_cast<uint64_t>(count) * sizeof(ConsumedItem) >
          static_cast<uint64_t>(t.capacity) * sizeof(ConsumedItem)) {
    return nullptr;
  }
  return items;
}

// The element number of table 34 at a link's first item (`first`, which
// Items accepted); false when the address falls between two elements.
bool FirstNumber(const Z8STR_DBTABLE* db, uint32_t first, uint32_t* number) {
  uint32_t off = first - db[Z8T_CONSUMED_ITEMS].data;
  if (off % sizeof(ConsumedItem) != 0) return false;
  *number = off / sizeof(ConsumedItem);
  return true;
}

// The partner link of a pair, or null for a lone link.
ConsumerLink* Partner(const Z8STR_DBTABLE* db, const ConsumerLink* link, uint16_t* flags) {
  *flags = Flags(db, link);
  uint32_t i = IndexOf(db, link);
  if (*flags & Z8CL_PAIR_FIRST) {
    ConsumerLink* p = LinkAt(db, i + 1);
    if (p && (Flags(db, p) & Z8CL_PAIR_SECOND)) return p;
  } else if (*flags & Z8CL_PAIR_SECOND) {
    ConsumerLink* p = i > 0 ? LinkAt(db, i - 1) : nullptr;
    if (p && (Flags(db, p) & Z8CL_PAIR_FIRST)) return p;
  }
  return nullptr;
}

uint32_t OwnCode(const ConsumerLink* link) {
  switch (link->state) {
    case Z8LS_CLOSED: return 2;
    case Z8LS_CONNECTING: return 1;
    case Z8LS_SILENT: return 3;
    default: return (link->linkFlags & 1) ? 0 : 4;
  }
}

// The first link of a pair is always the low four bits.
uint32_t StatusCode(const Z8STR_DBTABLE* db, const ConsumerLink* link) {
  uint16_t flags = 0;
  const ConsumerLink* partner = Partner(db, link, &flags);
  if (!partner) return OwnCode(link);
  if (flags & Z8CL_PAIR_FIRST) return OwnCode(link) + 16 * OwnCode(partner);
  return OwnCode(partner) + 16 * OwnCode(link);
}

// `bytes` at the item's address, or null. A member of the structured area
// must lie wholly in it: its offset only says where it starts.
uint8_t* ItemBytes(const Z8STR_DBTABLE* db, const ConsumedItem& item, uint32_t bytes) {
  if (item.address == 0) return nullptr;
  if (item.structOffset != 0 && !z8build::InStructArea(db, item.address, bytes)) return nullptr;
  return static_cast<uint8_t*>(z8_resolve_n(db, item.address, bytes));
}

// The item's variable with room for its type, or null; locked items too.
uint8_t* Variable(const Z8STR_DBTABLE* db, const ConsumedItem& item, uint32_t bytes) {
  if (item.address == 0) return nullptr;
  if (item.lockMask) {
    auto* lock = static_cast<const uint8_t*>(z8_resolve_n(db, item.lockByte, 1));
    if (lock && (*lock & item.lockMask)) return nullptr;
  }
  return ItemBytes(db, item, bytes);
}

uint8_t BaseType(uint8_t type) { return static_cast<uint8_t>(type & ~Z8TC_REF_FLAG); }

void WriteUdint(const Z8STR_DBTABLE* db, const ConsumedItem& item, uint32_t v) {
  uint8_t type = BaseType(item.type);
  unsigned size = Z8ValueSize(type);
  if (size == 0) return;
  if (uint8_t* dst = Variable(db, item, size)) ConvertValue(dst, &v, type, Z8TC_UDINT);
}

void HardClose(Z8STR_DBTABLE* db, ConsumerLink* link) {
  SocketHardClose(link->socket);
  link->socket = Z8_LINK_NO_SOCKET;
  link->timeStamp = 0;
  link->state = Z8LS_CLOSED;
  link->linkFlags &= static_cast<uint16_t>(~1u);
  WriteLinkQualityItems(db, link);
  WriteLinkStatusItems(db, link);
}

// Reads and drops what waits, one byte at a time; false when the
// connection closed (the link is closed then).
bool Drain(Z8STR_DBTABLE* db, ConsumerLink* link) {
  uint8_t byte;
  for (uint32_t i = 0; i < kDrainReads; ++i) {
    uint8_t closed = 0;
    uint16_t n = ReceiveWithTimeout(link->socket, 1, &byte, &closed);
    if (closed) {
      HardClose(db, link);
      return false;
    }
    if (n == 0) break;
  }
  return true;
}

// Sends the acknowledgement's unsent part; false on a send error (the link
// is closed then).
bool SendAcknowledgement(Z8STR_DBTABLE* db, ConsumerLink* link) {
  while (link->ackSent < Z8_LINK_ACK_SIZE) {
    int error = 0;
    int n = SocketSend(link->socket, link->ack + link->ackSent, Z8_LINK_ACK_SIZE - link->ackSent, &error);
    if (n < 0) {
      if (error == Z8_WSAEWOULDBLOCK) return true;
      HardClose(db, link);
      return false;
    }
    if (n == 0) return true;
    link->ackSent = static_cast<uint16_t>(link->ackSent + n);
  }
  link->expected = 0;
  link->received = 0;
  link->timeStamp = 0;
  link->state = Z8LS_RECEIVING;
  return true;
}

// Bytes of a received value of the type (a STRING's are its length byte and
// characters), 0 for types that carry none.
uint32_t ValueLength(uint8_t type, const uint8_t* value, uint32_t room) {
  switch (BaseType(type)) {
    case Z8TC_BOOL: case Z8TC_SINT: case Z8TC_USINT: return 1;
    case Z8TC_INT: case Z8TC_UINT: return 2;
    case Z8TC_DINT: case Z8TC_REAL: case Z8TC_TIME: case Z8TC_UDINT: return 4;
    case Z8TC_LINT: case Z8TC_LREAL: case Z8TC_ULINT: return 8;
    case Z8TC_STRING: return room ? value[0] + 1u : 1u;
    default: return 0;
  }
}

// Stamps: (date, time) of a record against an item's last ones.
bool Older(uint32_t date, uint32_t time, const ConsumedItem& than) {
  return date < than.lastDate || (date == than.lastDate && time < than.lastTime);
}

}  // namespace

uint32_t LinkQuality(const Z8STR_DBTABLE* db, const ConsumerLink* link) {
  if (!db || !link) return 0;
  uint16_t flags = 0;
  const ConsumerLink* partner = Partner(db, link, &flags);
  if (!partner) return OwnCode(link) ? 1u : 0u;
  const ConsumerLink* first = (flags & Z8CL_PAIR_FIRST) ? link : partner;
  const ConsumerLink* second = (flags & Z8CL_PAIR_FIRST) ? partner : link;
  return (OwnCode(first) ? 1u : 0u) | (OwnCode(second) ? 2u : 0u);
}

void WriteLinkStatusItems(Z8STR_DBTABLE* db, ConsumerLink* link) {
  ConsumedItem* items = Items(db, link->firstItem, link->itemCount);
  if (!items) return;
  uint32_t code = StatusCode(db, link);
  for (uint16_t k = 0; k < link->itemCount && items[k].identifier == 0; ++k) {
    const ConsumedItem& item = items[k];
    uint8_t type = BaseType(item.type);
    unsigned size = type == Z8TC_BOOL || type == Z8TC_SINT || type == Z8TC_USINT ? 1
                    : type == Z8TC_INT || type == Z8TC_UINT                       ? 2
                    : type == Z8TC_DINT || type == Z8TC_UDINT                     ? 4
                                                                                  : 0;
    if (size == 0) continue;
    uint8_t* dst = Variable(db, item, size);
    if (!dst) continue;
    if (item.kind == Z8CK_STATUS) {
      if (type == Z8TC_BOOL) {
        dst[0] = code != 0;
      } else {
        uint32_t v = code;
        std::memcpy(dst, &v, size);
      }
    } else if ((item.kind & 0x0F) == kStatusBitsKind) {
      unsigned b = item.kind >> 4;
      if (b == 0) continue;  // no bit named: nothing to write
      if (type == Z8TC_BOOL) {
        dst[0] = code != 0;
        continue;
      }
      uint32_t v = 0;
      std::memcpy(&v, dst, size);
      v = code ? v | (1u << (b - 1)) : v & ~(1u << (b - 1));
      std::memcpy(dst, &v, size);
    }
  }
}

void WriteLinkQualityItems(Z8STR_DBTABLE* db, ConsumerLink* link) {
  ConsumedItem* items = Items(db, link->firstItem, link->itemCount);
  uint32_t first = 0;
  QualityItems q;
  if (!items || !FirstNumber(db, link->firstItem, &first) || !QualityItemsOf(db, first, link->itemCount, &q)) return;
  uint32_t quality = LinkQuality(db, link);
  for (const uint16_t* k = q.from; k != q.to; ++k) {
    const ConsumedItem& item = items[*k - first];
    if (item.kind == Z8CK_QUALITY) WriteUdint(db, item, quality);
  }
}

namespace {

// The address to connect to: the one kept for the link, a dotted address,
// or the host name as the resolver answers it, kept. At start the answer
// is waited for up to `waitMs`, off every cycle; on a cycle (`waitMs` 0)
// it is only looked up, and a name not answered yet leaves the link closed
// until a later try.
bool LinkAddress(Z8STR_DBTABLE* db, ConsumerLink* link, uint32_t waitMs, in_addr* out) {
  std::pair<const Z8STR_DBTABLE*, uint32_t> key{db, IndexOf(db, link)};
  {
    std::lock_guard<std::mutex> lock(g_hostLock);
    auto it = g_hosts.find(key);
    if (it != g_hosts.end()) {
      out->s_addr = it->second;
      return true;
    }
  }
  char host[256];
  if (!Host(db, link, host)) return false;
  if (::inet_pton(AF_INET, host, out) == 1) return true;
  uint32_t address = 0;
  const platform::resolver::Answer a = waitMs > 0 ? platform::resolver::LookupWithin(host, &address, waitMs)
                                                  : platform::resolver::Lookup(host, &address);
  if (a != platform::resolver::Answer::kResolved) return false;
  out->s_addr = address;
  std::lock_guard<std::mutex> lock(g_hostLock);
  g_hosts[key] = address;
  return true;
}

void Connect(Z8STR_DBTABLE* db, ConsumerLink* link, uint32_t waitMs) {
  link->expected = 0;
  link->received = 0;
  link->timeStamp = 0;
  if (link->itemCount == 0) {
    link->state = Z8LS_CLOSED;
    return;
  }
  const uint8_t* record = Record(db, link);
  in_addr address{};
  char text[INET_ADDRSTRLEN] = "";
  uint8_t pending = 0;
  bool ok = record && LinkAddress(db, link, waitMs, &address) &&
            ::inet_ntop(AF_INET, &address, text, sizeof(text)) &&
            ConnectTcpClient(text, z8_rd16(record + 2), &link->socket, &pending) == 0;
  if (!ok) {
    link->socket = Z8_LINK_NO_SOCKET;
    link->state = Z8LS_CLOSED;
  } else if (pending) {
    link->state = Z8LS_CONNECTING;
  } else {
    link->state = Z8LS_RECEIVING;
    link->linkFlags = 0;
  }
  WriteLinkQualityItems(db, link);
  WriteLinkStatusItems(db, link);
}

}  // namespace

void ConnectConsumerLink(Z8STR_DBTABLE* db, ConsumerLink* link) {
  if (db && link) Connect(db, link, kStartNameWaitMs);
}

void ConnectConsumerLinks(Z8STR_DBTABLE* db, bool waitForNames) {
  if (!db) return;
  ForgetConsumerHosts(db);
  const uint32_t wait = waitForNames ? kStartNameWaitMs : 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
  for (uint32_t i = 0; i < LinkCount(db); ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    Connect(db, LinkAt(db, i), left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0);
  }
}

void ForgetConsumerHosts(const Z8STR_DBTABLE* db) {
  std::lock_guard<std::mutex> lock(g_hostLock);
  for (auto it = g_hosts.begin(); it != g_hosts.end();) {
    it = it->first.first == db ? g_hosts.erase(it) : std::next(it);
  }
}

bool ReceiveEventFrame(Z8STR_DBTABLE* db, ConsumerLink* link) {
  uint8_t closed = 0;
  if (link->expected == 0) {
    if (link->received > 4) link->received = 0;
    link->received = static_cast<uint16_t>(
        link->received + ReceiveWithTimeout(link->socket, static_cast<uint16_t>(4 - link->received),
                                            link->receive + link->received, &closed));
    if (closed) {
      HardClose(db, link);
      return false;
    }
    if (link->received < 4) return false;
    if (link->receive[0] != 'Z' || link->receive[1] != '8') {
      if (Drain(db, link)) HardClose(db, link);
      return false;
    }
    uint16_t length = Be16(link->receive + 2);
    // A length that no frame has would wrap the count or overrun the buffer.
    if (length < kFrameMin || length > kFrameMax) {
      HardClose(db, link);
      return false;
    }
    link->expected = static_cast<uint16_t>(length + 4);
  }
  if (link->received < link->expected) {
    link->received = static_cast<uint16_t>(
        link->received + ReceiveWithTimeout(link->socket, static_cast<uint16_t>(link->expected - link->received),
                                            link->receive + link->received, &closed));
    if (closed) {
      HardClose(db, link);
      return false;
    }
  }
  return link->received >= link->expected;
}

void ApplyValueRecord(Z8STR_DBTABLE* db, ConsumerLink* link, uint16_t identifier, uint32_t date, uint32_t time,
                      uint8_t type, const uint8_t* value, const uint8_t* data, uint8_t length) {
  ConsumedItem* items = Items(db, link->firstItem, link->itemCount);
  uint32_t first = 0;
  if (!items || length < 5 || !FirstNumber(db, link->firstItem, &first)) return;
  uint32_t valueLength = ValueLength(type, value, static_cast<uint32_t>(data + length - value));
  // A value whose bytes run past the record is not written anywhere.
  if (5u + valueLength > length) return;
  uint32_t statusAt = 5 + valueLength + (data[3] == 0 && data[4] == 0 ? 4u : 0u);
  bool hasStatus = statusAt + 8 <= length;
  ConsumedItem* partner = (Flags(db, link) & Z8CL_NO_STAMP_COMPARE) ? nullptr
                                                                      : Items(db, link->partnerItems, link->itemCount);
  uint8_t received = BaseType(type);
  // The items of this identifier before the link's first item of a greater
  // one, in their order, found without walking the others.
  ConsumedMatches matches;
  if (!ConsumedItemsOf(db, first, link->itemCount, identifier, &matches)) return;
  for (const uint32_t* m = matches.from; m != matches.to; ++m) {
    uint32_t k = (*m & 0xFFFFu) - first;
    ConsumedItem& item = items[k];
    if (item.identifier != identifier || IsStatusKind(item.kind) || item.address == 0) continue;
    if (partner) {
      if (Older(date, time, partner[k])) continue;
      item.lastDate = date;
      item.lastTime = time;
    }
    if (item.lockMask) {
      auto* lock = static_cast<const uint8_t*>(z8_resolve_n(db, item.lockByte, 1));
      if (lock && (*lock & item.lockMask)) continue;
    }
    uint8_t own = BaseType(item.type);
    switch (item.kind) {
      case Z8CK_VALUE: {
        if (received == Z8TC_STRING) {
          if (own != Z8TC_STRING) break;
          uint8_t* head = ItemBytes(db, item, 2);
          if (!head) break;
          uint8_t n = value[0] < head[0] ? value[0] : head[0];
          uint8_t* s = ItemBytes(db, item, Z8_STRING_SIZE(head[0]));
          if (!s) break;
          s[1] = n;
          std::memcpy(s + 2, value + 1, n);
          s[2 + n] = 0;
        } else if (unsigned size = Z8ValueSize(own); size && valueLength) {
          uint8_t native[8] = {};
          for (uint32_t i = 0; i < valueLength && i < 8; ++i) native[i] = value[valueLength - 1 - i];
          if (uint8_t* dst = ItemBytes(db, item, size)) {
            ConvertValue(dst, native, own, received);
          }
        }
        if (hasStatus && item.runtimeBytes) {
          if (auto* run = static_cast<uint32_t*>(z8_resolve_n(db, item.runtimeBytes, 16))) {
            run[0] = Be32(data + statusAt);
            run[1] = Be32(data + statusAt + 4);
            run[2] = date;
            run[3] = time;
          }
        }
        break;
      }
      case Z8CK_QUALITY: WriteUdint(db, item, LinkQuality(db, link)); break;
      case Z8CK_TIME: WriteUdint(db, item, time); break;
      case Z8CK_DATE: WriteUdint(db, item, date); break;
      default: break;
    }
  }
}

uint32_t ApplyEventFrame(Z8STR_DBTABLE* db, ConsumerLink* link) {
  const uint8_t* f = link->receive;
  uint32_t end = link->expected;
  if (end < 6 || f[4] != 18) return 0;
  uint32_t applied = 0;
  bool withdrawn = false;
  uint32_t at = 6;
  for (uint32_t n = 0; n < f[5]; ++n) {
    // Records are read only inside the frame: one that runs past it ends
    // the frame and the connection.
    if (at + 12 > end || at + 12 + f[at + 2] > end) {
      HardClose(db, link);
      return applied;
    }
    const uint8_t* r = f + at;
    uint8_t length = r[2];
    const uint8_t* data = r + 12;
    if (r[0] == 4 && r[1] == 255 && length >= 5) {
      ApplyValueRecord(db, link, Be16(data), Be32(r + 4), Be32(r + 8), data[2], data + 5, data, length);
      ++applied;
    } else if (r[0] == 1 && r[1] == 9) {
      link->reserved = 0;
      WriteLinkQualityItems(db, link);
      withdrawn = true;
    }
    at += 12u + length;
  }
  if (withdrawn) {
    link->linkFlags &= static_cast<uint16_t>(~1u);
    WriteLinkStatusItems(db, link);
  } else if (applied && !(link->linkFlags & 1)) {
    link->linkFlags |= 1;
    WriteLinkStatusItems(db, link);
  }
  return applied;
}

void ConsumerLinksCycle(Z8STR_DBTABLE* db, uint32_t clock) {
  if (!db) return;
  for (uint32_t i = 0; i < LinkCount(db); ++i) {
    ConsumerLink* link = LinkAt(db, i);
    if (!link) break;
    bool idle = false;
    if (link->timeStamp == 0) {
      link->timeStamp = clock;
    } else {
      idle = VmElapsed(clock, link->timeStamp) > kIdleMs;
    }
    switch (link->state) {
      case Z8LS_CLOSED:
        if (idle && link->itemCount) Connect(db, link, 0);
        break;
      case Z8LS_CONNECTING: {
        // A connection still pending after the idle time is abandoned: a
        // dead host would otherwise show "connecting" for minutes.
        int p = SocketPoll(link->socket, Z8_POLL_WRITE | Z8_POLL_EXCEPT);
        if (p < 0 || (p & Z8_POLL_EXCEPT) || (!(p & Z8_POLL_WRITE) && idle)) {
          HardClose(db, link);
        } else if (p & Z8_POLL_WRITE) {
          link->expected = 0;
          link->received = 0;
          link->state = Z8LS_RECEIVING;
          WriteLinkStatusItems(db, link);
        }
        break;
      }
      case Z8LS_RECEIVING:
        if (!ReceiveEventFrame(db, link)) {
          if (idle && link->state == Z8LS_RECEIVING) {
            link->state = Z8LS_SILENT;
            WriteLinkStatusItems(db, link);
          }
          break;
        }
        ApplyEventFrame(db, link);
        if (link->state != Z8LS_RECEIVING) break;  // the frame closed the link
        link->ackSent = 0;
        link->timeStamp = 0;
        link->state = Z8LS_ACKNOWLEDGING;
        [[fallthrough]];
      case Z8LS_ACKNOWLEDGING:
        if (Drain(db, link)) SendAcknowledgement(db, link);
        break;
      case Z8LS_SILENT:
        // Closed as every failed connection is, and connected again at once.
        HardClose(db, link);
        Connect(db, link, 0);
        break;
      default:
        HardClose(db, link);
        break;
    }
  }
}
