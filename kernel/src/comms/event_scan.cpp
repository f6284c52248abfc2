// Produced public variables and the event scan: every cycle each event
// definition whose value (by its dead bands) or run-time status changed is
// queued as a value event for its clients.
#include <cmath>
#include <cstring>

#include "vm/build_util.h"
#include "z8/codesections.h"
#include "z8/eventserver.h"
#include "z8/sockets.h"
#include "z8/vmclock.h"

namespace {

uint8_t BaseType(uint8_t type) { return static_cast<uint8_t>(type & ~Z8TC_REF_FLAG); }

void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A STRING's current characters (cut to its maximum length) inside the
// database; false when the record does not lie there, or a member's record
// not wholly in the structured area (its maximum length is the
// application's own byte and may change after the definition).
bool StringOf(const Z8STR_DBTABLE* db, const Z8EventDef* e, const uint8_t** chars, uint8_t* length) {
  if (e->value == 0) return false;
  auto* head = static_cast<const uint8_t*>(z8_resolve_n(db, e->value - 1, 2));
  if (!head) return false;
  if (e->structOffset != 0 && !z8build::InStructArea(db, e->value - 1, Z8_STRING_SIZE(head[0]))) return false;
  uint8_t len = head[1] < head[0] ? head[1] : head[0];
  auto* text = static_cast<const uint8_t*>(z8_resolve_n(db, e->value + 1, len ? len : 1));
  if (!text && len) return false;
  *chars = text;
  *length = len;
  return true;
}

// The value's bytes (native order), or null when it does not lie in the
// database or the entry is foreign.
const uint8_t* ValueOf(const Z8STR_DBTABLE* db, const Z8EventDef* e) {
  if (EventEntryIsForeign(e)) return nullptr;
  return static_cast<const uint8_t*>(z8_resolve_n(db, e->value, e->valueSize));
}

template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// new >= last + u or new <= last - d, in the type's arithmetic.
template <typename T>
bool Outside(T now, T last, T up, T down) {
  return now >= static_cast<T>(last + up) || now <= static_cast<T>(last - down);
}
template <typename U>
bool OutsideUnsigned(U now, U last, U up, U down, bool lowerOnlyWhenReachable) {
  if (now >= static_cast<U>(last + up)) return true;
  if (lowerOnlyWhenReachable && down > last) return false;
  return now <= static_cast<U>(last - down);
}
template <typename F>
bool OutsideFloat(F now, F last, F up, F down) {
  // A value that is or was NaN compares with nothing: its bytes changed, so
  // it counts as a change (else a variable that was NaN once never reports).
  if (std::isnan(now) || std::isnan(last)) return true;
  return now >= last + up || now <= last - down;
}

// Signed values whose limits are taken modulo 2^n.
template <typename U, typename S>
bool OutsideWrapped(const uint8_t* now, const uint8_t* last, const uint8_t* up, const uint8_t* down) {
  U l = Load<U>(last);
  auto hi = static_cast<S>(static_cast<U>(l + Load<U>(up)));
  auto lo = static_cast<S>(static_cast<U>(l - Load<U>(down)));
  S v = Load<S>(now);
  return v >= hi || v <= lo;
}

bool DeadBandCrossed(uint8_t type, const uint8_t* now, const uint8_t* last, const uint8_t* up, const uint8_t* down) {
  switch (type) {
    case Z8TC_BOOL: return now[0] != last[0];
    case Z8TC_SINT:
      return Outside<int32_t>(Load<int8_t>(now), Load<int8_t>(last), Load<int8_t>(up), Load<int8_t>(down));
    case Z8TC_INT:
      return Outside<int32_t>(Load<int16_t>(now), Load<int16_t>(last), Load<int16_t>(up), Load<int16_t>(down));
    case Z8TC_USINT:
      return OutsideUnsigned<uint32_t>(now[0], last[0], up[0], down[0], true);
    case Z8TC_UINT:
      return OutsideUnsigned<uint32_t>(Load<uint16_t>(now), Load<uint16_t>(last), Load<uint16_t>(up),
                                       Load<uint16_t>(down), true);
    case Z8TC_DINT: return OutsideWrapped<uint32_t, int32_t>(now, last, up, down);
    case Z8TC_UDINT: case Z8TC_TIME:
      return OutsideUnsigned<uint32_t>(Load<uint32_t>(now), Load<uint32_t>(last), Load<uint32_t>(up),
                                       Load<uint32_t>(down), true);
    case Z8TC_LINT: return OutsideWrapped<uint64_t, int64_t>(now, last, up, down);
    case Z8TC_ULINT:
      return OutsideUnsigned<uint64_t>(Load<uint64_t>(now), Load<uint64_t>(last), Load<uint64_t>(up),
                                       Load<uint64_t>(down), false);
    case Z8TC_REAL: return OutsideFloat(Load<float>(now), Load<float>(last), Load<float>(up), Load<float>(down));
    case Z8TC_LREAL:
      return OutsideFloat(Load<double>(now), Load<double>(last), Load<double>(up), Load<double>(down));
    default: return false;
  }
}

// Remembers the value reported: its bytes, or a STRING's check sum and length.
void Remember(const Z8STR_DBTABLE* db, Z8EventDef* e) {
  std::memset(e->lastValue, 0, sizeof(e->lastValue));
  if (BaseType(e->type) == Z8TC_STRING) {
    const uint8_t* chars = nullptr;
    uint8_t len = 0;
    if (!StringOf(db, e, &chars, &len)) return;
    uint16_t sum = Crc16(chars, len);
    std::memcpy(e->lastValue, &sum, 2);
    e->lastValue[2] = len;
    return;
  }
  if (const uint8_t* v = ValueOf(db, e)) std::memcpy(e->lastValue, v, e->valueSize);
}

// The value record of an entry (Data model of the produced variables);
// `status` the two run-time words or null. Answers its length, 0 when the
// value cannot be read. `longText` receives a STRING of 223 characters or more.
struct ValueRecord {
  uint8_t data[5 + 256 + 4 + 8];
  uint8_t length = 0;          // without the status bytes
  const uint8_t* longText = nullptr;
  uint8_t longLength = 0;
};

bool BuildValueRecord(const Z8STR_DBTABLE* db, const Z8EventDef* e, uint32_t number, ValueRecord* r) {
  uint8_t* d = r->data;
  bool allClients = e->flags & Z8EV_ALL_CLIENTS;
  PutBe16(d, allClients ? e->parameter : static_cast<uint16_t>(number + 1));
  d[2] = e->type;
  bool structured = e->structOffset != 0 || e->index == 0;
  PutBe16(d + 3, e->structOffset != 0 ? 0 : e->index);
  uint32_t at = 5;
  if (BaseType(e->type) == Z8TC_STRING) {
    const uint8_t* chars = nullptr;
    uint8_t len = 0;
    if (!StringOf(db, e, &chars, &len)) return false;
    if (len >= Z8_EVENT_LONG_STRING) {
      r->longText = chars;
      r->longLength = len;
      d[at++] = 0;
    } else {
      d[at++] = len;
      if (len) std::memcpy(d + at, chars, len);
      at += len;
    }
  } else {
    const uint8_t* v = ValueOf(db, e);
    if (!v) return false;
    for (uint32_t i = 0; i < e->valueSize; ++i) d[at + i] = v[e->valueSize - 1 - i];
    at += e->valueSize;
  }
  if (structured) {
    PutBe32(d + at, e->structOffset);
    at += 4;
  }
  r->length = static_cast<uint8_t>(at);
  return true;
}

struct Scan {
  Z8STR_DBTABLE* db;
  EventServer* server;
  bool statusWanted[Z8_EVENT_SLOTS];
};

// What one entry sends in this scan.
struct Outgoing {
  ValueRecord record;
  uint8_t code;          // 255 all clients, 2 a client's
  uint32_t date, ms;     // the event's time
  uint32_t status[2];    // the run-time words
  bool hasStatus;        // the entry has run-time bytes
};

// Sends to client k (0 to 3): delivered, or pending when its channel is
// full. A slot without a client drops the subscription.
void SendTo(const Scan& scan, Z8EventDef* e, uint32_t k, Outgoing& o, bool withStatus) {
  EventClientSlot& slot = scan.server->slots[k];
  std::lock_guard<std::recursive_mutex> lock(slot.lock);
  if (slot.socket == Z8_NO_SOCKET) {
    e->client[k] &= static_cast<uint8_t>(~(Z8EVC_SUBSCRIBED | Z8EVC_TO_SEND));
    if (e->subscribers) --e->subscribers;
    return;
  }
  bool refused = false;
  if (o.record.longText) {
    refused = QueueEvent(&slot, Z8EC_LONG_TEXT, o.code, o.record.longLength, o.record.longText, o.date, o.ms) != 0;
  }
  if (!refused) {
    uint8_t len = o.record.length;
    if (withStatus && o.hasStatus) {
      PutBe32(o.record.data + len, o.status[0]);
      PutBe32(o.record.data + len + 4, o.status[1]);
      len = static_cast<uint8_t>(len + 8);
    }
    refused = QueueEvent(&slot, Z8EC_VALUE, o.code, len, o.record.data, o.date, o.ms) != 0;
  }
  if (refused) {
    e->client[k] = static_cast<uint8_t>((e->client[k] | Z8EVC_TO_SEND) & ~Z8EVC_SUBSCRIBED);
    e->flags |= Z8EV_SUBSCRIBED;
  } else {
    e->client[k] = static_cast<uint8_t>((e->client[k] | Z8EVC_SUBSCRIBED) & ~Z8EVC_TO_SEND);
  }
}

bool Pending(uint8_t c) { return (c & (Z8EVC_SUBSCRIBED | Z8EVC_TO_SEND)) == Z8EVC_TO_SEND; }

// Extension word 4: the produced-variable records.
uint32_t ProducedList(const CodeImage& code) {
  CodeExtension ext;
  if (!ReadCodeExtension(code, &ext) || !ext.has(4)) return 0;
  return ext.word(4);
}

}  // namespace

bool EventValueChanged(const Z8STR_DBTABLE* db, const Z8EventDef* e) {
  if (!db || !e) return false;
  uint8_t type = BaseType(e->type);
  if (type == Z8TC_STRING) {
    const uint8_t* chars = nullptr;
    uint8_t len = 0;
    if (!StringOf(db, e, &chars, &len)) return false;
    return len != e->lastValue[2] || Crc16(chars, len) != z8_rd16(e->lastValue);
  }
  const uint8_t* v = ValueOf(db, e);
  if (!v || std::memcmp(v, e->lastValue, e->valueSize) == 0) return false;
  if (!(e->flags & Z8EV_PARAMETERS)) return true;
  return DeadBandCrossed(type, v, e->lastValue, e->param[0], e->param[1]);
}

uint16_t ProducePublicVariables(const CodeImage& code, Z8STR_DBTABLE* db, EventServer* server) {
  if (!db) return 1;
  Z8STR_DBTABLE& t = db[Z8T_EVENTS];
  if (void* all = z8_resolve_n(db, t.data, static_cast<uint64_t>(t.capacity) * t.elementSize)) {
    std::memset(all, 0, static_cast<size_t>(t.capacity) * t.elementSize);
  }
  t.usedEnd = 0;
  if (server) LogKernelEvent(server, Z8EC_KERNEL, 8, 0, nullptr);

  uint16_t result = 0;
  uint32_t off = ProducedList(code);
  if (off == 0) return 0;
  // The walk stops at the first record that does not lie wholly in the image.
  while (code.has(off, 8)) {
    const uint8_t* r = code.data + off;
    uint8_t type = r[0];
    if (type == 0) break;
    bool structured = r[1] & 0x80;
    uint16_t index = z8_rd16(r + 2), id = z8_rd16(r + 4), n = z8_rd16(r + 6);
    size_t size = 8u + 2u * n + (structured ? 4u : 0u);
    if (!code.has(off, size)) break;
    uint32_t structOffset = structured ? z8_rd32(r + 8 + 2 * n) : 0;
    // A dead band is a value of the variable's type, or nothing.
    if (n != 0 && n != VmTypeSize(BaseType(type))) {
      result = 1;
    } else if (EventDefine(db, 0, type, index, id, n ? r + 8 : nullptr, n ? r + 8 + n : nullptr, structOffset) == 0) {
      result = 1;
    }
    off += static_cast<uint32_t>(size);
  }
  return result;
}

uint32_t ScanEventVariables(Z8STR_DBTABLE* db, EventServer* server, uint8_t produce) {
  if (!db || !server) return 0;
  uint32_t count = db[Z8T_EVENTS].usedEnd;
  if (count == 0) return 0;
  Scan scan{db, server, {}};
  uint32_t date, ms;
  GetDateTime(true, &date, &ms, nullptr);
  for (uint32_t k = 0; k < Z8_EVENT_SLOTS; ++k) {
    EventClientSlot& slot = server->slots[k];
    std::lock_guard<std::recursive_mutex> lock(slot.lock);
    scan.statusWanted[k] = slot.socket != Z8_NO_SOCKET && (slot.out.mask & Z8EM_STATUS);
  }
  bool subscriptionsChanged =
      server->changeFlags.fetch_and(static_cast<uint16_t>(~Z8ES_SUBSCRIPTION_CHANGED)) & Z8ES_SUBSCRIPTION_CHANGED;

  uint32_t reported = 0;
  for (uint32_t i = count; i-- > 0;) {
    Z8EventDef* e = EventEntry(db, i);
    if (!e || e->type == 0) continue;
    bool allClients = e->flags & Z8EV_ALL_CLIENTS;
    if (!produce && allClients) continue;

    bool changed = false;
    if (subscriptionsChanged) {
      for (uint8_t& c : e->client) {
        if (allClients) {
          if (!(c & (Z8EVC_SUBSCRIBED | Z8EVC_TO_SEND))) {
            c |= Z8EVC_TO_SEND;
            ++e->subscribers;
          }
        } else if (c & (Z8EVC_SUBSCRIBED | Z8EVC_TO_SEND)) {
          c = static_cast<uint8_t>((c | Z8EVC_TO_SEND) & ~Z8EVC_SUBSCRIBED);
        }
      }
      e->flags |= Z8EV_SUBSCRIBED;
      changed = true;
    } else if (!(e->flags & Z8EV_REPORTED)) {
      e->flags |= Z8EV_REPORTED;
      changed = true;
    } else {
      changed = EventValueChanged(db, e);
    }

    Outgoing o{};
    o.code = allClients ? 255 : 2;
    bool statusChanged = false;
    uint32_t run[4] = {};
    if (e->runtime) {
      if (auto* rt = static_cast<const uint8_t*>(z8_resolve_n(db, e->runtime, 16))) {
        std::memcpy(run, rt, 16);
        o.hasStatus = true;
        if (run[0] != e->lastStatus[0] || run[1] != e->lastStatus[1]) {
          e->lastStatus[0] = run[0];
          e->lastStatus[1] = run[1];
          changed = true;
          statusChanged = true;
        }
      }
    }
    o.status[0] = run[0];
    o.status[1] = run[1];
    o.date = run[2] ? run[2] : date;
    o.ms = run[2] ? run[3] : ms;

    if (changed || (e->flags & Z8EV_SUBSCRIBED)) {
      ++reported;
      if (BuildValueRecord(db, e, i, &o.record)) {
        bool wasPendingOnly = !changed;
        if (changed) Remember(db, e);
        e->flags &= static_cast<uint16_t>(~Z8EV_SUBSCRIBED);
        for (uint32_t k = 0; k < Z8_EVENT_SLOTS; ++k) {
          uint8_t c = e->client[k];
          if (wasPendingOnly) {
            if (Pending(c)) SendTo(scan, e, k, o, scan.statusWanted[k]);
          } else if (c & (Z8EVC_SUBSCRIBED | Z8EVC_TO_SEND)) {
            SendTo(scan, e, k, o, scan.statusWanted[k] && (statusChanged || Pending(c)));
          }
        }
      }
    }
    if (!allClients && e->subscribers == 0) EventRemove(db, i);
  }
  return reported;
}
