/*
 * Stands in front of the card's model for commands 173 and 111. The constructor swaps its handlers
 * in, the destructor puts the saved ones back, and `current` leads the static handlers to the live
 * object, so only one may exist at a time. Under its mutex, a call is answered from the script or
 * passed on to the saved handler.
 */
#include "move_rig.h"

namespace movetest {

ScriptedCard* ScriptedCard::current = nullptr;

ScriptedCard::ScriptedCard() {
  query_ = cardsim::CommandFor(173);
  motion_ = cardsim::CommandFor(111);
  // Set before registering, because both handlers dereference it.
  current = this;
  cardsim::RegisterCommand(173, Query);
  cardsim::RegisterCommand(111, Motion);
}

ScriptedCard::~ScriptedCard() {
  cardsim::RegisterCommand(173, query_);
  cardsim::RegisterCommand(111, motion_);
  current = nullptr;
}

int32_t ScriptedCard::Query(cardsim::CommandCall& call) {
  ScriptedCard& c = *current;
  uint16_t query;
  std::memcpy(&query, call.params, 2);
  std::unique_lock<std::mutex> lock(c.mutex);
  if (query == 1 && c.script_.hold) {
    c.script_.held = true;
    c.cv.notify_all();
    // Waiting gives up the mutex, so Release can lock it and clear `hold`. This works even while
    // `on` is false.
    c.cv.wait(lock, [&] { return !c.script_.hold; });
    c.script_.held = false;
  }
  if (!c.script_.on || (query != 0 && query != 1)) {
    // The saved handler runs without the script's mutex.
    lock.unlock();
    return c.query_(call);
  }
  std::memcpy(call.reply, call.params, 8);
  call.replyBytes = 24;
  if (query == 1) {
    std::memcpy(call.reply + 8, &c.script_.cmdState, 4);
    return c.script_.cmdResult;
  }
  std::memcpy(call.reply + 8, &c.script_.axisState, 4);
  std::memcpy(call.reply + 12, &c.script_.axisError, 4);
  return c.script_.statesResult;
}

int32_t ScriptedCard::Motion(cardsim::CommandCall& call) {
  ScriptedCard& c = *current;
  std::unique_lock<std::mutex> lock(c.mutex);
  if (c.script_.motion < 0) {
    lock.unlock();
    return c.motion_(call);
  }
  std::memcpy(call.reply + 396, &c.script_.motion, 4);
  call.replyBytes = 400;
  return 0;
}

void ScriptedCard::WaitHeld() {
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [&] { return script_.held; });
}

void ScriptedCard::Release() {
  std::lock_guard<std::mutex> lock(mutex);
  script_.hold = false;
  cv.notify_all();
}

}  // namespace movetest
