// The card-wide settings, multi-slave digital outputs, DO list and DO
// preset queue of the firmware stand-in (card_driver/device_sim.h).
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "card_driver/device_sim.h"
#include "slave_model.h"

namespace cardsim::device {
namespace {

using cardsim::detail::Get;
using cardsim::detail::Put;
using slaves::detail::Model;
using slaves::detail::NetworkCommand;

// One per card; the mutex guards all the other fields, which are reached through With.
struct State {
  std::mutex mutex;
  Settings settings;
  char debugText[kDebugTextBytes] = {};
  std::map<uint16_t, AutoOff> autoOff;
  DoList doList;
  std::vector<Preset> queue;
  uint32_t clears = 0;
};

// Made on the first call for a card and dropped with it, so a new machine starts with default
// settings and an empty queue.
std::shared_ptr<State> Of(Card& card) {
  return std::static_pointer_cast<State>(
      card.FamilyState("device", [] { return std::static_pointer_cast<void>(std::make_shared<State>()); }));
}

// `body(state)` under the state's lock.
template <class F>
auto With(Card& card, F body) {
  // Declared before the lock so that the state outlives it. The result is returned by value, so
  // callers get copies that stay valid after the unlock. The body must not call With for the same
  // card, as the mutex is not recursive.
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  return body(*s);
}

// ---- settings ----

int32_t DebugText(CommandCall& call) {
  With(call.card, [&](State& s) { std::memcpy(call.reply, s.debugText, kDebugTextBytes); });
  call.replyBytes = kDebugTextBytes;
  return 0;
}

// Only the call is counted; the level sent is not kept.
int32_t DebugLevel(CommandCall& call) {
  With(call.card, [](State& s) { ++s.settings.debugLevelCalls; });
  return 0;
}

// A setting: its field in the block the host sends, and where the reply of
// its reader holds it.
template <class T, T Settings::*Field, uint32_t kAt>
int32_t Store(CommandCall& call) {
  With(call.card, [&](State& s) { s.settings.*Field = Get<T>(call.params, kAt); });
  return 0;
}

// The reply is always 4 bytes, cleared first, so a one-byte setting of 1 reads as the word 1. The
// field must fit: kAt plus its size may not pass 4.
template <class T, T Settings::*Field, uint32_t kAt>
int32_t Answer(CommandCall& call) {
  std::memset(call.reply, 0, 4);
  With(call.card, [&](State& s) { Put<T>(call.reply, kAt, s.settings.*Field); });
  call.replyBytes = 4;
  return 0;
}

// ---- multi-slave digital outputs ----

constexpr uint32_t kMultiMax = 32;
constexpr uint32_t kMultiBlock = 452;
// Each array has 32 places. The slaves end at 2 + 64 = 66 and the values start at 68, on a 4-byte
// boundary; then 68 + 128 = 196, 196 + 128 = 324, and 324 + 128 gives the block size of 452.
constexpr uint32_t kSlavesAt = 2, kValuesAt = 68, kSecondsAt = 196, kThirdsAt = 324;

// The common form of both request layouts, so that SetWords need not know which one came in.
struct DoEntry {
  uint16_t slave;
  uint32_t value, second, third;
};

// Sets every entry's word (and records the auto-off values when `autoOff`),
// or nothing when one of the slaves is not on the network.
int32_t SetWords(Model& m, Card& card, const std::vector<DoEntry>& entries, bool autoOff) {
  // All slaves are looked up before the first write, so an unknown slave in the last entry leaves
  // the earlier ones unchanged. After this pass the second Find cannot answer null.
  for (const DoEntry& e : entries) {
    if (!m.Find(e.slave)) return slaves::kNoSlave;
  }
  // Entries apply in order; when a slave is listed twice, its last value stands.
  for (const DoEntry& e : entries) m.Find(e.slave)->io.digitalOut = e.value;
  if (autoOff) {
    With(card, [&](State& s) {
      for (const DoEntry& e : entries) s.autoOff[e.slave] = AutoOff{e.second, e.third};
    });
  }
  return 0;
}

// 397 and 406: arrays of 32 after the count.
template <bool kAutoOff>
int32_t SetArrays(Model& m, CommandCall& call) {
  const uint8_t* p = call.params;
  uint16_t count = Get<uint16_t>(p, 0);
  // Checked before any entry is read, which keeps the offsets below inside the block.
  if (count > kMultiMax) return slaves::kBadRange;
  std::vector<DoEntry> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The second and third arrays are read for 397 as well, but SetWords drops them unless
    // auto-off is set.
    entries[i] = DoEntry{Get<uint16_t>(p, kSlavesAt + 2 * i), Get<uint32_t>(p, kValuesAt + 4 * i),
                         Get<uint32_t>(p, kSecondsAt + 4 * i), Get<uint32_t>(p, kThirdsAt + 4 * i)};
  }
  return SetWords(m, call.card, entries, kAutoOff);
}

// 527 and 529: packed entries of 8 or 16 bytes from +4.
template <bool kAutoOff>
int32_t SetPacked(Model& m, CommandCall& call) {
  // An entry holds the slave at +0 and the value at +4; the long form adds the auto-off values at
  // +8 and +12. Entry 1 thus starts at +12 in the short form and at +20 in the long one.
  constexpr uint32_t kEntry = kAutoOff ? 16 : 8;
  const uint8_t* p = call.params;
  uint16_t count = Get<uint16_t>(p, 0);
  if (count > kMultiMax) return slaves::kBadRange;
  std::vector<DoEntry> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = p + 4 + kEntry * i;
    entries[i] = DoEntry{Get<uint16_t>(e, 0), Get<uint32_t>(e, 4), kAutoOff ? Get<uint32_t>(e, 8) : 0,
                         kAutoOff ? Get<uint32_t>(e, 12) : 0};
  }
  return SetWords(m, call.card, entries, kAutoOff);
}

// The words of `count` slaves listed from `slavesAt`, into the reply from `valuesAt`.
int32_t ReadWords(Model& m, CommandCall& call, uint32_t count, uint32_t slavesAt, uint32_t valuesAt) {
  // The count is refused before the loop. On an unknown slave the words already put in the reply
  // stay there, so the caller decides how much of it is sent.
  if (count > kMultiMax) return slaves::kBadRange;
  for (uint32_t i = 0; i < count; ++i) {
    const slaves::detail::Slave* s = m.Find(Get<uint16_t>(call.params, slavesAt + 2 * i));
    if (!s) return slaves::kNoSlave;
    Put<uint32_t>(call.reply, valuesAt + 4 * i, s->io.digitalOut);
  }
  return 0;
}

int32_t GetArrays(Model& m, CommandCall& call) {
  // The request is copied first, so the count, slaves and other arrays come back as sent and
  // ReadWords overwrites only the values in use.
  std::memcpy(call.reply, call.params, kMultiBlock);
  call.replyBytes = kMultiBlock;
  return ReadWords(m, call, Get<uint16_t>(call.params, 0), kSlavesAt, kValuesAt);
}

int32_t GetPacked(Model& m, CommandCall& call) {
  uint32_t count = Get<uint32_t>(call.params, 0);
  int32_t r = ReadWords(m, call, count, 4, 0);
  // The words start at +0 with no count before them: 3 slaves answer 12 bytes, none still answers
  // 4, and a failure answers no data.
  call.replyBytes = r == 0 ? std::max<uint32_t>(4, count * 4) : 0;
  return r;
}

// ---- DO list and preset queue ----

constexpr uint32_t kListMax = 64;
// The second array follows the count and 64 slaves of 2 bytes: 4 + 128 = 132.
constexpr uint32_t kListSecondsAt = 132;

int32_t ConfigureList(CommandCall& call) {
  const uint8_t* p = call.params;
  uint32_t count = Get<uint32_t>(p, 0);
  if (count > kListMax) return slaves::kBadRange;
  // Replaces the list as a whole under one lock, so a reader never sees a new count with old
  // slaves. Values recorded by 476 are kept.
  With(call.card, [&](State& s) {
    s.doList.count = count;
    s.doList.slaves.assign(count, 0);
    s.doList.seconds.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      s.doList.slaves[i] = Get<uint16_t>(p, 4 + 2 * i);
      s.doList.seconds[i] = Get<uint16_t>(p, kListSecondsAt + 2 * i);
    }
  });
  return 0;
}

int32_t ListValues(CommandCall& call) {
  uint32_t n = Get<uint32_t>(call.params, 0);
  if (n > kListMax) return slaves::kBadRange;
  std::vector<uint16_t> values(n);
  for (uint32_t i = 0; i < n; ++i) values[i] = Get<uint16_t>(call.params, 4 + 2 * i);
  // Each call adds one set at the end, so a test can check the whole sequence and not just the
  // latest values.
  With(call.card, [&](State& s) { s.doList.values.push_back(std::move(values)); });
  return 0;
}

int32_t ClearQueue(CommandCall& call) {
  With(call.card, [](State& s) {
    s.queue.clear();
    // Counted even when the queue was empty, so a test can tell that the host sent the command.
    ++s.clears;
  });
  return 0;
}

int32_t PresetEntry(CommandCall& call) {
  Preset e{Get<uint16_t>(call.params, 0), Get<uint16_t>(call.params, 2), Get<uint16_t>(call.params, 4)};
  return With(call.card, [&](State& s) {
    // A full queue refuses the new entry and keeps those it has, in the order they came.
    if (s.queue.size() >= kPresetQueueLimit) return slaves::kBadRange;
    s.queue.push_back(e);
    return 0;
  });
}

// Registers the commands during static initialization. Handlers that need the slaves go through
// NetworkCommand, which hands them the Model; the others work on State alone.
struct Registrations {
  Registrations() {
    RegisterCommand(347, DebugText);
    RegisterCommand(483, DebugLevel);
    RegisterCommand(395, Store<uint16_t, &Settings::pellarVir, 0>);
    RegisterCommand(396, Answer<uint16_t, &Settings::pellarVir, 0>);
    RegisterCommand(401, Store<uint8_t, &Settings::ignoreWc, 0>);
    RegisterCommand(402, Answer<uint8_t, &Settings::ignoreWc, 0>);
    RegisterCommand(403, Store<uint16_t, &Settings::ighVir, 0>);
    RegisterCommand(404, Answer<uint16_t, &Settings::ighVir, 0>);
    // The host sends this setting at +4 but reads it back at +0, so the offsets of 413 and 414
    // differ on purpose.
    RegisterCommand(413, Store<uint16_t, &Settings::stepperCompact, 4>);
    RegisterCommand(414, Answer<uint16_t, &Settings::stepperCompact, 0>);
    // This setting and the next three have no reading command here; tests see them through
    // SettingsOf.
    RegisterCommand(469, Store<uint32_t, &Settings::pollingTime, 16>);
    RegisterCommand(470, Store<uint32_t, &Settings::aliasSource, 16>);
    RegisterCommand(509, Store<uint32_t, &Settings::checkSlaveCnt, 16>);
    RegisterCommand(510, Store<uint16_t, &Settings::opRequirement, 10>);
    RegisterCommand(397, NetworkCommand<SetArrays<false>>);
    RegisterCommand(398, NetworkCommand<GetArrays>);
    RegisterCommand(406, NetworkCommand<SetArrays<true>>);
    RegisterCommand(527, NetworkCommand<SetPacked<false>>);
    RegisterCommand(528, NetworkCommand<GetPacked>);
    RegisterCommand(529, NetworkCommand<SetPacked<true>>);
    RegisterCommand(477, ConfigureList);
    RegisterCommand(476, ListValues);
    RegisterCommand(480, ClearQueue);
    RegisterCommand(481, PresetEntry);
  }
} g_registrations;

}  // namespace

Settings SettingsOf(Card& card) {
  return With(card, [](State& s) { return s.settings; });
}

void SetDebugText(Card& card, const std::string& text) {
  With(card, [&](State& s) {
    // Cleared first so that a shorter text leaves no tail of the one before.
    std::memset(s.debugText, 0, kDebugTextBytes);
    // A longer text is cut at the buffer's size, and one that fills it has no ending zero.
    std::memcpy(s.debugText, text.data(), std::min<size_t>(text.size(), kDebugTextBytes));
  });
}

AutoOff AutoOffOf(Card& card, uint16_t slave) {
  return With(card, [&](State& s) {
    // Uses find so that asking does not add an entry; a slave without recorded values gets a
    // default AutoOff.
    auto it = s.autoOff.find(slave);
    return it == s.autoOff.end() ? AutoOff{} : it->second;
  });
}

DoList DoListOf(Card& card) {
  return With(card, [](State& s) { return s.doList; });
}

std::vector<Preset> PresetQueue(Card& card) {
  return With(card, [](State& s) { return s.queue; });
}

uint32_t PresetQueueClears(Card& card) {
  return With(card, [](State& s) { return s.clears; });
}

}  // namespace cardsim::device
