/*
 * Builds Windows-style events from a flag, a mutex and a condition variable. Setting an event
 * raises the flag and wakes waiters; a wait returns once the flag is up and, for an auto-reset
 * event, takes it down again.
 */
#include "card_driver/events.h"

#include <atomic>
#include <chrono>

#include "events_impl.h"

namespace carddrv {
namespace {
// Threads blocked in WaitForEvent at this moment, over all events.
std::atomic<uint32_t> g_waiters{0};
}

void detail::EventObject::Set() {
  {
    // Changing the flag under the lock means a waiter between its check and its sleep cannot miss
    // the wake-up.
    std::lock_guard<std::mutex> lock(mutex);
    signalled = true;
  }
  if (manualReset) {
    cv.notify_all();
  } else {
    // One is enough, since the first waiter through clears the flag.
    cv.notify_one();
  }
}

Handle CreateEvent(bool manualReset, bool initiallySet) {
  auto ev = std::make_shared<detail::EventObject>();
  ev->manualReset = manualReset;
  ev->signalled = initiallySet;
  return detail::AddHandle(ev);
}

bool SetEvent(Handle event) {
  auto ev = detail::Lookup<detail::EventObject>(event);
  if (!ev) return false;
  ev->Set();
  return true;
}

bool ResetEvent(Handle event) {
  auto ev = detail::Lookup<detail::EventObject>(event);
  if (!ev) return false;
  std::lock_guard<std::mutex> lock(ev->mutex);
  ev->signalled = false;
  return true;
}

uint32_t WaitForEvent(Handle event, uint32_t milliseconds) {
  // The wait holds its own reference: closing the handle meanwhile does not
  // pull the object away from under a waiter.
  auto ev = detail::Lookup<detail::EventObject>(event);
  if (!ev) return kWaitFailed;
  std::unique_lock<std::mutex> lock(ev->mutex);
  auto ready = [&] { return ev->signalled; };
  bool got;
  if (ready()) {
    got = true;
  } else if (milliseconds == 0) {
    got = false;
  } else {
    // Counted only when the call really has to block, and while the lock is still held.
    g_waiters.fetch_add(1);
    if (milliseconds == kInfinite) {
      ev->cv.wait(lock, ready);
      got = true;
    } else {
      got = ev->cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    }
    g_waiters.fetch_sub(1);
  }
  if (!got) return kWaitTimeout;
  // Still under the lock, so one set releases one waiter; two sets before a wait also release just
  // one.
  if (!ev->manualReset) ev->signalled = false;
  return kWaitObject0;
}

uint32_t EventWaiterCount() { return g_waiters.load(); }

}  // namespace carddrv
