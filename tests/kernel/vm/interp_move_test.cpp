// Moves, array elements, constants, copies to and from the structured-data
// area, conversions, lock and timer instructions, WSTRING assignment and
// comparison; computed indices and offsets that name nothing.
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




// Returns the host address of the structured-data area. The tests below treat it as 64 bytes long,
// with member offsets counted from its start.
uint8_t* StructArea(const VmMachine& m) { return static_cast<uint8_t*>(z8_table(m.db(), Z8T_STRUCT)); }


// ---- Moves ------------------------------------------------------------------------------------

struct MoveCase {
  // Both forms take {opcode, destination, source}. The lock-checked form leaves the destination
  // alone while its lock bit is set.
  uint16_t op, lockOp;
  // The bit for this area in the lock byte. One lock byte serves a variable number in several
  // areas, so lock(3) covers the 8-bit, 32-bit and TIME variables numbered 3 through different
  // bits.
  uint8_t bit;
  // Selects the area Put and Get work on: b is 8 bits, h 16, d 32, q 64 and t TIME.
  char kind;
};
// PrintToString uses this operator, so a failure trace names the opcode instead of dumping the
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const MoveCase& c) { return os << "opcode " << c.op; }

const MoveCase kMoves[] = {MoveCase{44, 151, 0x01, 'b'},  MoveCase{399, 398, 0x01, 'b'}, MoveCase{371, 370, 0x02, 'h'},
                           MoveCase{45, 152, 0x04, 'd'},  MoveCase{46, 153, 0x04, 'd'},  MoveCase{311, 310, 0x08, 'q'},
                           MoveCase{343, 342, 0x08, 'q'}, MoveCase{47, 155, 0x10, 't'}};

TEST(InterpMove, MovesAndTheirLockCheckedForms) {
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(::testing::PrintToString(c));
    VmMachine m;
    uint16_t p = m.addProgram({c.op, 1, 2, c.lockOp, 3, 2, c.lockOp, 4, 2, 68});
    ASSERT_EQ(m.verify(), 0);
    Put(m, c.kind, 2, kPattern);
    // The 7 differs from the pattern, so a write that ignored the lock would show.
    Put(m, c.kind, 3, 7);
    m.lock(1) = c.bit;  // the plain form writes regardless
    m.lock(3) = c.bit;
    // Sets the other six or so area bits and clears the tested one: for bit 0x04 the byte becomes
    // 0x7B, and the move must still go through.
    m.lock(4) = static_cast<uint8_t>(~c.bit & 0x7F);  // other areas' bits do not matter
    EXPECT_TRUE(m.run(p));
    // The pattern can be wider than the variable, so the expected value is masked to the width of
    // the area.
    EXPECT_EQ(Get(m, c.kind, 1), kPattern & Mask(c.kind));
    EXPECT_EQ(Get(m, c.kind, 3), 7u);
    EXPECT_EQ(Get(m, c.kind, 4), kPattern & Mask(c.kind));
    EXPECT_TRUE(m.errors().empty());
  }
}

TEST(InterpMove, StringMoveIsCutToTheDestination) {
  VmLayout l;
  // Capacities are listed from string 1 on, so string 2 holds 3 characters and strings 1 and 3
  // hold 16.
  l.stringMaxOf = {16, 3, 16};
  VmMachine m(l);
  uint16_t p = m.addProgram({48, 2, 1, 154, 3, 1, 68});
  m.setS(1, "abcdef");
  m.setS(3, "keep");
  m.lock(3) = Z8LOCK_STRING;
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.s(2), "abc");
  // The cut text still gets its terminator, right after the third character.
  EXPECT_EQ(VmStringAt(m.db(), 2)->text[3], 0);
  EXPECT_EQ(m.s(3), "keep");
}

// ---- Array elements ---------------------------------------------------------------------------------

struct ArrayCase {
  // Loads take {opcode, destination, base, index variable}, stores take {opcode, base, index
  // variable, source}. The index variable is a 32-bit one whatever the element type.
  uint16_t load, lockLoad, store, lockStore;
  uint8_t bit;
  char kind;
  bool elementLock;  // the lock-checked store tests the element (else the base)
};
std::ostream& operator<<(std::ostream& os, const ArrayCase& c) { return os << "opcodes " << c.load << "/" << c.store; }

// The fourth group of numbers is not uniform: 8-bit opcode 166 tests the base's lock byte while
// 402 tests the element's, although both work on the same area. Keep the flag in step with the
// opcode.
const ArrayCase kArrays[] = {
    ArrayCase{55, 161, 60, 166, 0x01, 'b', false},   ArrayCase{401, 400, 403, 402, 0x01, 'b', true},
    ArrayCase{373, 372, 375, 374, 0x02, 'h', true},  ArrayCase{56, 162, 61, 167, 0x04, 'd', true},
    ArrayCase{57, 163, 62, 168, 0x04, 'd', false},   ArrayCase{313, 312, 315, 314, 0x08, 'q', true},
    ArrayCase{345, 344, 347, 346, 0x08, 'q', false}, ArrayCase{58, 165, 63, 256, 0x10, 't', true}};

// Array of four at base 4; the 32-bit variable 10 holds the element number.
TEST(InterpMove, ArrayElementsLoadAndStore) {
  for (const ArrayCase& c : kArrays) {
    SCOPED_TRACE(::testing::PrintToString(c));
    VmMachine m;
    // With 2 in d10 the store writes variable 4 + 2 = 6, and the load reads it back into variable
    // 1.
    uint16_t p = m.addProgram({c.store, 4, 10, 2, c.load, 1, 4, 10, 68});
    uint16_t locked = m.addProgram({c.lockStore, 4, 10, 2, c.lockLoad, 3, 4, 10, 68});
    ASSERT_EQ(m.verify(), 0);
    Put(m, c.kind, 2, kPattern);
    m.setD(10, 2);
    EXPECT_TRUE(m.run(p));
    EXPECT_EQ(Get(m, c.kind, 6), kPattern & Mask(c.kind));
    EXPECT_EQ(Get(m, c.kind, 1), kPattern & Mask(c.kind));
    // A negative element number reaches below the base.
    m.setD(10, static_cast<uint32_t>(-1));
    Put(m, c.kind, 2, 9);
    EXPECT_TRUE(m.run(p));
    // Element -1 of base 4 is variable 3, so the index is taken as signed.
    EXPECT_EQ(Get(m, c.kind, 3), 9u);

    // The lock-checked store tests the element's or the base's lock byte; the
    // lock-checked load its destination's.
    m.setD(10, 2);
    Put(m, c.kind, 2, 5);
    // The negative store above left 9 in variable 3. Clearing it lets the locked load be
    // recognised by the 0 that stays.
    Put(m, c.kind, 3, 0);
    m.lock(c.elementLock ? 6 : 4) = c.bit;
    // The byte that should not matter is clear here and set in the second round, so a store
    // testing the wrong one of the two fails in both rounds.
    m.lock(c.elementLock ? 4 : 6) = 0;
    m.lock(3) = c.bit;
    EXPECT_TRUE(m.run(locked));
    EXPECT_EQ(Get(m, c.kind, 6), kPattern & Mask(c.kind));
    EXPECT_EQ(Get(m, c.kind, 3), 0u);
    m.lock(c.elementLock ? 6 : 4) = 0;
    m.lock(c.elementLock ? 4 : 6) = c.bit;
    m.lock(3) = 0;
    EXPECT_TRUE(m.run(locked));
    // The store now goes through despite the other lock byte, and the load after it in the same
    // program carries the new 5 on to variable 3.
    EXPECT_EQ(Get(m, c.kind, 6), 5u);
    EXPECT_EQ(Get(m, c.kind, 3), 5u);
  }
}

TEST(InterpMove, ArrayElementOutsideTheAreaStopsWithError32) {
  for (const ArrayCase& c : kArrays) {
    SCOPED_TRACE(::testing::PrintToString(c));
    VmLayout l;
    VmMachine m(l);
    uint32_t cap = m.db()[c.kind == 'b'   ? Z8T_VAR8
                          : c.kind == 'h' ? Z8T_VAR16
                          : c.kind == 'd' ? Z8T_VAR32
                          : c.kind == 'q' ? Z8T_VAR64
                                          : Z8T_TIME]
                       .capacity;
    uint16_t load = m.addProgram({c.load, 1, 4, 10, 68});
    uint16_t store = m.addProgram({c.store, 4, 10, 2, 68});
    // From base 4, cap - 4 lands on cap, the first number past the end, and -5 lands on -1, just
    // before the start. 0x80000000 tries the largest negative index.
    for (uint32_t k : {cap - 4, static_cast<uint32_t>(-5), 0x80000000u}) {
      for (uint16_t p : {load, store}) {
        // The same machine serves several failing runs, so errors and status word are reset to let
        // each check see its own stop.
        m.clearErrors();
        m.status()->statusWord = Z8S_RUN;
        m.setD(10, k);
        EXPECT_FALSE(m.run(p)) << k;
        // The second argument is the variable that held the bad value. The third is the byte
        // position just after the failing opcode word: the instruction starts at 0, giving 2.
        ExpectRangeStop(m, 10, 2, p);
      }
    }
  }
}

// STRING elements are numbered modulo 65536.
TEST(InterpMove, StringArrays) {
  VmMachine m;
  uint16_t p = m.addProgram({64, 2, 10, 1, 59, 8, 2, 10, 68});
  uint16_t locked = m.addProgram({169, 2, 10, 1, 164, 7, 2, 10, 68});
  m.setS(1, "text");
  // 65537 modulo 65536 is 1, so the array at string 2 yields string 3.
  m.setD(10, 65536 + 1);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.s(3), "text");
  EXPECT_EQ(m.s(8), "text");
  m.setS(1, "new");
  m.lock(3) = Z8LOCK_STRING;
  m.lock(7) = Z8LOCK_STRING;
  EXPECT_TRUE(m.run(locked));
  EXPECT_EQ(m.s(3), "text");
  EXPECT_EQ(m.s(7), "");
  // 2 + 100 = 102 stays below 65536, so nothing wraps and the number lies past the existing
  // strings.
  m.setD(10, 100);
  EXPECT_FALSE(m.run(p));
  ExpectRangeStop(m, 10, 2, p);
}

// ---- Constants -------------------------------------------------------------------------------------

struct ConstCase {
  uint16_t op, lockOp;
  uint8_t bit;
  char kind;
  // Constant words come most significant first: 0x1234, 0x5678 gives 0x12345678. An 8-bit constant
  // still takes a whole word, of which the low byte counts, so 0x12AB gives 0xAB.
  std::vector<uint16_t> words;
  uint64_t value;
};
std::ostream& operator<<(std::ostream& os, const ConstCase& c) { return os << "opcode " << c.op; }

const ConstCase kConstants[] = {
    ConstCase{404, 405, 0x01, 'b', {0x12AB}, 0xAB}, ConstCase{267, 268, 0x02, 'h', {0xBEEF}, 0xBEEF},
    ConstCase{271, 272, 0x04, 'd', {0x1234, 0x5678}, 0x12345678},
    ConstCase{279, 280, 0x10, 't', {0x0001, 0x0002}, 0x10002},
    ConstCase{316, 317, 0x08, 'q', {0x0102, 0x0304, 0x0506, 0x0708}, 0x0102030405060708ull}};

TEST(InterpMove, ConstantsWriteTheVariableOrThePendingMember) {
  for (const ConstCase& c : kConstants) {
    SCOPED_TRACE(::testing::PrintToString(c));
    VmMachine m;
    std::vector<uint16_t> code = {c.op, 1};
    code.insert(code.end(), c.words.begin(), c.words.end());
    code.insert(code.end(), {c.lockOp, 2});
    code.insert(code.end(), c.words.begin(), c.words.end());
    // Destination 0: the member at the pending offset, then nothing.
    code.insert(code.end(), {533, 0, 12, c.op, 0});
    code.insert(code.end(), c.words.begin(), c.words.end());
    code.insert(code.end(), {c.op, 0});
    code.insert(code.end(), c.words.begin(), c.words.end());
    code.push_back(68);
    uint16_t p = m.addProgram(code);
    ASSERT_EQ(m.verify(), 0);
    m.lock(2) = c.bit;
    std::memset(StructArea(m), 0xEE, 64);
    EXPECT_TRUE(m.run(p));
    EXPECT_EQ(Get(m, c.kind, 1), c.value);
    EXPECT_EQ(Get(m, c.kind, 2), 0u);
    EXPECT_EQ(Get(m, c.kind, 0), 0u);
    // Comparing all 64 bytes shows both that the member at 12 was written and that neither
    // constant touched anything else.
    std::vector<uint8_t> expect(64, 0xEE);
    std::memcpy(expect.data() + 12, &c.value, SizeOf(c.kind));
    EXPECT_EQ(std::vector<uint8_t>(StructArea(m), StructArea(m) + 64), expect);
  }
}

TEST(InterpMove, StringConstantIsCutToCapacity) {
  VmLayout l;
  l.stringMaxOf = {4, 16};
  VmMachine m(l);
  std::vector<uint16_t> code = {408, 1, 10};
  // The high byte 0x41 is filler that must be ignored: B is sent as 0x4142 and must arrive as
  // 0x42.
  for (char ch : std::string("ABCDEFGHIJ")) code.push_back(static_cast<uint16_t>(0x4100 | uint8_t(ch)));
  code.insert(code.end(), {409, 2, 2, 'x', 'y', 68});
  uint16_t p = m.addProgram(code);
  ASSERT_EQ(m.verify(), 0);
  m.setS(2, "old");
  m.lock(2) = Z8LOCK_STRING;
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.s(1), "ABCD");  // one character per word, its low byte
  EXPECT_EQ(m.s(2), "old");
}

TEST(InterpMove, StringConstantIntoAMember) {
  VmMachine m;
  uint8_t* area = StructArea(m);
  area[20] = 3;  // a STRING member of capacity 3 at offset 20
  uint16_t p = m.addProgram({533, 0, 20, 408, 0, 5, 'h', 'e', 'l', 'l', 'o', 68});
  EXPECT_TRUE(m.run(p));
  // A STRING member is a capacity byte, a length byte, then the text. At offset 20 that puts the
  // length at 21 and the first character at 22.
  EXPECT_EQ(area[21], 3);
  // Four bytes are compared so that the terminator after the three kept characters is checked too.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area + 22), 4), std::string("hel\0", 4));
}

TEST(InterpMove, PendingMemberOutsideTheAreaStops) {
  VmMachine m;
  uint8_t* area = StructArea(m);
  area[60] = 200;  // a STRING member whose capacity runs past the area
  // A 32-bit constant at offset 62 would end at 66, past the 64 bytes.
  uint16_t word = m.addProgram({533, 0, 62, 271, 0, 1, 2, 68});
  uint16_t text = m.addProgram({533, 0, 60, 408, 0, 1, 'a', 68});
  // Offset 0xFFFFFFFF plus one byte wraps to 0 in 32 bits, so a bounds check on a wrapped sum
  // would let it pass.
  uint16_t huge = m.addProgram({533, 0xFFFF, 0xFFFF, 404, 0, 1, 68});
  for (uint16_t p : {word, text, huge}) {
    m.clearErrors();
    m.status()->statusWord = Z8S_RUN;
    EXPECT_FALSE(m.run(p));
    // 533 takes three words, so the constant's opcode is at byte 6 and the reported position is 8.
    // The variable is 0, the destination that stands for the pending member.
    ExpectRangeStop(m, 0, 8, p);
  }
}

// ---- Copies between variables and the structured-data area ------------------------------------------

struct CopyCase {
  // The area code carried in the instruction itself, which decides both the member's size and the
  // variable area.
  uint16_t area;
  char kind;
  uint8_t bit;
};
std::ostream& operator<<(std::ostream& os, const CopyCase& c) { return os << "area " << c.area; }

const CopyCase kCopies[] = {CopyCase{1, 'b', 0x01}, CopyCase{11, 'h', 0x02}, CopyCase{2, 'd', 0x04},
                            CopyCase{12, 'q', 0x08}, CopyCase{4, 't', 0x10}};

TEST(InterpMove, MemberCopiesUseTheOffsetHeldByAVariable) {
  for (const CopyCase& c : kCopies) {
    SCOPED_TRACE(::testing::PrintToString(c));
    // Both opcode pairs, each written as copy-in then copy-out, must pass the same checks.
    for (auto ops : {std::pair<uint16_t, uint16_t>{532, 531}, {567, 566}}) {
      VmMachine m;
      // Operands are area code, variable, then the 32-bit variable holding the member's offset,
      // for both directions.
      uint16_t p = m.addProgram({ops.first, c.area, 1, 10, ops.second, c.area, 2, 10, 68});
      ASSERT_EQ(m.verify(), 0);
      Put(m, c.kind, 1, kPattern);
      m.setD(10, 8);
      m.lock(1) = c.bit;  // the copy into the member tests no lock
      EXPECT_TRUE(m.run(p));
      const uint8_t* area = StructArea(m);
      ASSERT_NE(area, nullptr);
      // Starts at zero because narrow members fill just the low bytes, and the rest must compare
      // equal to the masked pattern.
      uint64_t member = 0;
      std::memcpy(&member, area + 8, SizeOf(c.kind));
      EXPECT_EQ(member, kPattern & Mask(c.kind));
      EXPECT_EQ(Get(m, c.kind, 2), kPattern & Mask(c.kind));
      Put(m, c.kind, 2, 0);
      m.lock(2) = c.bit;
      EXPECT_TRUE(m.run(p));
      EXPECT_EQ(Get(m, c.kind, 2), 0u);
      // The member must lie wholly inside the area.
      m.setD(10, 64 - SizeOf(c.kind) + 1);
      EXPECT_FALSE(m.run(p));
      ExpectRangeStop(m, 10, 2, p);
    }
  }
}

TEST(InterpMove, CopyOfAnotherAreaCodeDoesNothing) {
  VmMachine m;
  uint16_t p = m.addProgram({531, 3, 2, 10, 532, 3, 999, 10, 68});
  ASSERT_EQ(m.verify(), 0) << "a variable of no copy area is not checked";
  // Offset 4000 is far outside the area, yet no error may follow, because an area code without a
  // copy is skipped before its offset matters.
  m.setD(10, 4000);
  std::memset(StructArea(m), 0x55, 64);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.d(2), 0u);
  EXPECT_EQ(StructArea(m)[0], 0x55);
  EXPECT_TRUE(m.errors().empty());
}

TEST(InterpMove, StringMemberCopies) {
  VmMachine m;
  uint8_t* area = StructArea(m);
  area[20] = 5;
  uint16_t p = m.addProgram({532, 5, 1, 10, 531, 5, 2, 10, 68});
  m.setS(1, "longer text");
  m.setD(10, 20);
  EXPECT_TRUE(m.run(p));
  // Reading up to the terminator also proves that a zero was written after the fifth character.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area + 22)), "longe");
  EXPECT_EQ(m.s(2), "longe");
  // The bound is checked against the member's capacity, not its text: 20 + 2 + 100 passes 64
  // although the stored text is short.
  area[20] = 100;  // capacity beyond the area
  EXPECT_FALSE(m.run(p));
  ExpectRangeStop(m, 10, 2, p);
}

TEST(InterpMove, BlockCopyInsideTheArea) {
  VmMachine m;
  uint8_t* area = StructArea(m);
  for (int i = 0; i < 64; ++i) area[i] = static_cast<uint8_t>(i);
  // Operands are the variables holding destination offset, source offset and byte count.
  uint16_t p = m.addProgram({555, 1, 2, 3, 68});
  m.setD(1, 2);
  m.setD(2, 0);
  m.setD(3, 6);
  EXPECT_TRUE(m.run(p));  // overlapping ranges copy as through a buffer
  // Bytes 0 to 5 go to 2 to 7. A plain ascending byte copy would reread its own output and give 0,
  // 1, 0, 1, 0, 1, 0, 1 instead.
  EXPECT_EQ(std::vector<uint8_t>(area, area + 9), (std::vector<uint8_t>{0, 1, 0, 1, 2, 3, 4, 5, 8}));
  // The source range 0 to 62 fits, but the destination would end at 2 + 63 = 65, so variable 1 is
  // reported.
  m.setD(3, 63);
  EXPECT_FALSE(m.run(p));
  ExpectRangeStop(m, 1, 2, p);
  m.clearErrors();
  m.setD(1, 0);
  // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would look like a valid end. The source must
  // be refused all the same, and variable 2 reported.
  m.setD(2, 0xFFFFFFF0u);
  m.setD(3, 0x20);
  EXPECT_FALSE(m.run(p));
  ExpectRangeStop(m, 2, 2, p);
}

// ---- Addresses -----------------------------------------------------------------------------------------

TEST(InterpMove, AddressesAreVmAddresses) {
  VmMachine m;
  // 553 takes {destination, offset variable}; 552 takes {destination, type code, base, index
  // variable}.
  uint16_t p = m.addProgram({553, 1, 10, 552, 2, 2, 5, 11, 552, 3, 5, 1, 11, 552, 4, 18, 1, 11, 68});
  m.setD(10, 12);
  m.setD(11, 3);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.d(1), m.db()[Z8T_STRUCT].data + 12);
  // Base 5 plus index 3 is variable 8, at 4 bytes each.
  EXPECT_EQ(m.d(2), m.db()[Z8T_VAR32].data + 4 * 8);
  // The result is a table address plus an offset, not a host pointer, so it goes through
  // z8_resolve before being compared with one.
  EXPECT_EQ(z8_resolve(m.db(), m.d(3)), VmStringAt(m.db(), 4));
  EXPECT_EQ(m.d(4), 0u);  // a type without a table
  m.setD(10, 65);
  EXPECT_FALSE(m.run(p));
  ExpectRangeStop(m, 10, 2, p);
}

// ---- Conversions -----------------------------------------------------------------------------------------

TEST(InterpMove, ConversionsAndTheirLockTest) {
  VmMachine m;
  uint16_t p = m.addProgram({205, 1, 2, Z8TC_REAL,   Z8TC_DINT,  // REAL d1 := DINT d2
                             207, 3, 2, Z8TC_LREAL,  Z8TC_DINT,  // LREAL q3, lock bit 0x08
                             207, 4, 2, Z8TC_DINT,   Z8TC_DINT,  // DINT d4, lock bit 0x04
                             207, 5, 2, Z8TC_STRING, Z8TC_DINT, 68});
  ASSERT_EQ(m.verify(), 0);
  m.setD(2, static_cast<uint32_t>(-42));
  m.lock(3) = Z8LOCK_32;  // not the LREAL bit
  m.lock(4) = Z8LOCK_32;
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.r(1), -42.0f);
  EXPECT_EQ(m.lr(3), -42.0);
  EXPECT_EQ(m.d(4), 0u);
  EXPECT_EQ(m.s(5), "-42");
  m.lock(5) = Z8LOCK_STRING;
  // A changed source makes the skipped write visible: without the lock string 5 would become 7.
  m.setD(2, 7);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(m.s(5), "-42");
}

// ---- Locks and timers ------------------------------------------------------------------------------------

TEST(InterpMove, LockInstructions) {
  const struct {
    uint16_t lock, unlock;
    uint8_t bit;
  } pairs[] = {{265, 266, 0x01}, {406, 407, 0x01}, {269, 270, 0x02}, {273, 274, 0x04},
               {318, 319, 0x08}, {281, 282, 0x10}, {410, 411, 0x20}};
  for (const auto& c : pairs) {
    VmMachine m;
    Z8VmStatus* st = m.status();
    // Locking twice must count once, since lockCount counts locked variables and not lock
    // instructions. Unlocking twice must likewise not take it below zero.
    uint16_t lockTwice = m.addProgram({c.lock, 3, c.lock, 3, 68});
    uint16_t unlockTwice = m.addProgram({c.unlock, 3, c.unlock, 3, 68});
    // 554 releases every lock at once, whichever variable holds it, and must bring the count back
    // to 0.
    uint16_t all = m.addProgram({c.lock, 2, c.lock, 5, 554, 68});
    ASSERT_EQ(m.verify(), 0);
    EXPECT_TRUE(m.run(lockTwice));
    EXPECT_EQ(m.lock(3), c.bit);
    EXPECT_EQ(st->lockCount, 1u);
    EXPECT_TRUE(st->statusWord & Z8S_LOCKED);
    EXPECT_TRUE(m.run(unlockTwice));
    EXPECT_EQ(m.lock(3), 0);
    EXPECT_EQ(st->lockCount, 0u);
    EXPECT_FALSE(st->statusWord & Z8S_LOCKED);
    EXPECT_TRUE(m.run(all));
    EXPECT_EQ(m.lock(2) | m.lock(5), 0);
    EXPECT_EQ(st->lockCount, 0u);
  }
}

struct TimerEntry {
  uint32_t var, last;
};
TimerEntry Timer(const VmMachine& m, uint16_t i) {
  auto* t = static_cast<const Z8RunningTimer*>(z8_element(m.db(), Z8T_TIMERS, i));
  return {t->var, t->lastClock};
}

TEST(InterpMove, TimerRegistration) {
  VmMachine m;
  Z8VmStatus* st = m.status();
  st->clock = 5000;
  // Four registrations leave two entries: 277 skips the locked TIME 4, and the second 275 finds
  // TIME 3 already running. 538 registers the member whose offset is in d10.
  uint16_t start = m.addProgram({275, 3, 277, 4, 538, 10, 275, 3, 68});
  uint16_t stop = m.addProgram({278, 3, 276, 3, 539, 10, 68});
  m.setD(10, 16);
  m.lock(4) = Z8LOCK_TIME;
  EXPECT_TRUE(m.run(start));
  ASSERT_EQ(st->timerCount, 2);
  // Entries hold VM addresses, so a TIME variable and a member can share one list. TIME 3 lies 3 x
  // 4 = 12 bytes into its table.
  EXPECT_EQ(Timer(m, 0).var, m.db()[Z8T_TIME].data + 12);
  EXPECT_EQ(Timer(m, 0).last, 5000u);
  EXPECT_EQ(Timer(m, 1).var, m.db()[Z8T_STRUCT].data + 16);
  m.lock(3) = Z8LOCK_TIME;  // 278 skips, 276 stops
  EXPECT_TRUE(m.run(stop));
  EXPECT_EQ(st->timerCount, 0);
  // A 4-byte TIME member at 61 would end at 65. The failing 538 starts at byte 8, after two
  // two-word instructions, hence position 10.
  m.setD(10, 61);
  EXPECT_FALSE(m.run(start));
  ExpectRangeStop(m, 10, 10, start);
}

// ---- WSTRING ---------------------------------------------------------------------------------------------

class InterpWstring : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WstrSetup(m.db()), 0); }
  // Runs before the fixture's machine is destroyed, while the database that the WSTRING store
  // belongs to still exists.
  void TearDown() override { WstrFree(m.db()); }
  void* Var(uint16_t i) { return z8_element(m.db(), Z8T_WSTRING_IDS, i); }
  // Takes the address of a variable or of a member in the structured-data area, since both refer
  // to their text in the same way.
  std::u16string Text(void* var) {
    uint32_t n = 0;
    const char16_t* t = WstrText(m.db(), var, &n);
    return std::u16string(t, n);
  }
  VmMachine m;
};

TEST_F(InterpWstring, ConstantAssignmentAndMembers) {
  // 576 carries a length and then one UTF-16 unit per word. With destination 0 it writes the
  // pending member, like the other constants. Area code 19 selects WSTRING in 531 and 532.
  uint16_t p = m.addProgram({576, 1,  3, 0x41, 0x263A, 0x42,        // "A☺B"
                             571, 2,  1,                            // w2 := w1
                             533, 0,  8, 576,  0,      1,    0x43,  // member at 8 := "C"
                             532, 19, 2, 10,                        // member at 12 := w2
                             531, 19, 3, 11,                        // w3 := member at 8
                             68});
  ASSERT_EQ(m.verify(), 0);
  m.setD(10, 12);
  m.setD(11, 8);
  EXPECT_TRUE(m.run(p));
  EXPECT_EQ(Text(Var(1)), u"A\u263AB");
  EXPECT_EQ(Text(Var(2)), u"A\u263AB");
  EXPECT_EQ(Text(StructArea(m) + 12), u"A\u263AB");
  EXPECT_EQ(Text(Var(3)), u"C");
  m.setD(11, 62);
  EXPECT_FALSE(m.run(p));
  // The instructions before the last copy take 20 words, so its opcode is at byte 40 and the
  // reported position is 42.
  ExpectRangeStop(m, 11, 42, p);
}

TEST_F(InterpWstring, Comparisons) {
  // One run fills b1 to b4 with equal, not equal, greater, and greater or equal for the same pair.
  uint16_t p = m.addProgram({572, 1, 1, 2, 573, 2, 1, 2, 574, 3, 1, 2, 575, 4, 1, 2, 68});
  auto set = [&](uint16_t i, const std::u16string& s) {
    VmStringAssign(m.db(), Var(i), s.data(), static_cast<uint32_t>(s.size()));
  };
  // The rows cover a difference in the last unit both ways, a text that is a prefix of the other
  // and so sorts below it, and two empty texts, which are equal.
  const struct {
    std::u16string a, b;
    uint8_t eq, ne, gt, ge;
  } cases[] = {{u"abc", u"abc", 1, 0, 0, 1},
               {u"abd", u"abc", 0, 1, 1, 1},
               {u"abc", u"abd", 0, 1, 0, 0},
               {u"ab", u"abc", 0, 1, 0, 0},
               {u"", u"", 1, 0, 0, 1}};
  for (const auto& c : cases) {
    set(1, c.a);
    set(2, c.b);
    EXPECT_TRUE(m.run(p));
    EXPECT_EQ((std::vector<uint8_t>{m.b(1), m.b(2), m.b(3), m.b(4)}), (std::vector<uint8_t>{c.eq, c.ne, c.gt, c.ge}));
  }
}

}  // namespace
