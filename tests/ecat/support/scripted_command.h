// A firmware command replaced for one test: the registration of its code is
// restored when the scope ends. The replacement reads what the test put in
// `Script()` (tests run one at a time in a process).
#pragma once

#include <cstdint>
#include <functional>

#include "card_driver/virtual_card.h"

namespace ecattest {

using ScriptFn = std::function<int32_t(cardsim::CommandCall&)>;

// The script the replaced commands run.
inline ScriptFn& Script() {
  static ScriptFn fn;
  return fn;
}

class ScriptedCommand {
 public:
  ScriptedCommand(int32_t code, ScriptFn fn) : code_(code), old_(cardsim::CommandFor(code)) {
    Script() = std::move(fn);
    cardsim::RegisterCommand(code, [](cardsim::CommandCall& call) { return Script()(call); });
  }
  ~ScriptedCommand() {
    cardsim::RegisterCommand(code_, old_);
    Script() = nullptr;
  }
  ScriptedCommand(const ScriptedCommand&) = delete;
  ScriptedCommand& operator=(const ScriptedCommand&) = delete;

 private:
  int32_t code_;
  cardsim::CommandHandler old_;
};

}  // namespace ecattest
