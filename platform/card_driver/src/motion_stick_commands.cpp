// The force-feel stick axes of the firmware stand-in: six axes, the last
// block of every setter kept per axis, readers that answer what their
// setters stored or what a test put in, and the stick-control library's
// upload and version.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "card_driver/motion_sim.h"
#include "card_driver/virtual_card.h"
#include "wire.h"

namespace cardsim::motion {
namespace {

using cardsim::detail::Get;
using cardsim::detail::Put;

constexpr uint16_t kAllStickAxes = 0xFFFF;
constexpr uint32_t kStickBlock = 76;
constexpr uint32_t kBlobBlock = 516;
// The data sits at bytes 4 to 131 of the 277 block; 278 returns those bytes alone, without the
// head.
constexpr uint32_t kBlobAt = 4, kBlobBytes = 128;
constexpr uint32_t kReaderReply = 72;
// Six floats from 48 end at 72, just filling the reply; six 16-bit trip values from 36 end at 48.
constexpr uint32_t kRealAt = 48, kTripAt = 36;
constexpr uint32_t kUploadBlock = 512;
constexpr uint32_t kVersionReply = 260;

constexpr int32_t kSetters[] = {196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 211, 212, 213,
                                214, 215, 216, 217, 218, 219, 220, 221, 224, 225, 228, 229, 231, 232, 233, 234, 235,
                                236, 237, 238, 239, 240, 241, 242, 243, 244, 245, 248, 249, 250, 251, 252, 253, 254,
                                256, 277, 279, 280, 281, 282, 283, 284, 285, 286, 287, 312, 313, 316, 318, 322, 323,
                                324, 332, 336, 337, 338, 339, 340, 341, 342, 343, 344, 345, 365, 368};
// The model outputs a test puts in; 222 answers the trim offset 221 stored.
constexpr int32_t kOutputs[] = {210, 226, 227, 246, 255, 257, 288, 319, 320, 321, 364};
constexpr int32_t kTrimOffsetSet = 221, kTrimOffsetGet = 222;
constexpr int32_t kTrimEnable = 220, kTrimState = 223;
constexpr int32_t kLinking = 225, kLinkState = 247;
constexpr int32_t kBlobSet = 277, kBlobGet = 278;
constexpr int32_t kTrip = 230;
// The setters that name no axis keep their block as axis 0's.
constexpr int32_t kCardWide[] = {225, 368};

// One per card, shared by the command handlers and the test functions below; its fields are
// touched only with the mutex held.
struct State {
  std::mutex mutex;
  std::map<std::pair<int32_t, int>, std::vector<uint8_t>> stored;  // by code and axis
  std::map<std::pair<int32_t, int>, float> outputs;
  uint16_t trip[kStickAxes] = {};
  std::vector<uint8_t> library;
  bool libraryDone = false;
  // The most bytes Upload accepts of one block; UINT32_MAX sets no limit, since a block is at most
  // 512.
  uint32_t take = UINT32_MAX;
  std::vector<uint8_t> version;
};

// The cast is unchecked, so the name "stick" must stand for a State wherever it is used on a card.
std::shared_ptr<State> Of(Card& card) {
  return std::static_pointer_cast<State>(
      card.FamilyState("stick", [] { return std::static_pointer_cast<void>(std::make_shared<State>()); }));
}

bool IsCardWide(int32_t code) { return std::find(std::begin(kCardWide), std::end(kCardWide), code) != std::end(kCardWide); }

int32_t Set(CommandCall& call) {
  // For 225 and 368 the number at 0 is not read as an axis, so it cannot fail the range check.
  const uint16_t axis = IsCardWide(call.code) ? 0 : Get<uint16_t>(call.params, 0);
  if (axis >= kStickAxes) return kBadNumber;
  const uint32_t bytes = call.code == kBlobSet ? kBlobBlock : kStickBlock;
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  // The whole block is replaced, never merged, and its fixed size lets readers take fields at
  // known offsets without a length check.
  s->stored[{call.code, axis}].assign(call.params, call.params + bytes);
  return 0;
}

// A stored field of a setter's block, 0 while it sent none.
template <class T>
T StoredField(const State& s, int32_t code, int axis, uint32_t offset) {
  // A lookup with find adds no entry, so StickStored still reports a block that was never sent as
  // empty. The offset plus the size of T must stay inside the block.
  auto it = s.stored.find({code, axis});
  return it == s.stored.end() ? T{} : Get<T>(it->second.data(), offset);
}

// An axis reader: one value, or six for all axes, at 48 (f32) or 36 (u16).
int32_t Read(CommandCall& call) {
  const uint16_t axis = Get<uint16_t>(call.params, 0);
  if (axis >= kStickAxes && axis != kAllStickAxes) return kBadNumber;
  // With 0xFFFF this runs over axes 0 to 5; with axis 3 it is first 3, count 1.
  const int first = axis == kAllStickAxes ? 0 : axis;
  const int count = axis == kAllStickAxes ? kStickAxes : 1;
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  std::memset(call.reply, 0, kReaderReply);
  for (int i = 0; i < count; ++i) {
    const int a = first + i;
    if (call.code == kTrip) {
      // The slot follows i, not the axis: a read of axis 3 alone answers at 36, while a read of
      // all axes puts it at 42.
      Put<uint16_t>(call.reply, kTripAt + 2 * i, s->trip[a]);
    } else if (call.code == kTrimOffsetGet) {
      Put<float>(call.reply, kRealAt + 4 * i, StoredField<float>(*s, kTrimOffsetSet, a, 52));
    } else {
      auto it = s->outputs.find({call.code, a});
      // An output no test has set reads as 0, not as an error.
      Put<float>(call.reply, kRealAt + 4 * i, it == s->outputs.end() ? 0.0f : it->second);
    }
  }
  call.replyBytes = kReaderReply;
  return 0;
}

// 223: bit k set while axis k's trim is enabled; 247: the linking value.
int32_t ReadState(CommandCall& call) {
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  uint16_t state = 0;
  if (call.code == kTrimState) {
    for (int a = 0; a < kStickAxes; ++a) {
      // With axes 0 and 2 enabled the state is 1 + 4 = 5. Any value but 0 at offset 4 counts as
      // enabled.
      if (StoredField<uint16_t>(*s, kTrimEnable, a, 4) != 0) state |= static_cast<uint16_t>(1u << a);
    }
  } else {
    // Set files 225 under axis 0 whatever its parameters say, so that is the only place to look.
    state = StoredField<uint16_t>(*s, kLinking, 0, 4);
  }
  std::memset(call.reply, 0, 4);
  Put<uint16_t>(call.reply, 0, state);
  call.replyBytes = 4;
  return 0;
}

// 278: the 128 data bytes 277 stored.
int32_t ReadBlob(CommandCall& call) {
  const uint16_t axis = Get<uint16_t>(call.params, 0);
  if (axis >= kStickAxes) return kBadNumber;
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  std::memset(call.reply, 0, kBlobBytes);
  auto it = s->stored.find({kBlobSet, axis});
  // An axis without a block answers 128 zeros and still succeeds.
  if (it != s->stored.end()) std::memcpy(call.reply, it->second.data() + kBlobAt, kBlobBytes);
  call.replyBytes = kBlobBytes;
  return 0;
}

// 270: the last flag at 2, the offset at 4, the length at 8, the data at
// 12; the card takes what the test allows of each block.
int32_t Upload(CommandCall& call) {
  const uint32_t offset = Get<uint32_t>(call.params, 4);
  const uint32_t length = Get<uint32_t>(call.params, 8);
  if (length > kUploadBlock) return kBadValue;
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  const uint32_t take = std::min(length, s->take);
  // Summed in 64 bits: offset 0xFFFFFFFF plus 512 would wrap to 511 in 32 bits and could pass the
  // limit. It comes before the resize, so a refused block changes nothing.
  if (static_cast<uint64_t>(offset) + take > kWheelLibraryBytes) return kBadValue;
  // The library only grows here; a gap left by a higher offset is filled with zeros, and a block
  // sent again overwrites its old bytes.
  if (s->library.size() < offset + take) s->library.resize(offset + take);
  // With nothing taken the library may be empty and its data pointer null, which memcpy must not
  // be given.
  if (take) std::memcpy(s->library.data() + offset, call.params + 12, take);
  // A last block cut short does not finish the upload: with 512 sent and 100 allowed the reply is
  // 100, and the rest must come in a further block that carries the flag.
  if (call.params[2] != 0 && take == length) s->libraryDone = true;
  Put<uint32_t>(call.reply, 0, take);
  call.replyBytes = 4;
  return 0;
}

int32_t Version(CommandCall& call) {
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  std::memset(call.reply, 0, kVersionReply);
  if (!s->version.empty()) {
    // A longer version is cut to the 260 reply bytes, a shorter one is followed by zeros.
    std::memcpy(call.reply, s->version.data(), std::min<size_t>(s->version.size(), kVersionReply));
  }
  call.replyBytes = kVersionReply;
  return 0;
}

// The constructor of the global below registers the handlers during static initialization. 222 and
// 230 are registered apart from kOutputs because Read answers them from other fields than outputs.
struct Registrations {
  Registrations() {
    for (int32_t code : kSetters) RegisterCommand(code, Set);
    for (int32_t code : kOutputs) RegisterCommand(code, Read);
    RegisterCommand(kTrimOffsetGet, Read);
    RegisterCommand(kTrip, Read);
    RegisterCommand(kTrimState, ReadState);
    RegisterCommand(kLinkState, ReadState);
    RegisterCommand(kBlobGet, ReadBlob);
    RegisterCommand(270, Upload);
    RegisterCommand(271, Version);
  }
} g_registrations;

}  // namespace

// Returns a copy, empty when nothing was stored, so the caller needs no lock. Blocks of 225 and
// 368 are found under axis 0.
std::vector<uint8_t> StickStored(Card& card, int32_t code, int axis) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->stored.find({code, axis});
  return it == s->stored.end() ? std::vector<uint8_t>{} : it->second;
}

// Code and axis are not checked: a pair that Read never looks up is kept without effect, as is
// 222, which answers from the block of 221.
void SetStickOutput(Card& card, int32_t code, int axis, float value) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->outputs[{code, axis}] = value;
}

void SetStickTrip(Card& card, int axis, uint16_t state) {
  if (axis < 0 || axis >= kStickAxes) return;
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->trip[axis] = state;
}

// Holds for every later block until it is set again or ResetWheelLibrary lifts it; 0 makes Upload
// accept no bytes.
void SetWheelLibraryTake(Card& card, uint32_t most) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->take = most;
}

// The flag and the bytes are read under one lock, so they belong to the same moment of the upload.
std::vector<uint8_t> WheelLibrary(Card& card, bool* done) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (done) *done = s->libraryDone;
  return s->library;
}

// Also lifts the take limit, so a test sets its limit after this call; the version stays.
void ResetWheelLibrary(Card& card) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->library.clear();
  s->libraryDone = false;
  s->take = UINT32_MAX;
}

void SetWheelLibraryVersion(Card& card, const std::vector<uint8_t>& reply) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->version = reply;
}

}  // namespace cardsim::motion
