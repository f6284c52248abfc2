// A machine with a Modbus list, its client opened with the real transport,
// and cycles run on an explicit clock: each cycle is one client step and
// one exchange walk, as the task thread runs them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "code_builder.h"
#include "vm_sections.h"
#include "z8/modbus_client.h"
#include "z8/taskstartstop.h"
#include "z8/vmbuild.h"
#include "z8/wstring.h"

namespace z8test {

// Variables of every class the exchange moves: BOOL 1-8, INT 1-8, DINT and
// REAL 1-16 (REALs from 9), LREAL and LINT 1-8, STRINGs 1-2 of 20 characters.
inline CodeBuilder ModbusApp(const ModbusListBuilder& list) {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 8).table(kCount16, 8).table(kCount32, 16).table(kCount64, 8).table(kCountString, 2);
  b.stringMax({20, 20, 20});
  b.extSection(2, list.build());
  return b;
}

class ModbusRig {
 public:
  ~ModbusRig() {
    if (db_) {
      ModbusClientClose(db_);
      VmReleaseMachine(db_);
    }
    ModbusSetTransportHooks(nullptr);
  }

  void Start(const CodeBuilder& b) {
    image_ = b.build();
    uint16_t error = 0;
    db_ = VmCreateMachine(CodeImage{image_.data(), image_.size()}, &error);
    ASSERT_NE(db_, nullptr) << "build error " << error;
    ModbusSetTransportHooks(ModbusClientTransport());
    ModbusClientOpen(db_);
  }

  Z8STR_DBTABLE* db() const { return db_; }
  uint32_t clock = 1000;

  void Cycle(uint32_t ms = 10) {
    clock = (clock + ms) % 86400000u;
    ModbusClientCycle(db_, clock);
    ExchangeListCycle(db_);
  }
  // Cycles (with a real millisecond between them, so peers can answer)
  // until `done` holds; false when it never did.
  template <typename P>
  bool CycleUntil(P done, int maxCycles = 1000, uint32_t ms = 10) {
    for (int i = 0; i < maxCycles; ++i) {
      Cycle(ms);
      if (done()) return true;
      usleep(1000);
    }
    return false;
  }

  ModbusAreaHeader* area() const { return ModbusArea(db_); }
  ModbusConnection* connection(unsigned i) const {
    return static_cast<ModbusConnection*>(z8_resolve_n(
        db_, area()->firstConnection + i * static_cast<uint32_t>(sizeof(ModbusConnection)), sizeof(ModbusConnection)));
  }
  ModbusRequest* request(unsigned i) const {
    return static_cast<ModbusRequest*>(z8_resolve_n(
        db_, area()->firstRequest + i * static_cast<uint32_t>(sizeof(ModbusRequest)), sizeof(ModbusRequest)));
  }
  uint8_t* data(unsigned i) const {
    ModbusRequest* r = request(i);
    return static_cast<uint8_t*>(z8_resolve_n(db_, r->data, r->dataSize));
  }
  ModbusStatistics* statistics(unsigned i) const {
    return static_cast<ModbusStatistics*>(z8_resolve_n(
        db_, area()->firstStatistics + i * static_cast<uint32_t>(sizeof(ModbusStatistics)), sizeof(ModbusStatistics)));
  }

  template <typename T>
  T var(unsigned table, unsigned i) const {
    T v;
    std::memcpy(&v, z8_element(db_, table, i), sizeof v);
    return v;
  }
  template <typename T>
  void setVar(unsigned table, unsigned i, T v) {
    std::memcpy(z8_element(db_, table, i), &v, sizeof v);
  }
  std::string str(unsigned i) const {
    Z8String* s = VmStringAt(db_, i);
    return s ? std::string(s->text, s->len) : "?";
  }
  void setStr(unsigned i, const std::string& text) {
    Z8String* s = VmStringAt(db_, i);
    s->len = static_cast<uint8_t>(std::min<size_t>(text.size(), s->maxLen));
    std::memcpy(s->text, text.data(), s->len);
    s->text[s->len] = 0;
  }

 private:
  Bytes image_;
  Z8STR_DBTABLE* db_ = nullptr;
};

}  // namespace z8test
