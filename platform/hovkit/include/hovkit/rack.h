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
  kCount
};

struct Call {
  Fn fn;
  int32_t slot;      // -1 for calls without a slot
  uint32_t value;    // the word written or read, the error code set or read
  int32_t result;
};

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
  // The rack the environment names (CORVANE_SLOT_RACK), or null.
  static std::shared_ptr<Rack> Current();

  ~Rack();
  Rack(const Rack&) = delete;
  Rack& operator=(const Rack&) = delete;

  // Test control.
  void Plug(int slot, const std::string& name);  // "" empties the slot
  void SetInputs(int slot, uint32_t word);
  void SetOutputs(int slot, uint32_t word);
  uint32_t Outputs(int slot) const;
  void SetJumper(int slot, uint16_t value);
  void SetSlotCount(int32_t count);
  // The next `count` calls of fn fail (negative: every call; 0: none).
  void Fail(Fn fn, int32_t count);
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

 private:
  Rack(State* state, int fd);
  State* state_;
  int fd_;
};

// The POSIX name of the shared state of `file`.
std::string StateName(const std::string& file);

}  // namespace hovrack
