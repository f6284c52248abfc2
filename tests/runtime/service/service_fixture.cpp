/*
 * Reads a running task's data and an event client's records on behalf of the tests. The data is
 * read under the task lock, as the task goes on running meanwhile. A client is subscribed before
 * its records are awaited; both readers acknowledge the frames they take and give up at an empty
 * frame or after 50 frames.
 */
#include "service_fixture.h"

#include "z8/sockets.h"

namespace z8test {

int TaskServiceTest::SocketOf(const VmTaskSlot& slot) { return SocketFd(slot.server->listenSocket); }

// Answers 0 also when the lock is not had within 3000 ms or the slot has no database, so a 0 does
// not prove the value.
uint32_t TaskServiceTest::dint(uint32_t task, uint16_t index) {
  VmTaskSlot& slot = g_vmTaskSlots[task];
  uint32_t v = 0;
  if (VmLockTask(slot, 3000)) {
    if (slot.db) v = z8_rd32(z8_element(slot.db, Z8T_VAR32, index));
    VmUnlockTask(slot);
  }
  return v;
}

void TaskServiceTest::subscribe(EventClient& c, uint32_t task) {
  ASSERT_TRUE(c.Connect(g_vmTaskSlots[task].eventPort));
  std::vector<EventRecord> greeting = c.ReadRecords();
  ASSERT_FALSE(greeting.empty());
  ASSERT_TRUE(c.Acknowledge(0x01));
  // Events posted before the server has read the acknowledgement are not
  // the client's.
  EventServer* server = g_vmTaskSlots[task].eventServer;
  ASSERT_TRUE(waitFor([server] {
    for (EventClientSlot& s : server->slots) {
      std::lock_guard<std::recursive_mutex> hold(s.lock);
      if (s.out.mask & 0x01) return true;
    }
    return false;
  }));
}

std::string TaskServiceTest::awaitEvent(EventClient& c, uint8_t code) {
  for (int frames = 0; frames < 50; ++frames) {
    Bytes frame = c.ReadFrame();
    if (frame.empty()) break;
    c.Acknowledge(0x01);
    for (const EventRecord& r : EventRecords(frame)) {
      // Returning here drops the records behind this one in the same frame; a later call starts at
      // the next frame.
      if (r.cls == 1 && r.code == code) return std::string(r.data.begin(), r.data.end());
    }
  }
  return "<none>";
}

std::vector<uint8_t> TaskServiceTest::kernelEventsUntil(EventClient& c, uint8_t code) {
  std::vector<uint8_t> seen;
  for (int frames = 0; frames < 50; ++frames) {
    Bytes frame = c.ReadFrame();
    if (frame.empty()) break;
    c.Acknowledge(0x01);
    for (const EventRecord& r : EventRecords(frame)) {
      if (r.cls != 1) continue;
      seen.push_back(r.code);
      if (r.code == code) return seen;
    }
  }
  return seen;
}

}  // namespace z8test
