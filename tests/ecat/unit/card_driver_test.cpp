// The driver layer and the virtual card: named objects, events, the machine
// file, enumeration and controls, and the card's reactions to host writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "card_driver/card_memory.h"
#include "card_driver/driver.h"
#include "card_driver/events.h"
#include "card_driver/named_objects.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"

namespace {

using namespace carddrv;
using ecattest::MachineEnv;

// ---- named objects ----

TEST(NamedObjects, NameMapsOneToOneUnderTheNamespace) {
  MachineEnv env;
  // A std::string cannot be built from a null pointer, so the variable has to be set by the time
  // this line runs.
  std::string ns = std::getenv(kIpcNamespaceEnv);
  EXPECT_EQ(PosixObjectName("ZorvexSem3"), "/" + ns + ".ZorvexSem3");
  // The backslash turns into an underscore, while the space is kept as it is.
  EXPECT_EQ(PosixObjectName("Global\\Vessik Mutex"), "/" + ns + ".Global_Vessik Mutex");
}

TEST(NamedObjects, ObjectExistsWhileAnyHandleIsOpenAndStartsFreshAfterwards) {
  MachineEnv env;
  // Starts as true so that the false expected after the first create proves the call wrote it.
  bool existed = true;
  Handle a = CreateNamedMapping("Count", 4, &existed);
  ASSERT_NE(a, 0u);
  EXPECT_FALSE(existed);
  auto* view = static_cast<uint32_t*>(MapView(a));
  ASSERT_NE(view, nullptr);
  *view = 7;

  Handle b = CreateNamedMapping("Count", 4, &existed);
  ASSERT_NE(b, 0u);
  EXPECT_TRUE(existed);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  auto* view2 = static_cast<uint32_t*>(MapView(b));
  EXPECT_EQ(*view2, 7u);  // the same object

  // Both views and both handles go before the name is created again. The third create then finds
  // no object and gets a zeroed one, not the 7 written through the first view.
  UnmapView(view);
  UnmapView(view2);
  CloseHandle(a);
  CloseHandle(b);
  Handle c = CreateNamedMapping("Count", 4, &existed);
  EXPECT_FALSE(existed);
  auto* view3 = static_cast<uint32_t*>(MapView(c));
  EXPECT_EQ(*view3, 0u);
  UnmapView(view3);
  CloseHandle(c);
}

TEST(NamedObjects, SemaphoreOfCountOneExcludesOtherThreadsAndHandles) {
  MachineEnv env;
  bool existed;
  Handle s1 = CreateNamedSemaphore("ZorvexSem0", &existed);
  Handle s2 = CreateNamedSemaphore("ZorvexSem0", &existed);
  ASSERT_TRUE(s1 && s2);
  // A new semaphore is free: its count is already one, so a release without a wait before it is
  // refused.
  EXPECT_FALSE(ReleaseSemaphore(s1));  // already at its maximum
  ASSERT_TRUE(WaitSemaphore(s1));
  EXPECT_FALSE(TryWaitSemaphore(s2));

  std::atomic<bool> got{false};
  std::thread t([&] {
    WaitSemaphore(s2);
    got = true;
    ReleaseSemaphore(s2);
  });
  // Gives the thread time to reach its wait. If it has not run by then, got is still false, so a
  // slow machine cannot fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());
  // Released through s1, taken through s2: both handles act on one count. The thread gives the
  // count back before it ends, so the try after the join succeeds.
  ReleaseSemaphore(s1);
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(TryWaitSemaphore(s1));
  ReleaseSemaphore(s1);
  CloseHandle(s1);
  CloseHandle(s2);
  EXPECT_FALSE(WaitSemaphore(s1));  // closed handle
}

TEST(NamedObjects, InjectedFailureGivesNoHandle) {
  MachineEnv env;
  // The count of 1 covers one create of this name; the second create below goes through.
  InjectNamedObjectFailure("ZorvexSemDev1", 1);
  bool existed;
  EXPECT_EQ(CreateNamedSemaphore("ZorvexSemDev1", &existed), 0u);
  Handle h = CreateNamedSemaphore("ZorvexSemDev1", &existed);
  EXPECT_NE(h, 0u);
  CloseHandle(h);
}

// ---- events ----

TEST(Events, AutoResetWakesOneWaitManualResetStaysSet) {
  // The first argument selects manual reset, the second the initial state.
  Handle a = CreateEvent(false, false);
  Handle m = CreateEvent(true, false);
  EXPECT_EQ(WaitForEvent(a, 0), kWaitTimeout);
  SetEvent(a);
  SetEvent(m);
  // This wait uses up the auto-reset signal, so the next one times out. The manual-reset event
  // satisfies two waits in a row and stays set until ResetEvent.
  EXPECT_EQ(WaitForEvent(a, 0), kWaitObject0);
  EXPECT_EQ(WaitForEvent(a, 10), kWaitTimeout);
  EXPECT_EQ(WaitForEvent(m, 0), kWaitObject0);
  EXPECT_EQ(WaitForEvent(m, 0), kWaitObject0);
  ResetEvent(m);
  EXPECT_EQ(WaitForEvent(m, 0), kWaitTimeout);
  CloseHandle(a);
  CloseHandle(m);
  EXPECT_EQ(WaitForEvent(a, 0), kWaitFailed);
}

TEST(Events, WaiterWakesWhenTheEventIsSetAndClosed) {
  Handle ev = CreateEvent(false, false);
  // Taken before the thread starts, so that a change in the count shows the thread has entered its
  // wait and the set below meets a waiter.
  uint32_t before = EventWaiterCount();
  std::atomic<uint32_t> result{1};
  std::thread t([&] { result = WaitForEvent(ev, kInfinite); });
  while (EventWaiterCount() == before) std::this_thread::yield();
  SetEvent(ev);
  // The handle may go before the thread has woken; the wait must still report the signal and not a
  // failure.
  CloseHandle(ev);
  t.join();
  EXPECT_EQ(result.load(), kWaitObject0);
}

// ---- machine file ----

TEST(Machine, BadLinesAreReportedAndSkipped) {
  MachineEnv env(
      "card bus=1 slot=0 switch=2\n"
      "card bus=1 slot=0 switch=3\n"          // same place twice
      "card bus=2 slot=40\n"                  // slot out of range
      "card bus=3 slot=0 colour=red\n"        // unknown key
      "disk bus=4 slot=0\n"                   // unknown entry
      "card slot=1\n"                         // no bus
      "  # a comment line\n"
      "card bus=5 slot=1 switch=4 firmware=9.9 # trailing comment\n");
  ASSERT_EQ(cardsim::CardCount(), 2);
  EXPECT_EQ(cardsim::CardAt(0)->idSwitch(), 2);
  EXPECT_EQ(cardsim::CardAt(1)->firmwareText(), "9.9");
  std::string err = cardsim::MachineError();
  for (const char* line : {"line 2:", "line 3:", "line 4:", "line 5:", "line 6:"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(err.find("line 1:"), std::string::npos);
  EXPECT_EQ(err.find("line 8:"), std::string::npos);
}

TEST(Machine, NoMachineFileMeansNoCardAndNoInterface) {
  MachineEnv env;
  EXPECT_EQ(cardsim::CardCount(), 0);
  Handle set = GetClassDevices(kCardInterfaceClass);
  // Having no card is no failure here: the set is valid but empty, which shows when index 0 is
  // asked for.
  ASSERT_NE(set, 0u);
  EXPECT_FALSE(EnumDeviceInfo(set, 0));
  EXPECT_EQ(GetLastError(), kErrorNoMoreItems);
  CloseHandle(set);
}

// ---- enumeration and controls ----

class DriverTest : public ::testing::Test {
 protected:
  MachineEnv env_{
      "card bus=3 slot=2 switch=5 irq=9\n"
      "card bus=4 slot=0 interface=none\n"
      "card bus=5 slot=1 interface=broken\n"
      "card bus=6 slot=0 id=E159:0001 sub=4180:0000\n"};

  // The index counts listed interfaces, not cards: bus 4 has none, so index 1 is bus 5 and index 2
  // is bus 6. Returns 0 when there is no path or the open fails; otherwise the caller closes the
  // handle, which outlives the set.
  Handle Open(uint32_t index) {
    Handle set = GetClassDevices(kCardInterfaceClass);
    std::string path;
    Handle h = GetDeviceInterfacePath(set, index, &path) ? CreateFile(path) : 0;
    CloseHandle(set);
    return h;
  }

  // Maps the windows, then fetches their six 64-bit addresses. The checks are EXPECT because a
  // fatal ASSERT cannot be used in a function that returns a value; if a control fails without
  // writing, the address stays 0 and callers test for that.
  uint64_t MapWindow(Handle h, int window) {
    uint32_t bars[6] = {};
    uint64_t addrs[6] = {};
    uint32_t got;
    EXPECT_TRUE(DeviceIoControl(h, kCtlMapWindows, bars, 24, nullptr, 0, &got));
    EXPECT_TRUE(DeviceIoControl(h, kCtlMappedAddrs, nullptr, 0, addrs, 48, &got));
    return addrs[window];
  }
};

TEST_F(DriverTest, InterfacesOfCardsWithTheDriverAreEnumeratedWithTheirProperties) {
  Handle set = GetClassDevices(kCardInterfaceClass);
  ASSERT_TRUE(EnumDeviceInfo(set, 2));  // the card without an interface is not listed
  EXPECT_FALSE(EnumDeviceInfo(set, 3));
  uint32_t bus = 0, address = 0;
  std::string id;
  EXPECT_TRUE(GetDeviceProperty(set, 0, DeviceProperty::BusNumber, &bus, nullptr));
  EXPECT_TRUE(GetDeviceProperty(set, 0, DeviceProperty::Address, &address, nullptr));
  EXPECT_TRUE(GetDeviceProperty(set, 2, DeviceProperty::HardwareId, nullptr, &id));
  EXPECT_EQ(bus, 3u);
  // The slot sits in the upper half of the address: slot 2 gives 0x20000.
  EXPECT_EQ(address, 2u << 16);
  // The subsystem pair appears in reverse order: sub=4180:0000 becomes 00004180.
  EXPECT_EQ(id, "PCI\\VEN_E159&DEV_0001&SUBSYS_00004180&REV_00");
  std::string path;
  ASSERT_TRUE(GetDeviceInterfacePath(set, 1, &path));
  EXPECT_EQ(CreateFile(path), 0u);  // broken: cannot be opened
  CloseHandle(set);
  EXPECT_EQ(GetClassDevices("{00000000-0000-0000-0000-000000000000}") != 0, true);
}

TEST_F(DriverTest, IdentifyControlGivesBar0AndInjectedFailuresAreCounted) {
  uint32_t before = OpenHandleCount();
  Handle h = Open(0);
  ASSERT_NE(h, 0u);
  uint32_t out[3] = {};
  uint32_t got = 0;
  ASSERT_TRUE(DeviceIoControl(h, kCtlIdentify, nullptr, 0, out, 12, &got));
  EXPECT_EQ(got, 12u);
  EXPECT_EQ(out[1], 0xF0000000u);
  InjectControlFailure(kCtlIdentify, 1);
  EXPECT_FALSE(DeviceIoControl(h, kCtlIdentify, nullptr, 0, out, 12, &got));
  EXPECT_EQ(GetLastError(), kErrorGenFailure);
  EXPECT_TRUE(DeviceIoControl(h, kCtlIdentify, nullptr, 0, out, 12, &got));
  EXPECT_FALSE(DeviceIoControl(h, kCtlIdentify, nullptr, 0, out, 4, &got));  // buffer too small
  auto log = ControlLog();
  ASSERT_GE(log.size(), 3u);
  // Failed calls are logged too. The last three entries are the injected failure, the success
  // after it and the call with the short buffer, so the third from the end is the injected one.
  EXPECT_FALSE(log[log.size() - 3].ok);
  CloseHandle(h);
  EXPECT_FALSE(DeviceIoControl(h, kCtlIdentify, nullptr, 0, out, 12, &got));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(OpenHandleCount(), before);
}

TEST_F(DriverTest, CardKeepsItsInputsAndLatchesEncoderCountsOnHostWrites) {
  Handle h = Open(0);
  uint64_t regs = MapWindow(h, 0);
  ASSERT_NE(regs, 0u);
  // The switch reads inverted: setting 5 leaves 0xA in the low four bits.
  EXPECT_EQ(~cardmem::Read32(regs + cardsim::kRegIdSwitch) & 0xF, 5u);
  cardsim::Card* card = cardsim::CardAt(0);
  card->SetInputs(0x0005);
  cardmem::Write32(regs + cardsim::kRegDio, 0xFFFF0123u);
  // The upper half belongs to the card and is active low: inputs 0x0005 read as 0xFFFA, whatever
  // the host wrote there. The lower half keeps the host's 0x0123.
  EXPECT_EQ(cardmem::Read32(regs + cardsim::kRegDio), 0xFFFA0123u);  // inputs 0 and 2 on (bits low)
  card->SetEncoderCount(1, 4242);
  // The value written does not matter here: the write itself makes the card put its current count
  // in the register.
  cardmem::Write32(regs + cardsim::kRegEncCount1, 0);
  EXPECT_EQ(cardmem::Read32(regs + cardsim::kRegEncCount1), 4242u);
  CloseHandle(h);
}

TEST_F(DriverTest, BusyWordIsAnsweredOnTheHostWrite) {
  Handle h = Open(0);
  uint64_t mbx = MapWindow(h, 2);
  ASSERT_NE(mbx, 0u);
  // The code has to be in place before the busy word, since writing busy runs the command at once.
  // Both words are back to 0 when that write returns.
  cardmem::Write32(mbx + cardsim::kMbCode, 96);
  cardmem::Write32(mbx + cardsim::kMbBusy, 1);
  EXPECT_EQ(cardmem::Read32(mbx + cardsim::kMbBusy), 0u);
  EXPECT_EQ(cardmem::Read32(mbx + cardsim::kMbCode), 0u);
  char text[16] = {};
  // Copies 15 characters into 16 zeroed bytes, so the text stays terminated.
  std::memcpy(text, cardsim::CardAt(0)->mailbox() + cardsim::kMbData, 15);
  EXPECT_STREQ(text, "2.0.1.0.0.0.301");
  // An unmapped window takes no more hooks: the card's own view stays as it was.
  uint32_t one = 1, got;
  ASSERT_TRUE(DeviceIoControl(h, kCtlUnmapWindows, &one, 4, nullptr, 0, &got));
  uint64_t addrs[6];
  ASSERT_TRUE(DeviceIoControl(h, kCtlMappedAddrs, nullptr, 0, addrs, 48, &got));
  EXPECT_EQ(addrs[0], 0u);
  EXPECT_EQ(addrs[2], 0u);
  CloseHandle(h);
}

TEST_F(DriverTest, TimerTicksSignalTheRegisteredEvent) {
  Handle h = Open(0);
  Handle ev = CreateEvent(false, false);
  uint64_t v = ev;
  uint32_t period = 2, got;
  ASSERT_TRUE(DeviceIoControl(h, kCtlUserEvent, &v, 8, nullptr, 0, &got));
  ASSERT_TRUE(DeviceIoControl(h, kCtlTimerPeriod, &period, 4, nullptr, 0, &got));
  // The event is auto-reset, so three waits need three separate signals. The 2000 ms limit is far
  // above the 2 ms period and leaves room for a slow machine.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForEvent(ev, 2000), kWaitObject0);
  period = 0;
  ASSERT_TRUE(DeviceIoControl(h, kCtlTimerPeriod, &period, 4, nullptr, 0, &got));
  // A tick from before the stop may still be held in the event. It is taken here, so the next wait
  // would see nothing but a new tick.
  WaitForEvent(ev, 0);
  EXPECT_EQ(WaitForEvent(ev, 20), kWaitTimeout);
  CloseHandle(ev);
  CloseHandle(h);
}

TEST_F(DriverTest, PciConfigurationThroughThePortDriverAndThroughThePorts) {
  Handle port = CreateFile("\\\\.\\mendal");
  ASSERT_NE(port, 0u);
  // The first word holds the bus from bit 8 and the slot from bit 3, so bus 3 slot 2 is 0x310; the
  // second is the register offset. The size of the output buffer sets the width of the read.
  uint32_t in[2] = {3u << 8 | 2u << 3, 0x2C};
  uint16_t half = 0;
  uint32_t got = 0;
  ASSERT_TRUE(DeviceIoControl(port, kCtlPciConfigRead, in, 8, &half, 2, &got));
  EXPECT_EQ(half, 0x3577);
  in[1] = 0x3C;
  uint8_t irq = 0;
  ASSERT_TRUE(DeviceIoControl(port, kCtlPciConfigRead, in, 8, &irq, 1, &got));
  EXPECT_EQ(irq, 9);
  // Reading an empty slot still succeeds and gives all ones, as on a real PCI bus, so the data and
  // not the return value tells that no card is there.
  in[0] = 3u << 8 | 3u << 3;  // nothing there
  uint32_t word = 0;
  ASSERT_TRUE(DeviceIoControl(port, kCtlPciConfigRead, in, 8, &word, 4, &got));
  EXPECT_EQ(word, 0xFFFFFFFFu);
  CloseHandle(port);

  // The port form places the fields differently: enable in bit 31, bus from bit 16, slot from bit
  // 11. The word read back has the vendor E159 in its low half and the device 0001 in its high
  // half.
  PortOut32(0xCF8, 0x80000000u | 6u << 16 | 0u << 11 | 0x00);
  EXPECT_EQ(PortIn32(0xCFC), 0x0001E159u);
}

}  // namespace
