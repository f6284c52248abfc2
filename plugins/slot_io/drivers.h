// The module driver classes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analog.h"
#include "slot_io.h"

namespace slotio {

// Every digital module of the table: outputs written from a read-back word,
// inputs read into their variables, and the status channels.
class Drive_DIO : public IModuleDriver {
 public:
  Drive_DIO(const char* model, int32_t inputs, int32_t outputs);
  int32_t Open(Z8STR_DBTABLE* db, BoardDefinition* board) override;
  int32_t Exchange(Z8STR_DBTABLE* db, BoardDefinition* board) override;
  void Close(BoardDefinition* board) override;

  const ModuleSlot& slot() const { return m_; }

 private:
  bool Check();

  std::string model_;
  ModuleSlot m_;
  int32_t inputs_;
  int32_t outputs_;
  std::vector<Channel> outList_, inList_, statusList_;
};

// The frame every analog module driver shares: the installed-module check
// against its expected names, the initialise through the class's module
// library, the channels collected from the variables' parameters and served
// each cycle, and the status channels. A class gives only its row.
class AnalogFrame : public IModuleDriver {
 public:
  AnalogFrame(const AnalogClass& cls, std::vector<std::string> expected, std::string requirement);
  int32_t Open(Z8STR_DBTABLE* db, BoardDefinition* board) override;
  int32_t Exchange(Z8STR_DBTABLE* db, BoardDefinition* board) override;
  void Close(BoardDefinition* board) override;

  const ModuleSlot& slot() const { return m_; }
  const std::vector<AnalogChannel>& channels() const { return channels_; }

 private:
  bool Check();
  void Initialise();
  void Take(Z8STR_DBTABLE* db, uint32_t item, uint32_t code);
  uint32_t ChannelsOf(ChannelUse use) const;

  const AnalogClass& cls_;
  std::vector<std::string> expected_;
  std::string requirement_;
  ModuleSlot m_;
  bool largeMode_ = false;  // the jumper's channel mode
  std::vector<AnalogChannel> channels_;
  std::vector<Channel> statusList_;
};

#define SLOTIO_ANALOG_CLASS(name)              \
  class name final : public AnalogFrame {      \
   public:                                     \
    explicit name(const char* model);          \
  };
SLOTIO_ANALOG_CLASS(Drive_Mx610)
SLOTIO_ANALOG_CLASS(Drive_Mx610C)
SLOTIO_ANALOG_CLASS(Drive_Mx620)
SLOTIO_ANALOG_CLASS(Drive_M3620_15)
SLOTIO_ANALOG_CLASS(Drive_M3620C_15)
SLOTIO_ANALOG_CLASS(Drive_Mx630)
SLOTIO_ANALOG_CLASS(Drive_Mx630U)
SLOTIO_ANALOG_CLASS(Drive_Mx650U)
SLOTIO_ANALOG_CLASS(Drive_M2640)
#undef SLOTIO_ANALOG_CLASS

// The analog driver of a table row.
std::unique_ptr<IModuleDriver> MakeAnalogDriver(const ModuleRow& row);

}  // namespace slotio
