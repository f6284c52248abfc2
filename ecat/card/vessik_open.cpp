// Opening and closing the card driver library: the PCI scan, binding each
// card to its device interface, mapping its windows, and the card records.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "card_driver/named_objects.h"
#include "vessik_internal.h"

namespace vessik {
namespace {

using carddrv::Handle;

// Both keys carry the vendor in the high half and the device in the low half, as PciScan builds
// them: 0x10EE0007 is vendor 0x10EE, device 0x0007. Names must stay within 19 characters, since
// Vessik_GetCardInfo copies them into a 20-byte buffer.
struct TypeRow {
  uint32_t pciKey;
  uint32_t subsystemKey;
  uint32_t typeCode;
  const char* name;
};

// Two rows share a PCI key, so only the subsystem key tells them apart.
constexpr TypeRow kCardTypeTable[] = {
    {0xE1590001u, 0x41800000u, 0x14180u, "Vessik-C"},
    {0x10EE0007u, 0x35778000u, 0x8000u, "Vessik-A "},
    {0x10EE0007u, 0x35778001u, 0x8001u, "Vessik-B "},
};
constexpr uint16_t kNoRow = 255;
constexpr uint16_t kNoInterface = 255;
constexpr uint8_t kKindIo = 1;
constexpr uint8_t kKindMemory = 3;

// Filled by PciScan, except `mapped`, which Open takes from the driver once the windows exist. The
// two flags sum up the six `kind` entries.
struct CardResources {
  uint32_t bar[6];
  uint8_t kind[6];
  uint8_t hasIo;
  uint8_t hasMemory;
  uint64_t mapped[6];
};

// A handle of 0 means unbound. `typeRow` indexes kCardTypeTable.
struct CardBinding {
  Handle handle;
  uint16_t bound;
  uint16_t bar0;
  uint16_t interfaceIndex;
  uint16_t typeRow;
};

struct State {
  CardPciInfo pci[kMaxCards];
  CardTypeInfo type[kMaxCards];
  CardResources res[kMaxCards];
  CardBinding bind[kMaxCards];
  uint16_t cardCount = 0;
  // Only 4 sends configuration reads through the port-I/O driver; other values use the port
  // functions directly.
  uint32_t accessMode = 0;
  Handle portDriver = 0;
  Handle countMapping = 0;
  uint32_t* countView = nullptr;
  Handle mutex = 0;
  // Opens of this process not yet closed: only the first one scans and maps,
  // only the last close releases, so that one user closing never pulls the
  // windows from under another.
  int opens = 0;
  // Kept so that later opens in this process get the first one's result, a failure included.
  int32_t openResult = 0;
  bool counted = false;  // the opens of this process are in the process count
};

// Guards `g`. Open, Close and the helpers they call run with it held and it is not recursive, so
// they read `g` directly; calling CardHandle or PortDriver from there would deadlock.
std::mutex g_mutex;
State g;

// ---- configuration space ----

uint32_t ConfigRead(uint32_t bus, uint32_t device, uint32_t reg, uint32_t width) {
  if (g.accessMode == 4) {
    uint32_t v = 0;
    // A failed read answers all ones in the asked width, as an empty slot does, so the scan passes
    // over it. Width 4 is a case of its own because shifting by 32 is undefined.
    if (PciConfigRead(g.portDriver, bus, device, 0, reg, &v, width) != 0)
      return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return v;
  }
  // Bit 31 enables the access and the register is rounded down to 4 bytes: bus 1, device 2,
  // register 0x10 gives 0x80011010.
  carddrv::PortOut32(0xCF8, 0x80000000u | bus << 16 | device << 11 | (reg & 0xFC));
  uint32_t v = carddrv::PortIn32(0xCFC);
  if (width == 4) return v;
  // Picks the narrower value out of the aligned word: register 0x2E at width 2 reads 0x2C, shifts
  // by 16 and masks with 0xFFFF.
  return (v >> (8 * (reg & 3))) & ((1u << (8 * width)) - 1);
}

// Registers 0 and 0x2C: through the port-I/O driver as two 16-bit reads.
uint32_t ConfigRead32Split(uint32_t bus, uint32_t device, uint32_t reg) {
  if (g.accessMode != 4) return ConfigRead(bus, device, reg, 4);
  return ConfigRead(bus, device, reg, 2) | ConfigRead(bus, device, reg + 2, 2) << 16;
}

int32_t PciScan() {
  for (uint32_t bus = 0; bus < 255; ++bus) {
    for (uint32_t dev = 0; dev < 32; ++dev) {
      uint32_t id = ConfigRead32Split(bus, dev, 0);
      if (id == 0xFFFFFFFFu) continue;
      // The register has the vendor in its low half; swapping matches the table's keys, so
      // 0x000710EE becomes 0x10EE0007.
      uint32_t pciKey = (id & 0xFFFF) << 16 | id >> 16;
      uint32_t sub = ConfigRead32Split(bus, dev, 0x2C);
      uint32_t subKey = (sub & 0xFFFF) << 16 | sub >> 16;
      if (pciKey != 0x10EE0007u && pciKey != 0xE1590001u) continue;

      // The card's records are gathered apart and kept only when it counts:
      // a card beyond the 32nd never reaches the tables.
      CardPciInfo pci{};
      CardResources res{};
      CardBinding bind{};
      for (int i = 0; i < 6; ++i) {
        uint32_t v = ConfigRead(bus, dev, 0x10 + 4 * i, 4);
        // Bit 0 marks an I/O range; any other value, 0 included, counts as memory. Only that bit
        // is cleared below, so 0xE001 is stored as 0xE000.
        if (v & 1) {
          res.kind[i] = kKindIo;
          res.hasIo = 1;
        } else {
          res.kind[i] = kKindMemory;
          res.hasMemory = 1;
        }
        res.bar[i] = v & ~1u;
        pci.bar[i] = v & ~1u;
      }
      bind.bar0 = static_cast<uint16_t>(ConfigRead(bus, dev, 0x10, 2) & ~1u);
      // The low byte is the interrupt line; the mask drops the interrupt pin in the byte above it.
      pci.irq = static_cast<uint8_t>(ConfigRead(bus, dev, 0x3C, 2) & 0xFF);
      pci.vendorId = static_cast<uint16_t>(pciKey >> 16);
      pci.deviceId = static_cast<uint16_t>(pciKey);
      pci.subVendorId = static_cast<uint16_t>(subKey >> 16);
      pci.subsystemId = static_cast<uint16_t>(subKey);
      pci.busNo = static_cast<uint8_t>(bus);
      pci.deviceNo = static_cast<uint8_t>(dev);

      bind.typeRow = kNoRow;
      uint32_t typeCode = 0;
      for (uint16_t row = 0; row < sizeof(kCardTypeTable) / sizeof(kCardTypeTable[0]); ++row) {
        const TypeRow& r = kCardTypeTable[row];
        if ((r.pciKey == pciKey || pciKey == 0) && r.subsystemKey == subKey) {
          bind.typeRow = row;
          typeCode = r.typeCode;
          break;
        }
      }
      if (bind.typeRow == kNoRow) continue;  // not a card of ours: as if absent
      // A 33rd matching card ends the scan with an error while the count stays at 32, which keeps
      // `n` below inside the tables.
      if (g.cardCount >= kMaxCards) return VESSIK_ERR_CARD_INDEX;
      uint16_t n = g.cardCount++;
      g.pci[n] = pci;
      g.res[n] = res;
      g.bind[n] = bind;
      g.type[n] = CardTypeInfo{};
      g.type[n].cardType = typeCode;
    }
  }
  return g.cardCount == 0 ? VESSIK_ERR_NO_CARD : 0;
}

// ---- binding ----

Handle OpenInterface(Handle set, uint32_t index) {
  std::string path;
  if (!set || !carddrv::EnumDeviceInfo(set, index) || !carddrv::GetDeviceInterfacePath(set, index, &path)) return 0;
  return carddrv::CreateFile(path);
}

// Interfaces need not come in scan order, so each is opened, asked to identify itself, and paired
// with the card whose first base address it reports.
void BindCards() {
  for (uint16_t c = 0; c < g.cardCount; ++c) {
    g.bind[c].handle = 0;
    g.bind[c].bound = 0;
    g.bind[c].interfaceIndex = kNoInterface;
  }
  Handle set = carddrv::GetClassDevices(carddrv::kCardInterfaceClass);
  for (uint32_t i = 0; i < g.cardCount; ++i) {
    Handle h = OpenInterface(set, i);
    if (!h) continue;
    uint32_t out[3] = {};
    uint32_t got = 0;
    bool kept = false;
    if (carddrv::DeviceIoControl(h, carddrv::kCtlIdentify, nullptr, 0, out, sizeof(out), &got)) {
      for (uint16_t c = 0; c < g.cardCount; ++c) {
        // Skipping cards that already have a handle lets two interfaces with the same address bind
        // to different cards and keeps a held handle from being overwritten.
        if (g.res[c].bar[0] == out[1] && !g.bind[c].handle) {
          g.bind[c].handle = h;
          g.bind[c].interfaceIndex = static_cast<uint16_t>(i);
          g.bind[c].bound = 1;
          kept = true;
          break;
        }
      }
    }
    if (!kept) carddrv::CloseHandle(h);  // an interface that matches no card keeps no handle
  }
  if (set) carddrv::CloseHandle(set);
}

// Called with g_mutex held. A failing step returns at once and leaves what was acquired so far in
// `g`; Close releases it, so a failed open still needs its close.
int32_t Open(uint16_t* cardCount) {
  std::memset(g.pci, 0, sizeof(g.pci));
  std::memset(g.type, 0, sizeof(g.type));
  std::memset(g.res, 0, sizeof(g.res));
  std::memset(g.bind, 0, sizeof(g.bind));
  g.counted = false;

  carddrv::PlatformInfo p = carddrv::QueryPlatform();
  if (p.valid) {
    switch (p.platformId) {
      case 0: g.accessMode = 1; break;
      case 1: g.accessMode = 2; break;
      case 2: g.accessMode = p.wow64 ? 4 : 3; break;
      default: g.accessMode = 0; break;
    }
  }

  g.portDriver = carddrv::CreateFile(g.accessMode == 4 ? "\\\\.\\mendal" : "\\\\.\\brisan");
  if (!g.portDriver) return VESSIK_ERR_PORT_DRIVER;

  g.cardCount = 0;
  int32_t scan = PciScan();
  // Stored before the scan result is checked, so the caller gets the count even when the scan
  // fails.
  if (cardCount) *cardCount = g.cardCount;
  if (scan != 0) return scan;

  BindCards();

  // Unbound cards are passed over and do not fail the open, but one bound card that refuses the
  // query does. The answer itself is not used.
  for (uint16_t c = 0; c < g.cardCount; ++c) {
    if (!g.bind[c].bound) continue;
    uint32_t out = 0, got = 0;
    if (!carddrv::DeviceIoControl(g.bind[c].handle, carddrv::kCtlCardQuery, nullptr, 0, &out, 4, &got))
      return VESSIK_ERR_CARD_QUERY;
  }

  bool existed = false;
  // One 32-bit count shared by name between processes; it counts opens, not processes, as nested
  // opens add to it too.
  g.countMapping = carddrv::CreateNamedMapping("VessikProcess", 4, &existed);
  if (!g.countMapping) return VESSIK_ERR_PROCESS_COUNT;
  g.countView = static_cast<uint32_t*>(carddrv::MapView(g.countMapping));
  if (!g.countView) {
    carddrv::CloseHandle(g.countMapping);
    g.countMapping = 0;
    return VESSIK_ERR_PROCESS_COUNT;
  }

  for (uint16_t c = 0; c < g.cardCount; ++c) {
    if (!g.bind[c].bound || !g.res[c].hasMemory) continue;
    uint32_t got = 0;
    // The 24 bytes are the card's six base addresses, 4 bytes each.
    if (!carddrv::DeviceIoControl(g.bind[c].handle, carddrv::kCtlMapWindows, g.res[c].bar, 24, nullptr, 0, &got))
      return VESSIK_ERR_MAP;
    uint64_t addrs[6] = {};
    // A refusal here is not an error: the addresses simply stay 0 from the clearing at the start.
    if (carddrv::DeviceIoControl(g.bind[c].handle, carddrv::kCtlMappedAddrs, nullptr, 0, addrs, sizeof(addrs),
                                 &got)) {
      std::memcpy(g.res[c].mapped, addrs, sizeof(addrs));
      // This second copy is the one Vessik_GetCardInfo hands to callers.
      std::memcpy(g.pci[c].window, addrs, sizeof(addrs));
    }
  }

  // Atomic because other processes change the same word. It comes after the last step that can
  // fail, so a failed open is never counted, and `counted` tells Close whether there is anything
  // to take back.
  __atomic_add_fetch(g.countView, 1, __ATOMIC_SEQ_CST);
  g.counted = true;

  g.mutex = carddrv::CreateNamedMutex("Vessik Mutex", &existed);
  // Only the process that creates the mutex keeps a handle to it; finding it already there does
  // not fail the open.
  if (g.mutex && existed) {
    carddrv::CloseHandle(g.mutex);
    g.mutex = 0;
  }
  return 0;
}

int32_t Close() {
  for (uint16_t c = 0; c < g.cardCount; ++c) {
    // Cards released by an earlier attempt have handle 0, so a close repeated after a failed unmap
    // resumes at the card that failed.
    if (!g.bind[c].handle) continue;
    if (g.res[c].hasMemory) {
      // Read before this open is taken off the count: with two processes of one open each, the
      // first to close passes 2 and the second 1.
      uint32_t count = g.countView ? __atomic_load_n(g.countView, __ATOMIC_SEQ_CST) : 0;
      uint32_t got = 0;
      if (!carddrv::DeviceIoControl(g.bind[c].handle, carddrv::kCtlUnmapWindows, &count, 4, nullptr, 0, &got))
        return VESSIK_ERR_UNMAP;
    }
    // Closed only after the unmap request, which needs the handle.
    carddrv::CloseHandle(g.bind[c].handle);
    g.bind[c].handle = 0;
    g.bind[c].bound = 0;
  }
  // An open that failed before counting must not lower a count that other processes share.
  if (g.cardCount > 0 && g.countView && g.counted) __atomic_sub_fetch(g.countView, 1, __ATOMIC_SEQ_CST);
  g.counted = false;
  if (g.portDriver) carddrv::CloseHandle(g.portDriver);
  g.portDriver = 0;
  if (g.countView) carddrv::UnmapView(g.countView);
  g.countView = nullptr;
  if (g.countMapping) carddrv::CloseHandle(g.countMapping);
  g.countMapping = 0;
  if (g.mutex) carddrv::CloseHandle(g.mutex);
  g.mutex = 0;
  return 0;
}

}  // namespace

carddrv::Handle CardHandle(uint16_t card) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The bound is the table size, not the card count; entries past the count hold 0, so they read
  // as unbound.
  return card < kMaxCards ? g.bind[card].handle : 0;
}

carddrv::Handle PortDriver() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g.portDriver;
}

// CardHandle takes and releases g_mutex before the request starts, so a slow request does not hold
// up other callers. Must not be called with g_mutex held.
bool CardControl(uint16_t card, uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes) {
  uint32_t got = 0;
  return carddrv::DeviceIoControl(CardHandle(card), code, in, inBytes, out, outBytes, &got);
}

}  // namespace vessik

using namespace vessik;

extern "C" {

VESSIK_API int32_t Vessik_DriverInit(uint16_t* cardCount) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A later open scans nothing: it raises both counts, if the first open was counted, and returns
  // the stored result. The caller owes a close even when that result is an error.
  if (g.opens > 0) {
    ++g.opens;
    if (g.counted) __atomic_add_fetch(g.countView, 1, __ATOMIC_SEQ_CST);
    if (cardCount) *cardCount = g.cardCount;
    return g.openResult;
  }
  g.opens = 1;
  g.openResult = Open(cardCount);
  return g.openResult;
}

VESSIK_API int32_t Vessik_DriverClose(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Closes before the last only lower the counts; handles and windows stay for the remaining
  // users.
  if (g.opens > 1) {
    --g.opens;
    if (g.counted) __atomic_sub_fetch(g.countView, 1, __ATOMIC_SEQ_CST);
    return 0;
  }
  int32_t r = Close();
  // If Close fails, `opens` stays as it was, so the caller can close again; the events are ended
  // only after a full release.
  if (r == 0) {
    g.opens = 0;
    EndCardEvents();
  }
  return r;
}

VESSIK_API int32_t Vessik_GetCardInfo(uint16_t card, CardPciInfo* pciInfo, CardTypeInfo* typeInfo, char* name20) {
  // Set before the index check, so a bad index still leaves a readable name. The buffer must hold
  // 20 bytes.
  if (name20) std::strcpy(name20, "None Device");
  std::lock_guard<std::mutex> lock(g_mutex);
  if (card >= g.cardCount) return VESSIK_ERR_CARD_INDEX;
  if (pciInfo) *pciInfo = g.pci[card];
  if (typeInfo) *typeInfo = g.type[card];
  if (name20) {
    uint16_t row = g.bind[card].typeRow;
    if (row == kNoRow) {
      std::strcpy(name20, "UnKnow Device");
    } else {
      std::memset(name20, ' ', 19);
      name20[19] = 0;
      // The copy includes the terminating zero, so the string ends right after the name:
      // "Vessik-C" fills bytes 0 to 7, byte 8 is zero, and blanks remain up to byte 18.
      std::memcpy(name20, kCardTypeTable[row].name, std::strlen(kCardTypeTable[row].name) + 1);
    }
  }
  return 0;
}

// The library's file version: major.minor.build.revision.
VESSIK_API int32_t Vessik_GetDllVersion(int32_t* version) {
  constexpr uint16_t kFileVersion[4] = {1, 0, 0, 0};
  if (!version) return VESSIK_ERR_NO_VERSION;
  *version = kFileVersion[0] * 1000000 + kFileVersion[1] * 10000 + kFileVersion[2] * 100 + kFileVersion[3];
  return 0;
}

}  // extern "C"
