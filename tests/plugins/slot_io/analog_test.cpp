// The analog module drivers through the kernel: channels taken from their
// parameters, inputs read and outputs written through the module libraries
// (seen in the rack's call log), initialise failures and retries, and the
// statuses of failed reads and writes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "slot_io_fixture.h"
#include "z8/valueconv.h"

namespace z8test {
namespace {

using hovrack::Fn;
using Texts = std::vector<std::string>;

// Runs whole boards through open and exchange and compares the text of the module library calls,
// in order, with a fixed list. The expected lists therefore pin the range code, the conversion and
// the clamping of a channel as well as whether it is served at all. A channel that was dropped
// shows up as a call that is not there.
class AnalogTest : public SlotIoTest {
 protected:
  // The calls of one exchange.
  Texts Exchange(hovrack::Rack& rack, TestVm& vm) {
    // Without the clear, the calls of the open and of earlier cycles would still be in the log and
    // the exact comparisons would fail.
    rack.ClearCalls();
    BusDriversExchange(vm.db(), 0);
    return CallTexts(rack);
  }
  // The last n calls.
  static Texts Last(const hovrack::Rack& rack, size_t n) {
    // The count is capped at the size of the log, so asking for more calls than were made returns
    // the whole log instead of starting before its beginning.
    Texts all = CallTexts(rack);
    return Texts(all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
  }
  // U32, I32 and Real are views of the same 32-bit table: index 1 is the same four bytes in each.
  // A test that mixes these types must give each value an index of its own, or one channel
  // overwrites what another one reads.
  static uint32_t& U32(TestVm& vm, uint32_t i) { return *vm.at<uint32_t>(Z8T_VAR32, i); }
  static int32_t& I32(TestVm& vm, uint32_t i) { return *vm.at<int32_t>(Z8T_VAR32, i); }
  static float& Real(TestVm& vm, uint32_t i) { return *vm.at<float>(Z8T_VAR32, i); }
  static double& LReal(TestVm& vm, uint32_t i) { return *vm.at<double>(Z8T_VAR64, i); }
  static int16_t& Int(TestVm& vm, uint32_t i) { return *vm.at<int16_t>(Z8T_VAR16, i); }
};

// Bases of the channel numbers: a channel is its base plus its number on the module, so kIn + 2 is
// analog input 2 and kOut + 1 is analog output 1. kStatus is the channel that reports the board's
// status word.
constexpr uint32_t kIn = 512, kOut = 768, kDigitalIn = 0, kDigitalOut = 256, kStatus = 1026;

TEST_F(AnalogTest, InputChannelsFromTheirParameters) {
  // The raw words carry bits above the low 16 on purpose. Channels 2 and 8 must come out as the
  // signed low half alone, whatever the upper half holds.
  hovrack::Rack& rack = UseRack(
      "count = 1\n"
      "slot 0 = 2610\n"
      "slot 0 jumper = 1\n"
      "slot 0 raw 2 1 = 0x0001FFFE\n"
      "slot 0 ai 0 0 = 2.5\n"
      "slot 0 ai 1 4 = 7.9\n"
      "slot 0 ai 6 0 = -4.6\n"
      "slot 0 raw 8 0 = 0x7FFF8000\n"
      "slot 0 raw 11 0 = 0x1234\n");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  rack.SetAnalog(0, 9, 3, nan);
  // Of these channels eight reach the module. A range text must match exactly, including case and
  // blanks, and a channel whose parameters give no usable range is left out. An unknown "vf" does
  // not drop the channel: it falls back to the engineering reading, and only the exact text "ADC"
  // selects the raw one.
  TestVm vm(App({Board(1, 0x26100000),
                 ParamChannel(Z8TC_INT, 0, kIn + 2, R"({"rt":"+/-5V","vf":"ADC"})"),
                 ParamChannel(Z8TC_REAL, 0, kIn + 0, R"({"rt":"+/-10V","vf":"V"})"),
                 ParamChannel(Z8TC_DINT, 1, kOut + 1, R"({"rt":"+/-20mA"})"),  // either kind reads on an input module
                 ParamChannel(Z8TC_INT, 1, kIn + 3, R"({"rt":"+/-5v"})"),      // not the class's text
                 ParamChannel(Z8TC_INT, 2, kIn + 4, R"({"vf":"ADC"})"),        // no range
                 ParamChannel(Z8TC_INT, 3, kIn + 5, R"({"rt":"+/-5V")"),       // does not parse
                 ParamChannel(Z8TC_INT, 4, kIn + 5, R"({"rt":"+/-5V "})"),     // one character more
                 ParamChannel(Z8TC_INT, 5, kIn + 6, R"({"rt":"+/-10V","vf":"adc"})"),  // engineering
                 ParamChannel(Z8TC_INT, 6, kIn + 7, R"({"rt":"+/-10V","vf":1})"),      // engineering
                 ParamChannel(Z8TC_INT, 7, kIn + 8, R"({"rt":"+/-10V","vf":"ADC"})"),  // high bits ignored
                 ParamChannel(Z8TC_DINT, 2, kIn + 9, R"({"rt":"+/-1.25V"})"),          // NaN reading
                 ParamChannel(Z8TC_INT, 8, kIn + 11, R"({"rt":"+/-10V","vf":"ADC"})"), // locked
                 ParamChannel(Z8TC_INT, 9, kDigitalIn + 1, R"({"rt":"+/-10V"})"),      // no digital channels
                 ParamChannel(Z8TC_INT, 10, kDigitalOut + 1, R"({"rt":"+/-10V"})"),
                 Channel(Z8TC_UDINT, 15, kStatus)}));
  *vm.at<uint8_t>(Z8T_LOCKS, 8) = Z8LOCK_16;
  // A marker in the locked variable. Channel 11 is still read from the module, but its raw 0x1234
  // must not replace the 77.
  Int(vm, 8) = 77;
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  EXPECT_TRUE(trace_.take().empty());
  // Just the tail of the open is compared, so calls made before this board was set up do not
  // matter. The jumper is asked last, after the initialise and the firmware version.
  EXPECT_EQ(Last(rack, 4), (Texts{"Hovkit_GetModuleName(0)", "pac_m2610A_Init(0)", "pac_m2610A_GetFirmwareVer_L1(0)",
                                  "pac_m2610A_GetSingleEndJumper(0)"}));
  // One name check, then one call for each served channel in the order of the configuration, not
  // of the channel numbers. The last argument is the range code: +/-10V is 0, +/-5V is 1, +/-1.25V
  // is 3 and +/-20mA is 4.
  EXPECT_EQ(Exchange(rack, vm), (Texts{"Hovkit_GetModuleName(0)", "pac_m2610A_ReadAIHex(0, 2, 1)",
                                       "pac_m2610A_ReadAI(0, 0, 0)", "pac_m2610A_ReadAI(0, 1, 4)",
                                       "pac_m2610A_ReadAI(0, 6, 0)", "pac_m2610A_ReadAI(0, 7, 0)",
                                       "pac_m2610A_ReadAIHex(0, 8, 0)", "pac_m2610A_ReadAI(0, 9, 3)",
                                       "pac_m2610A_ReadAIHex(0, 11, 0)"}));
  // 0x0001FFFE keeps its low half 0xFFFE, which is -2 as a signed 16-bit value. Below, 7.9 becomes
  // 7 and -4.6 becomes -4, so the conversion cuts towards zero and does not round.
  EXPECT_EQ(Int(vm, 0), -2);
  EXPECT_EQ(Real(vm, 0), 2.5f);
  EXPECT_EQ(I32(vm, 1), 7);
  EXPECT_EQ(Int(vm, 5), -4);
  EXPECT_EQ(Int(vm, 7), -32768);
  // The expected integer for NaN is taken from the kernel's own conversion, so the test asks for
  // the same result without fixing a number.
  int32_t nanAsDint = 0;
  ConvertValue(&nanAsDint, &nan, Z8TC_DINT, Z8TC_REAL);
  EXPECT_EQ(I32(vm, 2), nanAsDint);
  EXPECT_EQ(Int(vm, 8), 77);
  // Channels left out for their parameters are no failure: the board still reports status 0.
  EXPECT_EQ(U32(vm, 15), 0u);
}

// The jumper's answer sets how many channels an input module serves.
TEST_F(AnalogTest, ChannelModes) {
  hovrack::Rack& rack = UseRack(
      "count = 5\n"
      "slot 0 = 2610\n"
      "slot 1 = 2610\nslot 1 jumper = 1\n"
      "slot 2 = 2610C\nslot 2 jumper = 1\n"
      "slot 3 = 3620-15\nslot 3 jumper = 2\n"
      "slot 4 = 2620-15\n");
  const std::string v10 = R"({"rt":"+/-10V"})", ma = R"({"rt":"+/-20mA"})";
  // Each board pairs the last channel that must be served with one that must not, such as 7
  // against 10 without the jumper and 15 against 16 with it. The readings share one variable
  // because the test looks at the calls alone.
  TestVm vm(App({Board(1, 0x26100000), ParamChannel(Z8TC_REAL, 0, kIn + 7, v10), ParamChannel(Z8TC_REAL, 0, kIn + 10, v10),
                 Board(2, 0x26100001), ParamChannel(Z8TC_REAL, 0, kIn + 10, v10), ParamChannel(Z8TC_REAL, 0, kIn + 15, v10),
                 ParamChannel(Z8TC_REAL, 0, kIn + 16, v10),
                 Board(3, 0x2610C000), ParamChannel(Z8TC_REAL, 0, kIn + 7, ma), ParamChannel(Z8TC_REAL, 0, kIn + 8, ma),
                 ParamChannel(Z8TC_REAL, 0, kIn + 1, v10),
                 Board(4, 0x36201500), ParamChannel(Z8TC_REAL, 0, kIn + 30, v10), ParamChannel(Z8TC_REAL, 0, kIn + 31, v10),
                 Board(5, 0x36201501), ParamChannel(Z8TC_REAL, 0, kIn + 15, v10),
                 ParamChannel(Z8TC_REAL, 0, kIn + 16, v10)}));
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  // Nothing is traced for the channels that were left out. It also shows that board 5, with a
  // 3620-15 style ID, accepts the 2620-15 in its slot.
  EXPECT_TRUE(trace_.take().empty());
  EXPECT_EQ(Exchange(rack, vm),
            (Texts{"Hovkit_GetModuleName(0)", "pac_m2610A_ReadAI(0, 7, 0)",
                   "Hovkit_GetModuleName(1)", "pac_m2610A_ReadAI(1, 10, 0)", "pac_m2610A_ReadAI(1, 15, 0)",
                   // The current-input module asks no jumper: 8 channels, its one range.
                   "Hovkit_GetModuleName(2)", "pac_m2610A_ReadAI(2, 7, 4)",
                   // 31 channels in the larger mode, 16 in the smaller.
                   "Hovkit_GetModuleName(3)", "pac_m2620B_ReadAI(3, 30, 0)",
                   "Hovkit_GetModuleName(4)", "pac_m2620B_ReadAI(4, 15, 0)"}));
}

TEST_F(AnalogTest, OutputsClampedAndRawWords) {
  // The 2630 is written through its own library, with separate calls for voltage and current. The
  // 2630U and 2650U share one library that is called by ordinal: 6 takes an engineering value and
  // 8 a raw word, each with slot, channel, range code and value.
  hovrack::Rack& rack = UseRack("count = 3\nslot 0 = 2630\nslot 1 = 2630U\nslot 2 = 2650U\n");
  const std::string v10 = R"({"rt":"+/-10V"})", v10raw = R"({"rt":"+/-10V","vf":"ADC"})";
  const std::string ma = R"({"rt":"0~20mA"})", maRaw = R"({"rt":"0~20mA","vf":"ADC"})";
  TestVm vm(App({Board(1, 0x26300000),
                 ParamChannel(Z8TC_REAL, 0, kOut + 0, v10),
                 ParamChannel(Z8TC_REAL, 1, kOut + 1, ma),
                 ParamChannel(Z8TC_DINT, 2, kIn + 2, v10raw),  // either kind writes on an output module
                 ParamChannel(Z8TC_DINT, 3, kOut + 3, maRaw),
                 ParamChannel(Z8TC_DINT, 6, kOut + 4, v10raw),
                 ParamChannel(Z8TC_DINT, 7, kOut + 5, maRaw),
                 ParamChannel(Z8TC_LREAL, 1, kOut + 6, v10),
                 ParamChannel(Z8TC_BOOL, 0, kOut + 7, v10),   // locked: still read
                 ParamChannel(Z8TC_REAL, 0, kOut + 8, v10),   // beyond its 8 channels
                 ParamChannel(Z8TC_REAL, 0, kOut + 1, R"({"rt":"0~5V"})"),  // not its range
                 Board(2, 0x26305500),
                 ParamChannel(Z8TC_LREAL, 0, kOut + 0, R"({"rt":"4~20mA"})"),
                 ParamChannel(Z8TC_LREAL, 2, kOut + 1, R"({"rt":"0~5V"})"),
                 ParamChannel(Z8TC_DINT, 2, kOut + 2, R"({"rt":"+/-5V","vf":"ADC"})"),
                 ParamChannel(Z8TC_LREAL, 3, kOut + 3, v10),
                 ParamChannel(Z8TC_LREAL, 5, kOut + 4, R"({"rt":"0~10V"})"),  // beyond its 4 channels
                 Board(3, 0x26505500),
                 ParamChannel(Z8TC_LREAL, 5, kOut + 4, R"({"rt":"0~10V"})"),
                 ParamChannel(Z8TC_DINT, 2, kOut + 0, v10raw),
                 ParamChannel(Z8TC_DINT, 4, kOut + 1, v10raw),
                 ParamChannel(Z8TC_DINT, 5, kOut + 2, v10raw),
                 ParamChannel(Z8TC_DINT, 6, kOut + 3, v10raw),
                 ParamChannel(Z8TC_DINT, 7, kOut + 5, v10raw),
                 ParamChannel(Z8TC_LREAL, 1, kOut + 6, R"({"rt":"+/-5V"})"),
                 ParamChannel(Z8TC_LREAL, 4, kOut + 7, ma),
                 ParamChannel(Z8TC_STRING, 0, kOut + 5, R"({"rt":"4~20mA"})"),
                 ParamChannel(Z8TC_STRING, 0, kOut + 0, R"({"rt":"0~5V","vf":"ADC"})"),
                 ParamChannel(Z8TC_DINT, 500, kOut + 1, v10raw)}),  // outside its table
            MoreStrings);
  // The string exists but has no conversion to a number, so both channels that name it are sent as
  // 0.
  Strings(vm, {8});
  // Beyond the range on both sides: 12.5 on +/-10V is sent as 10, and -3 on 0~20mA as 0.
  Real(vm, 0) = 12.5f;
  Real(vm, 1) = -3.0f;
  // On +/-10V a raw word near the bottom is replaced by the lowest one. On the 2650U, -32679
  // becomes -32768 while -32678 and -32600 pass unchanged, so the edge lies between the first two.
  // A negative raw word on 0~20mA, such as -5, becomes 0.
  I32(vm, 2) = -32700;
  I32(vm, 3) = -5;
  I32(vm, 4) = -32600;
  I32(vm, 5) = -32679;
  I32(vm, 6) = -32678;
  I32(vm, 7) = 0x12345;
  // The lower limit used for 4~20mA is 0, not 4: this -3 is sent as 0.
  LReal(vm, 0) = -3.0;
  // NaN fits neither limit and is sent as 0. The infinities end at the limits of their ranges, 5
  // for 0~5V and -10 for +/-10V, and 1e300 ends at 20 for 0~20mA.
  LReal(vm, 1) = std::numeric_limits<double>::quiet_NaN();
  LReal(vm, 2) = std::numeric_limits<double>::infinity();
  LReal(vm, 3) = -std::numeric_limits<double>::infinity();
  LReal(vm, 4) = 1e300;
  LReal(vm, 5) = 2.5;
  *vm.at<uint8_t>(Z8T_VAR8, 0) = 1;
  *vm.at<uint8_t>(Z8T_LOCKS, 0) = Z8LOCK_8;
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  EXPECT_TRUE(trace_.take().empty());
  // Boards and channels are written in configuration order. Two entries for one output are both
  // sent, as for channels 0, 1 and 5 of the last board, so the later entry has the last word. The
  // range codes of the shared library run from 0 for 0~5V, through 0~10V, +/-5V, +/-10V and
  // 0~20mA, to 5 for 4~20mA.
  EXPECT_EQ(Exchange(rack, vm),
            (Texts{"Hovkit_GetModuleName(0)",
                   "pac_m2630A_VoltageOut(0, 0, 10)",
                   "pac_m2630A_CurrentOut(0, 1, 0)",
                   "pac_m2630A_VoltageOut_Hex(0, 2, -32768)",
                   "pac_m2630A_CurrentOut_Hex(0, 3, 0)",
                   "pac_m2630A_VoltageOut_Hex(0, 4, -32678)",
                   "pac_m2630A_CurrentOut_Hex(0, 5, 9029)",  // the low 16 bits of 0x12345
                   "pac_m2630A_VoltageOut(0, 6, 0)",
                   "pac_m2630A_VoltageOut(0, 7, 1)",
                   "Hovkit_GetModuleName(1)",
                   "pac_m2650C ordinal 6(1, 0, 5, 0)",
                   "pac_m2650C ordinal 6(1, 1, 0, 5)",
                   "pac_m2650C ordinal 8(1, 2, 2, -32700)",  // sent unchanged
                   "pac_m2650C ordinal 6(1, 3, 3, -10)",
                   "Hovkit_GetModuleName(2)",
                   "pac_m2650C ordinal 6(2, 4, 1, 2.5)",
                   "pac_m2650C ordinal 8(2, 0, 3, -32768)",
                   "pac_m2650C ordinal 8(2, 1, 3, -32600)",
                   "pac_m2650C ordinal 8(2, 2, 3, -32768)",
                   "pac_m2650C ordinal 8(2, 3, 3, -32678)",
                   "pac_m2650C ordinal 8(2, 5, 3, 9029)",
                   "pac_m2650C ordinal 6(2, 6, 2, 0)",
                   "pac_m2650C ordinal 6(2, 7, 4, 20)",
                   "pac_m2650C ordinal 6(2, 5, 5, 0)",
                   "pac_m2650C ordinal 8(2, 0, 0, 0)",
                   "pac_m2650C ordinal 8(2, 1, 3, 0)"}));
}

// A failed read or write holds its status, and the module is only re-checked,
// until it fails the check; back in its slot it is initialised and served.
TEST_F(AnalogTest, FailedReadsAndWritesHoldTheirStatus) {
  hovrack::Rack& rack = UseRack("count = 3\nslot 0 = 2610\nslot 1 = 2650U\nslot 2 = 2630\n");
  // Each board has a status variable of its own, 13 to 15, so a failure on one can be seen not to
  // touch the others. The outputs of both output boards are fed from REAL 2.
  TestVm vm(App({Board(1, 0x26100000), ParamChannel(Z8TC_REAL, 0, kIn + 0, R"({"rt":"+/-10V"})"),
                 ParamChannel(Z8TC_REAL, 1, kIn + 1, R"({"rt":"+/-10V"})"), Channel(Z8TC_UDINT, 13, kStatus),
                 Board(2, 0x26505500), ParamChannel(Z8TC_REAL, 2, kOut + 0, R"({"rt":"0~10V"})"),
                 ParamChannel(Z8TC_REAL, 2, kOut + 1, R"({"rt":"0~10V"})"), Channel(Z8TC_UDINT, 14, kStatus),
                 Board(3, 0x26300000), ParamChannel(Z8TC_REAL, 2, kOut + 0, R"({"rt":"+/-10V"})"),
                 Channel(Z8TC_UDINT, 15, kStatus)}));
  rack.SetAnalog(0, 1, 0, 1.5f);
  Real(vm, 2) = 3.0f;
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  // Set after the open, so that the initialise succeeds and the first exchange meets the failures.
  // The arguments are slot, channel, range code and the result to return.
  rack.SetAnalogCode(0, 0, 0, 5);
  rack.SetAnalogCode(1, 0, 1, 4);
  rack.SetAnalogCode(2, 0, 0, 6);  // the M-2630's write results are not looked at
  // The steps share one rack and one configuration, and each starts from the state its predecessor
  // left. Their order cannot be changed. The statuses are fixed values, 259 for a failed read and
  // 258 for a failed write, whatever code the library returned.
  struct Step {
    const char* what;
    std::function<void()> before;
    Texts calls;
    uint32_t status610, status650;
  } steps[] = {
      {"failures",
       [] {},
       {"Hovkit_GetModuleName(0)", "pac_m2610A_ReadAI(0, 0, 0)", "pac_m2610A_ReadAI(0, 1, 0)",
        "Hovkit_GetModuleName(0)", "Hovkit_GetModuleName(1)", "pac_m2650C ordinal 6(1, 0, 1, 3)",
        "pac_m2650C ordinal 6(1, 1, 1, 3)", "Hovkit_GetModuleName(1)", "Hovkit_GetModuleName(2)",
        "pac_m2630A_VoltageOut(2, 0, 3)"},
       259, 258},
      {"held",
       [&] {
         // The channels would now succeed, but nothing tries them. A module that is still the
         // right one passes its check, and the held status stays; it takes a failed check to leave
         // this state.
         rack.SetAnalogCode(0, 0, 0, 0);
         rack.SetAnalogCode(1, 0, 1, 0);
       },
       {"Hovkit_GetModuleName(0)", "Hovkit_GetModuleName(0)", "Hovkit_GetModuleName(1)", "Hovkit_GetModuleName(1)",
        "Hovkit_GetModuleName(2)", "pac_m2630A_VoltageOut(2, 0, 3)"},
       259, 258},
      {"unplugged",
       [&] {
         // An empty slot and a wrong module end alike, with status 1 in place of the held one. The
         // name is asked once in such a cycle, not twice.
         rack.Plug(0, "");
         rack.Plug(1, "2630U");
       },
       {"Hovkit_GetModuleName(0)", "Hovkit_GetModuleName(1)", "Hovkit_GetModuleName(2)",
        "pac_m2630A_VoltageOut(2, 0, 3)"},
       1, 1},
      {"back: initialised and served",
       [&] {
         // With the right module back, one cycle checks the name, initialises, serves the channels
         // and clears the status to 0.
         rack.Plug(0, "2610");
         rack.Plug(1, "2650U");
       },
       {"Hovkit_GetModuleName(0)", "pac_m2610A_Init(0)", "pac_m2610A_GetFirmwareVer_L1(0)",
        "pac_m2610A_GetSingleEndJumper(0)", "pac_m2610A_ReadAI(0, 0, 0)", "pac_m2610A_ReadAI(0, 1, 0)",
        "Hovkit_GetModuleName(1)", "pac_m2650C ordinal 1(1)", "pac_m2650C ordinal 4(1)",
        "pac_m2650C ordinal 6(1, 0, 1, 3)", "pac_m2650C ordinal 6(1, 1, 1, 3)", "Hovkit_GetModuleName(2)",
        "pac_m2630A_VoltageOut(2, 0, 3)"},
       0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.before();
    // The exchange must come before the status checks, since it is what writes the status
    // variables.
    EXPECT_EQ(Exchange(rack, vm), s.calls);
    EXPECT_EQ(U32(vm, 13), s.status610);
    EXPECT_EQ(U32(vm, 14), s.status650);
    // The third board stays at 0 through all the steps although its write returns 6, and it is
    // written in each cycle.
    EXPECT_EQ(U32(vm, 15), 0u);
  }
  // The channel after the failed one was read in the first cycle.
  EXPECT_EQ(Real(vm, 1), 1.5f);
  EXPECT_TRUE(trace_.take().empty());
}

TEST_F(AnalogTest, M2640RetriesItsInitialiseAndServesAllFourKinds) {
  // Three initialise results are queued: the open uses the first and the two cycles of the loop
  // use the others. The third exchange finds the queue empty and succeeds.
  hovrack::Rack& rack = UseRack("count = 1\nslot 0 = 2640\nslot 0 init = 7 7 7\nslot 0 dio = 0x0100\n"
                                "slot 0 ai 5 2 = 1.25\n");
  TestVm vm(App({Board(1, 0x26400000),
                 Channel(Z8TC_BOOL, 0, kDigitalIn + 0),
                 Channel(Z8TC_BOOL, 1, kDigitalIn + 1),
                 Channel(Z8TC_BOOL, 2, kDigitalIn + 2),   // beyond its 2 digital inputs
                 Channel(Z8TC_BOOL, 3, kDigitalOut + 1),
                 Channel(Z8TC_BOOL, 4, kDigitalOut + 2),  // beyond its 2 digital outputs
                 ParamChannel(Z8TC_REAL, 0, kIn + 5, R"({"rt":"+/-2.5V"})"),
                 ParamChannel(Z8TC_REAL, 1, kIn + 6, R"({"rt":"+/-2.5V"})"),  // beyond its 6 inputs
                 ParamChannel(Z8TC_DINT, 2, kOut + 1, R"({"rt":"0~5V","vf":"ADC"})"),
                 ParamChannel(Z8TC_REAL, 3, kOut + 0, R"({"rt":"+/-5V"})"),
                 ParamChannel(Z8TC_REAL, 4, kOut + 2, R"({"rt":"+/-5V"})"),   // beyond its 2 outputs
                 ParamChannel(Z8TC_REAL, 5, kIn + 0, R"({"rt":"0~10V"})"),    // an output range on an input
                 Channel(Z8TC_UDINT, 15, kStatus)}));
  // Preset to 1 so that the 0 expected later proves that the input was really written. BOOL 3, in
  // contrast, is a source: it switches digital output 1 on.
  Bool(vm, 0) = 1;
  Bool(vm, 3) = 1;
  // This word goes out unchanged, because the range here is 0~5V and not +/-10V. The 7.0 below is
  // limited to 5.
  I32(vm, 2) = -32700;
  Real(vm, 3) = 7.0f;
  const Texts failed = {"Hardware Initialize", "[PAC IO] ERROR: M-2640 Hardware Initialize Failed! slot = 1, ret = 7"};
  // A failed initialise does not fail the open. The board stays configured and is tried again by
  // the exchanges.
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  EXPECT_EQ(trace_.take(), failed);
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    // Every cycle tries again, unserved, and checks the module once more.
    EXPECT_EQ(Exchange(rack, vm), (Texts{"Hovkit_GetModuleName(0)", "pac_m2640A_Init(0)", "Hovkit_GetModuleName(0)"}));
    EXPECT_EQ(trace_.take(), failed);
    // Status 2 stands for an initialise that failed, as against 1 for a slot that is empty or
    // holds another module.
    EXPECT_EQ(U32(vm, 15), 2u);
  }
  // Success and service fall in the same cycle. One read of the digital word covers both inputs,
  // while an output is written bit by bit. The output range codes differ from those of the 2650U:
  // here 0~5V is 3 and +/-5V is 1.
  EXPECT_EQ(Exchange(rack, vm),
            (Texts{"Hovkit_GetModuleName(0)", "pac_m2640A_Init(0)", "pac_m2640A_GetFirmwareVer(0)",
                   "pac_m2640A_ReadDIO(0)", "pac_m2640A_WriteDOBit(0, 1, 1)", "pac_m2640A_ReadAI(0, 5, 2)",
                   "pac_m2640A_WriteAOHex(0, 1, 3, -32700)", "pac_m2640A_WriteAO(0, 0, 1, 5)"}));
  EXPECT_EQ(trace_.take(), Texts{"Hardware Initialize"});
  EXPECT_EQ(U32(vm, 15), 0u);
  EXPECT_EQ(Bool(vm, 0), 0);
  EXPECT_EQ(Bool(vm, 1), 1);
  EXPECT_EQ(Real(vm, 0), 1.25f);
  // Output 1 is bit 1, so the word is 2.
  EXPECT_EQ(rack.Outputs(0), 2u);
}

TEST_F(AnalogTest, InitialiseMessagesAndRetries) {
  // Slot 0 is left empty and slot 2 holds the 3620C without its -15, so the four boards fail at
  // open in three ways: nothing there, a wrong module and a failed initialise.
  hovrack::Rack& rack = UseRack(
      "count = 4\n"
      "slot 1 = 2620-15\nslot 1 init = 3\n"
      "slot 2 = 3620C\n"
      "slot 3 = 2630U\nslot 3 init = 2\n");
  TestVm vm(App({Board(1, 0x26200000), ParamChannel(Z8TC_REAL, 0, kIn + 0, R"({"rt":"+/-10V"})"),
                 Channel(Z8TC_UDINT, 12, kStatus),
                 Board(2, 0x36201500), Channel(Z8TC_UDINT, 13, kStatus),
                 Board(3, 0x3620C150), Channel(Z8TC_UDINT, 14, kStatus),
                 Board(4, 0x26305500), Channel(Z8TC_UDINT, 15, kStatus)}));
  ASSERT_EQ(BusDriversOpen(vm.db(), vm.code()), 0u);
  // The texts are compared exactly, with the prefix of the second line and the line end of the
  // last. Slots are numbered from 1 here and from 0 in the calls. The mismatch line prints 3620C
  // on both sides; the missing -15 does not appear in it.
  EXPECT_EQ(trace_.take(),
            (Texts{"[PAC IO] ERROR: Slot 1 There are no module cards.",
                   "[PAC IO] ERROR: 2620-15 / 3620-15 Driver Initialize Failed! slot = 2, ret = 3",
                   "[PAC IO] ERROR: Slot 3 module model does not match. Requirement module card = 3620C, Detect "
                   "installed module cards = 3620C",
                   "[PAC IO] ERROR: Driver Initialize Failed! slot = 4, ret = 2\n"}));
  // A 2620H satisfies board 1, but its next initialise is made to return 9. The results queued for
  // slots 1 and 3 were used up by the open, so those two now succeed.
  rack.Plug(0, "2620H");
  rack.QueueInit(0, {9});
  // A failed re-initialise keeps status 2 and serves no channel; the modules
  // that failed at open initialise again.
  EXPECT_EQ(Exchange(rack, vm),
            (Texts{"Hovkit_GetModuleName(0)", "pac_m2620B_Init(0)", "Hovkit_GetModuleName(1)", "pac_m2620B_Init(1)",
                   "pac_m2620B_GetFirmwareVersion(1)", "pac_m2620B_GetSingleEndJumper(1)", "Hovkit_GetModuleName(2)",
                   "Hovkit_GetModuleName(3)", "pac_m2650C ordinal 1(3)", "pac_m2650C ordinal 4(3)"}));
  EXPECT_EQ(trace_.take(), Texts{"[PAC IO] ERROR: Driver Initialize Failed! slot = 1, ret = 9"});
  // In board order: initialise failed, recovered, still the wrong module, recovered.
  EXPECT_EQ((std::vector<uint32_t>{U32(vm, 12), U32(vm, 13), U32(vm, 14), U32(vm, 15)}),
            (std::vector<uint32_t>{2, 0, 1, 0}));
  // The last wrong module is replaced. In the same exchange slot 0 tries again, now with nothing
  // queued, and reads its channel at once. Slots 1 and 3 are already initialised and need just the
  // name check.
  rack.Plug(2, "3620C-15");
  EXPECT_EQ(Exchange(rack, vm),
            (Texts{"Hovkit_GetModuleName(0)", "pac_m2620B_Init(0)", "pac_m2620B_GetFirmwareVersion(0)",
                   "pac_m2620B_GetSingleEndJumper(0)", "pac_m2620B_ReadAI(0, 0, 0)", "Hovkit_GetModuleName(1)",
                   "Hovkit_GetModuleName(2)", "pac_m2620B_Init(2)", "pac_m2620B_GetFirmwareVersion(2)",
                   "pac_m2620B_GetSingleEndJumper(2)", "Hovkit_GetModuleName(3)"}));
  EXPECT_TRUE(trace_.take().empty());
  EXPECT_EQ((std::vector<uint32_t>{U32(vm, 12), U32(vm, 13), U32(vm, 14), U32(vm, 15)}),
            (std::vector<uint32_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace z8test
