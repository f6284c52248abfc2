// A machine built from a builder-made code image, released at the end of
// the scope; `db` is null and `error` holds the build error when it failed.
#pragma once

#include <cstdint>

#include "code_builder.h"
#include "z8/codefile.h"
#include "z8/database.h"
#include "z8/vmbuild.h"

namespace z8test {

struct BuiltMachine {
  Bytes image;
  Z8STR_DBTABLE* db = nullptr;
  uint16_t error = 0;

  explicit BuiltMachine(const CodeBuilder& b) : image(b.build()) {
    db = VmCreateMachine(CodeImage{image.data(), image.size()}, &error);
  }
  ~BuiltMachine() { VmReleaseMachine(db); }
  BuiltMachine(const BuiltMachine&) = delete;
  BuiltMachine& operator=(const BuiltMachine&) = delete;

  CodeImage code() const { return CodeImage{image.data(), image.size()}; }
  template <typename T = uint8_t>
  T* at(unsigned table, uint32_t i) const { return static_cast<T*>(z8_element(db, table, i)); }
};

}  // namespace z8test
