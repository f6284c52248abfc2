// Inside the built-in blocks: the argument words of a block call, outputs
// that respect the variables' lock flags, the VM clock, and the handler
// frame every built-in block shares.
//
// The code check holds each call against the block's argument list (its row
// in builtin_table.cpp), so the words are read directly. Instance data comes
// back from ".hot" images and may lie at any address: a handler works on a
// copy of the instance record and writes it back.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "../stdlib_internal.h"
#include "z8/registry.h"
#include "z8/vmclock.h"

namespace z8std {

class FbArgs : public StdArgs {
 public:
  using StdArgs::StdArgs;

  uint32_t now() const { return status()->clock; }

  // Outputs of the edge, counter, timer and signal blocks: written only
  // while the variable's lock bit for its class is clear.
  void outBool(unsigned k, bool v) {
    if (!locked(k, Z8LOCK_8)) setBool(k, v);
  }
  void outDint(unsigned k, int32_t v) {
    if (!locked(k, Z8LOCK_32)) setDint(k, v);
  }
  void outReal(unsigned k, float v) {
    if (!locked(k, Z8LOCK_32)) setReal(k, v);
  }
  void outLreal(unsigned k, double v) {
    if (!locked(k, Z8LOCK_64)) setLreal(k, v);
  }
  void outTime(unsigned k, uint32_t v) {
    if (!locked(k, Z8LOCK_TIME)) setTime(k, v);
  }
  // A STRING output: the characters cut to its capacity.
  void outText(unsigned k, const char* p, uint32_t n) {
    if (!locked(k, Z8LOCK_STRING)) SetText(str(k), p, n);
  }

 private:
  bool locked(unsigned k, uint8_t bit) const {
    const auto* l = static_cast<const uint8_t*>(z8_element(db(), Z8T_LOCKS, word(k)));
    return l && (*l & bit);
  }
};

// The handler of a built-in block B: B::Instance the instance record (its
// size is the instance size), B::kNumber the class number, B::Execute one
// cycle, B::Command the commands 6 (created) and 8 (started again) on the
// record (given the status record, or the database where B needs it), and
// where B has one, B::End command 7 (the instance ends). Command
// 9 answers 1 (the argument-check opcodes stop the machine on 0), or
// B::kCommand9 where the block has its own answer.
template <typename B>
uint32_t BlockHandlerOf(uint16_t command, Z8STR_DBTABLE* db, void*, void* instanceData, const uint16_t* args) {
  using T = typename B::Instance;
  constexpr bool kEnds = requires(T& r) { B::End(r); };
  switch (command) {
    case Z8FB_EXECUTE:
    case Z8FB_INIT_INSTANCE:
    case Z8FB_END_INSTANCE:
    case Z8FB_RENUMBER: {
      if (command == Z8FB_END_INSTANCE && !kEnds) return 0;
      if (!db || !VmStatus(db) || !instanceData || (command == Z8FB_EXECUTE && !args)) return 0;
      T rec;
      std::memcpy(&rec, instanceData, sizeof rec);
      if (command == Z8FB_EXECUTE) {
        FbArgs a(db, args);
        B::Execute(a, rec);
      } else if (command == Z8FB_END_INSTANCE) {
        if constexpr (kEnds) B::End(rec);
      } else if constexpr (requires(T& r) { B::Command(command, db, r); }) {
        B::Command(command, db, rec);
      } else {
        B::Command(command, *VmStatus(db), rec);
      }
      std::memcpy(instanceData, &rec, sizeof rec);
      return command == Z8FB_EXECUTE ? 1 : 0;
    }
    case Z8FB_CLASS_NUMBER: return B::kNumber;
    case Z8FB_INSTANCE_SIZE: return sizeof(T);
    case Z8FB_IS_FUNCTION:
      if constexpr (requires { B::kCommand9; }) {
        return B::kCommand9;
      } else {
        return 1;
      }
    default: return 0;
  }
}

// A built-in block without instance (B::kNumber, B::Execute(FbArgs&)):
// command 0 executes, 1 answers the class number, 9 answers 1, every other
// command 0.
template <typename B>
uint32_t StatelessBlockOf(uint16_t command, Z8STR_DBTABLE* db, void*, void*, const uint16_t* args) {
  switch (command) {
    case Z8FB_EXECUTE: {
      if (!db || !VmStatus(db) || !args) return 0;
      FbArgs a(db, args);
      B::Execute(a);
      return 1;
    }
    case Z8FB_CLASS_NUMBER: return B::kNumber;
    case Z8FB_IS_FUNCTION: return 1;
    default: return 0;
  }
}

// Renumbering outside an online change is the hot restart: the instance
// comes back from the saved image.
inline bool HotRestart(uint16_t command, const Z8VmStatus& st) {
  return command == Z8FB_RENUMBER && !(st.optionFlags & Z8O_ONLINE_CHANGE);
}

// A named function: command 0 runs F, 9 answers 1, the rest 0.
template <void (*F)(FbArgs&)>
uint32_t NamedFunctionOf(uint16_t command, Z8STR_DBTABLE* db, const uint16_t* args) {
  if (command == Z8FB_IS_FUNCTION) return 1;
  if (command != Z8FB_EXECUTE || !db || !VmStatus(db) || !args) return 0;
  FbArgs a(db, args);
  F(a);
  return 1;
}

// The characters of a STRING argument up to its first zero byte.
inline std::string TextArg(const FbArgs& a, unsigned k) {
  StrText t = TextOf(a.str(k));
  return std::string(t.p, strnlen(t.p, t.n));
}

// Blocks whose commands 6 and 8 leave the instance as it is.
struct NoCommands {
  template <typename T>
  static void Command(uint16_t, const Z8VmStatus&, T&) {}
};

}  // namespace z8std
