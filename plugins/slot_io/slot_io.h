// The slot I/O driver's records and module drivers: the board record kept in
// a board node's private memory, the abstract module driver, the module
// table, and what every module driver shares (the installed-module check,
// the board's variable nodes, the status channels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "z8/z8plugin.h"

namespace slotio {

// Private bytes the driver asks for behind a node of kinds 2, 3 and 4.
constexpr uint32_t kNodePrivateSize = 256;
// Room of a module name as the controller library writes it.
constexpr size_t kModuleNameSize = 256;

// The private memory of a board node. The module driver is named by a
// generation-tagged handle into the driver's own table, so that no host
// pointer ever lies in the application's memory.
struct BoardDefinition {
  uint32_t moduleId;
  uint16_t slot;         // as configured; local boards: reduced by the slot offset
  char texts[4][16];     // zero-padded; the first is the board kind
  uint16_t reserved;
  uint32_t driver;       // module-driver handle, 0 = none
};
static_assert(sizeof(BoardDefinition) == 76);
static_assert(offsetof(BoardDefinition, slot) == 4);
static_assert(offsetof(BoardDefinition, texts) == 6);
static_assert(offsetof(BoardDefinition, driver) == 72);

// The private memory of a variable node: copied from its definition data
// at open; the parameter text is kept as its VM address.
struct VariableNodeData {
  char texts[2][16];
  uint32_t channel;
  uint32_t params;
};
static_assert(sizeof(VariableNodeData) == 40);

// Layout of a variable's definition data and of a board's.
constexpr uint32_t kVarChannelAt = 32;
constexpr uint32_t kVarParamsAt = 36;
constexpr uint32_t kBoardTextsAt = 2;
constexpr uint32_t kBoardParamsAt = 66;

// Channel kinds (channel code AND 0xF00) and the status channel codes.
constexpr uint32_t kKindDigitalIn = 0;
constexpr uint32_t kKindStatus = 1024;
constexpr uint32_t kStatusPresent = 1024;
constexpr uint32_t kStatusName = 1025;
constexpr uint32_t kStatusCode = 1026;

class IModuleDriver {
 public:
  virtual ~IModuleDriver() = default;
  // Takes the slot, checks the installed module, collects the board's variables.
  virtual int32_t Open(Z8STR_DBTABLE* db, BoardDefinition* board) = 0;
  // One I/O cycle of the board; answers 0.
  virtual int32_t Exchange(Z8STR_DBTABLE* db, BoardDefinition* board) = 0;
  // Forgets the board's variables.
  virtual void Close(BoardDefinition* board) = 0;
};

class Drive_Empty : public IModuleDriver {
 public:
  int32_t Open(Z8STR_DBTABLE*, BoardDefinition*) override { return 0; }
  int32_t Exchange(Z8STR_DBTABLE*, BoardDefinition*) override { return 0; }
  void Close(BoardDefinition*) override {}
};

// ---- The module table ------------------------------------------------------

enum class ModuleClass : uint8_t {
  kEmpty, kDIO, kMx610, kMx610C, kMx620, kM3620_15, kM3620C_15, kMx630, kMx630U, kMx650U, kM2640
};

struct ModuleRow {
  uint32_t id;
  ModuleClass cls;
  const char* model;  // null: the class has no model text
  int32_t inputs;
  int32_t outputs;
};

// The row of a module ID, or null. An ID whose model code is 0 (high half
// 0x2000 or 0x3000) answers the empty-slot row whatever its variant.
const ModuleRow* FindModuleRow(uint32_t id);
// A new module driver for the ID, or null when the table does not hold it.
std::unique_ptr<IModuleDriver> CreateModuleDriver(uint32_t id);

// ---- What the module drivers share -------------------------------------------

// The slot state of a module driver and its installed-module check.
struct ModuleSlot {
  int32_t slot = 0;
  bool present = false;
  int32_t status = 0;
  std::string installed;

  // Reads the slot's module name; true when it is one of the expected
  // names. Otherwise status 1 (and, for an empty slot or the controller's
  // "Invalid slot", present false and no name).
  bool Check(const char* const* expected, size_t count);
  // The open messages of a failed check; `requirement` names the model.
  void TraceCheckFailure(const char* requirement) const;
};

// One channel of a module driver: the variable's definition record (a VM
// address) and the channel number (for status channels the whole code).
struct Channel {
  uint32_t item;
  uint32_t channel;
};

// Walks the board's variable nodes, fills their private memory and hands
// each usable one (a whole kind-4 record) with its channel code to `take`.
template <typename F>
void CollectVariables(Z8STR_DBTABLE* db, BoardDefinition* board, F take);
void ForEachVariable(Z8STR_DBTABLE* db, BoardDefinition* board,
                     void (*take)(void* context, uint32_t item, uint32_t code), void* context);

// Serves the status channels: present, the installed name and the status.
void ServeStatusChannels(Z8STR_DBTABLE* db, const ModuleSlot& m, const std::vector<Channel>& list);

// The definition record of a channel when it is a whole kind-4 record.
const uint8_t* ChannelItem(const Z8STR_DBTABLE* db, uint32_t item);

template <typename F>
void CollectVariables(Z8STR_DBTABLE* db, BoardDefinition* board, F take) {
  ForEachVariable(
      db, board, [](void* c, uint32_t item, uint32_t code) { (*static_cast<F*>(c))(item, code); }, &take);
}

// ---- Driver-wide ---------------------------------------------------------------

// Formats a message (at most 4095 characters) for the runtime's trace.
void DriverTracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The slot offset of the last board-list build.
int32_t SlotOffset();

}  // namespace slotio
