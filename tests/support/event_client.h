// An event client as the workbench, monitors and other runtimes are to an
// event server: it connects, reads the event frames and acknowledges each
// with a subscription mask. Every wait is bounded; `pump` runs the server
// between attempts when the test polls it itself.
#pragma once

#include <cstdint>
#include <vector>

#include "workbench_client.h"

namespace z8test {

// One record of an event frame.
struct EventRecord {
  uint8_t cls = 0, code = 0, client = 0;
  uint32_t date = 0, ms = 0;
  Bytes data;
};

// The records of a frame ("Z8", length, 18, count, records); empty when the
// frame is not one.
std::vector<EventRecord> EventRecords(const Bytes& frame);

// The acknowledgement "Z8", 10, 18, mask, channel identifier, largest frame.
Bytes EventAcknowledgement(uint8_t mask, uint32_t channel = 0, uint32_t largest = 1024);

class EventClient {
 public:
  bool Connect(uint16_t port, const Pump& pump = nullptr) { return net_.Connect(port, 2000, pump); }
  // The next frame, or empty when none came within `timeoutMs`.
  Bytes ReadFrame(const Pump& pump = nullptr, int timeoutMs = 2000) { return net_.ReadFrame(timeoutMs, pump); }
  std::vector<EventRecord> ReadRecords(const Pump& pump = nullptr, int timeoutMs = 2000) {
    return EventRecords(ReadFrame(pump, timeoutMs));
  }
  bool Acknowledge(uint8_t mask, uint32_t channel = 0, uint32_t largest = 1024) {
    return net_.SendRaw(EventAcknowledgement(mask, channel, largest));
  }
  WorkbenchClient& net() { return net_; }

 private:
  WorkbenchClient net_;
};

}  // namespace z8test
