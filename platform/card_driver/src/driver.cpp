/*
 * Plays a Windows-style device driver for the cards of the current virtual machine, inside the
 * process. A caller takes a set from GetClassDevices, reads a card's path by index, opens it with
 * CreateFile and sends control codes through DeviceIoControl, which picks CardControl or the port
 * driver by the type of object behind the handle. Failures come back as false or a 0 handle, with
 * the reason in the last error. Tests can arm failures by control code or by step and read back a
 * log of the calls; one mutex guards that state and another the platform override.
 */
#include "card_driver/driver.h"

#include <strings.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "events_impl.h"
#include "handles.h"
#include "hooks.h"
#include "machine.h"
#include "port_io.h"
#include "slave_model.h"

namespace carddrv {

const char kCardInterfaceClass[] = "{F19D7253-9186-4E26-A5D8-4B16D85FCE98}";

namespace {

using cardsim::detail::CardImpl;
using cardsim::detail::InterfaceState;
using cardsim::detail::Machine;

constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorAccessDenied = 5;

// ---- platform ----
std::mutex g_platformMutex;
// While this is false, QueryPlatform answers a default PlatformInfo and ignores g_platform, so a
// reset only has to clear the flag.
bool g_platformOverride = false;
PlatformInfo g_platform;

// ---- failure injection and log ----
std::mutex g_testMutex;
// Failures still to come for each control code: a positive number counts down, -1 lasts until
// cleared, and 0 is never stored.
std::map<uint32_t, int> g_controlFailures;
std::map<FailStep, int> g_stepFailures;
std::deque<ControlRecord> g_log;
constexpr size_t kLogCapacity = 4096;

// Uses up one armed failure of `key`. Armed with 2, the first call leaves 1, the second erases the
// entry, and both return true; the third finds nothing and returns false.
template <class K>
bool TakeFailure(std::map<K, int>& table, K key) {
  std::lock_guard<std::mutex> lock(g_testMutex);
  auto it = table.find(key);
  if (it == table.end()) return false;
  // The sign is tested first so that -1 is never decremented and keeps failing.
  if (it->second > 0 && --it->second == 0) table.erase(it);
  return true;
}

// The next `count` takes of `key` fail (every one when negative, none when 0).
template <class K>
void ArmFailure(std::map<K, int>& table, K key, int count) {
  std::lock_guard<std::mutex> lock(g_testMutex);
  if (count == 0) {
    table.erase(key);
  } else {
    // A new count replaces what was left of the old one; it is not added.
    table[key] = count < 0 ? -1 : count;
  }
}

// The input is copied before the lock is taken, so the lock covers only the queue. Once 4096
// records are held, each new one pushes out the oldest.
void Record(uint32_t code, const void* in, uint32_t inBytes, bool ok, int card) {
  ControlRecord r;
  r.code = code;
  if (in && inBytes) r.in.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inBytes);
  r.ok = ok;
  r.card = card;
  std::lock_guard<std::mutex> lock(g_testMutex);
  g_log.push_back(std::move(r));
  if (g_log.size() > kLogCapacity) g_log.pop_front();
}

// ---- handle objects ----

struct InfoSet : detail::HandleObject {
  // Keeps the machine alive as long as the set, even if another one becomes current.
  std::shared_ptr<Machine> machine;
  std::vector<std::shared_ptr<CardImpl>> cards;  // cards with a device interface, in machine order
};

// One mapped memory window. A null addr means unused, and that is what Unmap goes by.
struct Window {
  void* addr = nullptr;
  uint32_t bytes = 0;
  int registration = -1;
};

// One opening of a card. Each CreateFile makes its own, so two handles to the same card have
// separate windows at separate addresses. The mutex guards windows and mapped.
struct CardDevice : detail::HandleObject {
  std::shared_ptr<CardImpl> card;
  std::mutex mutex;
  Window windows[6];
  bool mapped = false;

  // The caller holds the mutex, except in the destructor, where no other reference is left. It
  // looks at each addr rather than at `mapped`, so it also clears up a half-finished mapping.
  void Unmap() {
    for (Window& w : windows) {
      if (w.addr) {
        // The registration goes first: once the range is unmapped, another mmap may get the same
        // address, and writes there must not be taken for this card's.
        cardmem::detail::UnregisterWindow(w.registration);
        ::munmap(w.addr, w.bytes);
      }
      w = Window{};
    }
    mapped = false;
  }
  // Runs when the last reference goes, which can be after CloseHandle if a control call is still
  // using the object. DriverClosed balances the DriverOpened in CreateFile.
  ~CardDevice() override {
    Unmap();
    card->DriverClosed();
  }
};

// Holds no state; its type alone makes DeviceIoControl choose PortControl.
struct PortDriver : detail::HandleObject {};

// CreateFile finds a card by building this text again and comparing, so it must depend only on the
// card's PCI record. The slot is shifted past the three function bits: slot 3 appears as 18 hex.
std::string DevicePath(const CardImpl& c) {
  const cardsim::PciRecord& p = c.pci();
  char buf[160];
  std::snprintf(buf, sizeof(buf),
                "\\\\?\\pci#ven_%04x&dev_%04x&subsys_%04x%04x&rev_00#4&%x&0&%02x#"
                "{f19d7253-9186-4e26-a5d8-4b16d85fce98}",
                p.vendor, p.device, p.subId, p.subVendor, p.bus, p.slot * 8u);
  return buf;
}

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

// Runs one control code on an open card. DeviceIoControl has already set *returned to 0 and made
// sure it is not null, so only branches that hand out data touch it.
bool CardControl(CardDevice& dev, uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                 uint32_t* returned) {
  CardImpl& card = *dev.card;
  const cardsim::PciRecord& pci = card.pci();
  // A buffer that is too small gets nothing at all, not a cut-off answer, and *returned stays 0.
  auto put = [&](const void* data, uint32_t bytes) {
    if (!out || outBytes < bytes) return Fail(kErrorInsufficientBuffer);
    std::memcpy(out, data, bytes);
    *returned = bytes;
    return true;
  };
  // Copies bytewise because the caller's buffer need not be aligned. It sets no error; the
  // branches do that.
  auto in32 = [&](uint32_t* v) {
    if (!in || inBytes < 4) return false;
    std::memcpy(v, in, 4);
    return true;
  };
  switch (code) {
    case kCtlIdentify: {
      // The first word holds the bus above the slot and function bits: bus 2, slot 3 gives 0x218.
      // Bit 0 of the base address only marks I/O space, so it is masked off.
      uint32_t o[3] = {static_cast<uint32_t>(pci.bus) << 8 | static_cast<uint32_t>(pci.slot) << 3,
                       pci.bar[0] & ~1u, pci.irq};
      return put(o, sizeof(o));
    }
    case kCtlCardQuery: {
      uint32_t irq = pci.irq;
      return put(&irq, 4);
    }
    case kCtlMapWindows: {
      if (!in || inBytes < 24) return Fail(kErrorInvalidParameter);
      // Held over the whole loop, so two threads using one handle cannot both map the windows.
      std::lock_guard<std::mutex> lock(dev.mutex);
      if (dev.mapped) return true;  // already mapped for this handle: the same addresses
      if (!card.hasMemory()) return Fail(kErrorGenFailure);
      for (int bar = 0; bar < 6; ++bar) {
        uint32_t bytes = card.WindowBytes(bar);
        // Windows without a size or base, and I/O ranges (bit 0 set), are passed over; their
        // address stays null and is reported as 0.
        if (bytes == 0 || pci.bar[bar] == 0 || (pci.bar[bar] & 1)) continue;
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, card.WindowFd(bar), 0);
        if (p == MAP_FAILED) {
          // All or nothing: windows mapped in earlier rounds are released, and a later call can
          // start afresh.
          dev.Unmap();
          return Fail(kErrorNotEnoughMemory);
        }
        dev.windows[bar].addr = p;
        dev.windows[bar].bytes = bytes;
        dev.windows[bar].registration =
            cardmem::detail::RegisterWindow(reinterpret_cast<uint64_t>(p), bytes, &card, bar);
      }
      dev.mapped = true;
      return true;
    }
    case kCtlMappedAddrs: {
      uint64_t a[6] = {};
      // The lock keeps a mapping in progress from being seen half done. Before any mapping all six
      // addresses are 0.
      std::lock_guard<std::mutex> lock(dev.mutex);
      for (int i = 0; i < 6; ++i) a[i] = reinterpret_cast<uint64_t>(dev.windows[i].addr);
      return put(a, sizeof(a));
    }
    case kCtlUnmapWindows: {
      uint32_t count;
      if (!in32(&count)) return Fail(kErrorInvalidParameter);
      std::lock_guard<std::mutex> lock(dev.mutex);
      // With nothing mapped this changes nothing and still succeeds.
      dev.Unmap();
      return true;
    }
    case kCtlIntCount: {
      uint32_t n = card.InterruptCount();
      return put(&n, 4);
    }
    case kCtlIntEnable:
    case kCtlIntDisable:
      card.SetInterruptEnabled(code == kCtlIntEnable);
      return true;
    case kCtlUserEvent:
    case kCtlApiEvent: {
      uint32_t h;
      if (!in32(&h)) return Fail(kErrorInvalidParameter);
      auto ev = detail::Lookup<detail::EventObject>(h);
      // Lookup has already set the last error.
      if (!ev) return false;
      if (code == kCtlUserEvent) {
        card.SetUserEvent(ev);
      } else {
        card.SetApiEvent(ev);
      }
      return true;
    }
    case kCtlTimerPeriod: {
      uint32_t period;
      if (!in32(&period)) return Fail(kErrorInvalidParameter);
      card.SetTimerPeriod(period);
      return true;
    }
    case kCtlReadInputImage: {
      uint32_t n;
      if (!in32(&n)) return Fail(kErrorInvalidParameter);
      // The limit is checked before anything is copied, and a request for 0 bytes then succeeds
      // even without an output buffer.
      if (n > cardsim::kInputImageBytes) return Fail(kErrorInvalidParameter);
      if (n == 0) return true;
      if (!out || outBytes < n) return Fail(kErrorInsufficientBuffer);
      std::vector<uint8_t> image = cardsim::slaves::detail::InputImage(card);
      std::memcpy(out, image.data(), n);
      *returned = n;
      return true;
    }
    case kCtlCopySetting: {
      if (!in || inBytes < 8) return Fail(kErrorInvalidParameter);
      uint32_t v[2];
      std::memcpy(v, in, 8);
      card.SetCopySetting(v[0], v[1]);
      return true;
    }
    default:
      return Fail(kErrorInvalidFunction);
  }
}

// The last value written to port 0xCF8, shared by all threads. A caller that needs its address
// write and data read to belong together must keep other threads out between them.
std::atomic<uint32_t> g_configAddress{0};

// The set of a handle when `index` names one of its cards.
std::shared_ptr<InfoSet> SetWithCard(Handle set, uint32_t index) {
  auto s = detail::Lookup<InfoSet>(set);
  // A bad handle leaves s null with the error set by Lookup. An index past the end has its own
  // error, so a loop can tell the end of the list from a failure.
  if (s && index >= s->cards.size()) {
    SetLastError(kErrorNoMoreItems);
    return nullptr;
  }
  return s;
}

}  // namespace

PlatformInfo QueryPlatform() {
  std::lock_guard<std::mutex> lock(g_platformMutex);
  return g_platformOverride ? g_platform : PlatformInfo{};
}

void SetPlatformForTesting(const PlatformInfo& info) {
  std::lock_guard<std::mutex> lock(g_platformMutex);
  g_platformOverride = true;
  g_platform = info;
}

void ResetPlatformForTesting() {
  std::lock_guard<std::mutex> lock(g_platformMutex);
  g_platformOverride = false;
}

// Takes a snapshot: later changes of a card's interface state do not alter the set. An unknown or
// null class still gives a valid handle, to an empty set, so the first enumeration reports no more
// items.
Handle GetClassDevices(const char* interfaceClass) {
  if (TakeFailure(g_stepFailures, FailStep::ClassDevices)) {
    SetLastError(kErrorGenFailure);
    return 0;
  }
  auto set = std::make_shared<InfoSet>();
  set->machine = cardsim::detail::CurrentMachine();
  if (interfaceClass && ::strcasecmp(interfaceClass, kCardInterfaceClass) == 0) {
    for (auto& c : set->machine->cards) {
      // A Broken interface is listed too; it is only refused when CreateFile tries to open it.
      if (c->interfaceState() != InterfaceState::None) set->cards.push_back(c);
    }
  }
  return detail::AddHandle(set);
}

// Meant to be called with 0, 1, 2 and so on until it returns false.
bool EnumDeviceInfo(Handle set, uint32_t index) { return SetWithCard(set, index) != nullptr; }

bool GetDeviceInterfacePath(Handle set, uint32_t index, std::string* path) {
  auto s = SetWithCard(set, index);
  if (!s) return false;
  *path = DevicePath(*s->cards[index]);
  return true;
}

// Either output may be null. A property fills only the output of its own kind and leaves the other
// untouched.
bool GetDeviceProperty(Handle set, uint32_t index, DeviceProperty property, uint32_t* value, std::string* text) {
  auto s = SetWithCard(set, index);
  if (!s) return false;
  const cardsim::PciRecord& p = s->cards[index]->pci();
  switch (property) {
    case DeviceProperty::BusNumber:
      if (value) *value = p.bus;
      return true;
    case DeviceProperty::Address:
      // The slot sits in the upper half and the function, 0 here, in the lower: slot 3 gives
      // 0x30000.
      if (value) *value = static_cast<uint32_t>(p.slot) << 16;
      return true;
    case DeviceProperty::UiNumber:
      if (value) *value = p.slot;
      return true;
    case DeviceProperty::HardwareId: {
      char buf[64];
      std::snprintf(buf, sizeof(buf), "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_00", p.vendor, p.device,
                    p.subId, p.subVendor);
      if (text) *text = buf;
      return true;
    }
  }
  return Fail(kErrorInvalidParameter);
}

Handle CreateFile(const std::string& path) {
  // These two names must match exactly, while card paths are compared without regard to case.
  if (path == "\\\\.\\brisan" || path == "\\\\.\\mendal") {
    if (TakeFailure(g_stepFailures, FailStep::OpenPortDriver)) {
      SetLastError(kErrorFileNotFound);
      return 0;
    }
    return detail::AddHandle(std::make_shared<PortDriver>());
  }
  std::shared_ptr<Machine> m = cardsim::detail::CurrentMachine();
  for (auto& c : m->cards) {
    if (c->interfaceState() == InterfaceState::None || ::strcasecmp(DevicePath(*c).c_str(), path.c_str()) != 0)
      continue;
    // A Broken card is refused before TakeFailure is asked, so it does not use up an armed
    // failure.
    if (c->interfaceState() == InterfaceState::Broken || TakeFailure(g_stepFailures, FailStep::OpenInterface)) {
      SetLastError(kErrorAccessDenied);
      return 0;
    }
    auto dev = std::make_shared<CardDevice>();
    dev->card = c;
    // Must come before AddHandle: if the table is full, the object is destroyed on return and its
    // destructor calls DriverClosed, which needs this call to balance it.
    c->DriverOpened();
    return detail::AddHandle(dev);
  }
  SetLastError(kErrorFileNotFound);
  return 0;
}

bool DeviceIoControl(Handle device, uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                     uint32_t* returned) {
  uint32_t dummy = 0;
  if (!returned) returned = &dummy;
  *returned = 0;
  // This reference keeps the object alive to the end of the call, even if another thread closes
  // the handle. A dead handle gives null, and then both casts below are null as well.
  auto obj = detail::LookupHandle(device);
  auto* card = dynamic_cast<CardDevice*>(obj.get());
  auto* port = dynamic_cast<PortDriver*>(obj.get());
  if (!card && !port) return Fail(kErrorInvalidHandle);
  // Configuration reads through the port driver stay out of the log, where they would push out
  // other records.
  bool logged = card || code != kCtlPciConfigRead;
  int cardIndex = card ? card->card->index() : -1;
  // An injected failure never reaches the card or the port driver, but is logged as a failed call.
  if (TakeFailure(g_controlFailures, code)) {
    if (logged) Record(code, in, inBytes, false, cardIndex);
    return Fail(kErrorGenFailure);
  }
  bool ok = card ? CardControl(*card, code, in, inBytes, out, outBytes, returned)
                 : detail::PortControl(code, in, inBytes, out, outBytes, returned);
  if (logged) Record(code, in, inBytes, ok, cardIndex);
  return ok;
}

// Reads PCI configuration space through the standard port pair: address at 0xCF8, data at 0xCFC.
// All ones, the bus's answer when no device responds, stands for another port or a clear enable
// bit (bit 31).
uint32_t PortIn32(uint16_t port) {
  if (port != 0xCFC) return 0xFFFFFFFFu;
  uint32_t a = g_configAddress.load();
  if (!(a & 0x80000000u)) return 0xFFFFFFFFu;
  uint32_t v = 0xFFFFFFFFu;
  // Splits the address into bus, slot, function and offset: 0x80011808 is bus 1, slot 3, function
  // 0, offset 8.
  detail::ReadConfig(a >> 16 & 0xFF, a >> 11 & 0x1F, a >> 8 & 7, a & 0xFC, 4, &v);
  return v;
}

void PortOut32(uint16_t port, uint32_t value) {
  // Writes to other ports, the data port included, are dropped.
  if (port == 0xCF8) g_configAddress.store(value);
}

void InjectControlFailure(uint32_t code, int count) { ArmFailure(g_controlFailures, code, count); }

void InjectFailure(FailStep step, int count) { ArmFailure(g_stepFailures, step, count); }

void ClearInjectedFailures() {
  std::lock_guard<std::mutex> lock(g_testMutex);
  g_controlFailures.clear();
  g_stepFailures.clear();
}

std::vector<ControlRecord> ControlLog() {
  std::lock_guard<std::mutex> lock(g_testMutex);
  return std::vector<ControlRecord>(g_log.begin(), g_log.end());
}

uint64_t PciConfigReadCount() { return detail::PciReadCount(); }

// Resets the log and the read count together; armed failures stay.
void ClearControlLog() {
  std::lock_guard<std::mutex> lock(g_testMutex);
  g_log.clear();
  detail::ResetPciReadCount();
}

}  // namespace carddrv
