// The frame of the analog module drivers: open, exchange and close written
// once over the class's row. The channels themselves are served by the
// inputs, the outputs and the M-2640's digital channels.
#include <cmath>

#include "drivers.h"
#include "json.h"

namespace slotio {

const AnalogRange* RangeTable::Find(const std::string& text) const {
  for (size_t i = 0; i < count; ++i) {
    if (text == rows[i].text) return &rows[i];
  }
  return nullptr;
}

AnalogFrame::AnalogFrame(const AnalogClass& cls, std::vector<std::string> expected, std::string requirement)
    : cls_(cls), expected_(std::move(expected)), requirement_(std::move(requirement)) {}

bool AnalogFrame::Check() {
  const char* names[2] = {};
  size_t n = 0;
  for (const std::string& e : expected_) {
    if (n < 2) names[n++] = e.c_str();
  }
  return m_.Check(names, n);
}

// Initialises the module: status 0 when it answers 0, else 2 with the
// class's message. A module that failed stays at 2, unserved, and is
// initialised again every cycle until it answers.
void AnalogFrame::Initialise() {
  if (cls_.initNotice) DriverTracePrintf("%s", cls_.initNotice);
  const uint16_t code = cls_.lib->init(m_.slot);
  if (code != 0) {
    DriverTracePrintf("%s slot = %d, ret = %d%s", cls_.initFailed, m_.slot + SlotOffset(), code,
                      cls_.initLineEnd ? "\n" : "");
    m_.status = 2;
    return;
  }
  cls_.lib->firmware(m_.slot);
  if (cls_.jumper) largeMode_ = cls_.jumper(m_.slot) != 0;
  m_.status = 0;
}

uint32_t AnalogFrame::ChannelsOf(ChannelUse use) const {
  switch (use) {
    case ChannelUse::kAnalogIn: return cls_.inputChannels[largeMode_ ? 1 : 0];
    case ChannelUse::kAnalogOut: return cls_.outputChannels;
    case ChannelUse::kDigitalIn:
    case ChannelUse::kDigitalOut: return cls_.digitalChannels;
    default: return 0;
  }
}

// Sorts one variable of the board into the channel or the status list.
void AnalogFrame::Take(Z8STR_DBTABLE* db, uint32_t item, uint32_t code) {
  const uint32_t kind = code & 0xF00;
  const uint8_t channel = static_cast<uint8_t>(code & 0xFF);
  if (kind == kKindStatus) {
    statusList_.push_back({item, code});
    return;
  }
  if (kind == 0 || kind == 256) {
    if (cls_.digitalChannels > 0) {
      channels_.push_back({item, channel, kind == 0 ? ChannelUse::kDigitalIn : ChannelUse::kDigitalOut, false, nullptr});
    }
    return;
  }
  if (kind != 512 && kind != 768) return;
  const ChannelUse use = kind == 512 ? cls_.kind512 : cls_.kind768;
  const RangeTable* ranges = use == ChannelUse::kAnalogIn ? cls_.inputs : cls_.outputs;
  // The parameter text runs from its place in the record to the record's end.
  const uint8_t* rec = ChannelItem(db, item);
  if (!rec || !ranges) return;
  const uint32_t at = Z8_ITEM_DATA_WIDE + kVarParamsAt;
  const uint32_t length = z8_rd16(rec + Z8_ITEM_LENGTH);
  if (length < at) return;
  JsonObject params;
  const AnalogRange* range = nullptr;
  bool engineering = true;
  if (ParseJsonText(reinterpret_cast<const char*>(rec + at), length - at, params)) {
    if (const std::string* rt = JsonText(params, "rt")) range = ranges->Find(*rt);
    // Only the text "ADC" asks for raw counts; any other text, and none,
    // engineering units.
    if (const std::string* vf = JsonText(params, "vf")) engineering = *vf != "ADC";
  }
  ClearJsonObject(params);
  if (range) channels_.push_back({item, channel, use, engineering, range});
}

int32_t AnalogFrame::Open(Z8STR_DBTABLE* db, BoardDefinition* board) {
  m_.slot = board->slot;
  m_.status = 0;
  if (!Check()) m_.TraceCheckFailure(requirement_.c_str());
  if (m_.status == 0) Initialise();
  // The variables are collected even when the module is missing or did not
  // initialise, so that it is served once it answers.
  CollectVariables(db, board, [this, db](uint32_t item, uint32_t code) { Take(db, item, code); });
  return 0;
}

int32_t AnalogFrame::Exchange(Z8STR_DBTABLE* db, BoardDefinition*) {
  if (m_.status == 1 || m_.status == 2) {
    if (Check()) Initialise();
  } else {
    Check();
  }
  if (m_.status == 0) {
    uint8_t inputs[4] = {};
    // The digital inputs are read once, before the channels.
    if (cls_.lib->readDIO) cls_.lib->readDIO(m_.slot, inputs);
    for (const AnalogChannel& c : channels_) {
      const uint8_t* item = ChannelItem(db, c.item);
      if (!item || c.channel >= ChannelsOf(c.use)) continue;
      switch (c.use) {
        case ChannelUse::kAnalogIn: ServeAnalogInput(db, item, cls_, m_.slot, c, &m_.status); break;
        case ChannelUse::kAnalogOut: ServeAnalogOutput(db, item, cls_, m_.slot, c, &m_.status); break;
        case ChannelUse::kDigitalIn:
        case ChannelUse::kDigitalOut: ServeDigital(db, item, cls_, m_.slot, c, inputs); break;
        default: break;
      }
    }
  }
  if (m_.status == kStatusWriteFailed || m_.status == kStatusReadFailed ||
      (cls_.recheckOnAnyStatus && m_.status != 0)) {
    Check();
  }
  ServeStatusChannels(db, m_, statusList_);
  return 0;
}

void AnalogFrame::Close(BoardDefinition*) {
  channels_.clear();
  statusList_.clear();
}

std::unique_ptr<IModuleDriver> MakeAnalogDriver(const ModuleRow& row) {
  switch (row.cls) {
    case ModuleClass::kMx610: return std::make_unique<Drive_Mx610>(row.model);
    case ModuleClass::kMx610C: return std::make_unique<Drive_Mx610C>(row.model);
    case ModuleClass::kMx620: return std::make_unique<Drive_Mx620>(row.model);
    case ModuleClass::kM3620_15: return std::make_unique<Drive_M3620_15>(row.model);
    case ModuleClass::kM3620C_15: return std::make_unique<Drive_M3620C_15>(row.model);
    case ModuleClass::kMx630: return std::make_unique<Drive_Mx630>(row.model);
    case ModuleClass::kMx630U: return std::make_unique<Drive_Mx630U>(row.model);
    case ModuleClass::kMx650U: return std::make_unique<Drive_Mx650U>(row.model);
    case ModuleClass::kM2640: return std::make_unique<Drive_M2640>(row.model);
    default: return nullptr;
  }
}

}  // namespace slotio
