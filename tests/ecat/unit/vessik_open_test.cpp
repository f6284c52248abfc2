// The card library's open, PCI scan, binding, card records and close.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "card_driver/card_memory.h"
#include "card_driver/driver.h"
#include "card_driver/named_objects.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "vessik/vessik.h"

namespace {

using ecattest::MachineEnv;
using ecattest::ProcessCount;

// The tests open the library on a simulated machine described by lines of text, read the card
// records and close it again. Records are compared as raw bytes, so fields that should be zero or
// untouched are checked along with the rest. Side effects are followed through the driver's
// control log, the open handle count and the process count, which must return to their starting
// values once opens and closes balance. The machine has to be set up before the open and stay
// until after the close.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// The first 40 bytes of a CardPciInfo, as they must come out.
std::vector<uint8_t> PciHead(uint16_t ven, uint16_t dev, uint16_t subVen, uint16_t subId,
                             std::array<uint32_t, 6> bars, uint8_t bus, uint8_t slot, uint8_t irq) {
  // The record starts with four zero bytes, the reserved0 field. With 8 bytes of ids, 24 of
  // address ranges and 4 of bus, slot, interrupt and a closing zero, the head comes to 40.
  std::vector<uint8_t> out(4, 0);
  // Appends the low n bytes of v, lowest first: put(0x3577, 2) adds 77 35.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(ven, 2);
  put(dev, 2);
  put(subVen, 2);
  put(subId, 2);
  for (uint32_t b : bars) put(b, 4);
  out.push_back(bus);
  out.push_back(slot);
  out.push_back(irq);
  out.push_back(0);
  return out;
}

// The name field is 20 bytes, filled with spaces and ending in 0, with the name and its own
// terminator laid over the front. "Vessik-C" gives 8 letters, a 0, ten spaces and the last 0. A
// name may have at most 19 characters, or the copy would run past the vector.
std::vector<uint8_t> NameBytes(const char* name) {
  std::vector<uint8_t> out(20, ' ');
  out[19] = 0;
  std::memcpy(out.data(), name, std::strlen(name) + 1);
  return out;
}

// Returns copies of the matching records in log order, so they stay valid when the log changes
// later.
std::vector<carddrv::ControlRecord> Controls(uint32_t code) {
  std::vector<carddrv::ControlRecord> out;
  for (auto& r : carddrv::ControlLog()) {
    if (r.code == code) out.push_back(r);
  }
  return out;
}

// Interface order (file order) differs from the scan order (bus order).
constexpr const char* kMixedBus =
    "card bus=6 slot=7 sub=3577:8001 switch=2 irq=7 bar3=0000D001\n"
    "card bus=2 slot=3 switch=1 irq=10\n"
    "pci  bus=0 slot=1 id=8086:1237\n"
    "card bus=5 slot=0 id=E159:0001 sub=4180:0000 switch=0 irq=5\n"
    "card bus=7 slot=1 sub=1234:5678\n"
    "card bus=255 slot=0 switch=9\n";

TEST(VessikScan, FindsTheKnownCardsInBusOrderWithTheirExactRecords) {
  MachineEnv env(kMixedBus);
  uint16_t count = 0;
  ASSERT_EQ(Vessik_DriverInit(&count), 0);
  ASSERT_EQ(count, 3);  // the unknown subsystem and bus 255 are not counted

  // The wanted records stand in bus order, 2, 5, 6, but their address ranges follow the order of
  // the machine's lines: the bus 6 card comes first there and has 0xF0000000. Its bar3 of 0000D001
  // is expected as 0xD000, without the low flag bit.
  struct Want {
    std::vector<uint8_t> head;
    uint32_t type;
    const char* name;
    uint8_t idSwitch;
  } want[3] = {
      {PciHead(0x10EE, 0x0007, 0x3577, 0x8000, {0xF0020000, 0xC040, 0xF0030000, 0, 0, 0}, 2, 3, 10), 0x8000,
       "Vessik-A ", 1},
      {PciHead(0xE159, 0x0001, 0x4180, 0x0000, {0xF0040000, 0xC080, 0xF0050000, 0, 0, 0}, 5, 0, 5), 0x14180,
       "Vessik-C", 0},
      {PciHead(0x10EE, 0x0007, 0x3577, 0x8001, {0xF0000000, 0xC000, 0xF0010000, 0xD000, 0, 0}, 6, 7, 7), 0x8001,
       "Vessik-B ", 2},
  };
  for (uint16_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    CardPciInfo pci;
    CardTypeInfo type;
    char name[20];
    // The 0xAA fill makes any byte the call fails to write show up in the comparisons below.
    std::memset(&pci, 0xAA, sizeof(pci));
    std::memset(&type, 0xAA, sizeof(type));
    ASSERT_EQ(Vessik_GetCardInfo(i, &pci, &type, name), 0);
    EXPECT_EQ(Bytes(&pci, 40), want[i].head);
    EXPECT_NE(pci.window[0], 0u);
    EXPECT_EQ(pci.window[1], 0u);  // an I/O range is not mapped
    EXPECT_NE(pci.window[2], 0u);
    // The OR is 0 only when all three are 0. This includes range 3 of the bus 6 card, which has an
    // address but no window.
    EXPECT_EQ(pci.window[3] | pci.window[4] | pci.window[5], 0u);
    // Each card is bound to its own interface: its register window shows its switch.
    EXPECT_EQ(~cardmem::Read32(pci.window[0] + 4) & 0xF, want[i].idSwitch);
    // In the 52-byte type record just the four bytes at offset 4 are set; the others must be
    // written as zero.
    std::vector<uint8_t> typeWant(52, 0);
    std::memcpy(&typeWant[4], &want[i].type, 4);
    EXPECT_EQ(Bytes(&type, 52), typeWant);
    EXPECT_EQ(Bytes(name, 20), NameBytes(want[i].name));
  }

  CardPciInfo pci;
  std::memset(&pci, 0xAA, sizeof(pci));
  char name[20];
  // An index past the last card still fills in the name, but leaves the PCI record as it was, 0xAA
  // included.
  EXPECT_EQ(Vessik_GetCardInfo(3, &pci, nullptr, name), VESSIK_ERR_CARD_INDEX);
  EXPECT_STREQ(name, "None Device");
  EXPECT_EQ(pci.reserved0, 0xAAAAAAAAu);
  EXPECT_EQ(Vessik_DriverClose(), 0);
}

TEST(VessikScan, PortInstructionsGiveTheSameRecordsAsThePortDriver) {
  MachineEnv env(kMixedBus);
  uint16_t count = 0;
  carddrv::ClearControlLog();
  ASSERT_EQ(Vessik_DriverInit(&count), 0);
  // 256 buses of 32 slots make 8192 places, so this bound asks for nearly two reads of each on
  // average.
  EXPECT_GT(carddrv::PciConfigReadCount(), 16000u);  // every bus and slot through the driver's control
  CardPciInfo viaDriver;
  Vessik_GetCardInfo(2, &viaDriver, nullptr, nullptr);
  ASSERT_EQ(Vessik_DriverClose(), 0);

  // Switched while the library is closed, so that the whole of the next open runs on the new
  // platform.
  carddrv::SetPlatformForTesting({true, 2, false});  // a native NT process: port instructions
  carddrv::ClearControlLog();
  ASSERT_EQ(Vessik_DriverInit(&count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(carddrv::PciConfigReadCount(), 0u);
  CardPciInfo viaPorts;
  Vessik_GetCardInfo(2, &viaPorts, nullptr, nullptr);
  // The comparison stops at byte 40 because the window addresses behind it belong to each open's
  // own mapping and may differ.
  EXPECT_EQ(Bytes(&viaPorts, 40), Bytes(&viaDriver, 40));
  ASSERT_EQ(Vessik_DriverClose(), 0);
}

TEST(VessikScan, NoMatchingCardGivesSixAndACountOfZero) {
  MachineEnv env;
  for (const char* machine : {"", "pci bus=0 slot=1 id=8086:1237\ncard bus=1 slot=0 sub=1111:2222\n"}) {
    SCOPED_TRACE(machine);
    // The empty case keeps the environment as it was constructed, without writing a machine.
    if (*machine) env.WriteMachine(machine);
    // Starts at 99 to show that a failed open still writes the count.
    uint16_t count = 99;
    EXPECT_EQ(Vessik_DriverInit(&count), VESSIK_ERR_NO_CARD);
    EXPECT_EQ(count, 0);
    char name[20];
    EXPECT_EQ(Vessik_GetCardInfo(0, nullptr, nullptr, name), VESSIK_ERR_CARD_INDEX);
    // Closing after a failed open succeeds and lets the next round open afresh.
    EXPECT_EQ(Vessik_DriverClose(), 0);
  }
}

TEST(VessikScan, ThirtyThirdCardFailsTheOpenAfterThirtyTwoRecords) {
  MachineEnv env(ecattest::CardLines(33));
  uint16_t count = 0;
  // The error does not discard what was found: 32 records stay readable until the close, the last
  // of them, index 31, from bus 32.
  EXPECT_EQ(Vessik_DriverInit(&count), VESSIK_ERR_CARD_INDEX);
  EXPECT_EQ(count, 32);
  CardPciInfo pci;
  ASSERT_EQ(Vessik_GetCardInfo(31, &pci, nullptr, nullptr), 0);
  EXPECT_EQ(pci.busNo, 32);
  EXPECT_EQ(Vessik_GetCardInfo(32, &pci, nullptr, nullptr), VESSIK_ERR_CARD_INDEX);
  EXPECT_EQ(Vessik_DriverClose(), 0);
}

TEST(VessikScan, CardWithoutAUsableInterfaceStaysUnbound) {
  MachineEnv env(
      "card bus=1 slot=0 interface=broken\n"
      "card bus=2 slot=0 interface=none\n"
      "card bus=3 slot=0 switch=3\n");
  uint32_t handles = carddrv::OpenHandleCount();
  uint16_t count = 0;
  ASSERT_EQ(Vessik_DriverInit(&count), 0);
  ASSERT_EQ(count, 3);
  CardPciInfo pci;
  // Both cards keep their place and their PCI data, with windows of 0, so the bus 3 card still has
  // index 2 and is bound in spite of the two before it.
  for (uint16_t i = 0; i < 2; ++i) {
    ASSERT_EQ(Vessik_GetCardInfo(i, &pci, nullptr, nullptr), 0);
    EXPECT_EQ(pci.busNo, i + 1);
    EXPECT_EQ(pci.window[0] | pci.window[2], 0u);
  }
  ASSERT_EQ(Vessik_GetCardInfo(2, &pci, nullptr, nullptr), 0);
  EXPECT_NE(pci.window[0], 0u);
  EXPECT_EQ(Vessik_DriverClose(), 0);
  EXPECT_EQ(carddrv::OpenHandleCount(), handles);
}

TEST(VessikOpen, NestedOpensShareTheMappingAndOnlyTheLastCloseReleasesIt) {
  MachineEnv env("card bus=4 slot=2 switch=0\n");
  carddrv::ClearControlLog();
  uint16_t count = 0;
  ASSERT_EQ(Vessik_DriverInit(&count), 0);
  EXPECT_EQ(ProcessCount(), 1u);
  auto maps = Controls(carddrv::kCtlMapWindows);
  ASSERT_EQ(maps.size(), 1u);
  // The mapping request carries all six ranges as 24 bytes, with 0 for the unused ones.
  uint32_t bars[6] = {0xF0000000u, 0xC000u, 0xF0010000u, 0, 0, 0};
  EXPECT_EQ(maps[0].in, Bytes(bars, 24));

  ASSERT_EQ(Vessik_DriverInit(&count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ProcessCount(), 2u);
  // The second open raises the process count to 2 but reuses the first one's windows.
  EXPECT_EQ(Controls(carddrv::kCtlMapWindows).size(), 1u);  // no second mapping

  CardPciInfo pci;
  ASSERT_EQ(Vessik_GetCardInfo(0, &pci, nullptr, nullptr), 0);
  ASSERT_EQ(Vessik_DriverClose(), 0);
  EXPECT_EQ(ProcessCount(), 1u);
  EXPECT_TRUE(Controls(carddrv::kCtlUnmapWindows).empty());
  // Uses the window address taken before the close; it has to stay valid while one open remains.
  cardmem::Write32(pci.window[0] + 32, 0x1234);  // still mapped
  EXPECT_EQ(cardmem::Read32(pci.window[0] + 32), 0x1234u);

  ASSERT_EQ(Vessik_DriverClose(), 0);
  auto unmaps = Controls(carddrv::kCtlUnmapWindows);
  // Two opens lead to a single unmap, sent by the close that brings the process count to 0.
  ASSERT_EQ(unmaps.size(), 1u);
  uint32_t one = 1;
  EXPECT_EQ(unmaps[0].in, Bytes(&one, 4));
  EXPECT_EQ(ProcessCount(), 0u);
}

TEST(VessikOpen, OpensAndClosesLeaveNoHandleBehind) {
  MachineEnv env(ecattest::CardLines(3));
  uint32_t before = carddrv::OpenHandleCount();
  uint16_t count;
  // Each round covers a nested open and a last close, and a handle lost per round would add up
  // over the three.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Vessik_DriverInit(&count), 0);
    ASSERT_EQ(Vessik_DriverInit(&count), 0);
    EXPECT_EQ(Vessik_DriverClose(), 0);
    EXPECT_EQ(Vessik_DriverClose(), 0);
  }
  EXPECT_EQ(carddrv::OpenHandleCount(), before);
  EXPECT_EQ(Vessik_DriverClose(), 0);  // a close without an open does nothing
}

// The injection is a plain function pointer, which the lambdas below convert to because they
// capture nothing.
struct OpenFailure {
  const char* what;
  void (*inject)();
  int32_t result;
};

TEST(VessikOpen, FailuresOfTheOpenGiveTheirResultsAndTheNextOpenStartsClean) {
  const OpenFailure cases[] = {
      {"port driver", [] { carddrv::InjectFailure(carddrv::FailStep::OpenPortDriver, 1); }, VESSIK_ERR_PORT_DRIVER},
      {"card query", [] { carddrv::InjectControlFailure(carddrv::kCtlCardQuery, 1); }, VESSIK_ERR_CARD_QUERY},
      {"process count", [] { carddrv::InjectNamedObjectFailure("VessikProcess", 1); }, VESSIK_ERR_PROCESS_COUNT},
      {"map", [] { carddrv::InjectControlFailure(carddrv::kCtlMapWindows, 1); }, VESSIK_ERR_MAP},
  };
  MachineEnv env(ecattest::CardLines(2));
  uint32_t handles = carddrv::OpenHandleCount();
  // Each failure is injected for one use. It breaks the first open of its round and is spent by
  // the second, which must find both cards. In between, the close must bring the process count to
  // 0 and the handles back to their starting number, however far the failed open got.
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.what);
    c.inject();
    uint16_t count = 0;
    EXPECT_EQ(Vessik_DriverInit(&count), c.result);
    EXPECT_EQ(Vessik_DriverClose(), 0);
    EXPECT_EQ(ProcessCount(), 0u);
    EXPECT_EQ(carddrv::OpenHandleCount(), handles);
    ASSERT_EQ(Vessik_DriverInit(&count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Vessik_DriverClose(), 0);
  }
}

TEST(VessikOpen, UnreadableAddressesLeaveTheCardWithoutWindows) {
  MachineEnv env(ecattest::CardLines(1));
  // Unlike a failed mapping, a failed read of the mapped addresses does not fail the open: the
  // card keeps its record, with windows of 0.
  carddrv::InjectControlFailure(carddrv::kCtlMappedAddrs, 1);
  uint16_t count;
  ASSERT_EQ(Vessik_DriverInit(&count), 0);
  CardPciInfo pci;
  ASSERT_EQ(Vessik_GetCardInfo(0, &pci, nullptr, nullptr), 0);
  EXPECT_EQ(pci.window[0] | pci.window[2], 0u);
  EXPECT_EQ(Vessik_DriverClose(), 0);
}

TEST(VessikOpen, FailedReleaseAtCloseGivesFiftyThreeAndKeepsTheCardOpen) {
  MachineEnv env(ecattest::CardLines(1));
  uint16_t count;
  ASSERT_EQ(Vessik_DriverInit(&count), 0);
  // The single failure hits the first close, which reports it and leaves the process count at 1
  // and the record readable. The second close can then finish the release.
  carddrv::InjectControlFailure(carddrv::kCtlUnmapWindows, 1);
  EXPECT_EQ(Vessik_DriverClose(), VESSIK_ERR_UNMAP);
  EXPECT_EQ(ProcessCount(), 1u);
  CardPciInfo pci;
  EXPECT_EQ(Vessik_GetCardInfo(0, &pci, nullptr, nullptr), 0);
  EXPECT_EQ(Vessik_DriverClose(), 0);
  EXPECT_EQ(ProcessCount(), 0u);
}

// Asked for without a machine or an open, so the call must not depend on either.
TEST(VessikOpen, VersionOfTheLibrary) {
  int32_t version = 0;
  EXPECT_EQ(Vessik_GetDllVersion(&version), 0);
  EXPECT_EQ(version, 1000000);
}

}  // namespace
