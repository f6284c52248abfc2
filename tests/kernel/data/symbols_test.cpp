/*
 * Builds small code images holding a type section and a symbol section, runs BuildSymbolTable on
 * them, and checks the symbol table and the lookups that read it. The fixture makes one rich
 * section in SetUp, and its helpers turn table numbers and indices into the VM addresses the tests
 * expect. The code image, its registered region and the database form one set: the region has to
 * be registered before the build, and the table sizes have to match the section head. Later tests
 * damage entries, chains or image bytes and expect empty results instead of stale ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "code_builder.h"
#include "symbol_builder.h"
#include "value_tables.h"
#include "z8/symbols.h"
#include "z8/wstring.h"

namespace {

using z8test::Bytes;
using z8test::SymbolSection;
using z8test::SymbolDef;
using z8test::TypeSection;

// The descriptions store a name's length in one byte, so 255 characters is the longest name they
// can hold in full. The lookup test also tries this name with one character more.
const std::string kLongName(255, 'L');

// The order has to match the add() calls in Section(), because these values index both the table
// entries and records. SYMBOLS comes last and so equals the number of symbols, 15.
enum Sym : uint16_t {
  COUNTER, FLAGS, NAMES, LOCALVAR, T1, BIG, UNNAMED, REFVAR, W1, REC, PLANT, HUGE_EXT, BROKEN, SELF, LONGNAME, SYMBOLS
};

struct SymbolFixture : ::testing::Test {
  Z8STR_DBTABLE* db = nullptr;
  Bytes image;
  CodeImage code;
  std::vector<uint32_t> records;  // record offsets in the image
  uint32_t plantDesc = 0;

  // Besides returning the symbols, this fills types_ and plantDesc. Make() puts types_ into the
  // image, so Section() has to run first; in Make(Section()) the argument is evaluated before the
  // body, which gives that order.
  SymbolSection Section() {
    TypeSection ts;
    uint32_t dint = ts.elementary(Z8TC_DINT), boolean = ts.elementary(Z8TC_BOOL);
    uint32_t real = ts.elementary(Z8TC_REAL), str10 = ts.elementary(Z8TC_STRING, 10);
    uint32_t integer = ts.elementary(Z8TC_INT), lreal = ts.elementary(Z8TC_LREAL);
    uint32_t axis = ts.structure("T_AXIS", {{"POS", 0, dint}, {"ON", 4, boolean}});
    uint32_t axes = ts.array({3}, 8, axis);
    uint32_t grid = ts.array({2, 3}, 2, integer, true);
    // Offsets are relative to the start of the structure. AXES takes 3 * 8 = 24 bytes from 20 to
    // 44, and GRID takes 2 * 3 * 2 = 12 bytes from 44 to 56. The PLANT symbol places the whole
    // structure at byte 16 of the structured area.
    plantDesc = ts.structure("T_PLANT", {{"SPEED", 0, real},
                                         {"NAME", 4, str10},
                                         {"AXES", 20, axes},
                                         {"GRID", 44, grid},
                                         {"BIGOFF", 60, lreal, true}});
    // A hand-written descriptor for the BROKEN symbol; a path that goes through it has to find
    // nothing.
    Bytes bad;
    z8test::Put16(bad, 5);
    z8test::Put16(bad, 1000);
    z8test::PutText(bad, "BAD");
    uint32_t broken = ts.raw(bad);
    // The size so far is the offset at which the next raw descriptor will start. It has to be
    // taken before that descriptor is added, because the descriptor contains this very number.
    uint32_t self = static_cast<uint32_t>(ts.build().size());
    Bytes loop;
    z8test::Put16(loop, 2);
    z8test::Put16(loop, 4);
    z8test::Put32(loop, 1);
    // The descriptor refers to itself, so following it leads back to the same place. A lookup such
    // as SELF[0][0][0] still has to end without a result.
    z8test::Put32(loop, self);
    ts.raw(loop);
    types_ = ts.build();

    SymbolSection s;
    s.add({"COUNTER", Z8TC_DINT, 3});
    s.add({"FLAGS", Z8TC_BOOL, 2, 4});
    s.add({"NAMES", Z8TC_STRING, 1, 2, 20});
    // The values after the type are index, dimension, attribute, parent and flags. Parent 3 makes
    // this the one symbol expected on the chain with head 16 + 3. The dot belongs to the symbol's
    // own name and is no member access.
    s.add({"MAIN.LOCALVAR", Z8TC_INT, 5, 1, 0, 3, 0x0003});
    s.add({"T1", Z8TC_TIME, 1});
    s.add({"BIG", Z8TC_LINT, 2, 3});
    // Flags 0 leave out bit 0x0001, so this symbol stays off the name chains and can be found by
    // type and index but not by name.
    s.add({"UNNAMED", Z8TC_UDINT, 7, 1, 0, 0, 0});
    s.add({"REFVAR", Z8TC_REF_FLAG | Z8TC_DINT, 1});
    s.add({"W1", Z8TC_WSTRING, 2});
    s.add({"REC", Z8TC_REC12, 1});
    s.add({"PLANT", Z8TC_USER, 0, 1, 0, 0, 0x0001, true, 16, plantDesc});
    // The first extension word is an offset far beyond the structured area, so the entry gets no
    // data address. The second does not fit 16 bits, which the 12-byte description has to signal
    // with a flag.
    s.add({"HUGE_EXT", Z8TC_USER, 0, 1, 0, 0, 0x0001, true, 0x01020304, 0x12345});
    s.add({"BROKEN", Z8TC_USER, 0, 1, 0, 0, 0x0001, true, 0, broken});
    s.add({"SELF", Z8TC_USER, 0, 1, 0, 0, 0x0001, true, 0, self});
    s.add({kLongName, Z8TC_USINT, 9});
    return s;
  }

  // Builds the image, a database that fits the section, and the table.
  int Make(const SymbolSection& s, bool registerCode = true) {
    z8test::CodeBuilder cb;
    cb.extSection(10, types_);
    std::vector<uint32_t> offs;
    cb.section(16, s.build(&offs));
    image = cb.build();
    // The image starts with a directory of 32-bit section offsets, so section 16 has its offset at
    // byte 64. The builder reports record offsets relative to the section, and adding this start
    // makes them image offsets.
    uint32_t at = z8_rd32(image.data() + 4 * 16);
    records.clear();
    for (uint32_t o : offs) records.push_back(at + o);
    code = CodeImage{image.data(), image.size()};
    z8test::ValueTableSizes sizes;
    // Capacity and entry size have to equal those in the section head, or BuildSymbolTable refuses
    // the section with 1.
    sizes.symbols = s.capacityValue();
    sizes.symbolEntry = s.entrySize();
    // SetUp has already made a database when a test calls Make() again, so the earlier one is
    // released first.
    if (db) VmFreeDatabase(db);
    db = z8test::CreateValueDb(sizes);
    if (!db) return -1;
    // Strings 1 and 2 are the two elements of NAMES, whose entry takes its address from the string
    // pointer table.
    z8test::PlaceStrings(db, {20, 20, 5});
    // Entries store record addresses in the code region, so the region has to be known before the
    // build. Passing registerCode as false leaves it out to test that dependency.
    if (registerCode) z8_set_region(db, Z8_REGION_CODE, image.data(), image.size());
    return BuildSymbolTable(db, code);
  }

  void SetUp() override { ASSERT_EQ(Make(Section()), 0); }
  void TearDown() override { VmFreeDatabase(db); }

  Z8SymbolEntry* Entry(uint32_t i) { return static_cast<Z8SymbolEntry*>(z8_element(db, Z8T_SYMBOLS, i)); }
  // Computes the address from the table's base without a bounds check, so it can also produce
  // deliberately misaligned links through extra.
  Z8Addr Elem(unsigned t, uint32_t i, uint32_t extra = 0) { return db[t].data + i * db[t].elementSize + extra; }
  // Returns the address stored in the pointer table, not the address of the pointer itself,
  // because a STRING symbol's data is the string record.
  Z8Addr StringPtr(uint32_t i) { return z8_rd32(z8_element(db, Z8T_STRING_PTRS, i)); }
  Z8Addr Struct(uint32_t o) { return db[Z8T_STRUCT].data + o; }
  // Heads 0 to 15 start the index chains, those from 16 the parent chains, and those from 32 the
  // 17 name chains.
  uint32_t Head(unsigned k) { return z8_rd32(z8_element(db, Z8T_SYMBOL_HEADS, k)); }

  Bytes types_;
};

TEST(SymbolHash, Name) {
  // Worked through: 65 * 33 + 66 = 2211, then 2211 * 33 + 67 = 73030, and 73030 % 17 = 15.
  EXPECT_EQ(HashSymbolName("ABC", 3), 15u);  // ((65*33+66)*33+67) % 17
  // Upper and lower case have to hash alike, otherwise a lookup of "counter" would search a
  // different chain from the one holding COUNTER.
  EXPECT_EQ(HashSymbolName("abc", 3), HashSymbolName("ABC", 3));
  EXPECT_EQ(HashSymbolName("", 0), 0u);
  std::string longName(1000, '\xFF');  // 32-bit wrap-around
  EXPECT_LT(HashSymbolName(longName.data(), longName.size()), 17u);
}

TEST_F(SymbolFixture, EntriesHoldAddressesAndChains) {
  ASSERT_EQ(db[Z8T_SYMBOLS].usedEnd, SYMBOLS);
  Z8Addr codeBase = z8_make_addr(Z8_REGION_CODE, 0);
  for (uint32_t i = 0; i < SYMBOLS; ++i) EXPECT_EQ(Entry(i)->record, codeBase + records[i]) << i;
  EXPECT_EQ(Entry(COUNTER)->data, Elem(Z8T_VAR32, 3));
  // A variable's lock has the same index as the variable, here 3 in both tables.
  EXPECT_EQ(Entry(COUNTER)->lock, Elem(Z8T_LOCKS, 3));
  EXPECT_EQ(Entry(FLAGS)->data, Elem(Z8T_VAR8, 2));
  EXPECT_EQ(Entry(NAMES)->data, StringPtr(1));
  EXPECT_EQ(Entry(LOCALVAR)->data, Elem(Z8T_VAR16, 5));
  EXPECT_EQ(Entry(T1)->data, Elem(Z8T_TIME, 1));
  EXPECT_EQ(Entry(BIG)->data, Elem(Z8T_VAR64, 2));
  EXPECT_EQ(Entry(W1)->data, Elem(Z8T_WSTRING_IDS, 2));
  // A REC12 symbol points 8 bytes into its record, not at its start.
  EXPECT_EQ(Entry(REC)->data, Elem(Z8T_RECORDS12, 1, 8));
  EXPECT_EQ(Entry(PLANT)->data, Struct(16));
  EXPECT_EQ(Entry(HUGE_EXT)->data, 0u);  // offset beyond the structured area
  EXPECT_EQ(Entry(REFVAR)->data, 0u);    // the reference is still empty

  // Every named symbol is on its name chain, every symbol on its index chain.
  for (uint32_t i = 0; i < SYMBOLS; ++i) {
    Z8Addr self = Elem(Z8T_SYMBOLS, i);
    // Links are VM addresses, so each step resolves one to an entry and then reads the chosen link
    // member. Address 0 ends the chain.
    auto onChain = [&](unsigned head, uint32_t Z8SymbolEntry::*link) {
      for (Z8Addr a = Head(head); a; a = static_cast<Z8SymbolEntry*>(z8_resolve(db, a))->*link) {
        if (a == self) return true;
      }
      return false;
    };
    // In a record the index is at byte 4 and the name starts at byte 16.
    uint16_t index = z8_rd16(image.data() + records[i] + 4);
    // The low four bits of the index choose the chain, so indices 3 and 19 share head 3.
    EXPECT_TRUE(onChain(index & 15, &Z8SymbolEntry::nextIndex)) << i;
    const char* name = reinterpret_cast<const char*>(image.data() + records[i] + 16);
    EXPECT_EQ(onChain(32 + HashSymbolName(name, std::strlen(name)), &Z8SymbolEntry::nextName), i != UNNAMED) << i;
    EXPECT_EQ(onChain(16 + 3, &Z8SymbolEntry::nextParent), i == LOCALVAR) << i;
  }
  EXPECT_EQ(VmExec(db)->symbolSignature, 0x5359424Du);
}

TEST_F(SymbolFixture, FindByTypeAndIndex) {
  EXPECT_EQ(FindSymbol(db, code, Z8TC_DINT, 3), Entry(COUNTER));
  EXPECT_EQ(FindSymbol(db, code, Z8TC_UDINT, 3), Entry(COUNTER));  // same storage class
  EXPECT_EQ(FindSymbol(db, code, Z8TC_REAL, 3), nullptr);
  EXPECT_EQ(FindSymbol(db, code, Z8TC_UINT, 5), Entry(LOCALVAR));
  EXPECT_EQ(FindSymbol(db, code, Z8TC_DINT, 7), Entry(UNNAMED));   // unnamed symbols too
  // Index 19 falls on the same chain as COUNTER with index 3, so this fails only if the full index
  // is not compared.
  EXPECT_EQ(FindSymbol(db, code, Z8TC_DINT, 19), nullptr);
  EXPECT_EQ(FindSymbol(db, code, Z8TC_REF_FLAG | Z8TC_DINT, 1), Entry(REFVAR));
}

TEST_F(SymbolFixture, TypeNames) {
  EXPECT_STREQ(TypeNameOf(Entry(COUNTER), db, code), "DINT");
  EXPECT_STREQ(TypeNameOf(Entry(NAMES), db, code), "STRING");
  EXPECT_STREQ(TypeNameOf(Entry(W1), db, code), "WSTRING");
  EXPECT_STREQ(TypeNameOf(Entry(PLANT), db, code), "T_PLANT");
  EXPECT_STREQ(TypeNameOf(Entry(REFVAR), db, code), "");
  EXPECT_STREQ(TypeNameOf(Entry(REC), db, code), "");
  // The second extension word of HUGE_EXT names no usable type descriptor, and the result is an
  // empty string, not null.
  EXPECT_STREQ(TypeNameOf(Entry(HUGE_EXT), db, code), "");
  EXPECT_STREQ(TypeNameOf(nullptr, db, code), "");
}

struct NameCase {
  std::string name;
  // Expected addresses depend on the database built for the running test, so each case computes
  // its address from the fixture when it is checked. The lambdas capture nothing and therefore
  // convert to this plain function pointer.
  Z8Addr (*addr)(SymbolFixture&);
  uint16_t type;
};

TEST_F(SymbolFixture, FindVariableByName) {
  // Points the reference at DINT 9.
  z8_wr32(z8_element(db, Z8T_REFERENCES, 1), Elem(Z8T_VAR32, 9));
  // Array indices start at 0 and add to the symbol's index: FLAGS starts at 2, so flags[3] is VAR8
  // element 5. For PLANT the offsets add up: AXES[2].On is 16 + 20 + 2 * 8 + 4 = 56, and GRID[1,2]
  // is 16 + 44 + (1 * 3 + 2) * 2 = 70, the last index running fastest.
  const NameCase found[] = {
      {"COUNTER", [](SymbolFixture& f) { return f.Elem(Z8T_VAR32, 3); }, Z8TC_DINT},
      {"counter", [](SymbolFixture& f) { return f.Elem(Z8T_VAR32, 3); }, Z8TC_DINT},
      {"FLAGS[0]", [](SymbolFixture& f) { return f.Elem(Z8T_VAR8, 2); }, Z8TC_BOOL},
      {"flags[3]", [](SymbolFixture& f) { return f.Elem(Z8T_VAR8, 5); }, Z8TC_BOOL},
      {"NAMES[1]", [](SymbolFixture& f) { return f.StringPtr(2); }, Z8TC_STRING},
      {"Main.LocalVar", [](SymbolFixture& f) { return f.Elem(Z8T_VAR16, 5); }, Z8TC_INT},
      {"T1", [](SymbolFixture& f) { return f.Elem(Z8T_TIME, 1); }, Z8TC_TIME},
      {"BIG[2]", [](SymbolFixture& f) { return f.Elem(Z8T_VAR64, 4); }, Z8TC_LINT},
      {"REFVAR", [](SymbolFixture& f) { return f.Elem(Z8T_VAR32, 9); }, Z8TC_REF_FLAG | Z8TC_DINT},
      {"W1", [](SymbolFixture& f) { return f.Elem(Z8T_WSTRING_IDS, 2); }, Z8TC_WSTRING},
      {"REC", [](SymbolFixture& f) { return f.Elem(Z8T_RECORDS12, 1, 8); }, Z8TC_REC12},
      {"PLANT.SPEED", [](SymbolFixture& f) { return f.Struct(16); }, Z8TC_REAL},
      {"plant.name", [](SymbolFixture& f) { return f.Struct(20); }, Z8TC_STRING},
      {"PLANT.AXES[0].POS", [](SymbolFixture& f) { return f.Struct(36); }, Z8TC_DINT},
      {"PLANT.AXES[2].POS", [](SymbolFixture& f) { return f.Struct(52); }, Z8TC_DINT},
      {"Plant.Axes[2].On", [](SymbolFixture& f) { return f.Struct(56); }, Z8TC_BOOL},
      {"PLANT.GRID[1,2]", [](SymbolFixture& f) { return f.Struct(70); }, Z8TC_INT},
      {"PLANT.BIGOFF", [](SymbolFixture& f) { return f.Struct(76); }, Z8TC_LREAL},
      {kLongName, [](SymbolFixture& f) { return f.Elem(Z8T_VAR8, 9); }, Z8TC_USINT},
  };
  for (const NameCase& c : found) {
    // The filler value shows whether the type was written: a hit has to replace it, and a miss
    // below has to leave it alone.
    uint16_t type = 0xEEEE;
    EXPECT_EQ(FindVariableByName(db, code, c.name.c_str(), &type), c.addr(*this)) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  // A name has to lead to exactly one simple value. An array without an index, an index on a
  // single variable and a structure without a member all fail, as do partial names, trailing
  // characters and indices at or above the dimension, such as GRID[2,0] with two rows.
  const std::string missing[] = {
      "", "COUNTERX", "COUNTER.X", "COUNTER[0]", "FLAGS", "FLAGS[4]", "FLAGS[1", "FLAGS[1]x", "FLAGS[]",
      "FLAGS[-1]", "FLAGS[ 1]", "FLAGS[99999999999]", "BIG[3]", "MAIN", "MAIN.", ".MAIN.LOCALVAR", "UNNAMED",
      "PLANT", "PLANT.", "PLANT.AXES", "PLANT.AXES[1]", "PLANT.AXES[3].POS", "PLANT.AXES[1].POS.X",
      "PLANT.SPE", "PLANT.SPEEDX", "PLANT.GRID[2,0]", "PLANT.GRID[1]", "PLANT.GRID[1,2,0]", "PLANT[0]",
      "PLANT.AXES[1]POS", "HUGE_EXT.X", "BROKEN.X", "SELF[0][0][0]", "SELF", std::string(300, 'A'),
      kLongName + "L", "L" + kLongName + ".X"};
  for (const std::string& n : missing) {
    uint16_t type = 0xEEEE;
    EXPECT_EQ(FindVariableByName(db, code, n.c_str(), &type), 0u) << n;
    EXPECT_EQ(type, 0xEEEE) << n;
  }
  // A reference is followed where it points now.
  z8_wr32(z8_element(db, Z8T_REFERENCES, 1), Elem(Z8T_VAR32, 10));
  // The type output is optional, so null is accepted here.
  EXPECT_EQ(FindVariableByName(db, code, "REFVAR", nullptr), Elem(Z8T_VAR32, 10));
  z8_wr32(z8_element(db, Z8T_REFERENCES, 1), 0);
  EXPECT_EQ(FindVariableByName(db, code, "REFVAR", nullptr), 0u);
}

TEST_F(SymbolFixture, PathCursorStopsBehindTheName) {
  // The cursor moves past the symbol's name only and leaves the index or member part for the
  // caller. MAIN.LOCALVAR is one symbol name despite its dot, while PLANT.AXES is not, so that
  // path stops behind PLANT. Without a match the cursor stays where it was.
  const char* path = "main.localvar[2]";
  EXPECT_EQ(FindSymbolByPath(db, code, &path), Entry(LOCALVAR));
  EXPECT_STREQ(path, "[2]");
  path = "PLANT.AXES[1].ON";
  EXPECT_EQ(FindSymbolByPath(db, code, &path), Entry(PLANT));
  EXPECT_STREQ(path, ".AXES[1].ON");
  path = "NOPE.X";
  EXPECT_EQ(FindSymbolByPath(db, code, &path), nullptr);
  EXPECT_STREQ(path, "NOPE.X");
}

TEST_F(SymbolFixture, DescribeVariableByName) {
  struct Case {
    const char* name;
    // Four big-endian 16-bit words: type, string length, table index and offset in the structured
    // area. NAMES[1] is index 1 + 1 = 2, and PLANT.NAME has index 0 with offset 16 + 4 = 20.
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"COUNTER", {0, 2, 0, 0, 0, 3, 0, 0}},
      {"FLAGS[3]", {0, 1, 0, 0, 0, 5, 0, 0}},
      {"NAMES[1]", {0, 5, 0, 20, 0, 2, 0, 0}},
      {"PLANT.NAME", {0, 5, 0, 10, 0, 0, 0, 20}},
      {"PLANT.AXES[2].POS", {0, 2, 0, 0, 0, 0, 0, 52}},
  };
  for (const Case& c : cases) {
    uint8_t out[8];
    ASSERT_TRUE(DescribeVariableByName(db, code, c.name, out)) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), c.bytes) << c.name;
  }
  uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // A failed lookup must leave the caller's buffer as it was.
  EXPECT_FALSE(DescribeVariableByName(db, code, "FLAGS[4]", out));
  EXPECT_EQ(out[0], 9);
}

TEST_F(SymbolFixture, SymbolDescriptions) {
  // The longest result is 14 + 255 = 269 bytes, so 300 is enough for either form.
  uint8_t out[300];
  // COUNTER: type 2, index 3, attribute 0, dimension 1, flags 1, "COUNTER".
  ASSERT_EQ(DescribeSymbol12(db, code, COUNTER, out), 12u + 7);
  // The fixed part is 11 bytes including the name length; the name and a closing zero follow. That
  // makes 12 plus the length, 19 bytes for COUNTER.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 11), (std::vector<uint8_t>{0, 2, 0, 3, 0, 0, 0, 1, 0, 1, 7}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 11), 7), "COUNTER");
  EXPECT_EQ(out[18], 0);
  ASSERT_EQ(DescribeSymbol14(db, code, NAMES, out), 14u + 5);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 13),
            (std::vector<uint8_t>{0, 5, 0, 1, 0, 20, 0, 2, 0, 0, 0, 1, 5}));
  // Unnamed: ends after the flags with a zero length and a zero.
  std::memset(out, 0xEE, sizeof(out));
  ASSERT_EQ(DescribeSymbol12(db, code, UNNAMED, out), 12u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), (std::vector<uint8_t>{0, 16, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0}));
  // Extension: its first u32 in place of index and attribute, its second as
  // dimension (flag 0x1000 when it does not fit 16 bits).
  ASSERT_EQ(DescribeSymbol12(db, code, HUGE_EXT, out), 12u + 8);
  // The flags come out as 0x1101: 0x0001 from the symbol, 0x0100 which the extended record also
  // carries, and 0x1000 because 0x12345 was cut to 0x2345.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 11),
            (std::vector<uint8_t>{0, 127, 1, 2, 3, 4, 0x23, 0x45, 0x11, 0x01, 8}));
  ASSERT_EQ(DescribeSymbol14(db, code, HUGE_EXT, out), 14u + 8);
  // The longer form has two words where the short one has a single dimension, so 0x12345 fits
  // whole and flag 0x1000 stays clear.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 13),
            (std::vector<uint8_t>{0, 127, 1, 2, 3, 4, 0, 1, 0x23, 0x45, 0x01, 0x01, 8}));
  // Names are cut to 255 characters.
  ASSERT_EQ(DescribeSymbol12(db, code, LONGNAME, out), 12u + 255);
  EXPECT_EQ(out[10], 255);
  // A number beyond the table: zeros only.
  std::memset(out, 0xEE, sizeof(out));
  // SYMBOLS is one past the last valid number. The 0xEE expected in byte 12 shows that nothing is
  // written beyond the twelve zeros.
  EXPECT_EQ(DescribeSymbol12(db, code, SYMBOLS, out), 12u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 13), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}));
  EXPECT_EQ(DescribeSymbol14(db, code, 60000, out), 14u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 14), std::vector<uint8_t>(14, 0));
}

// Run-time bytes of 40-byte entries survive a rebuild with the same signature.
TEST_F(SymbolFixture, RuntimeData) {
  EXPECT_FALSE(SetSymbolData2(db, code, Z8TC_DINT, 3, 7));  // 24-byte entries

  // The signature is a parameter so that the same two symbols can be rebuilt as a seemingly
  // different section. A carries flag 0x200, which the setters require, and B does not.
  auto section = [&](uint32_t signature) {
    SymbolSection s;
    s.runtimeData().signature(signature);
    s.add({"A", Z8TC_DINT, 1, 1, 0, 0, 0x0201});
    s.add({"B", Z8TC_DINT, 2});
    return s;
  };
  ASSERT_EQ(Make(section(11)), 0);
  EXPECT_TRUE(SetSymbolData2(db, code, Z8TC_DINT, 1, 0x22));
  EXPECT_TRUE(SetSymbolData3(db, code, Z8TC_UDINT, 1, 0x33));
  EXPECT_FALSE(SetSymbolData2(db, code, Z8TC_DINT, 2, 0x22));  // no flag 0x200
  EXPECT_FALSE(SetSymbolData2(db, code, Z8TC_DINT, 5, 0x22));  // no symbol
  uint32_t* run = SymbolRunData(db, Entry(0));
  ASSERT_NE(run, nullptr);
  run[0] = 1;
  run[1] = 2;
  // The two setters write words 2 and 3 of the run-time data. Words 0 and 1 are filled by hand so
  // that the reset has something to clear.
  EXPECT_EQ(run[2], 0x22u);
  EXPECT_EQ(run[3], 0x33u);
  EXPECT_TRUE(ResetSymbolData(db, code, Z8TC_DINT, 1));
  EXPECT_EQ(run[0], 0u);
  EXPECT_EQ(run[1], 0u);
  // The reset clears the first two words and keeps the value set through SetSymbolData2.
  EXPECT_EQ(run[2], 0x22u);

  ASSERT_EQ(BuildSymbolTable(db, code), 0);  // same signature: kept
  EXPECT_EQ(SymbolRunData(db, Entry(0))[2], 0x22u);
  SymbolSection other = section(12);
  z8test::CodeBuilder cb;
  cb.section(16, other.build());
  Bytes img2 = cb.build();
  // The new image has to be the registered code region before the build, since the records of the
  // new entries lie in it.
  z8_set_region(db, Z8_REGION_CODE, img2.data(), img2.size());
  ASSERT_EQ(BuildSymbolTable(db, CodeImage{img2.data(), img2.size()}), 0);  // new signature: zeroed
  EXPECT_EQ(SymbolRunData(db, Entry(0))[2], 0u);
  EXPECT_EQ(VmExec(db)->symbolSignature, 12u);
}

// Chains are walked at most as far as the table reaches, even when damaged.
TEST_F(SymbolFixture, DamagedChainsEnd) {
  Entry(COUNTER)->nextIndex = Elem(Z8T_SYMBOLS, COUNTER);  // a loop onto itself
  // Index 19 shares COUNTER's chain but does not match it, so the walk has to follow the damaged
  // link. Looking for index 3 would stop at the first entry and not test the loop.
  EXPECT_EQ(FindSymbol(db, code, Z8TC_DINT, 19), nullptr);
  Entry(COUNTER)->nextIndex = Elem(Z8T_SYMBOLS, COUNTER, 4);  // not an entry boundary
  EXPECT_EQ(FindSymbol(db, code, Z8TC_DINT, 19), nullptr);
  // With its record address in the database region the entry cannot be read as a symbol, so even
  // the matching type and index find nothing.
  Entry(COUNTER)->record = z8_make_addr(Z8_REGION_DB, 0);  // outside the code
  EXPECT_EQ(FindSymbol(db, code, Z8TC_DINT, 3), nullptr);
  EXPECT_STREQ(TypeNameOf(Entry(COUNTER), db, code), "");
  uint8_t out[300];
  EXPECT_EQ(DescribeSymbol12(db, code, COUNTER, out), 12u);
}

// ---- Building from damaged or absent sections ---------------------------------

struct BuildCase {
  const char* what;
  int expected;
  // Receives a copy of a good image, the offset of its symbol section and the builder, and changes
  // the bytes in place.
  void (*damage)(Bytes& image, uint32_t section, SymbolSection& s);
};

TEST_F(SymbolFixture, SectionsThatDoNotFit) {
  auto rebuildWith = [&](const BuildCase& c) {
    SymbolSection s = Section();
    // The good build comes first so that the table and its heads are filled; only then do the
    // checks below show that a refused section clears them. A failed ASSERT leaves just this
    // lambda, and the next case still runs.
    ASSERT_EQ(Make(s), 0);
    // Damage the image in place and build again on the same database.
    Bytes img = image;
    uint32_t at = z8_rd32(img.data() + 4 * 16);
    c.damage(img, at, s);
    // The region has to cover the damaged copy, otherwise the build would fail for lying outside
    // the code region and not for the damage under test.
    z8_set_region(db, Z8_REGION_CODE, img.data(), img.size());
    int got = BuildSymbolTable(db, CodeImage{img.data(), img.size()});
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(db[Z8T_SYMBOLS].usedEnd, 0u) << c.what;
    for (unsigned k = 0; k < Z8_SYMBOL_HEADS; ++k) EXPECT_EQ(Head(k), 0u) << c.what;
    const char* p = "COUNTER";
    EXPECT_EQ(FindSymbolByPath(db, CodeImage{img.data(), img.size()}, &p), nullptr);
    // The copy ends with this lambda, so the region is pointed back at the fixture's image, which
    // lives on.
    z8_set_region(db, Z8_REGION_CODE, image.data(), image.size());
  };
  // Result 0 means the section counts as absent, 1 that it is present but does not fit; both leave
  // an empty table. The cases patch the directory entry at byte 64 or the section head, which
  // holds the first record's offset at 0, capacity at 2, count at 4, entry size at 6 and the
  // marker at 14.
  const BuildCase cases[] = {
      {"absent", 0, [](Bytes& b, uint32_t, SymbolSection&) { z8_wr32(b.data() + 64, 0); }},
      {"zero first word", 0, [](Bytes& b, uint32_t at, SymbolSection&) { z8_wr16(b.data() + at, 0); }},
      {"no marker", 0, [](Bytes& b, uint32_t at, SymbolSection&) { z8_wr16(b.data() + at + 14, 0x8001); }},
      {"section beyond image", 1, [](Bytes& b, uint32_t, SymbolSection&) { z8_wr32(b.data() + 64, 0x7FFFFFF0); }},
      {"head cut by the end", 1, [](Bytes& b, uint32_t, SymbolSection&) {
         // Leaves 8 bytes for a head of 16.
         z8_wr32(b.data() + 64, static_cast<uint32_t>(b.size() - 8));
       }},
      {"first record beyond image", 1, [](Bytes& b, uint32_t at, SymbolSection&) { z8_wr16(b.data() + at, 0xFFF0); }},
      {"count above capacity", 1, [](Bytes& b, uint32_t at, SymbolSection&) {
         z8_wr16(b.data() + at + 4, static_cast<uint16_t>(z8_rd16(b.data() + at + 2) + 1));
       }},
      {"capacity differs", 1, [](Bytes& b, uint32_t at, SymbolSection&) { z8_wr16(b.data() + at + 2, 99); }},
      {"entry size differs", 1, [](Bytes& b, uint32_t at, SymbolSection&) { z8_wr16(b.data() + at + 6, 0x200); }},
      {"chain leaves image", 1, [](Bytes& b, uint32_t at, SymbolSection&) {
         z8_wr16(b.data() + at + 16, 0xFFF0);  // first record's next
       }},
      {"extension beyond image", 1, [](Bytes& b, uint32_t at, SymbolSection&) {
         // Walk to PLANT's record and move its extension away.
         uint32_t r = at + z8_rd16(b.data() + at);
         // A record begins with the distance to the next one, so adding that word PLANT times
         // reaches PLANT's record.
         for (int i = 0; i < PLANT; ++i) r += z8_rd16(b.data() + r);
         z8_wr16(b.data() + r + 10, 0xFFFF);
       }},
      {"name without its zero", 1, [](Bytes& b, uint32_t at, SymbolSection&) {
         uint32_t r = at + z8_rd16(b.data() + at);
         for (int i = 0; i < LONGNAME; ++i) r += z8_rd16(b.data() + r);
         // Keeps the 16 bytes before the name and 100 of its 255 characters, so no terminating
         // zero is left inside the image.
         b.resize(r + 16 + 100);  // the last name runs into the end
       }},
  };
  for (const BuildCase& c : cases) rebuildWith(c);
}

TEST_F(SymbolFixture, CodeOutsideTheRegionsIsRefused) {
  EXPECT_EQ(Make(Section(), false), 1);
  EXPECT_EQ(db[Z8T_SYMBOLS].usedEnd, 0u);
}

// A section without symbols builds an empty table, even with no table memory.
TEST_F(SymbolFixture, EmptySection) {
  SymbolSection s;
  s.signature(5);
  // The code region is left unregistered here too, yet the build succeeds because there is no
  // record whose address would be needed.
  ASSERT_EQ(Make(s, false), 0);
  EXPECT_EQ(db[Z8T_SYMBOLS].usedEnd, 0u);
  EXPECT_EQ(VmExec(db)->symbolSignature, 5u);
  EXPECT_EQ(FindVariableByName(db, code, "COUNTER", nullptr), 0u);
}

// A chain that ends before the symbol count leaves the rest of the entries
// empty; they describe as zeros.
TEST_F(SymbolFixture, ShortChain) {
  SymbolSection s;
  s.add({"ONE", Z8TC_DINT, 1});
  s.add({"TWO", Z8TC_DINT, 2});
  s.count(2).capacity(4);
  z8test::CodeBuilder cb;
  Bytes sec = s.build();
  // The first record starts right behind the 16-byte head. Its link has to be cleared before the
  // section is copied into the image.
  z8_wr16(sec.data() + 16, 0);  // ONE ends the chain
  cb.section(16, sec);
  image = cb.build();
  z8test::ValueTableSizes sizes;
  // Has to equal the capacity of 4 declared above, or the build would refuse the section before
  // reaching the short chain.
  sizes.symbols = 4;
  VmFreeDatabase(db);
  db = z8test::CreateValueDb(sizes);
  ASSERT_NE(db, nullptr);
  z8_set_region(db, Z8_REGION_CODE, image.data(), image.size());
  code = CodeImage{image.data(), image.size()};
  ASSERT_EQ(BuildSymbolTable(db, code), 0);
  // The used end follows the declared count of 2, although only one record could be reached.
  EXPECT_EQ(db[Z8T_SYMBOLS].usedEnd, 2u);
  EXPECT_NE(FindVariableByName(db, code, "ONE", nullptr), 0u);
  EXPECT_EQ(FindVariableByName(db, code, "TWO", nullptr), 0u);
  uint8_t out[300];
  std::memset(out, 0xEE, sizeof(out));
  // Entry 1 lies within the used range but has no record, so it describes like a number beyond the
  // table.
  EXPECT_EQ(DescribeSymbol12(db, code, 1, out), 12u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), std::vector<uint8_t>(12, 0));
}

}  // namespace
