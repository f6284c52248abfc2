// Access through references: loads, stores, constants and elements of every
// area, write protection, and addresses that name nothing or name the
// records that steer the machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vm_expect.h"
#include "vm_fixture.h"
#include "z8/interp.h"
#include "z8/wstring.h"

namespace {

using z8test::VmLayout;
using z8test::VmMachine;
using z8test::AreaOf;
using z8test::SizeOf;
using z8test::Mask;
using z8test::Put;
using z8test::Get;
using z8test::ExpectRangeStop;
using z8test::kPattern;

// Every letter other than b, h, d and q ends up at the TIME table, so a new kind needs its own
// branch here or it will silently work on TIME variables.
unsigned TableOf(char k) {
  return k == 'b' ? Z8T_VAR8 : k == 'h' ? Z8T_VAR16 : k == 'd' ? Z8T_VAR32 : k == 'q' ? Z8T_VAR64 : Z8T_TIME;
}


// Writes the address straight into the reference table without asking what it names, which lets
// the tests plant null and out-of-area addresses as easily as sound ones.
void SetRef(const VmMachine& m, uint16_t r, uint32_t addr) { z8_wr32(z8_element(m.db(), Z8T_REFERENCES, r), addr); }
// Gives a VM address, which is what a reference holds, not a host pointer. With 4-byte elements,
// variable 5 lies 20 bytes behind the start of its table.
uint32_t VarAddr(const VmMachine& m, unsigned table, uint16_t i) {
  return m.db()[table].data + i * m.db()[table].elementSize;
}



// Opcodes that do the same work on one area, so that one test body serves all five. The lockLoad
// forms leave a destination alone while its lock entry holds bit; the protected stores look at the
// lock entry with the reference's number instead.
struct RefCase {
  char kind;
  uint16_t load, lockLoad, store, protectedStore;
  uint16_t elementLoad, lockElementLoad, elementStore, protectedElementStore;
  uint8_t bit;
};
// Lets PrintToString name the area in a failure trace; gtest would otherwise dump the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& os, const RefCase& c) { return os << "area " << c.kind; }

// The element test fills references 1 to 7, so the table needs 8 entries, counting the unused
// entry 0.
VmLayout Layout() {
  VmLayout l;
  l.references = 8;
  return l;
}

const RefCase kRefs[] = {RefCase{'b', 424, 442, 430, 448, 456, 468, 462, 474, 0x01},
                         RefCase{'h', 425, 443, 431, 449, 457, 469, 463, 475, 0x02},
                         RefCase{'d', 426, 444, 432, 450, 458, 470, 464, 476, 0x04},
                         RefCase{'q', 427, 445, 433, 451, 459, 471, 465, 477, 0x08},
                         RefCase{'t', 428, 446, 434, 452, 460, 472, 466, 478, 0x10}};

// References 1 and 2 name variables 5 and 6 of the area.
TEST(InterpRef, LoadStoreAndProtection) {
  for (const RefCase& c : kRefs) {
    SCOPED_TRACE(::testing::PrintToString(c));
    VmMachine m(Layout());
    SetRef(m, 1, VarAddr(m, TableOf(c.kind), 5));
    SetRef(m, 2, VarAddr(m, TableOf(c.kind), 6));
    uint16_t load = m.addProgram({c.load, 1, 2, c.lockLoad, 1, 3, 68});
    uint16_t store = m.addProgram({c.store, 1, 4, 68});
    // 454 protects reference 1 and 455 lifts that again, so the two stores between them meet one
    // protected and one open reference in a single run.
    uint16_t guarded = m.addProgram({454, 1, c.protectedStore, 1, 4, c.protectedStore, 2, 4, 455, 1, 68});
    ASSERT_EQ(m.verify(), 0);

    Put(m, c.kind, 5, kPattern);
    // Lock entries go by variable number and are shared by the areas, each with its own bit, so
    // the bit set here has to match the area under test.
    m.lock(3) = c.bit;
    EXPECT_TRUE(m.run(load));
    EXPECT_EQ(Get(m, c.kind, 2), kPattern & Mask(c.kind));
    EXPECT_EQ(Get(m, c.kind, 3), 0u);

    Put(m, c.kind, 4, 0x42);
    EXPECT_TRUE(m.run(guarded));  // reference 1 protected, 2 not
    EXPECT_EQ(Get(m, c.kind, 5), kPattern & Mask(c.kind));
    EXPECT_EQ(Get(m, c.kind, 6), 0x42u);
    EXPECT_EQ(m.lock(1), 0);
    // Set by hand because the 455 at the end of the guarded program has just cleared it.
    m.lock(1) = Z8LOCK_REF_PROTECT;
    EXPECT_TRUE(m.run(store));  // the plain form writes through a protected reference
    EXPECT_EQ(Get(m, c.kind, 5), 0x42u);
    EXPECT_TRUE(m.errors().empty());
  }
}

// Element i of the references from 1: reference 1 + value of the 32-bit variable 20.
TEST(InterpRef, Elements) {
  for (const RefCase& c : kRefs) {
    SCOPED_TRACE(::testing::PrintToString(c));
    VmMachine m(Layout());
    // Reference r names variable r + 4. With 2 in variable 20 the element is reference 1 + 2 = 3,
    // and that is variable 7.
    for (uint16_t r = 1; r < 8; ++r) SetRef(m, r, VarAddr(m, TableOf(c.kind), static_cast<uint16_t>(r + 4)));
    uint16_t p = m.addProgram({c.elementStore, 1, 2, 20, c.elementLoad, 1, 3, 20, 68});
    uint16_t guarded = m.addProgram({c.protectedElementStore, 1, 2, 20, c.lockElementLoad, 1, 4, 20, 68});
    ASSERT_EQ(m.verify(), 0);
    Put(m, c.kind, 2, kPattern);
    m.setD(20, 2);
    EXPECT_TRUE(m.run(p));
    EXPECT_EQ(Get(m, c.kind, 7), kPattern & Mask(c.kind));
    EXPECT_EQ(Get(m, c.kind, 3), kPattern & Mask(c.kind));

    // The new value differs from the pattern, so variable 7 shows whether the protected store got
    // through.
    Put(m, c.kind, 2, 0x17);
    m.lock(3) = Z8LOCK_REF_PROTECT;  // the element's reference
    // Entry 4 locks the variable the load writes to, whereas entry 3 above concerns reference 3:
    // one table, with the bit deciding what the number means.
    m.lock(4) = c.bit;
    EXPECT_TRUE(m.run(guarded));
    EXPECT_EQ(Get(m, c.kind, 7), kPattern & Mask(c.kind));
    EXPECT_EQ(Get(m, c.kind, 4), 0u);
    m.lock(3) = 0;
    m.lock(1) = Z8LOCK_REF_PROTECT;  // the first reference does not protect the element
    m.lock(4) = 0;
    EXPECT_TRUE(m.run(guarded));
    EXPECT_EQ(Get(m, c.kind, 7), 0x17u);
    EXPECT_EQ(Get(m, c.kind, 4), 0x17u);

    // 7 asks for reference 8, one past the last entry, and -2 for reference -1. The stop is
    // expected to name variable 20, which held the offset, and not the reference.
    for (uint32_t k : {7u, static_cast<uint32_t>(-2)}) {
      m.clearErrors();
      m.setD(20, k);
      EXPECT_FALSE(m.run(p));
      ExpectRangeStop(m, 20, 2, p);
    }
  }
}

TEST(InterpRef, Constants) {
  const struct {
    char kind;
    uint16_t op;
    unsigned words;
  } cases[] = {{'b', 436, 1}, {'h', 437, 1}, {'d', 438, 2}, {'d', 440, 2}, {'q', 439, 4}};
  for (const auto& c : cases) {
    VmMachine m(Layout());
    SetRef(m, 1, VarAddr(m, TableOf(c.kind), 5));
    std::vector<uint16_t> code = {c.op, 1};
    // Constants lie in the code with the high word first: for two words, i = 0 takes the pattern
    // shifted down by 16 and i = 1 its low 16 bits.
    for (unsigned i = 0; i < c.words; ++i) code.push_back(static_cast<uint16_t>(kPattern >> (16 * (c.words - 1 - i))));
    code.push_back(68);
    uint16_t p = m.addProgram(code);
    ASSERT_EQ(m.verify(), 0);
    EXPECT_TRUE(m.run(p));
    // An 8-bit constant still takes a whole code word; the mask expects just its low byte to
    // arrive.
    EXPECT_EQ(Get(m, c.kind, 5), kPattern & Mask(c.kind)) << c.op;
  }
}

TEST(InterpRef, Strings) {
  VmLayout l = Layout();
  l.stringMaxOf = {16, 3, 16, 16};
  VmMachine m(l);
  // A string reference holds the address of the string's record, as found in the pointer table,
  // not the address of the pointer entry.
  auto rec = [&](uint16_t i) { return z8_rd32(z8_element(m.db(), Z8T_STRING_PTRS, i)); };
  SetRef(m, 1, rec(2));  // capacity 3
  SetRef(m, 2, rec(3));
  m.setS(1, "abcdef");
  // The order matters: s4 must copy s3 before "ok" replaces "three", and the later element store
  // replaces "ok" in turn, so the final check of s3 finds "abcdef".
  uint16_t p = m.addProgram({435, 1, 1,            // s2 := "abc" through reference 1
                             429, 2, 4,            // s4 := s3 through reference 2
                             441, 2, 2, 'o', 'k',  // s3 := "ok" through reference 2
                             447, 2, 5,            // locked s5 stays
                             467, 1, 1, 20,        // element 1 + 1: s3 := s1
                             461, 1, 6, 20,        // s6 := s3 through element 1 + 1
                             68});
  ASSERT_EQ(m.verify(), 0);
  m.setS(3, "three");
  m.setS(5, "five");
  m.lock(5) = Z8LOCK_STRING;
  m.setD(20, 1);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.s(2), "abc");
  EXPECT_EQ(m.s(4), "three");
  EXPECT_EQ(m.s(5), "five");
  EXPECT_EQ(m.s(3), "abcdef");
  EXPECT_EQ(m.s(6), "abcdef");
}

// A reference is a VM address: one that names nothing stops the run with
// error 32; a write must land in a value table or the structured-data area.
TEST(InterpRef, AddressesThatNameNothing) {
  VmMachine m(Layout());
  const uint32_t structAt = m.db()[Z8T_STRUCT].data;
  const struct {
    const char* name;
    uint32_t addr;
    // Tells whether a 4-byte load passes; stores must be refused in every row. The last row begins
    // 2 bytes before the area's end, so it can be read, but a write would spill out of the area.
    bool readable;
  } cases[] = {
      {"null", 0, false},
      {"unset region", z8_make_addr(9, 0), false},
      {"beyond the database", z8_make_addr(Z8_REGION_DB, VmDatabaseSize(m.db()) - 2), false},
      {"descriptors", z8_make_addr(Z8_REGION_DB, 16 * Z8T_VAR32), true},
      {"status header", m.db()[Z8T_STATUS].data + 100, true},
      {"program table", m.db()[Z8T_PROGRAMS].data + 24, true},
      {"call stack", m.db()[Z8T_CALL_STACK].data + 8, true},
      {"string pointers", m.db()[Z8T_STRING_PTRS].data + 4, true},
      {"code", z8_make_addr(Z8_REGION_CODE, 16), true},
      {"straddles the area's end", structAt + m.db()[Z8T_STRUCT].rawSize - 2, true},
  };
  uint16_t load = m.addProgram({426, 1, 2, 68});
  uint16_t store = m.addProgram({432, 1, 3, 68});
  uint16_t constant = m.addProgram({438, 1, 0xDEAD, 0xBEEF, 68});
  ASSERT_EQ(m.verify(), 0);
  m.setD(3, 0x11223344);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetRef(m, 1, c.addr);
    // Null when the address resolves to nothing. Otherwise the old bytes are kept, to prove that
    // the refused stores changed none of them.
    auto* target = static_cast<uint8_t*>(z8_resolve_n(m.db(), c.addr, 4));
    uint32_t old = target ? z8_rd32(target) : 0;
    for (uint16_t p : {store, constant}) {
      m.clearErrors();
      // A stop leaves its mark in the status word, so each run gets a fresh one; clearing the
      // error queue does not do that.
      m.status()->statusWord = Z8S_RUN;
      EXPECT_FALSE(m.run(p));
      ExpectRangeStop(m, 1, 2, p);
    }
    if (target) {
      EXPECT_EQ(z8_rd32(target), old);
    }
    m.clearErrors();
    m.status()->statusWord = Z8S_RUN;
    EXPECT_EQ(m.run(load), c.readable);
    if (!c.readable) ExpectRangeStop(m, 1, 2, load);
    m.clearErrors();
    m.status()->statusWord = Z8S_RUN;
  }
  // A member of the structured-data area may be written.
  SetRef(m, 1, structAt + 8);
  EXPECT_TRUE(m.run(store));
  EXPECT_EQ(z8_rd32(static_cast<uint8_t*>(z8_table(m.db(), Z8T_STRUCT)) + 8), 0x11223344u);
}

TEST(InterpRef, StringRecordRunningPastItsMemory) {
  VmMachine m(Layout());
  auto* area = static_cast<uint8_t*>(z8_table(m.db(), Z8T_STRUCT));
  uint32_t size = m.db()[Z8T_STRUCT].rawSize;
  // A record holds its capacity, its length, the text and a closing zero. Capacity 10 would need
  // 13 bytes, so the store must stop before it writes.
  area[size - 4] = 10;  // capacity 10 with 4 bytes left
  SetRef(m, 1, m.db()[Z8T_STRUCT].data + size - 4);
  uint16_t store = m.addProgram({435, 1, 1, 68});
  EXPECT_FALSE(m.run(store));
  ExpectRangeStop(m, 1, 2, store);
  // Capacity 1 needs exactly the 4 bytes left, so "xy" is cut to "x" and the closing zero falls on
  // the last byte of the area.
  area[size - 4] = 1;
  m.clearErrors();
  m.setS(1, "xy");
  EXPECT_TRUE(m.run(store));
  EXPECT_EQ(area[size - 2], 'x');
  EXPECT_EQ(area[size - 1], 0);
}

}  // namespace
