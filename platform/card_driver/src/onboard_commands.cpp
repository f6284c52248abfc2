// The on-board and device commands of the firmware stand-in: the emergency
// input (86-89), the jog handwheel's command (90), the serial number (69),
// the process time (155) and the heartbeat (180, 181).
#include <cstring>
#include <memory>
#include <mutex>

#include "card_driver/onboard_sim.h"
#include "card_driver/virtual_card.h"

namespace cardsim::onboard {
namespace {

// The state that the commands and the public functions below share for one card. The mutex guards
// every other field, so each access holds it.
struct State {
  std::mutex mutex;
  Emergency emergency;
  uint8_t emergencyStatus = 0;
  double processTime = 0;
  HeartBeat heartBeat;
};

// Fetches the card's state under the key "onboard"; the lambda builds it. The cast back from void
// is unchecked, so this key must hold a State and nothing else.
std::shared_ptr<State> Of(Card& card) {
  return std::static_pointer_cast<State>(
      card.FamilyState("onboard", [] { return std::static_pointer_cast<void>(std::make_shared<State>()); }));
}

// Copies with memcpy because an offset need not be aligned for T. The caller must make sure that
// sizeof(T) bytes lie at the offset.
template <class T>
T Get(const uint8_t* p, uint32_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof(T));
  return v;
}
template <class T>
void Put(uint8_t* p, uint32_t offset, T v) {
  std::memcpy(p + offset, &v, sizeof(T));
}

// Length of both emergency replies, the settings and the status.
constexpr uint32_t kEmergencyBytes = 12;

int32_t SetEmergency(CommandCall& call) {
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  const uint8_t* p = call.params;
  // The fields sit at bytes 0, 1, 2, 4, 6 and 9, and bytes 3 and 8 are skipped. GetEmergency
  // writes to the same offsets, so a change here must be made there too.
  s->emergency = Emergency{Get<uint8_t>(p, 0),  Get<uint8_t>(p, 1),  Get<uint8_t>(p, 2),
                           Get<uint16_t>(p, 4), Get<uint16_t>(p, 6), Get<uint8_t>(p, 9)};
  return 0;
}

int32_t GetEmergency(CommandCall& call) {
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  const Emergency& e = s->emergency;
  // Clearing first makes the bytes that no field covers (3, 8, 10 and 11) read as zero.
  std::memset(call.reply, 0, kEmergencyBytes);
  Put(call.reply, 0, e.a);
  Put(call.reply, 1, e.b);
  Put(call.reply, 2, e.c);
  Put(call.reply, 4, e.d);
  Put(call.reply, 6, e.e);
  Put(call.reply, 9, e.f);
  call.replyBytes = kEmergencyBytes;
  return 0;
}

// The status travels in byte 8 of an otherwise zero block, a byte the settings reply leaves at
// zero.
int32_t GetEmergencyStatus(CommandCall& call) {
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  std::memset(call.reply, 0, kEmergencyBytes);
  Put(call.reply, 8, s->emergencyStatus);
  call.replyBytes = kEmergencyBytes;
  return 0;
}

// The status stays 1 until SetEmergencyStatus changes it; none of the commands here resets it.
int32_t RaiseEmergency(CommandCall& call) {
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->emergencyStatus = 1;
  return 0;
}

// Accepts the command and changes neither state nor reply.
int32_t Jog(CommandCall&) { return 0; }

// Splits the 64-bit serial into two words, the low one at 12 and the high one at 16:
// 0x0000000100000002 gives 2 and then 1. The rest of the 532-byte reply is zero. No lock is
// needed, since State is not touched.
int32_t SerialNumber(CommandCall& call) {
  const uint64_t serial = call.card.SerialNumber();
  std::memset(call.reply, 0, 133 * 4);
  Put<uint32_t>(call.reply, 12, static_cast<uint32_t>(serial));
  Put<uint32_t>(call.reply, 16, static_cast<uint32_t>(serial >> 32));
  call.replyBytes = 133 * 4;
  return 0;
}

// Answers the double last given to SetProcessTime, or 0 before the first such call; it does not
// advance by itself.
int32_t ProcessTime(CommandCall& call) {
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  Put(call.reply, 0, s->processTime);
  call.replyBytes = 8;
  return 0;
}

// 180 and 181: one word of the heartbeat, and how often it was written.
template <int32_t HeartBeat::*Value, uint32_t HeartBeat::*Writes>
int32_t StoreHeartBeat(CommandCall& call) {
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->heartBeat.*Value = Get<int32_t>(call.params, 0);
  // Counts every write, also one that repeats the stored value, so a caller can see that the
  // heartbeat is still being sent.
  ++(s->heartBeat.*Writes);
  return 0;
}

// The template arguments pair each stored word with its own counter: 180 takes value and
// valueWrites, 181 takes status and statusWrites.
struct Registrations {
  Registrations() {
    RegisterCommand(86, SetEmergency);
    RegisterCommand(87, GetEmergency);
    RegisterCommand(88, GetEmergencyStatus);
    RegisterCommand(89, RaiseEmergency);
    RegisterCommand(90, Jog);
    RegisterCommand(69, SerialNumber);
    RegisterCommand(155, ProcessTime);
    RegisterCommand(180, StoreHeartBeat<&HeartBeat::value, &HeartBeat::valueWrites>);
    RegisterCommand(181, StoreHeartBeat<&HeartBeat::status, &HeartBeat::statusWrites>);
  }
} g_registrations;

}  // namespace

// The result is copied while the lock is still held, so the caller gets settings from one single
// write.
Emergency EmergencySettings(Card& card) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->emergency;
}

uint8_t EmergencyStatus(Card& card) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->emergencyStatus;
}

void SetEmergencyStatus(Card& card, uint8_t status) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->emergencyStatus = status;
}

void SetProcessTime(Card& card, double time) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->processTime = time;
}

// Value, status and both counters come from one locked copy and so belong together.
HeartBeat HeartBeatOf(Card& card) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->heartBeat;
}

}  // namespace cardsim::onboard
