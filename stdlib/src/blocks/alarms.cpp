// Alarm state machines: idle, active, acknowledged. A state byte that is
// none of these (an edited image) counts as idle.
#include "block_args.h"
#include "blocks.h"

namespace z8std {
namespace {

enum : uint8_t { kIdle = 0, kActive = 1, kAcknowledged = 2 };

struct AlarmState {
  uint8_t state;
};

// IN; ACK; RST; out Q; out QACK: an acknowledged alarm goes back to idle
// only by RST once IN has fallen.
struct AlarmM : NoCommands {
  using Instance = AlarmState;
  static constexpr uint32_t kNumber = 33;
  static void Execute(FbArgs& a, AlarmState& s) {
    bool in = a.boolean(0), ack = a.boolean(1), rst = a.boolean(2);
    switch (s.state) {
      case kActive: if (ack) s.state = kAcknowledged; break;
      case kAcknowledged: if (!in && rst) s.state = kIdle; break;
      default: s.state = in ? kActive : kIdle; break;
    }
    a.outBool(3, s.state == kActive);
    a.outBool(4, s.state == kAcknowledged);
  }
};

// IN; ACK; out Q; out QACK: an acknowledged alarm goes back to idle by
// itself once IN has fallen (at once when acknowledged after it fell).
struct AlarmA : NoCommands {
  using Instance = AlarmState;
  static constexpr uint32_t kNumber = 34;
  static void Execute(FbArgs& a, AlarmState& s) {
    bool in = a.boolean(0), ack = a.boolean(1);
    switch (s.state) {
      case kActive: if (ack) s.state = in ? kAcknowledged : kIdle; break;
      case kAcknowledged: if (!in) s.state = kIdle; break;
      default: s.state = in ? kActive : kIdle; break;
    }
    a.outBool(2, s.state == kActive);
    a.outBool(3, s.state == kAcknowledged);
  }
};

}  // namespace

Z8_BUILTIN(AlarmMBlock) { return BlockHandlerOf<AlarmM>(command, db, classData, instanceData, args); }
Z8_BUILTIN(AlarmABlock) { return BlockHandlerOf<AlarmA>(command, db, classData, instanceData, args); }

}  // namespace z8std
