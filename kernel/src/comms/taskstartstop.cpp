// Modbus client open and close, consumer links closed, Modbus device
// identification.
#include "z8/taskstartstop.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "z8/consumer.h"
#include "z8/sockets.h"

namespace {

// Transport functions installed by ModbusSetTransportHooks. While they are null, opening and
// closing still walk the connections but skip the transport call.
std::atomic<void (*)(Z8STR_DBTABLE*, ModbusConnection*)> g_open{nullptr};
std::atomic<void (*)(Z8STR_DBTABLE*, ModbusConnection*)> g_close{nullptr};

constexpr uint16_t kStateFailed = 7;
constexpr uint16_t kErrorDisabled = 131;

// Calls f for every connection of table 30 that is not a slave definition.
template <typename F>
void ForEachClient(Z8STR_DBTABLE* db, F f) {
  // Without a database the header is null and the loop does not run.
  ModbusAreaHeader* h = db ? ModbusArea(db) : nullptr;
  for (uint32_t i = 0; h && i < h->connectionCount; ++i) {
    ModbusConnection* c = ModbusConnectionAt(db, i);
    if (!c) return;
    if (c->flags & Z8MBC_SLAVE) continue;
    f(c);
  }
}

#define Z8_DEFAULT_VENDOR "Veldora AUTOMATION"
#define Z8_DEFAULT_PRODUCT "Z8"
#define Z8_DEFAULT_REVISION "12.0.230310"

// Guards g_id, whose texts and words are read and replaced as a whole.
std::mutex g_idLock;
ModbusDeviceId g_id = {Z8_DEFAULT_VENDOR, Z8_DEFAULT_PRODUCT, Z8_DEFAULT_REVISION, {}};

// Null or empty text takes the fallback. Longer text is cut to Z8_MODBUS_ID_TEXT characters, which
// leaves room for the terminator.
void SetText(char (&out)[Z8_MODBUS_ID_TEXT + 1], const char* text, const char* fallback) {
  if (!text || !*text) text = fallback;
  size_t n = strnlen(text, Z8_MODBUS_ID_TEXT);
  std::memcpy(out, text, n);
  out[n] = 0;
}

void ResetDeviceId() { SetModbusDeviceId(nullptr, nullptr, nullptr, nullptr, 0); }

}  // namespace

void ModbusSetTransportHooks(const ModbusTransportHooks* hooks) {
  g_open = hooks ? hooks->open : nullptr;
  g_close = hooks ? hooks->close : nullptr;
}

// A connection with Z8MBC_ENABLE_VAR set is not opened here: it is marked failed with the disabled
// error. Opening also puts the device identification back to its defaults, so a value set earlier
// has to be set again afterwards.
int ModbusClientOpen(Z8STR_DBTABLE* db) {
  ForEachClient(db, [&](ModbusConnection* c) {
    if (c->flags & Z8MBC_ENABLE_VAR) {
      c->state = kStateFailed;
      c->error = kErrorDisabled;
      return;
    }
    // The hook is loaded once, so the pointer tested is the pointer called even if it is replaced
    // meanwhile.
    if (auto open = g_open.load()) open(db, c);
    c->currentRequest = 0;
  });
  ResetDeviceId();
  return 0;
}

void ModbusClientClose(Z8STR_DBTABLE* db) {
  ForEachClient(db, [&](ModbusConnection* c) {
    if (auto close = g_close.load()) close(db, c);
  });
  ResetDeviceId();
}

void CloseConsumerLinks(Z8STR_DBTABLE* db) {
  // A table whose elements are not the size of ConsumerLink has another layout and must not be
  // read as links.
  if (!db || db[Z8T_CONSUMER_LINKS].elementSize != sizeof(ConsumerLink)) return;
  const Z8STR_DBTABLE& t = db[Z8T_CONSUMER_LINKS];
  // The used end is limited to the capacity, so the walk stays within the table.
  uint32_t n = t.usedEnd < t.capacity ? t.usedEnd : t.capacity;
  for (uint32_t i = 0; i < n; ++i) {
    auto* link = static_cast<ConsumerLink*>(z8_element(db, Z8T_CONSUMER_LINKS, i));
    if (!link) break;
    if (link->socket == Z8_LINK_NO_SOCKET) continue;
    SocketHardClose(link->socket);
    // Clearing the handle after the close makes a second call skip this link.
    link->socket = Z8_LINK_NO_SOCKET;
    link->state = Z8LS_CLOSED;
  }
  // The next connect after a start or change resolves the hosts again.
  ForgetConsumerHosts(db);
}

// Null or empty texts select the defaults, and null words or a zero count clear the words. A count
// above Z8_MODBUS_ID_WORDS is cut to it.
bool SetModbusDeviceId(const char* vendor, const char* product, const char* revision, const uint16_t* words,
                       uint32_t count) {
  std::lock_guard<std::mutex> guard(g_idLock);
  SetText(g_id.vendor, vendor, Z8_DEFAULT_VENDOR);
  SetText(g_id.product, product, Z8_DEFAULT_PRODUCT);
  SetText(g_id.revision, revision, Z8_DEFAULT_REVISION);
  if (!words || count == 0) {
    std::memset(g_id.words, 0, sizeof(g_id.words));
  } else {
    std::memcpy(g_id.words, words, (count < Z8_MODBUS_ID_WORDS ? count : Z8_MODBUS_ID_WORDS) * sizeof(uint16_t));
  }
  return true;
}

// Returns a copy made under the lock, so the caller can use it while another thread sets a new
// identification.
ModbusDeviceId GetModbusDeviceId() {
  std::lock_guard<std::mutex> guard(g_idLock);
  return g_id;
}
