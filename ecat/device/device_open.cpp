// Finding, opening and closing the cards by their card number.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "card_driver/driver.h"
#include "card_driver/named_objects.h"
#include "card_close.h"
#include "event_waiters.h"
#include "mailbox.h"
#include "platform/log.h"
#include "pulse_generator.h"
#include "zorvex/zorvex.h"

namespace zorvex {
namespace {

using carddrv::Handle;
using cardmem::Read32;
using cardmem::Write32;

constexpr int32_t kCmdGreeting = 537;
constexpr int32_t kCmdFirmwareText = 96;
constexpr uint32_t kFirmwareTextWords = 65;

// Opens and closes of this process one at a time.
std::mutex g_openClose;

// The lines go out without waiting for the output's reader: an open may
// come from a task's cycle.
void Say(const char* text) { StdoutWrite(text, std::strlen(text)); }

void SayError(const char* format, uint32_t error) { StdoutPrintf(format, static_cast<int>(error)); }

Handle CreateSemaphore(const char* format, unsigned n, bool* existed) {
  char name[32];
  std::snprintf(name, sizeof(name), format, n);
  return carddrv::CreateNamedSemaphore(name, existed);
}

uint8_t CardNumberOf(CardAddr registerWindow) {
  return static_cast<uint8_t>(~Read32(registerWindow + Registers::kIdSwitch) & 0xF);
}

// The device interfaces of the card driver's class.
int32_t CountInterfaces(uint32_t* count) {
  *count = 0;
  Handle set = carddrv::GetClassDevices(carddrv::kCardInterfaceClass);
  if (!set) {
    SayError("Failed to get devices information, errno: %d\n", carddrv::GetLastError());
    return kErrEnumeration;
  }
  uint32_t n = 0;
  while (carddrv::EnumDeviceInfo(set, n)) ++n;
  carddrv::CloseHandle(set);
  *count = n;
  return 0;
}

void SetRegisterAddresses(CardRecord& rec) {
  CardAddr r = rec.pciInfo.window[0];
  rec.registerBase = r;
  const uint32_t offsets[2][6] = {{16, 20, 32, 36, 40, 44}, {24, 28, 52, 56, 60, 64}};
  for (int ch = 0; ch < 2; ++ch) {
    rec.channel[ch] = ChannelRegisters{r + offsets[ch][0], r + offsets[ch][1], r + offsets[ch][2],
                                       r + offsets[ch][3], r + offsets[ch][4], r + offsets[ch][5]};
  }
  rec.compareKind = r + Registers::kCompareKind;
}

void ClearMailboxAddresses(CardRecord& rec) {
  rec.busyWord = rec.codeWord = rec.dataArea = rec.ringIndexWord = rec.ringBase = rec.eventWord = 0;
}

// Searches the card library's cards, by card index, for the one whose ID
// switch is `card`; on success the card's transaction semaphore is created
// and held in *semaphore, `pciInfo` and `driverIndex` are set, and the card
// library stays open once for the card. A card without windows (no device
// interface) is passed over: -1211 only when the card asked for has none,
// or when no other card matched and one of those may be it.
int32_t SearchCards(uint16_t card, uint16_t cards, CardRecord& rec, Handle* semaphore) {
  bool unreadable = false;
  for (uint16_t i = 0; i < cards; ++i) {
    uint16_t count = 0;
    Vessik_DriverInit(&count);
    bool existed = false;
    Handle sem = CreateSemaphore("ZorvexSem%u", i, &existed);
    if (!sem) {
      Vessik_DriverClose();
      return kErrSemaphore;
    }
    auto pass = [&] {
      carddrv::CloseHandle(sem);
      Vessik_DriverClose();
    };
    if (existed) {
      Say("LastError == ERROR_ALREADY_EXISTS\n");
      pass();
      continue;
    }
    CardPciInfo pci{};
    CardTypeInfo type;
    char name[20];
    if (Vessik_GetCardInfo(i, &pci, &type, name) != 0) {
      pass();
      continue;
    }
    if (pci.window[0] == 0) {  // its card number cannot be read
      unreadable = true;
      pass();
      continue;
    }
    if (CardNumberOf(pci.window[0]) != card) {
      pass();
      continue;
    }
    if (pci.window[2] == 0) {
      pass();
      return kErrZeroWindow;
    }
    rec.pciInfo = pci;
    *semaphore = sem;
    rec.driverIndex = static_cast<uint8_t>(i);
    return 0;
  }
  return unreadable ? kErrZeroWindow : kErrNoSuchCard;
}

int32_t FindCard(uint16_t card, CardRecord& rec, Handle* semaphore) {
  // The search holds the card library open once for itself, so that the
  // cards are scanned and mapped once, not again for every card tried.
  uint32_t interfaces = 0;
  CountInterfaces(&interfaces);  // reports a failed enumeration; the cards are searched by card index
  uint16_t count = 0;
  Vessik_DriverInit(&count);
  int32_t r = SearchCards(card, count, rec, semaphore);
  Vessik_DriverClose();
  return r;
}

// The card model from the firmware text: 701 when its seventh "."-separated
// field is "701", else 301.
int32_t ModelOf(const char* text) {
  std::string s(text);
  size_t start = 0;
  for (int field = 1; field < 7; ++field) {
    size_t dot = s.find('.', start);
    if (dot == std::string::npos) return 301;
    start = dot + 1;
  }
  size_t end = s.find('.', start);
  return s.substr(start, end == std::string::npos ? std::string::npos : end - start) == "701" ? 701 : 301;
}

// An open or a close of the record: the card's users of this process are
// let go first and new ones are turned away until it ends.
class RecordChange {
 public:
  explicit RecordChange(CardRecord& rec) : gate_(rec.gate) { gate_.BeginChange(); }
  ~RecordChange() { gate_.EndChange(); }
  RecordChange(const RecordChange&) = delete;
  RecordChange& operator=(const RecordChange&) = delete;

 private:
  CardGate& gate_;
};

// The common end of every close. The card's users of this process are let
// go first; under the card's
// semaphore the card library lets go of the card and the record is cleared
// before the semaphore is released, so a command that was waiting for it
// finds the card closed.
int32_t CloseRecord(CardRecord& rec, bool full) {
  RecordChange change(rec);
  carddrv::WaitSemaphore(rec.transactionSemaphore);
  if (Vessik_DriverClose() != 0) {
    carddrv::ReleaseSemaphore(rec.transactionSemaphore);
    return kErrDriverClose;
  }
  rec.opened = 0;
  ClearMailboxAddresses(rec);
  const Handle sem = rec.transactionSemaphore;
  rec.transactionSemaphore = 0;
  carddrv::ReleaseSemaphore(sem);
  carddrv::CloseHandle(sem);
  // A close for flashing keeps the device semaphore of a card opened for
  // full use: the card stays reserved until the full close that ends the
  // flashing, which lets it go (a handle forgotten here would keep the card
  // from ever being opened again).
  if (full) {
    if (rec.deviceSemaphore) carddrv::CloseHandle(rec.deviceSemaphore);
    rec.deviceSemaphore = 0;
  }
  std::memset(rec.groupAxisCounts, 0, sizeof(rec.groupAxisCounts));
  if (full) rec.interruptEnabled = 0;
  return 0;
}

void StopCardServices(const CardRecord& rec) {
  Vessik_AbortWaitforApi(rec.driverIndex);
  Vessik_SetTimer(rec.driverIndex, 0);
  Vessik_IntRemove(rec.driverIndex);
}

// The one way an open card is closed, by ECAT_CloseDevice, by
// ECAT_CloseDeviceForFlash and by the library's unload alike. The card is
// marked closing first, so that a preset load stops after the preset being
// sent and a wait that starts now ends before it blocks; then every thread
// waiting on the card's events is woken (each ends with -1203); then the
// pulse-generator worker is stopped and the record closed. A full close
// also stops the card library's services of the card (the abort, the timer
// and the interrupt); a close for flashing stops only the timer.
int32_t CloseOpenCard(uint16_t card, CardRecord& rec, bool full) {
  rec.closing = 1;
  if (full) {
    StopCardServices(rec);
  } else if (rec.busyWord != 0) {
    // A card in full use (only such a card can have started its timer):
    // the timer would tick on for no one, so a timer wait on the card ends
    // now (-1032) instead of at the next tick, which may be a whole period
    // away.
    Vessik_SetTimer(rec.driverIndex, 0);
  }
  WakeEventWaiters(card, rec.driverIndex);
  MpgControl control(card);
  const int32_t r = control.StopWorker() ? CloseRecord(rec, full) : kErrWorkerStop;
  rec.closing = 0;
  return r;
}

// One device interface as the enumeration and its driver report it.
struct Discovery {
  uint16_t vendor = 0, device = 0, subVendor = 0, subId = 0;
  uint32_t uiNumber = 0, bus = 0, deviceNumber = 0, function = 0;
  Handle handle = 0;
  uint64_t windows[6] = {};
};

uint16_t HexField(const std::string& text, size_t at, size_t digits) {
  if (at > text.size()) return 0;
  return static_cast<uint16_t>(std::strtoul(text.substr(at, digits).c_str(), nullptr, 16));
}

// Reads interface `index`'s ids from its registry properties, opens it and
// has its driver map the card's windows.
int32_t MapInterface(Handle set, uint32_t index, Discovery& d) {
  uint32_t address = 0;
  std::string hardwareId, path;
  if (!carddrv::GetDeviceProperty(set, index, carddrv::DeviceProperty::BusNumber, &d.bus, nullptr)) {
    SayError("Failed to get device bus number property,, errno: %d\n", carddrv::GetLastError());
    return kErrEnumeration;
  }
  if (!carddrv::GetDeviceProperty(set, index, carddrv::DeviceProperty::Address, &address, nullptr)) {
    SayError("Failed to get device address property, errno: %d\n", carddrv::GetLastError());
    return kErrEnumeration;
  }
  d.deviceNumber = address >> 16;
  d.function = address & 0xFFFF;
  if (!carddrv::GetDeviceProperty(set, index, carddrv::DeviceProperty::UiNumber, &d.uiNumber, nullptr)) d.uiNumber = 0;
  if (!carddrv::GetDeviceProperty(set, index, carddrv::DeviceProperty::HardwareId, nullptr, &hardwareId)) {
    SayError("failed to get device hardware id property, errno: %d\n", carddrv::GetLastError());
    return kErrEnumeration;
  }
  // "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssSSSS&...": subsystem id, then subsystem vendor.
  for (size_t at = hardwareId.find("VEN_"); at != std::string::npos && at < hardwareId.size();) {
    size_t amp = hardwareId.find('&', at);
    std::string part = hardwareId.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (part.compare(0, 4, "VEN_") == 0) d.vendor = HexField(part, 4, 4);
    if (part.compare(0, 4, "DEV_") == 0) d.device = HexField(part, 4, 4);
    if (part.compare(0, 7, "SUBSYS_") == 0) {
      d.subId = HexField(part, 7, 4);
      d.subVendor = HexField(part, 11, 4);
    }
    at = amp == std::string::npos ? amp : amp + 1;
  }
  if (!carddrv::GetDeviceInterfacePath(set, index, &path)) {
    SayError("Failed to get device interface data, errno: %d\n", carddrv::GetLastError());
    return kErrEnumeration;
  }
  d.handle = carddrv::CreateFile(path);
  if (!d.handle) {
    Say("Failed to get device handle\n");
    return kErrInterfaceOpen;
  }
  uint8_t zeros[24] = {};
  uint32_t got = 0;
  if (!carddrv::DeviceIoControl(d.handle, carddrv::kCtlMapWindows, zeros, sizeof(zeros), nullptr, 0, &got)) {
    Say("Failed to set memory map address\n");
    carddrv::CloseHandle(d.handle);
    return kErrDriverClose;
  }
  if (!carddrv::DeviceIoControl(d.handle, carddrv::kCtlMappedAddrs, nullptr, 0, d.windows, sizeof(d.windows), &got)) {
    Say("Failed to get memory map address\n");
    carddrv::CloseHandle(d.handle);
    return kErrDriverClose;
  }
  return 0;
}

// Releases the mapping of an interface; the handle is closed whatever the release answers.
void ReleaseInterface(Discovery& d) {
  uint32_t one = 1, got = 0;
  carddrv::DeviceIoControl(d.handle, carddrv::kCtlUnmapWindows, &one, 4, nullptr, 0, &got);
  carddrv::CloseHandle(d.handle);
  d.handle = 0;
}

// Lets go of the device semaphore that a close for flashing kept for a card
// in full use, once the card is closed for good.
void ReleaseKeptReservation(CardRecord& rec) {
  if (rec.deviceSemaphore) carddrv::CloseHandle(rec.deviceSemaphore);
  rec.deviceSemaphore = 0;
}

// The library leaves the process.
__attribute__((destructor)) void UnloadLibrary() { CloseAllCards(); }

}  // namespace

void CloseAllCards() {
  std::lock_guard<std::mutex> lock(g_openClose);
  for (uint16_t n = 0; n < kCardNumbers; ++n) {
    CardRecord& rec = Card(n);
    if (rec.opened) CloseOpenCard(n, rec, true);
    else ReleaseKeptReservation(rec);
  }
  // A worker that did not stop in time still ends before the library's code goes.
  JoinMpgWorkers();
}

}  // namespace zorvex

using namespace zorvex;

extern "C" {

ZORVEX_API int32_t ECAT_OpenDevice(uint16_t card) {
  if (card >= kCardNumbers) return kErrCardNumber;
  std::lock_guard<std::mutex> lock(g_openClose);
  CardRecord& rec = Card(card);
  if (rec.opened) return 0;

  bool existed = false;
  Handle devSem = CreateSemaphore("ZorvexSemDev%u", card, &existed);
  if (!devSem) return kErrSemaphore;
  if (existed) {
    Say("LastError == ERROR_ALREADY_EXISTS\n");
    carddrv::CloseHandle(devSem);
    return kErrOpenElsewhere;
  }
  RecordChange change(rec);  // no user may see the record while it is filled in
  Handle sem = 0;
  if (int32_t r = FindCard(card, rec, &sem)) {
    carddrv::CloseHandle(devSem);
    return r;
  }
  rec.transactionSemaphore = sem;
  rec.deviceSemaphore = devSem;

  carddrv::WaitSemaphore(sem);
  CardAddr mailbox = rec.pciInfo.window[2];
  rec.busyWord = mailbox + CommandMailbox::kBusy;
  rec.codeWord = mailbox + CommandMailbox::kCode;
  rec.dataArea = mailbox + CommandMailbox::kData;
  rec.ringBase = mailbox + CommandMailbox::kRing;
  rec.eventWord = mailbox + CommandMailbox::kEventWord;
  SetRegisterAddresses(rec);
  rec.ringIndexWord = rec.registerBase + Registers::kRingIndex;
  Write32(rec.busyWord, 0);
  uint32_t unset = 0;
  rec.commandTimeoutMs.compare_exchange_strong(unset, 60);

  auto fail = [&](int32_t code) {
    rec.opened = 0;
    ClearMailboxAddresses(rec);
    rec.transactionSemaphore = 0;
    rec.deviceSemaphore = 0;
    Vessik_DriverClose();
    carddrv::ReleaseSemaphore(sem);
    carddrv::CloseHandle(sem);
    carddrv::CloseHandle(devSem);
    return code;
  };

  SendCommand(rec, kCmdGreeting, nullptr, 0);
  int32_t r = SendCommand(rec, kCmdFirmwareText, nullptr, 0);
  if (r < 0) return fail(r);
  if (Read32(rec.codeWord) == 0) {
    char text[kFirmwareTextWords * 4 + 1] = {};
    CopyReply(rec, text, kFirmwareTextWords * 4);
    rec.model = ModelOf(text);
  }
  r = Vessik_PassEvent_Api(rec.driverIndex);
  if (r != 0) return fail(r);
  Vessik_IntRemove(rec.driverIndex);
  rec.interruptEnabled = 0;
  std::memset(rec.groupAxisCounts, 0, sizeof(rec.groupAxisCounts));
  rec.directReadMode = 0;
  rec.slaveDiMapMode = 0;
  rec.axisCount = 0;
  rec.captureSequence = 0;
  // The output list's length lives from its configuration to the close.
  rec.doListLength = 0;
  std::memset(rec.lastCodes, 0, sizeof(rec.lastCodes));
  rec.commandCount = 0;
  rec.opened = 1;
  carddrv::ReleaseSemaphore(sem);
  return 0;
}

ZORVEX_API int32_t ECAT_CloseDevice(uint16_t card) {
  if (card >= kCardNumbers) return kErrCardNumber;
  std::lock_guard<std::mutex> lock(g_openClose);
  CardRecord& rec = Card(card);
  // An unopened card number owns no card index: it must not stop another
  // card's waits. A card closed for flashing and not opened again is still
  // reserved by its device semaphore, which this close ends.
  if (!rec.opened) {
    ReleaseKeptReservation(rec);
    return 0;
  }
  return CloseOpenCard(card, rec, true);
}

ZORVEX_API int32_t ECAT_CloseDeviceForFlash(uint16_t card) {
  if (card >= kCardNumbers) return kErrCardNumber;
  std::lock_guard<std::mutex> lock(g_openClose);
  CardRecord& rec = Card(card);
  if (!rec.opened) return 0;
  return CloseOpenCard(card, rec, false);
}

ZORVEX_API int32_t ECAT_OpenDeviceForFlash(uint16_t card, uint8_t byIndex) {
  if (card >= kCardNumbers) return kErrCardNumber;
  std::lock_guard<std::mutex> lock(g_openClose);
  CardRecord& rec = Card(card);
  if (rec.opened) return 0;
  RecordChange change(rec);
  Handle sem = 0;
  if (byIndex) {
    uint16_t count = 0;
    Vessik_DriverInit(&count);
    bool existed = false;
    sem = CreateSemaphore("ZorvexSem%u", card, &existed);
    if (!sem) {
      Vessik_DriverClose();
      return kErrSemaphore;
    }
    if (existed) {
      Say("LastError == ERROR_ALREADY_EXISTS\n");
      Vessik_DriverClose();
      carddrv::CloseHandle(sem);
      return kErrCardInUse;
    }
    CardTypeInfo type;
    char name[20];
    if (Vessik_GetCardInfo(card, &rec.pciInfo, &type, name) != 0) {
      Vessik_DriverClose();
      carddrv::CloseHandle(sem);
      return kErrEnumeration;
    }
    if (rec.pciInfo.window[0] == 0) {  // no register window to work on
      Vessik_DriverClose();
      carddrv::CloseHandle(sem);
      return kErrZeroWindow;
    }
    // The card now held is the card library's card `card`: the closes stop
    // its timer, waits and interrupt by this index. An index kept from an
    // earlier open (0 for a card number never opened) names another card,
    // perhaps one in full use elsewhere in this process.
    rec.driverIndex = static_cast<uint8_t>(card);
  } else if (int32_t r = FindCard(card, rec, &sem)) {
    return r;
  }
  rec.transactionSemaphore = sem;  // a device semaphore kept by a flash close stays
  carddrv::WaitSemaphore(sem);
  ClearMailboxAddresses(rec);
  SetRegisterAddresses(rec);
  std::memset(rec.groupAxisCounts, 0, sizeof(rec.groupAxisCounts));
  rec.opened = 1;
  carddrv::ReleaseSemaphore(sem);
  return 0;
}

ZORVEX_API int32_t ECAT_GetDeviceCnt(uint16_t* count, uint8_t* cardNumbers) {
  Handle set = carddrv::GetClassDevices(carddrv::kCardInterfaceClass);
  if (!set) {
    SayError("Failed to get devices information, errno: %d\n", carddrv::GetLastError());
    if (count) *count = 0;
    return kErrEnumeration;
  }
  uint32_t interfaces = 0;
  while (carddrv::EnumDeviceInfo(set, interfaces)) ++interfaces;
  uint16_t reported = static_cast<uint16_t>(interfaces < kCardNumbers ? interfaces : kCardNumbers);
  if (count) *count = reported;

  int32_t result = 0;
  for (uint16_t i = 0; i < reported && result == 0; ++i) {
    Discovery d;
    result = MapInterface(set, i, d);
    if (result != 0) break;
    if (d.windows[2] == 0 || d.windows[0] == 0) {
      result = kErrZeroWindow;
    } else if (cardNumbers) {
      cardNumbers[i] = CardNumberOf(d.windows[0]);
    }
    ReleaseInterface(d);
  }
  carddrv::CloseHandle(set);
  return result;
}

}  // extern "C"
