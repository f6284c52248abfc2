// Variables as the module drivers reach them: lock bits, checked addresses,
// the kernel's conversions and the text write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "kernel_vars.h"
#include "plugin_fixture.h"
#include "registry_builder.h"

namespace z8test {
namespace {

using slotio::ConvertKernelValue;
using slotio::KernelVariable;
using slotio::LocateKernelVariable;

// LocateKernelVariable hands back the element's address and reports the lock through a separate
// flag. The flag starts at 9, which is neither 0 nor 1, so a flag that was written can be told
// from one left alone.
TEST(KernelVariables, AddressesAndLockBits) {
  CodeBuilder b;
  TestVm vm(b);
  Z8STR_DBTABLE* db = vm.db();
  *vm.at<uint8_t>(Z8T_LOCKS, 7) = Z8LOCK_8;
  uint8_t lock = 9;
  // One lock byte per index holds a separate bit for each table. With only Z8LOCK_8 set at index
  // 7, the BOOL there is locked while the INT at the same index is not.
  EXPECT_EQ(LocateKernelVariable(db, Z8TC_BOOL, 7, &lock), vm.at<uint8_t>(Z8T_VAR8, 7));
  EXPECT_EQ(lock, 1);
  EXPECT_EQ(LocateKernelVariable(db, Z8TC_INT, 7, &lock), vm.at<uint8_t>(Z8T_VAR16, 7));
  EXPECT_EQ(lock, 0);
  *vm.at<uint8_t>(Z8T_LOCKS, 7) = 0xFF;
  // With every lock bit set, the flag must read exactly 1 and not the raw mask bit. Types of one
  // width share a table, so SINT is expected in the 8-bit one and REAL beside UDINT in the 32-bit
  // one.
  struct Case {
    int16_t type;
    unsigned table;
    uint8_t locked;
  } cases[] = {{Z8TC_SINT, Z8T_VAR8, 1},  {Z8TC_UINT, Z8T_VAR16, 1}, {Z8TC_REAL, Z8T_VAR32, 1},
               {Z8TC_UDINT, Z8T_VAR32, 1}, {Z8TC_LREAL, Z8T_VAR64, 1}, {Z8TC_ULINT, Z8T_VAR64, 1},
               {Z8TC_TIME, Z8T_TIME, 1}};
  for (const Case& c : cases) {
    lock = 9;
    EXPECT_EQ(LocateKernelVariable(db, c.type, 7, &lock), z8_element(db, c.table, 7)) << c.type;
    EXPECT_EQ(lock, c.locked) << c.type;
  }
  // Type codes without a table, and indices outside the table.
  for (int16_t type : {0, 6, 9, 18, 20, 127, -1}) {
    // A failed lookup returns null and also leaves the caller's flag untouched, so the 9 must
    // survive.
    lock = 9;
    EXPECT_EQ(LocateKernelVariable(db, type, 1, &lock), nullptr) << type;
    EXPECT_EQ(lock, 9);
  }
  // Index 16 is already past the end of the 8-bit table. These calls also pass no lock flag, which
  // a failing lookup has to accept.
  EXPECT_EQ(LocateKernelVariable(db, Z8TC_BOOL, 16, nullptr), nullptr);
  EXPECT_EQ(LocateKernelVariable(db, Z8TC_LINT, 0xFFFF, nullptr), nullptr);
  // STRING: the record its pointer names, whole; a pointer elsewhere is none.
  *vm.at<uint32_t>(Z8T_STRING_PTRS, 1) = vm.addr(Z8T_STRING_STORE, 8);
  // The first byte of a STRING record is its maximum length. The whole record must lie inside the
  // database, so this byte has to be set before the lookup.
  vm.host(vm.addr(Z8T_STRING_STORE, 8))[0] = 20;
  EXPECT_EQ(LocateKernelVariable(db, Z8TC_STRING, 1, &lock), vm.host(vm.addr(Z8T_STRING_STORE, 8)));
  vm.host(vm.addr(Z8T_STRING_STORE, 8))[0] = 255;  // runs past the database
  *vm.at<uint32_t>(Z8T_STRING_PTRS, 1) = vm.addr(Z8T_STRING_STORE, 8) + 0x0FFFFFF0;
  EXPECT_EQ(LocateKernelVariable(db, Z8TC_STRING, 1, &lock), nullptr);
  *vm.at<uint32_t>(Z8T_STRING_PTRS, 2) = 0;
  // A pointer of zero names no record, so the lookup fails although index 2 itself is inside the
  // pointer table.
  EXPECT_EQ(LocateKernelVariable(db, Z8TC_STRING, 2, &lock), nullptr);
}

TEST(KernelVariables, WstringIsNeverLocked) {
  CodeBuilder b;
  TestVm vm(b, [](Z8STR_DBTABLE* d) { d[Z8T_WSTRING_IDS] = Elements(4, 4); });
  *vm.at<uint8_t>(Z8T_LOCKS, 1) = 0xFF;
  uint8_t lock = 9;
  // The address is that of the entry in the id table, not of any text. The flag is still written,
  // as 0, even though all the lock bits of index 1 are set.
  EXPECT_EQ(LocateKernelVariable(vm.db(), Z8TC_WSTRING, 1, &lock), vm.at<uint8_t>(Z8T_WSTRING_IDS, 1));
  EXPECT_EQ(lock, 0);
}

// The structured-data area: base + offset for the whole value, never locked.
TEST(KernelVariables, StructuredOffsets) {
  CodeBuilder b;
  TestVm vm(b);
  // Builds a 16-byte variable item holding only what these cases need: its length at 0, its kind
  // at 2, the type code at 8 and the offset into the structured area at 12.
  auto item = [](uint8_t type, uint32_t offset) {
    Bytes it(16, 0);
    z8_wr16(it.data(), 16);
    z8_wr16(it.data() + 2, Z8ITEM_VARIABLE);
    it[8] = type;
    z8_wr32(it.data() + 12, offset);
    return it;
  };
  // The area ends at byte 64. A DINT at 60 ends exactly there and fits, at 61 it would end at 65;
  // an LREAL fits up to 56. A STRING counts with its whole record: 40 + 23 = 63 fits, 50 + 23 = 73
  // does not. Offset 0xFFFFFFFF plus one byte would wrap to 0 in 32 bits, so the bound must hold
  // without that overflow.
  struct Case {
    uint8_t type;
    uint32_t offset;
    bool found;
  } cases[] = {{Z8TC_DINT, 4, true}, {Z8TC_DINT, 60, true}, {Z8TC_DINT, 61, false}, {Z8TC_LREAL, 56, true},
               {Z8TC_LREAL, 57, false}, {Z8TC_BOOL, 64, false}, {Z8TC_BOOL, 0xFFFFFFFF, false},
               {Z8TC_STRING, 40, true}, {Z8TC_STRING, 50, false}, {20, 4, false}};
  vm.host(vm.addr(Z8T_STRUCT, 40))[0] = 20;  // 23 bytes: fits
  vm.host(vm.addr(Z8T_STRUCT, 50))[0] = 20;  // would run past the area
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Bytes it = item(c.type, c.offset);
    *vm.at<uint8_t>(Z8T_LOCKS, 0) = 0xFF;
    // All lock bits of index 0 are set at this point, so an unlocked result shows that they have
    // no say over structured data.
    KernelVariable v;
    EXPECT_EQ(slotio::ResolveKernelVariable(vm.db(), it.data(), &v), c.found);
    if (c.found) {
      EXPECT_EQ(v.p, vm.host(vm.addr(Z8T_STRUCT, c.offset)));
      EXPECT_FALSE(v.locked);
    }
  }
}

// D must be as wide as the type that dstType names, because the conversion writes through an
// untyped pointer. The destination begins as start, which makes a conversion that writes nothing
// visible.
template <typename D, typename S>
D Convert(S s, uint8_t dstType, uint8_t srcType, D start = D{}) {
  D d = start;
  ConvertKernelValue(&d, &s, dstType, srcType);
  return d;
}

TEST(KernelVariables, ConversionsAsTheKernel) {
  // Real sources are cut toward zero, not rounded: -1.7 becomes -1 and 3.99 becomes 3. Reading the
  // INT result as unsigned shows its bits, 0xFFFF.
  EXPECT_EQ(Convert<int32_t>(-1.7f, Z8TC_DINT, Z8TC_REAL), -1);
  EXPECT_EQ(Convert<uint16_t>(-1.7f, Z8TC_INT, Z8TC_REAL), 0xFFFF);
  EXPECT_EQ(Convert<uint8_t>(3.99, Z8TC_USINT, Z8TC_LREAL), 3);
  // An integer is widened by the signedness of its source type. SINT -1 becomes 65535 as UINT,
  // USINT 255 stays 255 as INT, and DINT -2 is sign-extended over all 64 bits.
  EXPECT_EQ(Convert<uint16_t>(int8_t{-1}, Z8TC_UINT, Z8TC_SINT), 65535);
  EXPECT_EQ(Convert<int16_t>(uint8_t{255}, Z8TC_INT, Z8TC_USINT), 255);
  EXPECT_EQ(Convert<uint64_t>(int32_t{-2}, Z8TC_ULINT, Z8TC_DINT), ~uint64_t{1});
  EXPECT_EQ(Convert<int64_t>(uint32_t{4294967295u}, Z8TC_LINT, Z8TC_UDINT), 4294967295);
  // A BOOL result tests the whole source against zero. The low 32 bits of 1 << 40 are all zero,
  // yet the result is 1, and a BOOL byte of 7 is normalised to 1.
  EXPECT_EQ(Convert<uint8_t>(uint64_t{1} << 40, Z8TC_BOOL, Z8TC_LINT), 1);
  EXPECT_EQ(Convert<uint8_t>(uint8_t{7}, Z8TC_BOOL, Z8TC_BOOL), 1);
  EXPECT_EQ(Convert<float>(uint8_t{1}, Z8TC_REAL, Z8TC_BOOL), 1.0f);
  // NaN and values out of range take the kernel's fixed patterns.
  EXPECT_EQ(Convert<uint32_t>(std::nan(""), Z8TC_UDINT, Z8TC_LREAL), 0xFFFFFFFFu);
  EXPECT_EQ(Convert<uint32_t>(1e20, Z8TC_UDINT, Z8TC_LREAL), 0xFFFFFFFFu);
  EXPECT_EQ(Convert<uint32_t>(4294967295.0, Z8TC_UDINT, Z8TC_LREAL), 0xFFFFFFFFu);
  // The fraction is dropped before the value counts as out of range, so 4294967294.9 still
  // converts normally, to 4294967294.
  EXPECT_EQ(Convert<uint32_t>(4294967294.9, Z8TC_UDINT, Z8TC_LREAL), 4294967294u);
  // 3e9 lies above the largest DINT, 2147483647, and gives the smallest DINT instead of a clamped
  // maximum.
  EXPECT_EQ(Convert<int32_t>(3e9f, Z8TC_DINT, Z8TC_REAL), INT32_MIN);
  // STRING and the codes without a table leave the destination as it was.
  EXPECT_EQ(Convert<uint32_t>(int32_t{5}, Z8TC_STRING, Z8TC_DINT, 77u), 77u);
  EXPECT_EQ(Convert<uint32_t>(int32_t{5}, Z8TC_DINT, Z8TC_STRING, 77u), 77u);
  EXPECT_EQ(Convert<uint32_t>(int32_t{5}, 7, Z8TC_DINT, 77u), 77u);
}

TEST(KernelVariables, TextWrite) {
  // A record for 80 characters takes 83 bytes, so the string store is enlarged to 128 before the
  // pointer of STRING 0 is set.
  CodeBuilder b;
  TestVm vm(b, [](Z8STR_DBTABLE* d) { d[Z8T_STRING_STORE] = RawArea(128); });
  *vm.at<uint32_t>(Z8T_STRING_PTRS, 0) = vm.addr(Z8T_STRING_STORE, 0);
  auto* s = vm.host<Z8String>(vm.addr(Z8T_STRING_STORE, 0));
  s->maxLen = 80;
  Bytes it(16, 0);
  z8_wr16(it.data(), 16);
  z8_wr16(it.data() + 2, Z8ITEM_VARIABLE);
  it[8] = Z8TC_STRING;
  // Fills all 80 characters and the byte after them, so the zero that ends "twelve chars" can only
  // come from the write itself.
  std::memset(s->text, 'x', 81);
  slotio::WriteKernelText(vm.db(), it.data(), "twelve chars", 12);
  EXPECT_EQ(s->len, 12);
  EXPECT_EQ(std::string(s->text), "twelve chars");
  // Locked, or not a STRING: nothing is written.
  *vm.at<uint8_t>(Z8T_LOCKS, 0) = Z8LOCK_STRING;
  slotio::WriteKernelText(vm.db(), it.data(), "other", 5);
  EXPECT_EQ(std::string(s->text), "twelve chars");
  *vm.at<uint8_t>(Z8T_LOCKS, 0) = 0;
  it[8] = Z8TC_DINT;
  // The lock is cleared again before this call, so the DINT type code alone must stop the write.
  slotio::WriteKernelText(vm.db(), it.data(), "other", 5);
  EXPECT_EQ(std::string(s->text), "twelve chars");
}

}  // namespace
}  // namespace z8test
