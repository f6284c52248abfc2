// Facilities of the firmware stand-in that the host sets up per index:
// analog-input filters (298-304) and in-to-out copies (305-310), kept as
// sent and answered back.
#include <cstring>

#include "card_driver/slave_io_sim.h"
#include "slave_model.h"

namespace cardsim::slaves {
namespace detail {
namespace {

// Reply length for the filter commands; it ends with the four-byte output at +24.
constexpr uint32_t kFilterBytes = 28;
// Reply length for the copy commands; it ends with the float at +20.
constexpr uint32_t kCopyBytes = 24;

// Each command here carries its index at +2, whatever else its block holds.
uint16_t Index(const CommandCall& call) { return Get<uint16_t>(call.params, 2); }

// Must run before the reply's fields are written. It makes fields a command does not fill read as
// 0, and sets the reply length.
void Clear(CommandCall& call, uint32_t bytes) {
  std::memset(call.reply, 0, bytes);
  call.replyBytes = bytes;
}

// Leaves the filter's enable flag alone; that has its own command.
int32_t SetFilter(Model& m, CommandCall& call) {
  Facility& f = m.facilities.filters[Index(call)];
  f.last = Get<uint16_t>(call.params, 0);
  f.p1 = Get<uint16_t>(call.params, 4);
  f.p2 = Get<uint16_t>(call.params, 6);
  f.p3 = Get<uint16_t>(call.params, 8);
  return 0;
}

// Puts each value back at the offset SetFilter read it from, so question and answer share one
// layout.
int32_t GetFilter(Model& m, CommandCall& call) {
  const Facility& f = m.facilities.filters[Index(call)];
  Clear(call, kFilterBytes);
  Put<uint16_t>(call.reply, 0, f.last);
  Put<uint16_t>(call.reply, 2, Index(call));
  Put<uint16_t>(call.reply, 4, f.p1);
  Put<uint16_t>(call.reply, 6, f.p2);
  Put<uint16_t>(call.reply, 8, f.p3);
  return 0;
}

// `Flag` picks the field at compile time, so one body serves both filters and copies and still is
// a plain function that can be registered.
template <uint32_t kBytes, uint16_t& (*Flag)(Model&, uint16_t)>
int32_t SetFlag(Model& m, CommandCall& call) {
  Flag(m, Index(call)) = Get<uint16_t>(call.params, 0);
  return 0;
}

template <uint32_t kBytes, uint16_t& (*Flag)(Model&, uint16_t)>
int32_t GetFlag(Model& m, CommandCall& call) {
  Clear(call, kBytes);
  Put<uint16_t>(call.reply, 0, Flag(m, Index(call)));
  return 0;
}

// Returns a reference so that SetFlag can write through it and GetFlag can read.
uint16_t& FilterEnable(Model& m, uint16_t index) { return m.facilities.filters[index].enable; }
uint16_t& CopyEnable(Model& m, uint16_t index) { return m.facilities.copies[index].enable; }

// Joins the index and the word at +20 into one key, so an index can hold several frequencies:
// index 2 with word 5 gives 0x20005.
uint32_t FrequencyKey(const CommandCall& call) {
  return static_cast<uint32_t>(Index(call)) << 16 | Get<uint16_t>(call.params, 20);
}

int32_t SetFrequency(Model& m, CommandCall& call) {
  m.facilities.filterFrequencies[FrequencyKey(call)] = Get<double>(call.params, 12);
  return 0;
}

int32_t GetFrequency(Model& m, CommandCall& call) {
  Clear(call, kFilterBytes);
  Put<double>(call.reply, 12, m.facilities.filterFrequencies[FrequencyKey(call)]);
  return 0;
}

// Answers the value a test placed with SetFilterOutput; it is not worked out from the filter's
// settings.
int32_t FilterOutput(Model& m, CommandCall& call) {
  Clear(call, kFilterBytes);
  Put<int32_t>(call.reply, 24, m.facilities.filterOutputs[Index(call)]);
  return 0;
}

// Takes the 12 bytes from +4 up to +16, where the coefficients begin. SetCoefficients stores those
// separately, so neither command disturbs the other's values.
int32_t SetCopy(Model& m, CommandCall& call) {
  std::memcpy(m.facilities.copies[Index(call)].pairs, call.params + 4, 12);
  return 0;
}

int32_t GetCopy(Model& m, CommandCall& call) {
  Clear(call, kCopyBytes);
  std::memcpy(call.reply + 4, m.facilities.copies[Index(call)].pairs, 12);
  return 0;
}

int32_t SetCoefficients(Model& m, CommandCall& call) {
  Copy& c = m.facilities.copies[Index(call)];
  c.k1 = Get<float>(call.params, 16);
  c.k2 = Get<float>(call.params, 20);
  return 0;
}

int32_t GetCoefficients(Model& m, CommandCall& call) {
  const Copy& c = m.facilities.copies[Index(call)];
  Clear(call, kCopyBytes);
  Put<float>(call.reply, 16, c.k1);
  Put<float>(call.reply, 20, c.k2);
  return 0;
}

// Enters the handlers during static initialisation. Set and get codes come in pairs, apart from
// 304, which can only be read.
struct Registrations {
  Registrations() {
    RegisterCommand(298, NetworkCommand<SetFilter>);
    RegisterCommand(299, NetworkCommand<GetFilter>);
    RegisterCommand(300, NetworkCommand<SetFlag<kFilterBytes, FilterEnable>>);
    RegisterCommand(301, NetworkCommand<GetFlag<kFilterBytes, FilterEnable>>);
    RegisterCommand(302, NetworkCommand<SetFrequency>);
    RegisterCommand(303, NetworkCommand<GetFrequency>);
    RegisterCommand(304, NetworkCommand<FilterOutput>);
    RegisterCommand(305, NetworkCommand<SetCopy>);
    RegisterCommand(306, NetworkCommand<GetCopy>);
    RegisterCommand(307, NetworkCommand<SetCoefficients>);
    RegisterCommand(308, NetworkCommand<GetCoefficients>);
    // The size and the accessor must belong together: the copy flag answers in 24 bytes, the
    // filter flag in 28.
    RegisterCommand(309, NetworkCommand<SetFlag<kCopyBytes, CopyEnable>>);
    RegisterCommand(310, NetworkCommand<GetFlag<kCopyBytes, CopyEnable>>);
  }
} g_registrations;

}  // namespace
}  // namespace detail

// The test's side of command 304: the value stays until it is set again.
void SetFilterOutput(Card& card, uint16_t index, int32_t value) {
  detail::WithModel(card, [&](detail::Model& m) { m.facilities.filterOutputs[index] = value; });
}

}  // namespace cardsim::slaves
