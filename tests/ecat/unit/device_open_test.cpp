// Opening and closing cards by card number through the device API library.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "card_driver/debug_output.h"
#include "card_driver/driver.h"
#include "card_driver/named_objects.h"
#include "card_driver/virtual_card.h"
#include "ecat_test_env.h"
#include "vessik/vessik.h"
#include "zorvex/zorvex.h"

namespace {

using ecattest::MachineEnv;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::vector<int32_t> Codes(cardsim::Card* card) {
  std::vector<int32_t> out;
  for (auto& r : card->Log()) out.push_back(r.code);
  return out;
}

bool SemaphoreExists(const std::string& name) {
  bool existed = false;
  carddrv::Handle h = carddrv::CreateNamedSemaphore(name, &existed);
  carddrv::CloseHandle(h);
  return existed;
}

size_t ControlCount(uint32_t code) {
  size_t n = 0;
  for (auto& r : carddrv::ControlLog()) n += r.code == code;
  return n;
}

TEST(DeviceOpen, CardNumberAboveFifteenIsRefused) {
  MachineEnv env(ecattest::CardLines(1));
  EXPECT_EQ(ECAT_OpenDevice(16), -1201);
  EXPECT_EQ(ECAT_CloseDevice(16), -1201);
  EXPECT_EQ(ECAT_OpenDeviceForFlash(16, 0), -1201);
  EXPECT_EQ(ECAT_CloseDeviceForFlash(16), -1201);
  EXPECT_EQ(ECAT_SetDeviceCmdDataTimeOut(16, 5), -1201);
  EXPECT_EQ(ECAT_SetDeviceCmdDataTimeOut(15, 5), 0);  // no open needed
}

TEST(DeviceOpen, OpenGreetsTheFirmwareAndAsksForItsTextWithoutParameters) {
  MachineEnv env("card bus=3 slot=0 switch=7\n");
  cardsim::Card* card = cardsim::CardAt(0);
  ASSERT_EQ(ECAT_OpenDevice(7), 0);
  auto log = card->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].code, 537);
  EXPECT_EQ(log[1].code, 96);
  for (auto& r : log) {
    EXPECT_TRUE(r.params.empty());
    EXPECT_EQ(r.writeOffsets, (std::vector<uint32_t>{4, 0}));  // code word, then busy word
  }
  EXPECT_TRUE(SemaphoreExists("ZorvexSemDev7"));
  EXPECT_TRUE(SemaphoreExists("ZorvexSem0"));
  EXPECT_EQ(ECAT_OpenDevice(7), 0);  // already open: nothing sent
  EXPECT_EQ(card->Log().size(), 2u);
  EXPECT_FALSE(card->InterruptEnabled());

  EXPECT_EQ(ECAT_CloseDevice(7), 0);
  EXPECT_FALSE(SemaphoreExists("ZorvexSemDev7"));
  EXPECT_FALSE(SemaphoreExists("ZorvexSem0"));
  EXPECT_EQ(ECAT_CloseDevice(7), 0);
  EXPECT_EQ(ECAT_CloseDevice(3), 0);  // never opened
}

TEST(DeviceOpen, UnknownCardNumberGivesNoSuchCardAndLeavesNoSemaphore) {
  MachineEnv env(ecattest::CardLines(2));
  uint32_t handles = carddrv::OpenHandleCount();
  EXPECT_EQ(ECAT_OpenDevice(5), -1304);
  EXPECT_FALSE(SemaphoreExists("ZorvexSemDev5"));
  EXPECT_FALSE(SemaphoreExists("ZorvexSem0"));
  EXPECT_EQ(carddrv::OpenHandleCount(), handles);
  env.NoMachine();
  EXPECT_EQ(ECAT_OpenDevice(0), -1304);
}

TEST(DeviceOpen, SeveralCardsOpenAndCloseInAnyOrder) {
  MachineEnv env(ecattest::CardLines(3));  // switches 0, 1, 2 at card indexes 0, 1, 2
  uint32_t handles = carddrv::OpenHandleCount();
  carddrv::ClearControlLog();
  CaptureStdout();
  ASSERT_EQ(ECAT_OpenDevice(2), 0);
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
  ASSERT_EQ(ECAT_OpenDevice(1), 0);
  std::string out = GetCapturedStdout();
  // Card 0 and card 1 each met the semaphores of the cards opened before them.
  EXPECT_NE(out.find("LastError == ERROR_ALREADY_EXISTS\n"), std::string::npos);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Codes(cardsim::CardAt(i)), (std::vector<int32_t>{537, 96})) << i;
  EXPECT_EQ(ControlCount(carddrv::kCtlMapWindows), 3u);  // one mapping per card for the whole process

  EXPECT_EQ(ECAT_CloseDevice(0), 0);
  EXPECT_EQ(ECAT_CloseDevice(2), 0);
  EXPECT_EQ(ControlCount(carddrv::kCtlUnmapWindows), 0u);  // card 1 still uses the mapping
  EXPECT_EQ(ECAT_CloseDevice(1), 0);
  EXPECT_EQ(ControlCount(carddrv::kCtlUnmapWindows), 3u);
  // What stays is the card library's one API event per card index, replaced at the next open.
  uint32_t settled = carddrv::OpenHandleCount();
  EXPECT_LE(settled, handles + 3);
  for (uint16_t n : {1, 0, 2}) ASSERT_EQ(ECAT_OpenDevice(n), 0);
  for (uint16_t n : {0, 1, 2}) ASSERT_EQ(ECAT_CloseDevice(n), 0);
  EXPECT_EQ(carddrv::OpenHandleCount(), settled);
}

// Cards are searched by card index: a card without its device interface
// (no windows) is passed over, and -1211 is left for a card number that only
// such a card can have. Opening and closing leaves no handle behind.
TEST(DeviceOpen, ACardWithoutItsInterfaceDoesNotHideTheOthers) {
  MachineEnv env("card bus=1 slot=0 switch=0 interface=none\ncard bus=2 slot=0 switch=1\n");
  const uint32_t handles = carddrv::OpenHandleCount();
  ASSERT_EQ(ECAT_OpenDevice(1), 0);
  EXPECT_EQ(Codes(cardsim::CardAt(1)), (std::vector<int32_t>{537, 96}));
  EXPECT_TRUE(SemaphoreExists("ZorvexSem1"));  // the card index of the second card
  EXPECT_EQ(ECAT_CloseDevice(1), 0);
  EXPECT_EQ(carddrv::OpenHandleCount(), handles);
  EXPECT_EQ(ECAT_OpenDevice(0), -1211);
  EXPECT_EQ(ECAT_OpenDeviceForFlash(0, 0), -1211);
  EXPECT_EQ(ECAT_OpenDevice(2), -1211);
  EXPECT_EQ(carddrv::OpenHandleCount(), handles);
}

TEST(DeviceOpen, CardWithoutAMailboxWindowGivesZeroWindow) {
  MachineEnv env("card bus=1 slot=0 switch=0 bar2=0\n");
  EXPECT_EQ(ECAT_OpenDevice(0), -1211);
  uint16_t count = 0;
  uint8_t numbers[16] = {};
  EXPECT_EQ(ECAT_GetDeviceCnt(&count, numbers), -1211);
  EXPECT_FALSE(SemaphoreExists("ZorvexSemDev0"));
}

TEST(DeviceOpen, FailedEventHandOverGivesTheSystemCodeAndLeavesTheCardClosed) {
  MachineEnv env(ecattest::CardLines(1));
  carddrv::InjectControlFailure(carddrv::kCtlApiEvent, 1);
  EXPECT_EQ(ECAT_OpenDevice(0), static_cast<int32_t>(carddrv::kErrorGenFailure));
  EXPECT_FALSE(SemaphoreExists("ZorvexSemDev0"));
  EXPECT_FALSE(SemaphoreExists("ZorvexSem0"));
  EXPECT_EQ(ECAT_OpenDevice(0), 0);
  EXPECT_EQ(ECAT_CloseDevice(0), 0);
}

TEST(DeviceOpen, FirmwareThatDoesNotAnswerFailsTheOpenWithTimeout) {
  MachineEnv env(ecattest::CardLines(1));
  cardsim::CardAt(0)->SetNeverClearBusy(true);
  ASSERT_EQ(ECAT_SetDeviceCmdDataTimeOut(0, 5), 0);
  EXPECT_EQ(ECAT_OpenDevice(0), -1206);
  auto debug = env.DebugTexts();
  EXPECT_EQ(debug, (std::vector<std::string>{"H301: Timeout 537\n", "H301: Timeout 96\n"}));
  std::string log = env.LogText();
  EXPECT_NE(log.find("[1], 537, 0, 0, new error\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[2], 96, 537, 0, new error\n"), std::string::npos) << log;
  EXPECT_FALSE(SemaphoreExists("ZorvexSemDev0"));
  cardsim::CardAt(0)->SetNeverClearBusy(false);
  EXPECT_EQ(ECAT_OpenDevice(0), 0);
  EXPECT_EQ(ECAT_CloseDevice(0), 0);
}

TEST(DeviceOpen, SemaphoreThatCannotBeCreatedGivesSemaphoreError) {
  MachineEnv env(ecattest::CardLines(1));
  carddrv::InjectNamedObjectFailure("ZorvexSemDev0", 1);
  EXPECT_EQ(ECAT_OpenDevice(0), -1204);
  carddrv::InjectNamedObjectFailure("ZorvexSem0", 1);
  EXPECT_EQ(ECAT_OpenDevice(0), -1204);
  EXPECT_FALSE(SemaphoreExists("ZorvexSemDev0"));
}

TEST(DeviceCount, ReportsTheCardNumbersOfTheInterfaces) {
  MachineEnv env(
      "card bus=1 slot=0 switch=9\n"
      "card bus=2 slot=0 switch=4 interface=none\n"
      "card bus=3 slot=0 switch=12\n");
  uint32_t handles = carddrv::OpenHandleCount();
  uint16_t count = 0;
  uint8_t numbers[16] = {};
  ASSERT_EQ(ECAT_GetDeviceCnt(&count, numbers), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(numbers[0], 9);
  EXPECT_EQ(numbers[1], 12);
  EXPECT_EQ(carddrv::OpenHandleCount(), handles);

  env.NoMachine();
  count = 7;
  EXPECT_EQ(ECAT_GetDeviceCnt(&count, numbers), 0);
  EXPECT_EQ(count, 0);
}

TEST(DeviceCount, AtMostSixteenCardsAreReported) {
  MachineEnv env(ecattest::CardLines(18));
  uint16_t count = 0;
  uint8_t numbers[16] = {};
  ASSERT_EQ(ECAT_GetDeviceCnt(&count, numbers), 0);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(numbers[15], 15);
}

struct CountFailure {
  const char* what;
  void (*inject)();
  int32_t result;
  const char* message;
};

TEST(DeviceCount, FailuresGiveTheirCodesMessagesAndLeaveNoHandle) {
  const CountFailure cases[] = {
      {"enumeration", [] { carddrv::InjectFailure(carddrv::FailStep::ClassDevices, 1); }, -1301,
       "Failed to get devices information, errno: 31\n"},
      {"interface", [] { carddrv::InjectFailure(carddrv::FailStep::OpenInterface, 1); }, -1302,
       "Failed to get device handle\n"},
      {"map", [] { carddrv::InjectControlFailure(carddrv::kCtlMapWindows, 1); }, -1303,
       "Failed to set memory map address\n"},
      {"addresses", [] { carddrv::InjectControlFailure(carddrv::kCtlMappedAddrs, 1); }, -1303,
       "Failed to get memory map address\n"},
  };
  MachineEnv env(ecattest::CardLines(2));
  uint32_t handles = carddrv::OpenHandleCount();
  for (const CountFailure& c : cases) {
    SCOPED_TRACE(c.what);
    c.inject();
    uint16_t count = 0;
    uint8_t numbers[16];
    CaptureStdout();
    EXPECT_EQ(ECAT_GetDeviceCnt(&count, numbers), c.result);
    EXPECT_EQ(GetCapturedStdout(), c.message);
    EXPECT_EQ(carddrv::OpenHandleCount(), handles);
  }
  // A release that fails still closes the interface.
  carddrv::InjectControlFailure(carddrv::kCtlUnmapWindows, 1);
  uint16_t count = 0;
  uint8_t numbers[16];
  EXPECT_EQ(ECAT_GetDeviceCnt(&count, numbers), 0);
  EXPECT_EQ(carddrv::OpenHandleCount(), handles);
}

TEST(DeviceFlash, FlashOpenSendsNoCommandAndCreatesNoDeviceSemaphore) {
  MachineEnv env(ecattest::CardLines(2));
  ASSERT_EQ(ECAT_OpenDeviceForFlash(1, 0), 0);  // by ID switch
  EXPECT_TRUE(cardsim::CardAt(1)->Log().empty());
  EXPECT_FALSE(SemaphoreExists("ZorvexSemDev1"));
  EXPECT_TRUE(SemaphoreExists("ZorvexSem1"));
  EXPECT_EQ(ECAT_OpenDeviceForFlash(1, 0), 0);
  EXPECT_EQ(ECAT_CloseDeviceForFlash(1), 0);
  EXPECT_FALSE(SemaphoreExists("ZorvexSem1"));
  EXPECT_EQ(ECAT_CloseDeviceForFlash(1), 0);

  ASSERT_EQ(ECAT_OpenDeviceForFlash(0, 1), 0);  // by card index
  EXPECT_EQ(ECAT_CloseDeviceForFlash(0), 0);
  EXPECT_EQ(ECAT_OpenDeviceForFlash(9, 0), -1304);
  EXPECT_EQ(ECAT_OpenDeviceForFlash(9, 1), -1301);  // no card index 9
}

// A card in full use that is closed for flashing stays reserved by its
// device semaphore; the full close that ends the flashing gives it back, so
// the card opens again and no handle is left behind.
TEST(DeviceFlash, AFlashCloseKeepsTheDeviceSemaphoreUntilTheFullClose) {
  MachineEnv env(ecattest::CardLines(1));
  ASSERT_EQ(ECAT_OpenDevice(0), 0);  // the card library's events settle
  ASSERT_EQ(ECAT_CloseDevice(0), 0);
  const uint32_t handles = carddrv::OpenHandleCount();
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
  EXPECT_EQ(ECAT_CloseDeviceForFlash(0), 0);
  EXPECT_TRUE(SemaphoreExists("ZorvexSemDev0"));
  ASSERT_EQ(ECAT_OpenDeviceForFlash(0, 0), 0);
  EXPECT_EQ(ECAT_CloseDevice(0), 0);
  EXPECT_FALSE(SemaphoreExists("ZorvexSemDev0"));
  EXPECT_EQ(carddrv::OpenHandleCount(), handles);
  ASSERT_EQ(ECAT_OpenDevice(0), 0);
  EXPECT_EQ(ECAT_CloseDevice(0), 0);
  EXPECT_EQ(carddrv::OpenHandleCount(), handles);
}

// A full close that follows a close for flashing without a flash open
// between them (once or after a second close for flashing) still ends the
// card's reservation: the card opens again in this process and no handle is
// left behind, where the kept device semaphore would make every later open
// a card "open in another process" (-1306).
TEST(DeviceFlash, AFullCloseRightAfterAFlashCloseGivesTheCardBack) {
  MachineEnv env(ecattest::CardLines(1));
  ASSERT_EQ(ECAT_OpenDevice(0), 0);  // the card library's events settle
  ASSERT_EQ(ECAT_CloseDevice(0), 0);
  const uint32_t handles = carddrv::OpenHandleCount();
  for (int flashCloses : {1, 2}) {
    SCOPED_TRACE(flashCloses);
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    for (int i = 0; i < flashCloses; ++i) EXPECT_EQ(ECAT_CloseDeviceForFlash(0), 0);
    EXPECT_EQ(ECAT_CloseDevice(0), 0);
    EXPECT_FALSE(SemaphoreExists("ZorvexSemDev0"));
    EXPECT_EQ(carddrv::OpenHandleCount(), handles);
    EXPECT_EQ(ECAT_CloseDevice(0), 0);
    ASSERT_EQ(ECAT_OpenDevice(0), 0);
    EXPECT_EQ(ECAT_CloseDevice(0), 0);
    EXPECT_EQ(carddrv::OpenHandleCount(), handles);
  }
}

TEST(DeviceFlash, FlashOpenByIndexOfACardInUseGivesInUse) {
  MachineEnv env(ecattest::CardLines(2));
  bool existed;
  carddrv::Handle held = carddrv::CreateNamedSemaphore("ZorvexSem1", &existed);
  CaptureStdout();
  EXPECT_EQ(ECAT_OpenDeviceForFlash(1, 1), -1202);
  EXPECT_EQ(GetCapturedStdout(), "LastError == ERROR_ALREADY_EXISTS\n");
  carddrv::CloseHandle(held);
  EXPECT_EQ(ECAT_OpenDeviceForFlash(1, 1), 0);
  EXPECT_EQ(ECAT_CloseDeviceForFlash(1), 0);
}

// Points `fd` at a pipe filled to the brim whose reader never reads (a
// terminal paused, "2>&1 | less" at its first screen); false when it could
// not be made.
bool FullPipeAt(int fd) {
  int p[2];
  if (::pipe(p) != 0) return false;
  ::fcntl(p[1], F_SETPIPE_SZ, 4096);
  ::fcntl(p[1], F_SETFL, O_NONBLOCK);
  const char fill[512] = {};
  while (::write(p[1], fill, sizeof fill) > 0) {
  }
  ::fcntl(p[1], F_SETFL, 0);
  return ::dup2(p[1], fd) == fd;
}

// What the device API prints on the standard output (an open that met the
// card's semaphore) and the card driver's debugger texts on the standard
// error may come from a task's cycle: with both outputs pipes that nobody
// reads, the calls return. Run in a child that the alarm ends if a call
// waits.
TEST(DeviceOpen, OutputsNobodyReadsHoldNoCaller) {
  MachineEnv env(ecattest::CardLines(2));
  bool existed;
  carddrv::Handle held = carddrv::CreateNamedSemaphore("ZorvexSem1", &existed);
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);
    carddrv::SetDebugOutputSink({});
    if (!FullPipeAt(STDOUT_FILENO) || !FullPipeAt(STDERR_FILENO)) ::_exit(2);
    const int32_t r = ECAT_OpenDeviceForFlash(1, 1);
    carddrv::OutputDebugText("H301: Timeout 0\n");
    ::_exit(r == -1202 ? 0 : 3);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  carddrv::CloseHandle(held);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "exit " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace
