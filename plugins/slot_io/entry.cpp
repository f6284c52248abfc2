/*
 * Turns the runtime's bus-driver commands into work on local module drivers and on a second
 * plug-in for remote boards. Open refuses a data version that is too high, probes the slot offset
 * and walks the configuration's groups and boards, making drivers for local boards with a
 * supported module ID. Exchange and close run through the list built there, and the remote
 * plug-in, once loaded, gets the same commands. One configuration is open at a time under the
 * driver lock; refusals have a lock of their own.
 */
#include "entry.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hovkit/hovkit.h"
#include "json.h"
#include "kernel_vars.h"
#include "platform/dynlib.h"
#include "slot_io.h"

namespace slotio {

namespace {

// Atomic because the trace can be set or called without the driver lock: a refused open reports
// through it before taking that lock.
std::atomic<TracePrintFunction> g_trace{nullptr};
std::atomic<int32_t> g_slotOffset{0};

// DriverLock: held through open, exchange and close; everything below it is
// touched only under it.
std::mutex g_driverLock;
void* g_openConfiguration = nullptr;
std::vector<BoardDefinition*> g_moduleDriverList;
void* g_remoteModule = nullptr;
BusDriverEntry g_remoteEntry = nullptr;

// The module drivers, named in the boards' records by a handle: slot index + 1
// in the low half, the slot's generation in the high half.
struct DriverEntry {
  std::unique_ptr<IModuleDriver> driver;
  // Outlives the driver: close frees the driver but keeps this count, so that a handle from before
  // no longer matches once the slot is reused.
  uint16_t generation = 0;
};
std::vector<DriverEntry> g_drivers;

// Takes the first free slot, or grows the table, and returns the handle; 0 means that all 65535
// slots are taken. The first driver of a new slot 0 gets 0x00010001; after a close and another
// open the same slot gives 0x00020001.
uint32_t AddDriver(std::unique_ptr<IModuleDriver> driver) {
  size_t i = 0;
  while (i < g_drivers.size() && g_drivers[i].driver) ++i;
  if (i >= 0xFFFF) return 0;
  if (i == g_drivers.size()) g_drivers.emplace_back();
  DriverEntry& e = g_drivers[i];
  e.generation = static_cast<uint16_t>(e.generation + 1 ? e.generation + 1 : 1);
  e.driver = std::move(driver);
  return (uint32_t{e.generation} << 16) | static_cast<uint32_t>(i + 1);
}

DriverEntry* DriverOf(uint32_t handle) {
  const uint32_t i = handle & 0xFFFF;
  if (i == 0 || i > g_drivers.size()) return nullptr;
  DriverEntry& e = g_drivers[i - 1];
  if (!e.driver || e.generation != handle >> 16) return nullptr;
  return &e;
}

// The roots whose open refused their data version: their close only clears
// the refusal and their exchanges do nothing. Kept per root, so that another
// task's refused open never swallows the close of the open configuration.
std::mutex g_refusedMutex;
std::vector<const void*> g_refused;
constexpr size_t kRefusedMax = 64;

bool IsRefused(const void* root) {
  std::lock_guard<std::mutex> lock(g_refusedMutex);
  return std::find(g_refused.begin(), g_refused.end(), root) != g_refused.end();
}

void SetRefused(const void* root, bool refused) {
  std::lock_guard<std::mutex> lock(g_refusedMutex);
  auto it = std::find(g_refused.begin(), g_refused.end(), root);
  if (refused && it == g_refused.end()) {
    // The oldest refusal makes room. Its root then goes on to the driver lock, where exchange and
    // close still do nothing for it unless it is the open configuration.
    if (g_refused.size() >= kRefusedMax) g_refused.erase(g_refused.begin());
    g_refused.push_back(root);
  } else if (!refused && it != g_refused.end()) {
    g_refused.erase(it);
  }
}

bool IsKind(const char* field, const char* const* kinds, size_t count) {
  // Reads at most 16 bytes, so a filled field needs no terminator. The lengths must be equal too,
  // so "q-37R" does not pass as "q-3R".
  const size_t n = strnlen(field, 16);
  for (size_t i = 0; i < count; ++i) {
    if (std::strlen(kinds[i]) == n && std::memcmp(field, kinds[i], n) == 0) return true;
  }
  return false;
}

const char* const kLocalKinds[] = {"q-3R", "q-2R", "Q-3R", "Q-2R"};
const char* const kRemoteKinds[] = {"q-37R", "q-27R", "Q-37R", "Q-27R"};

// Board parameters: the slot, the four texts and the module ID of the JSON
// text that follows them (within the record's `bytes`).
void ParseBoardParams(BoardDefinition* board, const uint8_t* data, size_t bytes) {
  board->slot = z8_rd16(data);
  std::memcpy(board->texts, data + kBoardTextsAt, sizeof(board->texts));
  board->moduleId = 0;
  JsonObject params;
  // The caller has made sure that bytes is at least kBoardParamsAt; with less, the unsigned
  // difference would wrap to a huge length.
  if (ParseJsonText(reinterpret_cast<const char*>(data + kBoardParamsAt), bytes - kBoardParamsAt, params)) {
    // The ID converts as the kernel converts an LREAL to a UDINT: a value out
    // of range (or NaN) gives FFFFFFFF, which no module has.
    if (const double* id = JsonNumber(params, "module_id")) {
      ConvertKernelValue(&board->moduleId, id, Z8TC_UDINT, Z8TC_LREAL);
    }
  }
  ClearJsonObject(params);
}

void LoadMoravelDriver() {
  if (g_remoteModule) return;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd))) {
    for (const char* name : {"/Ruve_Moravel.dll", "/ruve/Ruve_Moravel.dll"}) {
      g_remoteModule = platform::LoadLibrary(std::string(cwd) + name);
      if (g_remoteModule) break;
    }
  }
  if (!g_remoteModule) {
    g_remoteEntry = nullptr;
    DriverTracePrintf("[PAC IO] ERROR: Ruve_Moravel.dll failed to load.");
    return;
  }
  g_remoteEntry = reinterpret_cast<BusDriverEntry>(platform::GetProcAddress(g_remoteModule, "RUVE_MORAVEL"));
}

// The slot probe: the first index that answers gives the offset that makes
// configured slot 1 that index.
int32_t ProbeSlotOffset() {
  for (int32_t i = 0; i <= 8; ++i) {
    char name[kModuleNameSize] = {};
    // Cleared first, so that an error left by an earlier call is not taken for this index's
    // answer. If index 0 answers, the offset is 1 and configured slot 1 becomes 0; if index 1 is
    // the first to answer, the offset is 0.
    Hovkit_SetLastError(0);
    Hovkit_GetModuleName(i, name);
    if (Hovkit_GetLastError() != HOVKIT_ERR_NO_SLOT) return 1 - i;
  }
  return 0;
}

// Node headers hold VM addresses made by the kernel; every walk is bounded
// all the same.
constexpr uint32_t kWalkMax = 0x10000;

void OpenBoard(Z8STR_DBTABLE* db, Z8Addr at) {
  Z8DriverNode* node = z8_node(db, at);
  auto* board = static_cast<BoardDefinition*>(z8_resolve_n(db, at + sizeof(Z8DriverNode), sizeof(BoardDefinition)));
  const uint8_t* item = node ? z8_item(db, node->item) : nullptr;
  if (!board || !item) return;
  const uint16_t kind = z8_rd16(item + Z8_ITEM_KIND);
  const uint32_t dataAt = z8_item_data_offset(kind);
  const uint16_t length = z8_rd16(item + Z8_ITEM_LENGTH);
  if (dataAt == 0 || length < dataAt + kBoardParamsAt) return;
  ParseBoardParams(board, item + dataAt, length - dataAt);
  if (IsKind(board->texts[0], kLocalKinds, 4)) {
    // From here on the slot is the library's index: configured slot 3 with offset 1 is stored as
    // 2.
    board->slot = static_cast<uint16_t>(board->slot - g_slotOffset.load());
    board->driver = 0;
    std::unique_ptr<IModuleDriver> driver = CreateModuleDriver(board->moduleId);
    if (driver) {
      // Ownership moves to the table next; the driver object itself stays where it is, so this
      // pointer holds.
      IModuleDriver* d = driver.get();
      board->driver = AddDriver(std::move(driver));
      if (board->driver == 0) return;
      d->Open(db, board);
      g_moduleDriverList.push_back(board);
    } else if (board->moduleId != 0) {
      DriverTracePrintf("[PAC IO] ERROR: Unsupported module card model. Module ID=%08X.\n", board->moduleId);
    }
  } else if (IsKind(board->texts[0], kRemoteKinds, 4)) {
    // No driver is made and the board is not listed; remote boards are reached through the
    // commands passed on to the plug-in.
    LoadMoravelDriver();
  }
}

uint32_t BuildBoardList(Z8STR_DBTABLE* db, void* configuration) {
  g_slotOffset = ProbeSlotOffset();
  Z8DriverNode* root = z8_node_of(configuration);
  if (!root || root->firstChild == 0) return 0;
  g_openConfiguration = configuration;
  Z8Addr group = root->firstChild;
  for (uint32_t g = 0; group != 0 && g < kWalkMax; ++g) {
    Z8DriverNode* gn = z8_node(db, group);
    if (!gn) break;
    Z8Addr board = gn->firstChild;
    for (uint32_t b = 0; board != 0 && b < kWalkMax; ++b) {
      Z8DriverNode* bn = z8_node(db, board);
      if (!bn) break;
      OpenBoard(db, board);
      board = bn->nextSibling;
    }
    group = gn->nextSibling;
  }
  return 0;
}

uint32_t Open(uint16_t version, Z8STR_DBTABLE* db, uint16_t kind, void* area, uint32_t arg, const char** text) {
  // The top four bits are the major number, the middle eight the minor and the low four the patch,
  // which is not compared: 0x1015 is 1.1.5 and goes on, 0x1020 is 1.2.0 and is refused.
  if ((version & 0xF000) > 0x1000 || (version & 0x0FF0) > 0x10) {
    char message[256] = {};
    std::snprintf(message, sizeof(message),
                  "PAC I/O : The data version (%d.%d.%d) is higher than the supported version (1.1.x).",
                  (version >> 12) & 0xF, (version >> 4) & 0xFF, version & 0xF);
    if (TracePrintFunction trace = g_trace.load()) trace(message);
    SetRefused(area, true);
    return 1;
  }
  SetRefused(area, false);
  std::lock_guard<std::mutex> lock(g_driverLock);
  // A second open, even of another root, answers 0 and leaves the open configuration as it is.
  if (g_openConfiguration) return 0;
  BuildBoardList(db, area);
  if (g_remoteEntry) g_remoteEntry(Z8DRV_OPEN, version, db, kind, area, arg, text);
  return 0;
}

uint32_t Exchange(uint16_t version, Z8STR_DBTABLE* db, uint16_t kind, void* area, uint32_t arg, const char** text) {
  if (IsRefused(area)) return 0;
  std::lock_guard<std::mutex> lock(g_driverLock);
  if (!area || area != g_openConfiguration) return 0;
  for (BoardDefinition* board : g_moduleDriverList) {
    if (DriverEntry* e = DriverOf(board->driver)) e->driver->Exchange(db, board);
  }
  if (g_remoteEntry) g_remoteEntry(Z8DRV_EXCHANGE, version, db, kind, area, arg, text);
  return 0;
}

uint32_t Close(uint16_t version, Z8STR_DBTABLE* db, uint16_t kind, void* area, uint32_t arg, const char** text) {
  if (IsRefused(area)) {
    SetRefused(area, false);
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_driverLock);
  if (!area || area != g_openConfiguration) return 0;
  for (BoardDefinition* board : g_moduleDriverList) {
    if (DriverEntry* e = DriverOf(board->driver)) {
      e->driver->Close(board);
      e->driver.reset();
    }
    board->driver = 0;
  }
  g_moduleDriverList.clear();
  // The plug-in must get its close before the library is freed, as the entry points into that
  // library. Clearing both pointers lets the next open load it afresh.
  if (g_remoteEntry) g_remoteEntry(Z8DRV_CLOSE, version, db, kind, area, arg, text);
  if (g_remoteModule) {
    platform::FreeLibrary(g_remoteModule);
    g_remoteModule = nullptr;
    g_remoteEntry = nullptr;
  }
  g_openConfiguration = nullptr;
  return 0;
}

}  // namespace

int32_t SlotOffset() { return g_slotOffset.load(); }

void DriverTracePrintf(const char* format, ...) {
  // Read once, so that a change on another thread cannot make it null between the test and the
  // call. Board messages come out while the driver lock is held, so the trace function must not
  // call back into open, exchange or close.
  TracePrintFunction trace = g_trace.load();
  if (!trace) return;
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  trace(text);
}

TracePrintFunction SetDriverTrace(TracePrintFunction function) {
  g_trace.store(function);
  return function;
}

uint32_t RuveTevrinEntry(uint16_t command, uint16_t version, Z8STR_DBTABLE* db, uint16_t kind, void* area,
                         uint32_t arg, const char** text) {
  switch (command) {
    case Z8DRV_SIZE:
    case Z8DRV_PLACE:
      return (kind == Z8ITEM_GROUP || kind == Z8ITEM_SUBGROUP || kind == Z8ITEM_VARIABLE) ? kNodePrivateSize : 0;
    case Z8DRV_OPEN: return Open(version, db, kind, area, arg, text);
    case Z8DRV_CLOSE: return Close(version, db, kind, area, arg, text);
    case Z8DRV_EXCHANGE: return Exchange(version, db, kind, area, arg, text);
    case Z8DRV_TEXT:
      if (text) *text = kDriverText;
      return 0;
    default: return 0;
  }
}

}  // namespace slotio
