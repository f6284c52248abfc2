// The simulated slot rack behind the controller library and the module
// libraries. Its state lives in POSIX shared memory named after the rack
// file, so that every process that names the same file (the runtime, a test
// that plugs modules, sets inputs and reads outputs) sees one rack.
//
// The rack file, one setting a line ('#' starts a comment):
//
//   first = 1                 first slot index that answers (default 0)
//   count = 3                 slot count; indices first .. first+count-1
//                             exist; negative: the count query fails
//   slot 1 = 2620H            module name, verbatim (quotes keep blanks;
//                             "" is an empty slot, as is a slot not named)
//   slot 1 jumper = 1         answer of the single-ended jumper queries
//   slot 1 inputs = 0x00FF    input word
//   slot 1 outputs = 0        output word
//   slot 1 init = 7 7 0       answers of the module's next initialise calls,
//                             in order (then 0); at most kInitQueue
//   slot 1 firmware = 0x0102  firmware version of the module
//   slot 1 dio = 0x0101       digital input bytes of an M-2640, input 0 in
//                             the lowest byte
//   slot 1 ai 2 1 = 2.5       engineering reading of channel 2 in range 1
//   slot 1 raw 2 1 = 0x1FFFE  raw converter word of channel 2 in range 1
//   slot 1 code 2 1 = 5       result code of every read and write of
//                             channel 2 in range 1
//
// Names are cut at 255 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hovrack {

constexpr const char* kRackEnv = "CORVANE_SLOT_RACK";
constexpr int kSlots = 80;          // slot indices 0 .. 79
constexpr size_t kNameMax = 255;    // characters of a module name
constexpr uint32_t kLogSize = 1024; // calls kept in the call log
constexpr int kChannels = 32;       // analog channels 0 .. 31 of a module
constexpr int kRanges = 8;          // range codes 0 .. 7
constexpr int kInitQueue = 16;      // queued initialise answers per slot
// Answer of a module-library call on a slot without a module, a channel or
// range the rack does not have, or an injected failure.
constexpr uint16_t kModuleFault = 1;

// The operations of the rack, for failure injection and the call log.
enum class Fn : uint8_t {
  kModuleName,   // controller ordinal 2
  kSlotCount,    // 8
  kLastError,    // 41
  kSetLastError, // 43
  kWriteDO,      // 45
  kReadDO,       // 47
  kReadDI,       // 48
  kJumper2610,   // pac_m2610A_GetSingleEndJumper
  kJumper2620,   // pac_m2620B_GetSingleEndJumper
  // The module libraries of the analog modules.
  kInit2610,        // pac_m2610A_Init
  kFirmware2610,    // pac_m2610A_GetFirmwareVer_L1
  kReadAI2610,      // pac_m2610A_ReadAI
  kReadAIHex2610,   // pac_m2610A_ReadAIHex
  kInit2620,        // pac_m2620B_Init
  kFirmware2620,    // pac_m2620B_GetFirmwareVersion
  kReadAI2620,      // pac_m2620B_ReadAI
  kReadAIHex2620,   // pac_m2620B_ReadAIHex
  kInit2630,        // pac_m2630A_Initial
  kFirmware2630,    // pac_m2630A_GetFirmwareVersion
  kVoltageOut2630,  // pac_m2630A_VoltageOut (range 0)
  kCurrentOut2630,  // pac_m2630A_CurrentOut (range 1)
  kVoltageHex2630,  // pac_m2630A_VoltageOut_Hex (range 0)
  kCurrentHex2630,  // pac_m2630A_CurrentOut_Hex (range 1)
  kInit2640,        // pac_m2640A_Init
  kFirmware2640,    // pac_m2640A_GetFirmwareVer
  kReadDIO2640,     // pac_m2640A_ReadDIO
  kReadAI2640,      // pac_m2640A_ReadAI
  kReadAIHex2640,   // pac_m2640A_ReadAIHex
  kWriteDOBit2640,  // pac_m2640A_WriteDOBit
  kWriteAO2640,     // pac_m2640A_WriteAO
  kWriteAOHex2640,  // pac_m2640A_WriteAOHex
  kInit2650,        // pac_m2650C ordinal 1
  kFirmware2650,    // pac_m2650C ordinal 4
  kWriteAO2650,     // pac_m2650C ordinal 6
  kWriteAOHex2650,  // pac_m2650C ordinal 8
  kCount
};

struct Call {
  Fn fn;
  int32_t slot;      // -1 for calls without a slot
  uint32_t value;    // the word written or read, the error code set or read,
                     // a raw value written (sign-extended), a bit written
  int32_t result;
  int32_t channel;   // -1 for calls without a channel
  int32_t range;     // -1 for calls without a range
  float real;        // an engineering value written or read
};

// A logged call as the library call it was, with its arguments:
// "pac_m2630A_VoltageOut(0, 3, 10)", "Hovkit_WriteDO(0, 0x5)".
std::string CallText(const Call& call);

struct State;

class Rack {
 public:
  // The rack of `file`: attaches to its state, or creates the state from the
  // file when no process holds one. Null (with the reason) when the file
  // cannot be read or the shared memory cannot be had.
  static std::shared_ptr<Rack> Open(const std::string& file, std::string* error = nullptr);
  // Starts the state of `file` afresh from the file.
  static std::shared_ptr<Rack> Reload(const std::string& file, std::string* error = nullptr);
  // Removes the shared state of `file`.
  static void Remove(const std::string& file);
  // The rack the environment names (CORVANE_SLOT_RACK), or null; null also
  // while its shared state is shorter than the rack (another program shrank
  // it), so that no call touches pages that are gone.
  static std::shared_ptr<Rack> Current();

  ~Rack();
  Rack(const Rack&) = delete;
  // True while the shared state still holds the whole rack.
  bool Whole() const;
  Rack& operator=(const Rack&) = delete;

  // Test control.
  void Plug(int slot, const std::string& name);  // "" empties the slot
  void SetInputs(int slot, uint32_t word);
  void SetOutputs(int slot, uint32_t word);
  uint32_t Outputs(int slot) const;
  void SetJumper(int slot, uint16_t value);
  void SetSlotCount(int32_t count);
  // The answers of the slot's next initialise calls, in order; once they are
  // used up the module initialises with 0. Replaces what was queued.
  void QueueInit(int slot, const std::vector<uint16_t>& results);
  void SetFirmware(int slot, uint16_t version);
  void SetDioInputs(int slot, uint32_t bytes);  // input i in byte i
  // What a read of `channel` in `range` answers, and the result code of its
  // reads and writes.
  void SetAnalog(int slot, int channel, int range, float value);
  void SetAnalogRaw(int slot, int channel, int range, uint32_t raw);
  void SetAnalogCode(int slot, int channel, int range, uint16_t code);
  // The next `count` calls of fn fail (negative: every call; 0: none).
  void Fail(Fn fn, int32_t count);
  // Takes the rack's lock and keeps it for `ms` milliseconds, as another
  // program that stops while it holds the lock would. Calls that cannot
  // have the lock within 2 s answer as failed (as for an absent module).
  void HoldLock(uint32_t ms);
  std::vector<Call> Calls() const;  // oldest first, at most kLogSize
  uint64_t CallCount() const;       // calls since the log was cleared
  void ClearCalls();

  // The operations, as the libraries answer them. Each is logged.
  int32_t ModuleName(int32_t slot, char* name, uint32_t* error);
  int32_t SlotCount();
  int32_t WriteOutputs(int32_t slot, int32_t count, uint32_t word, uint32_t* error);
  int32_t ReadOutputs(int32_t slot, int32_t count, uint32_t* word, uint32_t* error);
  int32_t ReadInputs(int32_t slot, int32_t count, uint32_t* word, uint32_t* error);
  // The jumper answer of the slot's module; false (logged as failed) when
  // the slot holds no module or a failure is injected.
  bool Jumper(Fn fn, int32_t slot, uint16_t* value);
  // Logs a call that touches no rack state (the last-error operations).
  void Log(Fn fn, int32_t slot, uint32_t value, int32_t result);

  // The module libraries' operations: each answers 0 or a non-zero code
  // (kModuleFault for a slot without a module, a channel or range outside
  // the rack, or an injected failure) and is logged.
  uint16_t ModuleInit(Fn fn, int32_t slot);  // takes the next queued answer
  uint16_t Firmware(Fn fn, int32_t slot, uint16_t* version);
  // A reading of the channel in the range: the engineering value, the raw
  // word, or both; outputs are written only on 0.
  uint16_t ReadAnalog(Fn fn, int32_t slot, int32_t channel, int32_t range, float* value, uint32_t* raw);
  // An output write: an engineering value (raw null) or a raw value.
  uint16_t WriteAnalog(Fn fn, int32_t slot, int32_t channel, int32_t range, float value, const int16_t* raw);
  uint16_t ReadDio(Fn fn, int32_t slot, uint8_t bytes[4]);
  uint16_t WriteDoBit(Fn fn, int32_t slot, int32_t channel, uint8_t bit);

 private:
  Rack(State* state, int fd);
  State* state_;
  int fd_;
};

// The POSIX name of the shared state of `file`.
std::string StateName(const std::string& file);

}  // namespace hovrack
