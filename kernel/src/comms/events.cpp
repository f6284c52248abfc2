// Event definitions of table 32.
#include "z8/events.h"

#include <cstring>

#include "vm/build_util.h"
#include "z8/symbols.h"

namespace {

// Keeps the table of watched variables: who subscribed to each, the address of its value and two
// parameters. EventDefine lets a client join an existing entry for the same variable or appends a
// new one; EventUndefine takes the client out and calls EventRemove when the last subscriber has
// gone. Used entries lie without gaps from 0 up to usedEnd. The limit is 0 when the element size
// is not that of Z8EventDef, so such a table reads as empty and accepts nothing.
uint32_t Limit(const Z8STR_DBTABLE* db) {
  const Z8STR_DBTABLE& t = db[Z8T_EVENTS];
  if (t.elementSize != sizeof(Z8EventDef)) return 0;
  return t.capacity < Z8_EVENT_CAPACITY ? t.capacity : static_cast<uint32_t>(Z8_EVENT_CAPACITY);
}

uint32_t Count(const Z8STR_DBTABLE* db) {
  uint32_t limit = Limit(db);
  return db[Z8T_EVENTS].usedEnd < limit ? db[Z8T_EVENTS].usedEnd : limit;
}

Z8EventDef* Slot(const Z8STR_DBTABLE* db, uint32_t i) {
  return static_cast<Z8EventDef*>(z8_element(db, Z8T_EVENTS, i));
}

bool SameVariable(const Z8EventDef& e, uint8_t type, uint16_t index, uint32_t offset) {
  return e.type == type && e.index == index && e.structOffset == offset;
}

uint8_t BaseType(uint8_t type) { return static_cast<uint8_t>(type & ~Z8TC_REF_FLAG); }

bool Sound(const Z8EventDef& e) { return !EventEntryIsForeign(&e); }

// The variable's address as the symbol table holds it (a STRING's record,
// its maximum length first), and the address of its value; false when the
// value does not lie in the database.
bool Locate(const Z8STR_DBTABLE* db, uint8_t type, uint16_t index, uint32_t offset, uint8_t size, uint32_t* data,
            uint32_t* value) {
  *data = offset ? z8build::StructAddr(db, offset) : z8build::VarAddr(db, type, index);
  if (*data == 0) return false;
  // A member must lie wholly in the structured area.
  uint64_t room = offset ? static_cast<uint64_t>(db[Z8T_STRUCT].rawSize) - offset : UINT64_MAX;
  uint64_t bytes = size;
  if (BaseType(type) == Z8TC_STRING) {
    // The size to check comes from the record's maximum length, not from the 1 byte that
    // EventValueSize gives for a STRING.
    auto* head = static_cast<const uint8_t*>(z8_resolve_n(db, *data, 2));
    if (!head) return false;
    bytes = Z8_STRING_SIZE(head[0]);
  }
  if (bytes > room || !z8_resolve_n(db, *data, bytes)) return false;
  *value = BaseType(type) == Z8TC_STRING ? *data + 1 : *data;
  return true;
}

// Is the parameter `v` smaller than or equal to `old`, both of the base type?
// Types whose parameters are never replaced answer false.
bool SmallerOrEqual(uint8_t type, const uint8_t* v, const uint8_t* old) {
  switch (type) {
    case Z8TC_SINT: case Z8TC_USINT: return v[0] <= old[0];
    case Z8TC_INT: case Z8TC_UINT: return z8_rd16(v) <= z8_rd16(old);
    case Z8TC_DINT: case Z8TC_TIME: case Z8TC_UDINT: return z8_rd32(v) <= z8_rd32(old);
    case Z8TC_ULINT: return z8_rd64(v) <= z8_rd64(old);
    case Z8TC_LINT: {
      // The high halves compare signed and the low halves, on a tie, unsigned: -1 against 0 has
      // high halves -1 and 0, so it is smaller.
      auto hv = static_cast<int32_t>(z8_rd32(v + 4)), ho = static_cast<int32_t>(z8_rd32(old + 4));
      return hv < ho || (hv == ho && z8_rd32(v) <= z8_rd32(old));
    }
    case Z8TC_REAL: {
      float a, b;
      std::memcpy(&a, v, 4);
      std::memcpy(&b, old, 4);
      // A NaN on either side makes this false, so the stored parameter stays.
      return a <= b;
    }
    case Z8TC_LREAL: {
      double a, b;
      std::memcpy(&a, v, 8);
      std::memcpy(&b, old, 8);
      return a <= b;
    }
    default: return false;
  }
}

// Takes over the two parameters: an entry without subscribers stores what is
// given; otherwise each is replaced only by a smaller or equal value. Flag 8
// is set when anything was stored.
void TakeOverParameters(Z8EventDef* e, const void* value1, const void* value2) {
  const void* given[2] = {value1, value2};
  bool stored = false;
  for (int k = 0; k < 2; ++k) {
    if (!given[k]) continue;
    // Zero-filled because all 8 bytes are stored below: a 2-byte INT leaves bytes 2 to 7 zero.
    uint8_t v[8] = {};
    std::memcpy(v, given[k], EventValueSize(e->type));
    // Subscribers giving 10, then 4, then 7 for a UINT leave 4 stored.
    if (e->subscribers != 0 && !SmallerOrEqual(BaseType(e->type), v, e->param[k])) continue;
    std::memcpy(e->param[k], v, sizeof(v));
    stored = true;
  }
  if (stored) e->flags |= Z8EV_PARAMETERS;
}

// Client 1 to 4 subscribes: its value is to be sent.
void Subscribe(Z8EventDef* e, uint16_t client, const void* value1, const void* value2) {
  e->client[client - 1] |= Z8EVC_TO_SEND;
  // Assigned, not added: Z8EV_PARAMETERS from an earlier subscriber is cleared and comes back only
  // if this call stores a parameter.
  e->flags = Z8EV_SUBSCRIBED;
  TakeOverParameters(e, value1, value2);
  // Counted last, since TakeOverParameters must still see 0 for the first subscriber; otherwise
  // its values would be compared with the zeros of a fresh entry.
  ++e->subscribers;
}

}  // namespace

// A result of 0 marks a type that cannot be watched: EventDefine refuses it, and
// EventEntryIsForeign reports an entry of that type as foreign.
uint8_t EventValueSize(uint8_t type) {
  switch (BaseType(type)) {
    case Z8TC_BOOL: case Z8TC_STRING: case Z8TC_SINT: case Z8TC_USINT: return 1;
    case Z8TC_INT: case Z8TC_UINT: return 2;
    case Z8TC_DINT: case Z8TC_REAL: case Z8TC_TIME: case Z8TC_UDINT: return 4;
    case Z8TC_LINT: case Z8TC_LREAL: case Z8TC_ULINT: return 8;
    default: return 0;
  }
}

// Here i counts from 0, while EventDefine returns the entry's number counted from 1.
Z8EventDef* EventEntry(const Z8STR_DBTABLE* db, uint32_t i) {
  return db && i < Count(db) ? Slot(db, i) : nullptr;
}

bool EventEntryIsForeign(const Z8EventDef* e) {
  return !e || e->valueSize == 0 || e->valueSize != EventValueSize(e->type);
}

// Returns the entry's number from 1, or 0 when refused. Client 0 skips the search and appends an
// entry for all clients; parameter is stored only in that case.
uint32_t EventDefine(Z8STR_DBTABLE* db, uint16_t client, uint8_t type, uint16_t index, uint16_t parameter,
                     const void* value1, const void* value2, uint32_t structOffset) {
  if (!db || client > Z8_EVENT_CLIENTS) return 0;
  uint32_t count = Count(db);
  if (client != 0) {
    for (uint32_t i = 0; i < count; ++i) {
      Z8EventDef* e = Slot(db, i);
      if (!e || !Sound(*e) || (e->flags & Z8EV_ALL_CLIENTS) || !SameVariable(*e, type, index, structOffset)) continue;
      if (e->client[client - 1] & (Z8EVC_SUBSCRIBED | Z8EVC_TO_SEND)) return 0;
      Subscribe(e, client, value1, value2);
      return i + 1;
    }
  }
  // Tested after the search, so a client can still join an existing entry when the table is full.
  if (count >= Limit(db)) return 0;
  uint8_t size = EventValueSize(type);
  uint32_t data = 0, value = 0;
  if (size == 0 || !Locate(db, type, index, structOffset, size, &data, &value)) return 0;
  Z8EventDef* e = Slot(db, count);
  if (!e) return 0;
  *e = Z8EventDef{};
  e->valueSize = size;
  e->type = type;
  e->index = index;
  e->structOffset = structOffset;
  e->value = value;
  // Looked up by data, not value: for a STRING the symbol table knows the record's start, one byte
  // before the text.
  e->runtime = SymbolRunBytesAt(db, data);
  if (client == 0) {
    e->flags = Z8EV_SUBSCRIBED | Z8EV_ALL_CLIENTS;
    // Marks the value to be sent for each client; subscribers stays 0, as nobody is counted on
    // such an entry.
    std::memset(e->client, Z8EVC_TO_SEND, sizeof(e->client));
    e->parameter = parameter;
    TakeOverParameters(e, value1, value2);
  } else {
    Subscribe(e, client, value1, value2);
  }
  // Raised only once the entry is filled in, so a refusal above leaves the table's count as it
  // was.
  db[Z8T_EVENTS].usedEnd = static_cast<uint16_t>(count + 1);
  return count + 1;
}

// Fills the gap with the last entry, so order is not kept and that entry's number changes:
// removing entry 1 of 5 moves entry 4 to 1 and sets usedEnd to 4.
void EventRemove(Z8STR_DBTABLE* db, uint32_t entry) {
  if (!db) return;
  uint32_t count = Count(db);
  if (entry >= count) return;
  Z8EventDef* e = Slot(db, entry);
  Z8EventDef* last = Slot(db, count - 1);
  if (!e || !last) return;
  if (e != last) *e = *last;
  *last = Z8EventDef{};
  db[Z8T_EVENTS].usedEnd = static_cast<uint16_t>(count - 1);
}

// Returns 0 when a subscription was removed, 1 when none matched. Client 0 removes only an entry
// for all clients, and clients 1 and up never touch such an entry.
uint32_t EventUndefine(Z8STR_DBTABLE* db, uint16_t client, uint8_t type, uint16_t index, uint32_t structOffset) {
  if (!db || client > Z8_EVENT_CLIENTS) return 1;
  uint32_t count = Count(db);
  for (uint32_t i = 0; i < count; ++i) {
    Z8EventDef* e = Slot(db, i);
    if (!e || !SameVariable(*e, type, index, structOffset)) continue;
    bool allClients = (e->flags & Z8EV_ALL_CLIENTS) != 0;
    if (client == 0) {
      if (!allClients) continue;
      EventRemove(db, i);
      return 0;
    }
    uint8_t& mine = e->client[client - 1];
    if (allClients || !(mine & (Z8EVC_SUBSCRIBED | Z8EVC_TO_SEND))) continue;
    mine &= static_cast<uint8_t>(~(Z8EVC_SUBSCRIBED | Z8EVC_TO_SEND));
    if (e->subscribers > 0) --e->subscribers;
    // With other subscribers left the entry stays, its parameters unchanged. The loop ends here
    // because slot i may now hold a different entry.
    if (e->subscribers == 0) EventRemove(db, i);
    return 0;
  }
  return 1;
}
