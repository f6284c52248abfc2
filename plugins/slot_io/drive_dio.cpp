// The digital module driver.
#include "drivers.h"
#include "hovkit/hovkit.h"
#include "kernel_vars.h"

namespace slotio {

Drive_DIO::Drive_DIO(const char* model, int32_t inputs, int32_t outputs)
    : model_(model ? model : ""), inputs_(inputs), outputs_(outputs) {}

bool Drive_DIO::Check() {
  const char* expected = model_.c_str();
  return m_.Check(&expected, 1);
}

int32_t Drive_DIO::Open(Z8STR_DBTABLE* db, BoardDefinition* board) {
  m_.slot = board->slot;
  m_.status = 0;
  if (!Check()) m_.TraceCheckFailure(model_.c_str());
  // The variables are collected even when the check failed, so that a module
  // plugged in later is served.
  CollectVariables(db, board, [this](uint32_t item, uint32_t code) {
    // Bits 8 to 11 of the code give the kind and the low byte the channel: 0x205 is kind 512,
    // channel 5. Three kinds share the output list, and a kind not named here is dropped.
    const uint32_t kind = code & 0xF00;
    if (kind == kKindDigitalIn) inList_.push_back({item, code & 0xFF});
    else if (kind == 256 || kind == 512 || kind == 768) outList_.push_back({item, code & 0xFF});
    else if (kind == kKindStatus) statusList_.push_back({item, code});
  });
  return 0;
}

int32_t Drive_DIO::Exchange(Z8STR_DBTABLE* db, BoardDefinition*) {
  bool ok = true;
  if (m_.status != 0) ok = Check();
  if (outputs_ > 0 && m_.status == 0) {
    uint32_t word = 0;
    // The write below sends the whole word, so it starts from the one read back; a channel without
    // a variable keeps its bit. With 0101 read back and channel 1 on, 0111 goes out.
    Hovkit_ReadDO(0, m_.slot, outputs_, &word);
    for (const Channel& c : outList_) {
      const uint8_t* item = ChannelItem(db, c.item);
      if (!item || c.channel >= static_cast<uint32_t>(outputs_)) continue;
      // A lock does not hold outputs; a variable that cannot be read or
      // converted writes 0.
      KernelVariable v;
      uint8_t on = 0;
      if (ResolveKernelVariable(db, item, &v)) ConvertKernelValue(&on, v.p, Z8TC_BOOL, v.type);
      if (on) word |= 1u << c.channel;
      else word &= ~(1u << c.channel);
    }
    // An answer of 0 is a failure. Clearing ok keeps the input step below from resetting the
    // status to 0 in the same cycle.
    if (Hovkit_WriteDO(0, m_.slot, outputs_, word) == 0) {
      m_.status = 256;
      Check();
      ok = false;
    }
  }
  if (inputs_ <= 0 || m_.status != 0) {
    // A module whose recheck passed but whose status is still not 0 is cleared here, so its
    // channels are served from the next cycle.
    if (ok) m_.status = 0;
  } else {
    uint32_t word = 0;
    if (Hovkit_ReadDI(0, m_.slot, inputs_, &word) != 0) {
      for (const Channel& c : inList_) {
        const uint8_t* item = ChannelItem(db, c.item);
        if (!item || c.channel >= static_cast<uint32_t>(inputs_)) continue;
        KernelVariable v;
        const uint8_t on = (word >> c.channel) & 1u;
        if (ResolveKernelVariable(db, item, &v) && !v.locked) ConvertKernelValue(v.p, &on, v.type, Z8TC_BOOL);
      }
      if (ok) m_.status = 0;
    } else {
      m_.status = 257;
      Check();
    }
  }
  // Last, so that the status variables show this cycle's outcome.
  ServeStatusChannels(db, m_, statusList_);
  return 0;
}

void Drive_DIO::Close(BoardDefinition*) {
  outList_.clear();
  inList_.clear();
  statusList_.clear();
}

}  // namespace slotio
