// The slave and card I/O blocks called as the kernel calls them, against the
// virtual card and its slaves: SDO writes, process data cut to the array
// given, the card's inputs, the command time-out, a module's value set and
// the pin check.
#include <gtest/gtest.h>

#include <numeric>

#include "block_rig.h"
#include "card_driver/slave_sim.h"
#include "card_rig.h"
#include "handlers.h"

namespace device_blocks_test {

using namespace blocktest;
namespace slaves = cardsim::slaves;

// The slave number DeviceBlocks puts on the virtual network before each test. Blocks whose Slave
// pin is set to another number, such as 9, find no slave there.
constexpr uint16_t kSlave = 5;
// Command codes under which the virtual card logs what it receives. Sent counts log entries by
// these codes and LastOf fetches the newest one, so a test can tell how often a block called the
// card and with what parameters.
constexpr int32_t kRequestWrite = 104, kWriteState = 105, kGetTxEx = 458, kSetRxEx = 484;

// Reads the four status outputs in one fixed order, so the result compares directly with kBusy,
// kDone, kClear or Failed(code). Blocks driven by Enable have Valid where the others have Done,
// hence the choice of the first name.
std::vector<int64_t> Out4(const BlockRig& r, const char* first = "Done") {
  return Values(r, {first, "Busy", "Error", "ErrorID"});
}
const std::vector<int64_t> kBusy{0, 1, 0, 0}, kDone{1, 0, 0, 0}, kClear{0, 0, 0, 0};
std::vector<int64_t> Failed(int32_t code) { return {0, 0, 1, code}; }

// Gives each test a card with one slave on it. The log is cleared last, after the slave is added,
// so the counts checked in a test cover only what its own blocks send.
class DeviceBlocks : public CardRig {
 protected:
  void SetUp() override {
    CardRig::SetUp();
    slaves::Identity id;
    id.position = 4;
    slaves::AddSlave(Card(), kSlave, id);
    ClearLog();
  }
};

// ---- EM_WRITESDO_I ----

BlockRig WriteSdoRig(BlockClass& cls) {
  // The order of the pins is the order of the block's arguments, so it cannot be changed freely.
  // The class is passed in rather than owned, which lets two rigs share the same class bytes and
  // compete for a card.
  return BlockRig(EM_WRITESDO_I,
                  {{"Card", Pin::kUint}, {"Slave", Pin::kUint}, {"Execute", Pin::kBool}, {"Index", Pin::kUint},
                   {"SubIndex", Pin::kUsint}, {"Size", Pin::kUint}, {"Data", Pin::kDint}, {"Timeout", Pin::kTime},
                   {"Done", Pin::kBool}, {"Busy", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}},
                  &cls);
}

TEST_F(DeviceBlocks, WriteSdoRefusesCardNumbersAboveFifteenWithoutACallOrAMark) {
  BlockClass cls(EM_WRITESDO_I);
  // 16 is the first card number refused and 65535 the largest a UINT pin can hold.
  for (uint16_t card : {16, 17, 255, 65535}) {
    SCOPED_TRACE(card);
    BlockRig rig = WriteSdoRig(cls);
    rig.Set("Card", card);
    rig.Cycle("Execute", true);
    EXPECT_EQ(Out4(rig), Failed(-1201));
    // A second cycle with Execute still 1 shows that the error is held; only the falling edge
    // below clears it.
    rig.Cycle();
    EXPECT_EQ(Out4(rig), Failed(-1201));
    rig.Cycle("Execute", false);
    EXPECT_EQ(Out4(rig), kClear);
  }
  EXPECT_TRUE(Log().empty());
  // Only the lock word may have changed: no card byte was marked.
  EXPECT_EQ(std::accumulate(cls.bytes().begin() + 4, cls.bytes().begin() + 20, 0), 0);
}

TEST_F(DeviceBlocks, WriteSdoWritesTheObjectOneInstancePerCardAtATime) {
  // The object starts at 0, so the 8 read back at the end must come from the block's write.
  slaves::SetObject(Card(), kSlave, 0x6060, 0, 0);
  slaves::SetSdoBusy(Card(), 1);     // the first request is asked again
  slaves::SetSdoRunning(Card(), 2);  // the kept request runs two queries
  BlockClass cls(EM_WRITESDO_I);
  BlockRig first = WriteSdoRig(cls), second = WriteSdoRig(cls);
  first.Set("Slave", kSlave);
  first.Set("Index", 0x6060);
  first.Set("Size", 1);
  first.Set("Data", 8);
  first.Set("Timeout", 300);
  // The write takes five cycles of this instance: the request is turned away, then sent again and
  // kept, then two queries answer that it is still running, and the third finds it finished. That
  // gives the two requests and three queries counted below.
  first.Cycle("Execute", true);
  EXPECT_EQ(Out4(first), kBusy);
  // The class bytes begin with a four-byte lock word, followed by one mark for each of the cards 0
  // to 15. Card is left at 0 here, so its mark is byte 4.
  EXPECT_EQ(cls.bytes()[4], 1);

  // The second instance shares the class bytes and asks for the same card while the first still
  // holds it, so it fails at once with -2024 instead of waiting.
  second.Cycle("Execute", true);
  EXPECT_EQ(Out4(second), Failed(-2024));
  // The falling edge clears the outputs of the refused instance but must not clear the mark.
  // Otherwise another instance could take the card while the first one's request is still running.
  second.Cycle("Execute", false);
  EXPECT_EQ(cls.bytes()[4], 1) << "a refused instance leaves the holder's mark";

  first.Cycle();  // sent again, now kept
  EXPECT_EQ(Sent(kRequestWrite), 2u);
  EXPECT_EQ(Sent(kWriteState), 0u);
  first.Cycle();
  first.Cycle();
  EXPECT_EQ(Out4(first), kBusy);
  first.Cycle();
  EXPECT_EQ(Out4(first), kDone);
  EXPECT_EQ(Sent(kWriteState), 3u);
  // The offsets are in bytes within the request's parameters: the slave at 0, the index at 2 and
  // the data at 8. The data field is read as 32 bits although Size is 1.
  cardsim::CommandRecord request = LastOf(kRequestWrite);
  EXPECT_EQ(At<uint16_t>(request.params, 0), kSlave);
  EXPECT_EQ(At<uint16_t>(request.params, 2), 0x6060);
  EXPECT_EQ(At<uint32_t>(request.params, 8), 8u);
  uint32_t value = 0;
  ASSERT_TRUE(slaves::ObjectValue(Card(), kSlave, 0x6060, 0, &value));
  EXPECT_EQ(value, 8u);
  // Done gives the card back at once, before Execute falls.
  EXPECT_EQ(cls.bytes()[4], 0);
  // Execute of this instance fell earlier, so setting it now is a new rising edge. The same
  // instance that was refused gets the card, although the first one's Execute is still 1.
  second.Set("Slave", kSlave);
  second.Set("Index", 0x6060);
  second.Set("Size", 1);
  second.Cycle("Execute", true);
  EXPECT_EQ(Out4(second), kBusy);
  EXPECT_EQ(cls.bytes()[4], 1);
}

TEST_F(DeviceBlocks, WriteSdoFailureGivesTheCardBack) {
  slaves::RefuseObject(Card(), kSlave, 0x1018, 1, slaves::kAbortNoObject);
  BlockClass cls(EM_WRITESDO_I);
  BlockRig rig = WriteSdoRig(cls);
  rig.Set("Slave", kSlave);
  rig.Set("Index", 0x1018);
  rig.Set("SubIndex", 1);
  rig.Set("Size", 4);
  // The first cycle sends the request and the second learns that the slave refused it. Execute
  // stays 1 throughout, so the cleared mark shows that an error also releases the card without
  // waiting for the falling edge.
  rig.Cycle("Execute", true);
  rig.Cycle();
  EXPECT_EQ(Out4(rig), Failed(slaves::kSdoRefused));
  EXPECT_EQ(cls.bytes()[4], 0);
}

// ---- EM_READPDO_I, EM_WRITEPDO_I ----

BlockRig PdoRig(BlockHandler h, const char* go, uint32_t arrayBytes, const z8test::VmLayout& layout = BlockRig::Layout()) {
  // The read block reports Valid and the write block Done, at the same place in the argument list,
  // so one rig serves both. Data is argument 5, counted from 0, which the byte table test relies
  // on.
  const char* first = h == EM_READPDO_I ? "Valid" : "Done";
  return BlockRig(h,
                  {{"Card", Pin::kUint}, {"Slave", Pin::kUint}, {go, Pin::kBool}, {"Offset", Pin::kUint},
                   {"Length", Pin::kUint}, {"Data", Pin::kRecord, arrayBytes}, {"Count", Pin::kCount},
                   {first, Pin::kBool}, {"Busy", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}},
                  nullptr, layout);
}

// In each case moved is the smallest of length, count and 512 - arrayOffset. For {200, 16, 504}
// that is the smallest of 200, 16 and 8, so 8 bytes move.
struct PdoCase {
  uint16_t length;
  uint16_t count;        // the array's element count as the list gives it
  uint32_t arrayOffset;  // where the array starts in the 512-byte structured area
  uint16_t moved;        // bytes that go over the network
};
// Length cut to the count, and the count to what lies inside the area.
const PdoCase kPdoCases[] = {
    {8, 16, 0, 8}, {16, 8, 0, 8}, {0, 8, 0, 0}, {200, 16, 504, 8}, {6, 16, 510, 2}, {4, 4, 512, 0},
};

TEST_F(DeviceBlocks, ReadPdoReadsLengthCutToTheArrayAndLeavesTheRestAlone) {
  std::vector<uint8_t> image(64);
  // The bytes count up from 0x40, so each value tells its place in the image. With Offset 3 the
  // first byte read must be 0x43.
  std::iota(image.begin(), image.end(), uint8_t{0x40});
  slaves::SetTxPdo(Card(), kSlave, 0, image);
  for (const PdoCase& c : kPdoCases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " count " << c.count << " at " << c.arrayOffset);
    BlockRig rig = PdoRig(EM_READPDO_I, "Enable", 16);
    // The image holds only 0x40 to 0x7F, so 0xEE marks a byte the block did not touch. The loop
    // below checks the whole area, before and after the array as well as inside it.
    std::memset(rig.Area(), 0xEE, 512);
    rig.Offset("Data", c.arrayOffset);
    rig.Set("Slave", kSlave);
    rig.Set("Offset", 3);
    rig.Set("Length", c.length);
    rig.Set("Count", c.count);
    ClearLog();
    rig.Cycle("Enable", true);
    EXPECT_EQ(Out4(rig, "Valid"), (std::vector<int64_t>{1, 0, 0, 0}));
    // The cases that move no bytes also send one command, with length 0, and still end in Valid.
    ASSERT_EQ(Sent(kGetTxEx), 1u);
    EXPECT_EQ(At<uint16_t>(LastOf(kGetTxEx).params, 4), c.moved);
    const uint8_t* area = rig.Area();
    for (uint32_t i = 0; i < 512; ++i) {
      bool inside = i >= c.arrayOffset && i < c.arrayOffset + c.moved;
      uint8_t expected = inside ? static_cast<uint8_t>(0x43 + (i - c.arrayOffset)) : 0xEE;
      ASSERT_EQ(area[i], expected) << "byte " << i;
    }
    rig.Cycle("Enable", false);
    EXPECT_EQ(Out4(rig, "Valid"), kClear);
  }
}

TEST_F(DeviceBlocks, WritePdoSendsLengthCutToTheArrayOncePerEdge) {
  for (const PdoCase& c : kPdoCases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " count " << c.count << " at " << c.arrayOffset);
    slaves::Identity id;
    slaves::AddSlave(Card(), kSlave, id);  // a fresh output image
    BlockRig rig = PdoRig(EM_WRITEPDO_I, "Execute", 16);
    uint8_t* area = rig.Area();
    // The pattern makes a write that runs too far visible. With 8 bytes moved from offset 0, one
    // byte too many would send area byte 8, which is 0x52, where the output image must still hold
    // 0.
    for (uint32_t i = 0; i < 512; ++i) area[i] = static_cast<uint8_t>(i ^ 0x5A);
    rig.Offset("Data", c.arrayOffset);
    rig.Set("Slave", kSlave);
    rig.Set("Length", c.length);
    rig.Set("Count", c.count);
    ClearLog();
    rig.Cycle("Execute", true);
    EXPECT_EQ(Out4(rig), kDone);
    rig.Cycle();
    ASSERT_EQ(Sent(kSetRxEx), 1u) << "one write per edge";
    EXPECT_EQ(At<uint16_t>(LastOf(kSetRxEx).params, 4), c.moved);
    std::vector<uint8_t> rx = slaves::RxPdo(Card(), kSlave);
    ASSERT_GE(rx.size(), c.moved + 1u);
    for (uint16_t i = 0; i < c.moved; ++i) EXPECT_EQ(rx[i], static_cast<uint8_t>((c.arrayOffset + i) ^ 0x5A));
    EXPECT_EQ(rx[c.moved], 0) << "nothing beyond the cut";
    rig.Cycle("Execute", false);
    EXPECT_EQ(Out4(rig), kClear);
  }
}

TEST_F(DeviceBlocks, PdoArrayFallsBackToTheByteTableWhenTheAreaIsEmpty) {
  z8test::VmLayout layout = BlockRig::Layout();
  // Without a structured area the Data argument is taken as a place in the table of 8-bit
  // variables, and the array is cut at the end of that table instead.
  layout.structBytes = 0;
  layout.vars8 = 20;
  slaves::SetTxPdo(Card(), kSlave, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  BlockRig rig = PdoRig(EM_READPDO_I, "Enable", 0, layout);
  // The array starts four bytes before the byte table's end.
  const Z8STR_DBTABLE& bytes = rig.vm.db()[Z8T_VAR8];
  // The start is worked out from the table's real size, not from the 20 variables asked for, so
  // exactly four bytes remain. Length and Count are both 12, so only the table's end can bring the
  // transfer down to 4.
  const uint16_t start = static_cast<uint16_t>(z8_table_bytes(&bytes) - 4);
  rig.args[5] = start;
  rig.Set("Slave", kSlave);
  rig.Set("Length", 12);
  rig.Set("Count", 12);
  rig.Cycle("Enable", true);
  EXPECT_EQ(Out4(rig, "Valid"), (std::vector<int64_t>{1, 0, 0, 0}));
  EXPECT_EQ(At<uint16_t>(LastOf(kGetTxEx).params, 4), 4);
  for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(rig.vm.b(start + i), i + 1);
}

TEST_F(DeviceBlocks, PdoFailuresShowTheCardsCode) {
  BlockRig read = PdoRig(EM_READPDO_I, "Enable", 16);
  // The failure shows in the first cycle and takes the place of Valid.
  read.Set("Slave", 9);  // not on the network
  read.Set("Length", 4);
  read.Set("Count", 4);
  read.Cycle("Enable", true);
  EXPECT_EQ(Out4(read, "Valid"), Failed(slaves::kNoSlave));
  read.Cycle("Enable", false);
  EXPECT_EQ(Out4(read, "Valid"), kClear);

  BlockRig write = PdoRig(EM_WRITEPDO_I, "Execute", 16);
  write.Set("Slave", 9);
  write.Set("Length", 4);
  write.Set("Count", 4);
  write.Cycle("Execute", true);
  EXPECT_EQ(Out4(write), Failed(slaves::kNoSlave));
}

// ---- EM_READLOCALDIALL_I ----

// The block writes the sixteen inputs to its one DI pin in turn, so the pin
// shows input 15, which a card of 13 inputs never has on: inputs 0..12 on
// leave it 0.
TEST_F(DeviceBlocks, ReadLocalDiAllShowsInputFifteenOnItsOnePin) {
  BlockRig rig(EM_READLOCALDIALL_I, {{"Card", Pin::kUint}, {"Enable", Pin::kBool}, {"Valid", Pin::kBool},
                                     {"Busy", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint},
                                     {"DI", Pin::kBool}});
  auto out = [&] { return Values(rig, {"Valid", "Busy", "Error", "ErrorID", "DI"}); };
  // 0x8000 sets only bit 15, beyond the card's 13 inputs, and 0x1FFF sets bits 0 to 12. Both leave
  // DI at 0, because input 15 is written to the pin last.
  struct {
    uint16_t inputs;
    int64_t di;
  } cases[] = {{0x8000, 0}, {0x1FFF, 0}, {0xFFFF, 0}, {0x0001, 0}, {0x1000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputs);
    Card().SetInputs(c.inputs);
    rig.Cycle("Enable", true);
    // Busy stays 1 beside Valid for as long as this block is enabled, unlike the process data
    // read, where Valid comes with Busy 0. It also stays 1 beside Error further down.
    EXPECT_EQ(out(), (std::vector<int64_t>{1, 1, 0, 0, c.di}));
  }
  rig.Cycle("Enable", false);
  EXPECT_EQ(out(), (std::vector<int64_t>{0, 0, 0, 0, 0}));

  // A card that cannot be read (nor opened) shows its code.
  rig.Set("Card", 16);
  rig.Cycle("Enable", true);
  EXPECT_EQ(out(), (std::vector<int64_t>{0, 1, 1, -1201, 0}));
}

TEST_F(DeviceBlocks, ReadLocalDiAllOpensAClosedCardAndReadsAgain) {
  // The card is closed before the block first runs, so the block has to open it itself. Opening
  // and reading both fit in one cycle, since Valid is expected straight away.
  ASSERT_EQ(ECAT_CloseDevice(0), 0);
  BlockRig rig(EM_READLOCALDIALL_I, {{"Card", Pin::kUint}, {"Enable", Pin::kBool}, {"Valid", Pin::kBool},
                                     {"Busy", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint},
                                     {"DI", Pin::kBool}});
  rig.Cycle("Enable", true);
  EXPECT_EQ(Values(rig, {"Valid", "Error", "ErrorID"}), (std::vector<int64_t>{1, 0, 0}));
}

// ---- EM_WRITECMDTIMEOUT_I ----

TEST_F(DeviceBlocks, WriteCmdTimeoutRefusesFarCardsAndShortTimes) {
  // The cases stand on both sides of each limit: time 5 is accepted and 4 refused, card 15 is
  // accepted and 16 refused. A bad card and a bad time give the same code, -2021.
  struct {
    uint16_t card;
    uint32_t timeout;
    std::vector<int64_t> out;
  } cases[] = {
      {0, 5, kDone}, {0, 60000, kDone}, {15, 5, kDone},
      {0, 4, Failed(-2021)}, {0, 0, Failed(-2021)}, {16, 100, Failed(-2021)}, {65535, 100, Failed(-2021)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "card " << c.card << " timeout " << c.timeout);
    BlockRig rig(EM_WRITECMDTIMEOUT_I, {{"Card", Pin::kUint}, {"Execute", Pin::kBool}, {"Timeout", Pin::kUdint},
                                        {"Done", Pin::kBool}, {"Busy", Pin::kBool}, {"Error", Pin::kBool},
                                        {"ErrorID", Pin::kDint}});
    rig.Set("Card", c.card);
    rig.Set("Timeout", c.timeout);
    rig.Cycle("Execute", true);
    EXPECT_EQ(Out4(rig), c.out);
    rig.Cycle();
    EXPECT_EQ(Out4(rig), c.out) << "held while Execute stays";
    rig.Cycle("Execute", false);
    EXPECT_EQ(Out4(rig), kClear);
  }
  // The table last gave card 0 a time-out of 60000. It is set to 1000 here so that the long value
  // does not stay behind.
  ECAT_SetDeviceCmdDataTimeOut(0, 1000);
}

// ---- ECAT_READ_M8R40 ----

BlockRig ModuleRig() {
  // The bit pins come in the order 2, 0, 1, 3. Arguments go by position, so sorting this list
  // would connect the outputs to the wrong pins; ModuleOut reads them by name in numeric order
  // instead.
  return BlockRig(ECAT_READ_M8R40,
                  {{"Card", Pin::kUint}, {"Slave", Pin::kUint}, {"Enable", Pin::kBool}, {"Channel", Pin::kUint},
                   {"Bit2", Pin::kBool}, {"Bit0", Pin::kBool}, {"Bit1", Pin::kBool}, {"Bit3", Pin::kBool},
                   {"Value1", Pin::kDint}, {"Value2", Pin::kDint}, {"Valid", Pin::kBool}, {"Busy", Pin::kBool},
                   {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}});
}
std::vector<int64_t> ModuleOut(const BlockRig& r) {
  return Values(r, {"Bit0", "Bit1", "Bit2", "Bit3", "Value1", "Value2", "Valid", "Busy", "Error", "ErrorID"});
}

TEST_F(DeviceBlocks, ReadM8R40ShowsTheValueSetOfItsChannel) {
  BlockRig rig = ModuleRig();
  EXPECT_EQ(rig.Command(Z8FB_INSTANCE_SIZE), 12u);
  // A class size of 0 means the instances share no memory, so ModuleRig passes no class.
  EXPECT_EQ(rig.Command(Z8FB_CLASS_SIZE), 0u);
  EXPECT_EQ(rig.Command(Z8FB_IS_FUNCTION), 1u);
  // Value set 2: bits byte 0xF9 (bits 0 and 3 of the low four), spare, two words.
  slaves::SetTxPdo(Card(), kSlave, 20, {0xF9, 0x22, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF});
  rig.Set("Slave", kSlave);
  rig.Set("Channel", 2);
  rig.Cycle("Enable", true);
  // The low four bits of 0xF9 are 1001, which sets Bit0 and Bit3; the high four do not show. The
  // words are signed with the low byte first: 78 56 34 12 gives 0x12345678 and FE FF FF FF gives
  // -2.
  EXPECT_EQ(ModuleOut(rig), (std::vector<int64_t>{1, 0, 0, 1, 0x12345678, -2, 1, 0, 0, 0}));
  // A value set takes 10 bytes: the bits, the spare byte and two words of four. Channel 2
  // therefore starts at 2 * 10 = 20.
  EXPECT_EQ(At<uint16_t>(LastOf(kGetTxEx).params, 2), 20);

  slaves::SetTxPdo(Card(), kSlave, 20, {0x06, 0, 1, 0, 0, 0, 2, 0, 0, 0});
  // Enable has stayed 1, so the new values show that the block reads again in each cycle and needs
  // no new edge.
  rig.Cycle();
  EXPECT_EQ(ModuleOut(rig), (std::vector<int64_t>{0, 1, 1, 0, 1, 2, 1, 0, 0, 0}));

  // A module whose input is not ready: every value 0 and the code shown.
  Card().SetResultForCode(kGetTxEx, -1022);
  rig.Cycle();
  // The card answers -1022 but ErrorID shows -1029, so the card's result is not passed on
  // unchanged. The values of the cycle before are cleared, not kept.
  EXPECT_EQ(ModuleOut(rig), (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, -1029}));
  Card().ClearResultForCode(kGetTxEx);

  // With the fault gone the block reads again without a new edge. This is the fourth and last
  // read; the cycle with Enable 0 adds none.
  rig.Cycle();
  rig.Cycle("Enable", false);
  EXPECT_EQ(ModuleOut(rig), (std::vector<int64_t>(10, 0)));
  EXPECT_EQ(Sent(kGetTxEx), 4u) << "nothing is read while disabled";
}

// ---- XN4_TEST_GET ----

TEST_F(DeviceBlocks, PinCheckCountsReadBackMismatches) {
  BlockRig rig(XN4_TEST_GET, {{"Unused", Pin::kBool}, {"Enable", Pin::kBool}, {"B1", Pin::kBool},
                              {"B2", Pin::kBool}, {"B3", Pin::kBool}, {"MismatchCount", Pin::kDint},
                              {"Value", Pin::kLreal}});
  // All outputs are read as double so that the LREAL can stand in the same list. The two values
  // expected of it are whole numbers a double holds exactly, so comparing for equality works.
  auto out = [&] { return std::vector<double>{rig.Get("B1"), rig.Get("B2"), rig.Get("B3"), rig.Get("MismatchCount"), rig.Get("Value")}; };
  rig.Cycle("Enable", true);
  EXPECT_EQ(out(), (std::vector<double>{1, 1, 1, 0, 666666666.0}));
  rig.Cycle("Enable", false);
  EXPECT_EQ(out(), (std::vector<double>{0, 0, 0, 0, 333333333.0}));

  // A BOOL pin whose element lies outside its table reads back 0: with
  // Enable 1 that is a mismatch each cycle, with Enable 0 none.
  rig.args[3] = 60000;
  rig.Cycle("Enable", true);
  rig.Cycle();
  EXPECT_EQ(rig.Get("MismatchCount"), 2);
  rig.Cycle("Enable", false);
  // The count survives the falling edge of Enable: it is neither cleared nor raised, as B2 is
  // expected to be 0 now and reads 0.
  EXPECT_EQ(rig.Get("MismatchCount"), 2);
  rig.args[6] = 60000;  // the LREAL: 333333333.0 does not read back either
  rig.Cycle();
  // B2 still points outside its table but adds nothing while Enable is 0, so the step from 2 to 3
  // comes from the LREAL alone.
  EXPECT_EQ(rig.Get("MismatchCount"), 3);
}

}  // namespace device_blocks_test
