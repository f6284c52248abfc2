// Inside the standard library: the rows a family gives the index table and
// typed access to the argument words of a call.
#pragma once

#include <cstdint>
#include <cstring>

#include "z8/database.h"
#include "z8std/stdfunc.h"

namespace z8std {

struct StdRow {
  uint16_t index;
  Z8StdFunction fn;
  const char* signature;
};
struct StdRowList {
  const StdRow* rows;
  unsigned count;
};

extern const StdRowList kNumericFunctions;

// The argument words of one call. The code check has held every index
// against its table's capacity, so the values are read directly.
class StdArgs {
 public:
  StdArgs(Z8STR_DBTABLE* db, const uint16_t* args)
      : db_(db), args_(args), v8_(Base(db, Z8T_VAR8)), v32_(Base(db, Z8T_VAR32)), v64_(Base(db, Z8T_VAR64)) {}

  uint16_t word(unsigned k) const { return z8_rd16(args_ + k); }

  float real(unsigned k) const { return load<float>(v32_, k); }
  int32_t dint(unsigned k) const { return load<int32_t>(v32_, k); }
  double lreal(unsigned k) const { return load<double>(v64_, k); }
  bool boolean(unsigned k) const { return v8_[word(k)] != 0; }

  void setReal(unsigned k, float v) { store(v32_, k, v); }
  void setDint(unsigned k, int32_t v) { store(v32_, k, v); }
  void setLreal(unsigned k, double v) { store(v64_, k, v); }
  void setBool(unsigned k, bool v) { v8_[word(k)] = v ? 1 : 0; }

  Z8STR_DBTABLE* db() const { return db_; }
  Z8VmStatus* status() const { return VmStatus(db_); }

 private:
  static uint8_t* Base(Z8STR_DBTABLE* db, unsigned t) { return static_cast<uint8_t*>(z8_table(db, t)); }
  template <typename T>
  T load(const uint8_t* base, unsigned k) const {
    T v;
    std::memcpy(&v, base + static_cast<size_t>(word(k)) * sizeof(T), sizeof(T));
    return v;
  }
  template <typename T>
  void store(uint8_t* base, unsigned k, T v) {
    std::memcpy(base + static_cast<size_t>(word(k)) * sizeof(T), &v, sizeof(T));
  }

  Z8STR_DBTABLE* db_;
  const uint16_t* args_;
  uint8_t* v8_;
  uint8_t* v32_;
  uint8_t* v64_;
};

}  // namespace z8std
