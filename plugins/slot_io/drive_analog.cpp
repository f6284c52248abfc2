// The frame of the analog module drivers: the installed-module check, the
// board's variables and the status channels.
#include "drivers.h"

namespace slotio {

AnalogFrame::AnalogFrame(std::vector<std::string> expected, std::string requirement)
    : expected_(std::move(expected)), requirement_(std::move(requirement)) {}

bool AnalogFrame::Check() {
  const char* names[2] = {};
  size_t n = 0;
  for (const std::string& e : expected_) {
    if (n < 2) names[n++] = e.c_str();
  }
  return m_.Check(names, n);
}

int32_t AnalogFrame::Open(Z8STR_DBTABLE* db, BoardDefinition* board) {
  m_.slot = board->slot;
  m_.status = 0;
  if (!Check()) m_.TraceCheckFailure(requirement_.c_str());
  CollectVariables(db, board, [this](uint32_t item, uint32_t code) {
    if ((code & 0xF00) == kKindStatus) statusList_.push_back({item, code});
  });
  return 0;
}

int32_t AnalogFrame::Exchange(Z8STR_DBTABLE* db, BoardDefinition*) {
  if (m_.status == 1 || m_.status == 2) {
    if (Check()) m_.status = 0;
  } else {
    Check();
  }
  ServeStatusChannels(db, m_, statusList_);
  return 0;
}

void AnalogFrame::Close(BoardDefinition*) { statusList_.clear(); }

std::unique_ptr<IModuleDriver> MakeAnalogDriver(const ModuleRow& row) {
  const std::string model = row.model ? row.model : "";
  switch (row.cls) {
    case ModuleClass::kMx610: return std::make_unique<Drive_Mx610>(std::vector<std::string>{model}, model);
    case ModuleClass::kMx610C: return std::make_unique<Drive_Mx610C>(std::vector<std::string>{model}, model);
    case ModuleClass::kMx620: return std::make_unique<Drive_Mx620>(std::vector<std::string>{model}, model);
    case ModuleClass::kM3620_15:
      return std::make_unique<Drive_M3620_15>(std::vector<std::string>{"3620-15", "2620-15"}, "3620");
    case ModuleClass::kM3620C_15:
      return std::make_unique<Drive_M3620C_15>(std::vector<std::string>{"3620C-15", "2620C-15"}, "3620C");
    case ModuleClass::kMx630: return std::make_unique<Drive_Mx630>(std::vector<std::string>{model}, model);
    case ModuleClass::kMx630U: return std::make_unique<Drive_Mx630U>(std::vector<std::string>{model}, model);
    case ModuleClass::kMx650U: return std::make_unique<Drive_Mx650U>(std::vector<std::string>{model}, model);
    case ModuleClass::kM2640: return std::make_unique<Drive_M2640>(std::vector<std::string>{model}, model);
    default: return nullptr;
  }
}

}  // namespace slotio
