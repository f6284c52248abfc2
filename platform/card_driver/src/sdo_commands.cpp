// SDO commands of the firmware stand-in: blocking reads and writes (6, 7)
// and the background transfers (102-105) on a slave's object dictionary.
#include "slave_model.h"

namespace cardsim::slaves::detail {
namespace {

constexpr uint32_t kAbortLength = 0x06070010;  // data size does not match

// The outcome of one transfer on the dictionary: 0 with the value of a
// read, kSdoRefused with an abort code, or kNoAnswer for a silent object.
struct Outcome {
  int32_t result = 0;
  uint32_t value = 0;
  uint32_t abort = 0;
};

uint32_t Low(uint32_t value, uint16_t size) { return size >= 4 ? value : value & ((1u << (8 * size)) - 1); }

Outcome Transfer(Slave& s, bool write, uint16_t index, uint8_t subindex, uint16_t size, uint32_t data) {
  auto it = s.objects.find(Model::ObjectKey(index, subindex));
  if (it == s.objects.end()) return {kSdoRefused, 0, kAbortNoObject};
  Object& o = it->second;
  if (o.silent) return {kNoAnswer, 0, 0};
  if (o.abort) return {kSdoRefused, 0, o.abort};
  if (size == 0 || size > 4) return {kSdoRefused, 0, kAbortLength};
  if (write) {
    uint32_t abort = 0;
    int32_t saved = SettingsStoreWrite(s, index, subindex, Low(data, size), &abort);
    if (saved == kSdoRefused) return {kSdoRefused, 0, abort};
    o.value = Low(data, size);
    return {saved, 0, 0};
  }
  return {0, Low(o.value, size), 0};
}

int32_t Answer(CommandCall& call, const Outcome& o) {
  Put<uint32_t>(call.reply, 0, o.value);
  Put<uint32_t>(call.reply, 4, o.abort);
  call.replyBytes = 8;
  return o.result;
}

// 6 and 7: slave, index, subindex, size (and the value written at +8).
int32_t SdoRead(Model&, Slave& s, CommandCall& call) {
  return Answer(call, Transfer(s, false, Get<uint16_t>(call.params, 2), call.params[4], Get<uint16_t>(call.params, 6), 0));
}

int32_t SdoWrite(Model&, Slave& s, CommandCall& call) {
  return Answer(call, Transfer(s, true, Get<uint16_t>(call.params, 2), call.params[4], Get<uint16_t>(call.params, 6),
                               Get<uint32_t>(call.params, 8)));
}

// 102 and 104: the slave keeps the request unless the card is busy.
int32_t Request(Model& m, Pending& p, CommandCall& call) {
  if (m.sdoBusy > 0) {
    --m.sdoBusy;
    return 1;
  }
  p.active = true;
  p.index = Get<uint16_t>(call.params, 2);
  p.subindex = call.params[4];
  p.size = Get<uint16_t>(call.params, 6);
  p.data = Get<uint32_t>(call.params, 8);
  p.runs = m.sdoRunning;
  return 0;
}

int32_t RequestRead(Model& m, Slave& s, CommandCall& call) { return Request(m, s.read, call); }
int32_t RequestWrite(Model& m, Slave& s, CommandCall& call) { return Request(m, s.write, call); }

// 103 and 105: running while the kept request has runs left, then its outcome.
int32_t State(Slave& s, Pending& p, bool write, CommandCall& call) {
  if (!p.active) return kNoRequest;
  if (p.runs > 0) {
    --p.runs;
    return 1;
  }
  uint16_t size = write ? p.size : Get<uint16_t>(call.params, 6);
  Outcome o = Transfer(s, write, p.index, p.subindex, size, p.data);
  if (o.result == kNoAnswer) return kNoAnswer;
  p.active = false;
  Put<uint32_t>(call.reply, 0, o.value);
  call.replyBytes = 4;
  return o.result;
}

int32_t ReadState(Model&, Slave& s, CommandCall& call) { return State(s, s.read, false, call); }
int32_t WriteState(Model&, Slave& s, CommandCall& call) { return State(s, s.write, true, call); }

struct Registrations {
  Registrations() {
    RegisterCommand(6, SlaveCommand<SdoRead>);
    RegisterCommand(7, SlaveCommand<SdoWrite>);
    RegisterCommand(102, SlaveCommand<RequestRead>);
    RegisterCommand(103, SlaveCommand<ReadState>);
    RegisterCommand(104, SlaveCommand<RequestWrite>);
    RegisterCommand(105, SlaveCommand<WriteState>);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim::slaves::detail
