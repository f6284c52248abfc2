// The pin access every block uses: each elementary type both ways in its own
// table, STRING pins within their own lengths, records and arrays only where
// they lie inside their table, and the count entry of an array pin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "block_rig.h"
#include "pins.h"

namespace {

using blocktest::BlockRig;
using blocktest::Pin;
using ostrel::Pins;

uint32_t NoBlock(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*) { return 0; }

BlockRig AllTypes(const z8test::VmLayout& layout = BlockRig::Layout()) {
  return BlockRig(NoBlock,
                  {{"b", Pin::kBool},     {"si", Pin::kSint},  {"us", Pin::kUsint}, {"i", Pin::kInt},
                   {"ui", Pin::kUint},    {"di", Pin::kDint},  {"ud", Pin::kUdint}, {"r", Pin::kReal},
                   {"lr", Pin::kLreal},   {"li", Pin::kLint},  {"t", Pin::kTime},   {"s", Pin::kString},
                   {"rec", Pin::kRecord, 12}, {"n", Pin::kCount}},
                  nullptr, layout);
}

TEST(Pins, EveryElementaryTypeReadsAndWritesItsOwnTable) {
  BlockRig rig = AllTypes();
  Pins p(rig.vm.db(), rig.args.data());
  p.SetU8(0, 1);
  p.SetI8(1, -5);
  p.SetU8(2, 250);
  p.SetI16(3, -1234);
  p.SetU16(4, 65000);
  p.SetI32(5, -70000);
  p.SetU32(6, 4000000000u);
  p.SetF32(7, 2.5f);
  p.SetF64(8, -0.125);
  p.SetI64(9, -(int64_t{1} << 40));
  p.SetTime(10, 86400000u);
  EXPECT_EQ(rig.Get("b"), 1);
  EXPECT_EQ(rig.Get("si"), -5);
  EXPECT_EQ(rig.Get("us"), 250);
  EXPECT_EQ(rig.Get("i"), -1234);
  EXPECT_EQ(rig.Get("ui"), 65000);
  EXPECT_EQ(rig.Get("di"), -70000);
  EXPECT_EQ(rig.Get("ud"), 4000000000.0);
  EXPECT_EQ(rig.Get("r"), 2.5);
  EXPECT_EQ(rig.Get("lr"), -0.125);
  EXPECT_EQ(rig.Get("li"), -1099511627776.0);
  EXPECT_EQ(rig.Get("t"), 86400000.0);
  EXPECT_EQ(p.I8(1), -5);
  EXPECT_EQ(p.I16(3), -1234);
  EXPECT_EQ(p.U32(6), 4000000000u);
  EXPECT_EQ(p.F32(7), 2.5f);
  EXPECT_EQ(p.U64(9), static_cast<uint64_t>(-(int64_t{1} << 40)));
  EXPECT_EQ(p.Time(10), 86400000u);
  // Each pin's own element: the 8-bit pins did not spill into each other.
  EXPECT_EQ(rig.vm.b(4), 0);
  EXPECT_EQ(rig.vm.h(1), 0);
}

// A call names as many words as the number before its list says; the words
// behind them are other code, whatever variables they seem to name.
TEST(Pins, PinsBeyondTheCallsWordsReadZeroAndAreNeverWritten) {
  BlockRig rig = AllTypes();
  rig.Set("ud", 77);
  rig.Set("lr", 1.5);
  rig.Text("s", "kept");
  rig.Set("n", 9);
  rig.args.SetCount(3);
  Pins p(rig.vm.db(), rig.args.data());
  rig.Set("b", 1);
  EXPECT_EQ(p.U8(0), 1);
  EXPECT_EQ(p.U32(6), 0u);
  EXPECT_EQ(p.F64(8), 0.0);
  p.SetU32(6, 1);
  p.SetF64(8, 2.0);
  EXPECT_EQ(rig.Get("ud"), 77);
  EXPECT_EQ(rig.Get("lr"), 1.5);
  EXPECT_TRUE(p.Str(11).empty());
  p.SetStr(11, "over");
  EXPECT_EQ(rig.Text("s"), "kept");
  EXPECT_EQ(p.Struct(12, 1), nullptr);
  EXPECT_EQ(p.Array(12, 1, 1).count, 0u);
  EXPECT_EQ(p.Count(13), 0);
  rig.args.SetCount(0);
  Pins none(rig.vm.db(), rig.args.data());
  EXPECT_EQ(none.U8(0), 0);
}

TEST(Pins, IndicesOutsideTheirTableReadZeroAndAreNeverWritten) {
  BlockRig rig = AllTypes();
  for (uint16_t& a : rig.args) a = 60000;
  Pins p(rig.vm.db(), rig.args.data());
  for (int pin = 0; pin < 11; ++pin) {
    p.SetU8(pin, 1);
    p.SetU16(pin, 1);
    p.SetU32(pin, 1);
    p.SetU64(pin, 1);
    p.SetTime(pin, 1);
    EXPECT_EQ(p.U8(pin) + p.U16(pin) + p.U32(pin) + p.U64(pin) + p.Time(pin), 0u);
  }
  EXPECT_TRUE(p.Str(11).empty());
  p.SetStr(11, "nothing");
  EXPECT_EQ(p.Struct(12, 1), nullptr);
  EXPECT_EQ(p.Array(12, 1, 1).count, 0u);
}

TEST(Pins, StringsKeepToTheirOwnLengths) {
  z8test::VmLayout layout = BlockRig::Layout();
  layout.stringMaxOf.assign(12, 5);  // STRING 12 holds at most 5 characters
  BlockRig rig = AllTypes(layout);
  Pins p(rig.vm.db(), rig.args.data());
  p.SetStr(11, "abcdefgh");
  EXPECT_EQ(p.Str(11), "abcde");
  EXPECT_EQ(rig.Text("s"), "abcde");
  // A current length above the maximum (written by hand) reads as the maximum.
  auto* rec = static_cast<Z8String*>(z8_resolve_n(rig.vm.db(), z8_rd32(z8_element(rig.vm.db(), Z8T_STRING_PTRS, 12)), 8));
  ASSERT_NE(rec, nullptr);
  rec->len = 200;
  EXPECT_EQ(p.Str(11).size(), 5u);
  // A pointer that names no memory of the machine reads empty.
  z8_wr32(z8_element(rig.vm.db(), Z8T_STRING_PTRS, 12), 0xFFFFFFF0u);
  EXPECT_TRUE(p.Str(11).empty());
  p.SetStr(11, "x");
}

TEST(Pins, RecordsAndArraysLieInsideTheirTable) {
  BlockRig rig = AllTypes();
  Pins p(rig.vm.db(), rig.args.data());
  const uint32_t size = rig.vm.db()[Z8T_STRUCT].rawSize;
  struct Row {
    uint32_t offset, element, asked, expected;
  };
  for (Row r : {Row{0, 6, 4, 4}, Row{size - 12, 6, 4, 2}, Row{size - 11, 6, 4, 1}, Row{size - 5, 6, 1, 0},
                Row{size, 1, 1, 0}, Row{0xFFFFFFFFu, 1, 1, 0}, Row{0, 6, 0, 0}, Row{0, 0, 5, 0}}) {
    SCOPED_TRACE(r.offset);
    rig.Offset("rec", r.offset);
    ostrel::PinSpan s = p.Array(12, r.element, r.asked);
    EXPECT_EQ(s.count, r.expected);
    EXPECT_EQ(s.data != nullptr, r.expected != 0);
    if (s.data) {
      EXPECT_EQ(s.data, rig.Area() + r.offset);
    }
    EXPECT_EQ(p.Struct(12, r.element * r.asked) != nullptr,
              uint64_t{r.offset} + uint64_t{r.element} * r.asked <= size);
  }
  rig.Set("n", 7);
  EXPECT_EQ(p.Count(13), 7);
}

TEST(Pins, AnEmptyStructuredAreaFallsBackToTheElementTableWhenTheBlockNamesOne) {
  z8test::VmLayout layout = BlockRig::Layout();
  layout.structBytes = 0;
  BlockRig rig = AllTypes(layout);
  Pins p(rig.vm.db(), rig.args.data());
  EXPECT_EQ(p.Struct(12, 1), nullptr);
  EXPECT_EQ(p.Array(12, 6, 1).count, 0u);  // records have no table of their own
  // LREAL array from the pin's index (13) of table 9: 32 + 1 elements in all.
  const uint32_t lreals = rig.vm.layout().vars64 + 1;
  ostrel::PinSpan s = p.Array(12, 8, 100, Z8T_VAR64);
  EXPECT_EQ(s.count, lreals - 13);
  rig.vm.setLr(13, 4.5);
  double v;
  std::memcpy(&v, s.data, 8);
  EXPECT_EQ(v, 4.5);
  EXPECT_EQ(p.Array(12, 1, 3, Z8T_VAR8).count, 3u);
  rig.args[12] = 60000;
  EXPECT_EQ(p.Array(12, 8, 1, Z8T_VAR64).count, 0u);
  EXPECT_EQ(p.Array(12, 1, 1, Z8T_VAR32).count, 0u);  // only the byte and LREAL tables
}

}  // namespace
