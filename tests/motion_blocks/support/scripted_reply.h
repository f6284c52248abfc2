// Answers of the card's firmware that its model cannot give, scripted by a
// test: for one command code (and, when named, one query number in the u16
// at offset 0), a result and the reply's bytes. The firmware's own command
// answers every call the script does not name, and again once the script
// ends.
#pragma once

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "card_driver/virtual_card.h"

namespace blocktest {

class ScriptedReply {
 public:
  static constexpr int kAnyQuery = -1;

  explicit ScriptedReply(int32_t code, int query = kAnyQuery) : key_(code, query) {
    auto& saved = Saved();
    if (saved.find(code) == saved.end()) {
      saved[code] = cardsim::CommandFor(code);
      cardsim::RegisterCommand(code, Answer);
    }
    Scripts()[key_] = Script{};
  }
  ~ScriptedReply() {
    Scripts().erase(key_);
    for (auto& [key, script] : Scripts()) {
      if (key.first == key_.first) return;
    }
    auto& saved = Saved();
    cardsim::RegisterCommand(key_.first, saved[key_.first]);
    saved.erase(key_.first);
  }
  ScriptedReply(const ScriptedReply&) = delete;
  ScriptedReply& operator=(const ScriptedReply&) = delete;

  // The result the command answers (its reply is written only for 0).
  ScriptedReply& Result(int32_t result) {
    Scripts()[key_].result = result;
    return *this;
  }
  // A value at `at` of the reply (after the echo of the request's first 8
  // bytes); the reply's bytes reach at least its end.
  template <class T>
  ScriptedReply& Put(size_t at, T value) {
    Script& s = Scripts()[key_];
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    s.puts.emplace_back(at, std::move(bytes));
    if (s.replyBytes < at + sizeof(T)) s.replyBytes = static_cast<uint32_t>(at + sizeof(T));
    return *this;
  }
  // Forgets the values put so far.
  ScriptedReply& Clear() {
    Scripts()[key_] = Script{};
    return *this;
  }

 private:
  using Key = std::pair<int32_t, int>;
  struct Script {
    int32_t result = 0;
    uint32_t replyBytes = 8;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> puts;
  };
  static std::map<Key, Script>& Scripts() {
    static std::map<Key, Script> scripts;
    return scripts;
  }
  static std::map<int32_t, cardsim::CommandHandler>& Saved() {
    static std::map<int32_t, cardsim::CommandHandler> saved;
    return saved;
  }
  static int32_t Answer(cardsim::CommandCall& call) {
    uint16_t query = 0;
    std::memcpy(&query, call.params, 2);
    auto& scripts = Scripts();
    auto it = scripts.find(Key(call.code, query));
    if (it == scripts.end()) it = scripts.find(Key(call.code, kAnyQuery));
    if (it == scripts.end()) return Saved()[call.code](call);
    const Script& s = it->second;
    // The reply echoes the request's first words, as the firmware's do.
    std::memset(call.reply, 0, s.replyBytes);
    std::memcpy(call.reply, call.params, 8);
    for (const auto& [at, bytes] : s.puts) std::memcpy(call.reply + at, bytes.data(), bytes.size());
    call.replyBytes = s.replyBytes;
    return s.result;
  }

  Key key_;
};

}  // namespace blocktest
