// Event definitions of table 32: what an entry watches (value size, address,
// the symbol's run-time bytes), the subscriptions of clients 1 to 4 with the
// parameters they bring, removal, and the full table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "code_builder.h"
#include "symbol_builder.h"
#include "value_tables.h"
#include "z8/events.h"
#include "z8/symbols.h"

namespace events_test {

using z8test::Bytes;
using z8test::SymbolSection;

// Checks the entries that EventDefine, EventUndefine and EventRemove leave in table 32. SetUp
// builds a small database with five symbols, strings, references and a 256-byte structured area;
// the tests define entries on it, read them back through E and compare them with addresses worked
// out by Elem, StrRec, Struct and Run. EventDefine returns the entry number plus one, or 0 when it
// refuses. Client 0 makes an entry for all clients, while clients 1 to 4 share one entry per
// variable. Removal moves the last entry into the gap, so a number held by a test may afterwards
// name another entry.
constexpr uint8_t kRef = Z8TC_REF_FLAG;

// The values are element numbers in the symbol table, so their order must match the order of the
// add calls in SetUp.
enum Sym : uint32_t { COUNT, PLAIN, NAME, VIA, PLANT };

struct Events : ::testing::Test {
  Z8STR_DBTABLE* db = nullptr;
  // The code region of db is set to these bytes, so they must outlive SetUp.
  Bytes image;

  void SetUp() override {
    SymbolSection s;
    s.runtimeData();
    s.add({"COUNT", Z8TC_DINT, 3, 1, 0, 0, 0x0201});
    s.add({"PLAIN", Z8TC_DINT, 4});  // no run-time bytes
    s.add({"NAME", Z8TC_STRING, 1, 1, 10, 0, 0x0201});
    s.add({"VIA", kRef | Z8TC_INT, 2, 1, 0, 0, 0x0201});
    s.add({"PLANT", Z8TC_USER, 0, 1, 0, 0, 0x0201, true, 16, 0});
    z8test::CodeBuilder cb;
    cb.section(16, s.build());
    image = cb.build();
    z8test::ValueTableSizes sizes;
    sizes.symbols = 5;
    sizes.symbolEntry = 40;
    db = z8test::CreateValueDb(sizes);
    ASSERT_NE(db, nullptr);
    z8test::PlaceStrings(db, {10, 4});
    // References: 1 a STRING, 2 an INT, 3 empty.
    z8_wr32(z8_element(db, Z8T_REFERENCES, 1), StrRec(2));
    z8_wr32(z8_element(db, Z8T_REFERENCES, 2), Elem(Z8T_VAR16, 5));
    // STRING members of 8 and 10 characters at offsets 32 and 250.
    auto* area = static_cast<uint8_t*>(z8_table(db, Z8T_STRUCT));
    area[32] = 8;
    // A string member starts with its maximum and its current length. 250 + 2 + 10 = 262 passes
    // the 256-byte area, although the length byte at 251 still lies inside.
    area[250] = 10;
    z8_set_region(db, Z8_REGION_CODE, image.data(), image.size());
    ASSERT_EQ(BuildSymbolTable(db, CodeImage{image.data(), image.size()}), 0);
    ASSERT_EQ(db[Z8T_EVENTS].capacity, 1024);
  }
  void TearDown() override { VmFreeDatabase(db); }

  // Works out a VM address from the table descriptor, not a host pointer, since that is what an
  // entry stores as its value.
  Z8Addr Elem(unsigned t, uint32_t i) const { return db[t].data + i * db[t].elementSize; }
  Z8Addr StrRec(uint32_t i) const { return z8_rd32(z8_element(db, Z8T_STRING_PTRS, i)); }
  Z8Addr Struct(uint32_t o) const { return db[Z8T_STRUCT].data + o; }
  Z8Addr Run(uint32_t sym) const {
    return z8_addr_of(db, Z8_REGION_DB, SymbolRunData(db, static_cast<Z8SymbolEntry*>(z8_element(db, Z8T_SYMBOLS, sym))));
  }
  uint16_t Count() const { return db[Z8T_EVENTS].usedEnd; }
  // Takes the number EventDefine returned and throws when there is no such entry, so a wrong
  // number fails the test instead of writing through a null pointer.
  Z8EventDef& E(uint32_t number) const {  // by entry number + 1
    Z8EventDef* e = EventEntry(db, number - 1);
    if (!e) throw std::out_of_range("event");
    return *e;
  }
};

// ---- What a definition watches -----------------------------------------------------------

TEST_F(Events, ValueSizeAddressAndRuntimeBytes) {
  // A size of 0 marks a definition that must be refused; a runtime of 0 means that no run-time
  // bytes belong to the value.
  struct Case {
    const char* what;
    uint8_t type;
    uint16_t index;
    uint32_t offset;
    uint8_t size;
    Z8Addr value;
    Z8Addr runtime;
  };
  // Run-time bytes follow the place watched, not the type: UDINT 3 gets those of COUNT because it
  // shares the place of DINT 3, and INT 5 gets those of VIA, whose reference leads there. Where
  // the offset wins, index 3 is the empty reference, which alone would be refused. LINT at 248
  // ends exactly at 256, while 252 + 8 = 260 is over.
  const Case cases[] = {
      {"BOOL", Z8TC_BOOL, 2, 0, 1, Elem(Z8T_VAR8, 2), 0},
      {"SINT", Z8TC_SINT, 3, 0, 1, Elem(Z8T_VAR8, 3), 0},
      {"USINT", Z8TC_USINT, 4, 0, 1, Elem(Z8T_VAR8, 4), 0},
      {"INT", Z8TC_INT, 7, 0, 2, Elem(Z8T_VAR16, 7), 0},
      {"INT that a symbol reaches through a reference", Z8TC_INT, 5, 0, 2, Elem(Z8T_VAR16, 5), Run(VIA)},
      {"UINT", Z8TC_UINT, 6, 0, 2, Elem(Z8T_VAR16, 6), 0},
      {"DINT with run-time bytes", Z8TC_DINT, 3, 0, 4, Elem(Z8T_VAR32, 3), Run(COUNT)},
      {"UDINT sharing the symbol's place", Z8TC_UDINT, 3, 0, 4, Elem(Z8T_VAR32, 3), Run(COUNT)},
      {"symbol without run-time bytes", Z8TC_DINT, 4, 0, 4, Elem(Z8T_VAR32, 4), 0},
      {"REAL", Z8TC_REAL, 7, 0, 4, Elem(Z8T_VAR32, 7), 0},
      {"TIME", Z8TC_TIME, 1, 0, 4, Elem(Z8T_TIME, 1), 0},
      {"LINT", Z8TC_LINT, 2, 0, 8, Elem(Z8T_VAR64, 2), 0},
      {"LREAL", Z8TC_LREAL, 3, 0, 8, Elem(Z8T_VAR64, 3), 0},
      {"ULINT", Z8TC_ULINT, 4, 0, 8, Elem(Z8T_VAR64, 4), 0},
      {"STRING: its current-length byte", Z8TC_STRING, 1, 0, 1, StrRec(1) + 1, Run(NAME)},
      {"reference", kRef | Z8TC_INT, 2, 0, 2, Elem(Z8T_VAR16, 5), Run(VIA)},
      {"STRING through a reference", kRef | Z8TC_STRING, 1, 0, 1, StrRec(2) + 1, 0},
      {"structured offset", Z8TC_DINT, 0, 16, 4, Struct(16), Run(PLANT)},
      {"the offset wins over index and reference", kRef | Z8TC_DINT, 3, 8, 4, Struct(8), 0},
      {"STRING member", Z8TC_STRING, 0, 32, 1, Struct(33), 0},
      {"last bytes of the structured area", Z8TC_LINT, 0, 248, 8, Struct(248), 0},
      // Refused.
      {"WSTRING", Z8TC_WSTRING, 1, 0, 0, 0, 0},
      {"type 18", Z8TC_REC12, 1, 0, 0, 0, 0},
      {"user type", Z8TC_USER, 0, 16, 0, 0, 0},
      {"type 0", 0, 1, 0, 0, 0, 0},
      {"index beyond its table", Z8TC_DINT, 16, 0, 0, 0, 0},
      {"offset beyond the structured area", Z8TC_BOOL, 0, 256, 0, 0, 0},
      {"value crossing the area's end", Z8TC_LINT, 0, 252, 0, 0, 0},
      {"empty reference", kRef | Z8TC_DINT, 3, 0, 0, 0, 0},
      {"STRING without a record", Z8TC_STRING, 3, 0, 0, 0, 0},
      {"STRING member crossing the area's end", Z8TC_STRING, 0, 250, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Entries pile up from case to case, so each result is compared with the count just before it.
    uint16_t before = Count();
    uint32_t n = EventDefine(db, 0, c.type, c.index, 77, nullptr, nullptr, c.offset);
    if (c.size == 0) {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(Count(), before);
      continue;
    }
    ASSERT_EQ(n, before + 1u);
    const Z8EventDef& e = E(n);
    EXPECT_EQ(e.valueSize, c.size);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.index, c.index);
    EXPECT_EQ(e.structOffset, c.offset);
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.runtime, c.runtime);
    EXPECT_EQ(e.flags, Z8EV_SUBSCRIBED | Z8EV_ALL_CLIENTS);
    EXPECT_EQ(e.parameter, 77);
    // An all-clients entry counts no subscribers, though each of its four client bytes is marked
    // to be sent.
    EXPECT_EQ(e.subscribers, 0);
    EXPECT_EQ(std::vector<uint8_t>(e.client, e.client + 4), std::vector<uint8_t>(4, Z8EVC_TO_SEND));
  }
}

// ---- Subscriptions of clients 1 to 4 ---------------------------------------------------

TEST_F(Events, ClientsShareOneEntryPerVariable) {
  uint32_t all = EventDefine(db, 0, Z8TC_DINT, 3, 9, nullptr, nullptr, 0);
  ASSERT_EQ(all, 1u);
  // A client's subscription never joins an all-clients entry.
  uint32_t a = EventDefine(db, 2, Z8TC_DINT, 3, 5, nullptr, nullptr, 0);
  ASSERT_EQ(a, 2u);
  EXPECT_EQ(E(a).flags, Z8EV_SUBSCRIBED);
  EXPECT_EQ(E(a).subscribers, 1);
  EXPECT_EQ(E(a).parameter, 0);
  EXPECT_EQ(E(a).runtime, Run(COUNT));
  EXPECT_EQ(std::vector<uint8_t>(E(a).client, E(a).client + 4), (std::vector<uint8_t>{0, Z8EVC_TO_SEND, 0, 0}));

  EXPECT_EQ(EventDefine(db, 2, Z8TC_DINT, 3, 0, nullptr, nullptr, 0), 0u);  // pending already
  E(a).client[1] = Z8EVC_SUBSCRIBED;                                          // delivered
  E(a).flags = Z8EV_REPORTED;
  EXPECT_EQ(EventDefine(db, 2, Z8TC_DINT, 3, 0, nullptr, nullptr, 0), 0u);  // subscribed already

  EXPECT_EQ(EventDefine(db, 4, Z8TC_DINT, 3, 0, nullptr, nullptr, 0), a);
  EXPECT_EQ(E(a).subscribers, 2);
  // The new subscriber turns REPORTED back to SUBSCRIBED, yet client 2 keeps its delivered state,
  // so only client 4 is owed the value.
  EXPECT_EQ(E(a).flags, Z8EV_SUBSCRIBED);
  EXPECT_EQ(std::vector<uint8_t>(E(a).client, E(a).client + 4),
            (std::vector<uint8_t>{0, Z8EVC_SUBSCRIBED, 0, Z8EVC_TO_SEND}));

  // Another type, index or offset is another variable.
  EXPECT_EQ(EventDefine(db, 4, Z8TC_UDINT, 3, 0, nullptr, nullptr, 0), 3u);
  EXPECT_EQ(EventDefine(db, 4, Z8TC_DINT, 4, 0, nullptr, nullptr, 0), 4u);
  EXPECT_EQ(EventDefine(db, 4, Z8TC_DINT, 3, 0, nullptr, nullptr, 16), 5u);
  EXPECT_EQ(EventDefine(db, 5, Z8TC_DINT, 3, 0, nullptr, nullptr, 0), 0u);  // no client 5
  EXPECT_EQ(Count(), 5);
}

// Parameters given with a subscription replace those of an entry with
// subscribers only when smaller or equal, compared by type.
TEST_F(Events, ParametersTakenOverByType) {
  // first comes with client 1, second with client 3, and kept is what the entry must then hold.
  // flag8 says whether the second subscription must leave Z8EV_PARAMETERS set.
  struct Case {
    const char* what;
    uint8_t type;
    uint16_t index;
    uint64_t first[2];
    uint64_t second[2];
    uint64_t kept[2];
    bool flag8;
  };
  // Bit patterns go into the low bytes of a 64-bit number, so one table serves all sizes: on a
  // little-endian host a pointer to it also points to the 1, 2, 4 or 8 bytes the type uses.
  auto f32 = [](float f) { uint32_t u; std::memcpy(&u, &f, 4); return static_cast<uint64_t>(u); };
  auto f64 = [](double d) { uint64_t u; std::memcpy(&u, &d, 8); return u; };
  const uint64_t nan32 = f32(std::nanf("")), nan64 = f64(std::nan(""));
  // Each of the two values is judged alone, and one replacement is enough for the flag: {20, 3}
  // against {10, 5} gives {10, 3}. An equal value counts as a replacement. SINT, INT and DINT
  // compare unsigned, so -1 is 0xFFFFFFFF and larger than 10. LINT compares its high word signed:
  // ~0 has high word -1, below 1, and replaces. A NaN is not smaller than or equal to anything, so
  // it never gets in.
  const Case cases[] = {
      {"DINT: smaller replaces, larger stays", Z8TC_DINT, 1, {10, 5}, {20, 3}, {10, 3}, true},
      {"DINT as unsigned: -1 is large", Z8TC_DINT, 2, {10, 5}, {0xFFFFFFFF, 0xFFFFFFFE}, {10, 5}, false},
      {"equal values replace", Z8TC_UDINT, 3, {10, 5}, {10, 6}, {10, 5}, true},
      {"TIME", Z8TC_TIME, 1, {1000, 1000}, {999, 1001}, {999, 1000}, true},
      {"SINT as unsigned", Z8TC_SINT, 1, {5, 5}, {0x80, 4}, {5, 4}, true},
      {"USINT", Z8TC_USINT, 2, {5, 5}, {6, 6}, {5, 5}, false},
      {"INT as unsigned", Z8TC_INT, 1, {0x100, 0x100}, {0x8000, 0xFF}, {0x100, 0xFF}, true},
      {"UINT", Z8TC_UINT, 2, {0x100, 0x100}, {0x0FF, 0x101}, {0x0FF, 0x100}, true},
      {"ULINT", Z8TC_ULINT, 1, {1ull << 40, 7}, {(1ull << 40) - 1, 1ull << 63}, {(1ull << 40) - 1, 7}, true},
      {"LINT: signed high word", Z8TC_LINT, 2, {1ull << 32, 1ull << 32}, {~0ull, 2ull << 32}, {~0ull, 1ull << 32}, true},
      {"LINT: unsigned low word", Z8TC_LINT, 3, {0x80000000, 5}, {0x7FFFFFFF, 0xFFFFFFFF}, {0x7FFFFFFF, 5}, true},
      {"REAL", Z8TC_REAL, 1, {f32(1.5f), f32(-1.0f)}, {f32(0.5f), f32(-0.5f)}, {f32(0.5f), f32(-1.0f)}, true},
      {"REAL: NaN never replaces", Z8TC_REAL, 2, {f32(1.5f), f32(1.5f)}, {nan32, nan32}, {f32(1.5f), f32(1.5f)}, false},
      {"LREAL", Z8TC_LREAL, 4, {f64(1.0), f64(2.0)}, {f64(-2.0), f64(2.5)}, {f64(-2.0), f64(2.0)}, true},
      {"LREAL: NaN never replaces", Z8TC_LREAL, 5, {f64(1.0), f64(1.0)}, {nan64, nan64}, {f64(1.0), f64(1.0)}, false},
      {"BOOL keeps its parameters", Z8TC_BOOL, 1, {1, 1}, {0, 0}, {1, 1}, false},
      {"STRING keeps its parameters", Z8TC_STRING, 1, {9, 9}, {0, 0}, {9, 9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t n = EventDefine(db, 1, c.type, c.index, 0, &c.first[0], &c.first[1], 0);
    ASSERT_NE(n, 0u);
    Z8EventDef& e = E(n);
    uint8_t size = e.valueSize;
    // Reads the whole 8-byte slot, so bytes beyond the value size must be zero too.
    auto param = [&](int k) {
      uint64_t v = 0;
      std::memcpy(&v, e.param[k], 8);
      return v;
    };
    // Keeps the low bytes that the type uses: for size 2 the mask is 0xFFFF. Size 8 is handled
    // apart because shifting by 64 is undefined.
    auto cut = [&](uint64_t v) { return size == 8 ? v : v & ((1ull << (8 * size)) - 1); };
    // A new entry stores both.
    EXPECT_EQ(e.flags, Z8EV_SUBSCRIBED | Z8EV_PARAMETERS);
    EXPECT_EQ(param(0), cut(c.first[0]));
    EXPECT_EQ(param(1), cut(c.first[1]));
    e.flags = Z8EV_REPORTED;
    ASSERT_EQ(EventDefine(db, 3, c.type, c.index, 0, &c.second[0], &c.second[1], 0), n);
    EXPECT_EQ(param(0), cut(c.kept[0]));
    EXPECT_EQ(param(1), cut(c.kept[1]));
    EXPECT_EQ(e.flags, c.flag8 ? Z8EV_SUBSCRIBED | Z8EV_PARAMETERS : Z8EV_SUBSCRIBED);
    EXPECT_EQ(e.subscribers, 2);
  }
}

TEST_F(Events, DefinitionsWithoutParameters) {
  // An all-clients definition stores the given parameters like a new entry.
  uint32_t band[2] = {10, 5};
  uint32_t all = EventDefine(db, 0, Z8TC_DINT, 1, 300, &band[0], &band[1], 0);
  EXPECT_EQ(E(all).flags, Z8EV_SUBSCRIBED | Z8EV_ALL_CLIENTS | Z8EV_PARAMETERS);
  EXPECT_EQ(z8_rd32(E(all).param[0]), 10u);
  EXPECT_EQ(z8_rd32(E(all).param[1]), 5u);
  // None given: no parameters.
  uint32_t plain = EventDefine(db, 0, Z8TC_DINT, 2, 301, nullptr, nullptr, 0);
  EXPECT_EQ(E(plain).flags, Z8EV_SUBSCRIBED | Z8EV_ALL_CLIENTS);
  uint32_t mine = EventDefine(db, 1, Z8TC_DINT, 2, 0, &band[0], &band[1], 0);
  EXPECT_EQ(E(mine).flags, Z8EV_SUBSCRIBED | Z8EV_PARAMETERS);
  // A subscriber without parameters leaves the entry without them.
  ASSERT_EQ(EventDefine(db, 2, Z8TC_DINT, 2, 0, nullptr, nullptr, 0), mine);
  // The flag alone says whether bands are in force; the bytes of the earlier subscription stay in
  // the entry.
  EXPECT_EQ(E(mine).flags, Z8EV_SUBSCRIBED);
  EXPECT_EQ(z8_rd32(E(mine).param[0]), 10u);
}

// ---- The full table, removal -------------------------------------------------------------

TEST_F(Events, The1025thDefinitionIsRefused) {
  // The same variable with another parameter gets an entry of its own, so one BOOL is enough to
  // fill the table.
  for (uint32_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(EventDefine(db, 0, Z8TC_BOOL, 1, static_cast<uint16_t>(i), nullptr, nullptr, 0), i + 1);
  }
  // The entry is rewritten in place because the table has no room for another. valueSize must be
  // 2, the size of an INT, or the entry would be foreign and could not be joined.
  E(1024) = Z8EventDef{};  // turn the last into a client's entry
  E(1024).type = Z8TC_INT;
  E(1024).index = 1;
  E(1024).valueSize = 2;
  E(1024).subscribers = 1;
  E(1024).client[0] = Z8EVC_SUBSCRIBED;
  EXPECT_EQ(EventDefine(db, 0, Z8TC_BOOL, 1, 0, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(EventDefine(db, 2, Z8TC_DINT, 3, 0, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(Count(), 1024);
  // Joining an existing entry needs no room.
  EXPECT_EQ(EventDefine(db, 2, Z8TC_INT, 1, 0, nullptr, nullptr, 0), 1024u);
  EXPECT_EQ(E(1024).subscribers, 2);
  EventRemove(db, 0);
  // Removal freed one place and moved the former last entry to the front, so the new one takes
  // number 1024 again.
  EXPECT_EQ(EventDefine(db, 2, Z8TC_DINT, 3, 0, nullptr, nullptr, 0), 1024u);
}

TEST_F(Events, RemoveMovesTheLastEntry) {
  for (uint16_t i = 1; i <= 3; ++i) EventDefine(db, 0, Z8TC_DINT, i, static_cast<uint16_t>(100 + i), nullptr, nullptr, 0);
  EventRemove(db, 0);
  ASSERT_EQ(Count(), 2);
  // The third entry, with parameter 103, filled the gap at the front and the second stayed where
  // it was, so the order of definition is not kept.
  EXPECT_EQ(E(1).parameter, 103);
  EXPECT_EQ(E(2).parameter, 102);
  auto* gone = static_cast<const uint8_t*>(z8_element(db, Z8T_EVENTS, 2));
  EXPECT_EQ(std::vector<uint8_t>(gone, gone + 60), std::vector<uint8_t>(60, 0));
  EventRemove(db, 2);  // beyond the count: nothing
  EXPECT_EQ(Count(), 2);
  EventRemove(db, 1);  // the last itself
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(E(1).parameter, 103);
}

TEST_F(Events, Undefine) {
  uint32_t all = EventDefine(db, 0, Z8TC_DINT, 3, 1, nullptr, nullptr, 0);
  uint32_t mine = EventDefine(db, 1, Z8TC_DINT, 3, 0, nullptr, nullptr, 0);
  ASSERT_EQ(EventDefine(db, 3, Z8TC_DINT, 3, 0, nullptr, nullptr, 0), mine);
  ASSERT_EQ(EventDefine(db, 1, Z8TC_DINT, 0, 0, nullptr, nullptr, 16), 3u);
  ASSERT_EQ(Count(), 3);

  // EventUndefine returns 1 when it finds nothing to undo and 0 on success, the reverse of
  // EventDefine, where 0 means refusal.
  EXPECT_EQ(EventUndefine(db, 2, Z8TC_DINT, 3, 0), 1u);   // client 2 never subscribed
  EXPECT_EQ(EventUndefine(db, 1, Z8TC_DINT, 4, 0), 1u);   // no such variable
  EXPECT_EQ(EventUndefine(db, 5, Z8TC_DINT, 3, 0), 1u);   // no such client
  EXPECT_EQ(EventUndefine(db, 0, Z8TC_DINT, 0, 16), 1u);  // no all-clients entry of it

  EXPECT_EQ(EventUndefine(db, 1, Z8TC_DINT, 3, 0), 0u);
  // Client 3 still holds the entry, so only client 1's byte and the count change.
  EXPECT_EQ(E(mine).subscribers, 1);
  EXPECT_EQ(E(mine).client[0], 0);
  EXPECT_EQ(E(mine).client[2], Z8EVC_TO_SEND);
  EXPECT_EQ(EventUndefine(db, 1, Z8TC_DINT, 3, 0), 1u);  // once only
  EXPECT_EQ(E(all).flags & Z8EV_ALL_CLIENTS, Z8EV_ALL_CLIENTS);

  EXPECT_EQ(EventUndefine(db, 0, Z8TC_DINT, 3, 0), 0u);  // the all-clients entry goes
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(E(1).structOffset, 16u);                      // the last moved into its place
  EXPECT_EQ(EventUndefine(db, 3, Z8TC_DINT, 3, 0), 0u);  // the last subscriber: removed
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(EventUndefine(db, 1, Z8TC_DINT, 0, 16), 0u);
  EXPECT_EQ(Count(), 0);
}

// A restored table may hold entries whose stored value size is not their
// type's: joining one would copy that many bytes of parameters. Such an
// entry is foreign: it is neither joined nor handed to the event scan.
TEST_F(Events, ForeignValueSizeIsNeverTrusted) {
  // A DINT takes 4 bytes, so all three sizes are wrong for it. 8 is a proper size for other types,
  // which shows that the size is checked against the entry's own type.
  for (uint8_t stored : {uint8_t{200}, uint8_t{8}, uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(stored));
    while (Count() > 0) EventRemove(db, 0);
    uint32_t band[2] = {10, 5};
    ASSERT_EQ(EventDefine(db, 1, Z8TC_DINT, 3, 0, &band[0], &band[1], 0), 1u);
    // Taken straight from the table so that the size can be changed without EventDefine. The
    // pointer stays good because the second entry is placed behind this one.
    auto* raw = static_cast<Z8EventDef*>(z8_element(db, Z8T_EVENTS, 0));
    raw->valueSize = stored;
    Z8EventDef before = *raw;
    EXPECT_TRUE(EventEntryIsForeign(EventEntry(db, 0)));
    // Parameters of eight bytes each, the most any type takes.
    uint64_t wide[2] = {~0ull, ~0ull};
    uint32_t n = EventDefine(db, 2, Z8TC_DINT, 3, 0, &wide[0], &wide[1], 0);
    EXPECT_EQ(n, 2u);  // a new entry of its own
    EXPECT_EQ(std::memcmp(raw, &before, sizeof(before)), 0);
    EXPECT_EQ(E(n).valueSize, 4);
    EXPECT_FALSE(EventEntryIsForeign(&E(n)));
    EXPECT_EQ(z8_rd32(E(n).param[0]), 0xFFFFFFFFu);
    EXPECT_EQ(z8_rd32(E(n).param[0] + 4), 0u);  // four bytes taken, no more
  }
}

}  // namespace events_test
