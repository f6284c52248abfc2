// A folder with the slot I/O plug-in and a rack file, and applications whose
// driver configuration names RUVE_TEVRIN, stated board by board.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "hovkit/rack.h"
#include "plugin_fixture.h"
#include "registry_builder.h"
#include "slot_io_items.h"
#include "platform/log.h"

namespace z8test {

// Collects the driver's trace lines (the kernel adds the line end).
class TraceLines {
 public:
  TraceLines() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
    SetTraceSink(Capture);
  }
  ~TraceLines() { SetTraceSink(nullptr); }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex());
    std::vector<std::string> out;
    out.swap(lines());
    return out;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void Capture(const char* text) {
    std::string s = text;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(s);
  }
};

// Room for STRING variables: entry i of table 17 names a record of maximum
// length max[i] in table 18.
inline void Strings(TestVm& vm, std::initializer_list<uint8_t> max) {
  uint32_t at = 0, i = 0;
  for (uint8_t m : max) {
    *vm.at<uint32_t>(Z8T_STRING_PTRS, i++) = vm.addr(Z8T_STRING_STORE, at);
    uint8_t* s = vm.host(vm.addr(Z8T_STRING_STORE, at));
    s[0] = m;
    at += Z8_STRING_SIZE(m);
  }
}
inline void MoreStrings(Z8STR_DBTABLE* d) { d[Z8T_STRING_STORE] = RawArea(256); }

inline std::string Text(TestVm& vm, uint32_t i) {
  const auto* s = vm.host<const Z8String>(*vm.at<uint32_t>(Z8T_STRING_PTRS, i));
  EXPECT_EQ(s->text[s->len], 0);
  return std::string(s->text, s->len);
}

// The rack's calls as the library calls they were, oldest first.
inline std::vector<std::string> CallTexts(const hovrack::Rack& rack) {
  std::vector<std::string> out;
  for (const hovrack::Call& c : rack.Calls()) out.push_back(hovrack::CallText(c));
  return out;
}

// The plug-in in a folder that is also the working folder, and a rack.
class SlotIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(std::string(CORVANE_BIN_DIR) + "/ruve_tevrin.so", plugins_.path() + "/ruve_tevrin.so");
  }
  void TearDown() override {
    unsetenv(hovrack::kRackEnv);
    rack_.reset();
    if (!rackFile_.empty()) hovrack::Rack::Remove(rackFile_);
  }
  // A rack from its file text.
  hovrack::Rack& UseRack(const std::string& text) {
    rackFile_ = (plugins_.path() + "/" + "rack.txt");
    WriteFileText(rackFile_, text);
    rack_ = hovrack::Rack::Reload(rackFile_);
    EXPECT_NE(rack_, nullptr);
    setenv(hovrack::kRackEnv, rackFile_.c_str(), 1);
    return *rack_;
  }
  BusDriverEntry entry() { return ResolveBusDriver("RUVE_TEVRIN"); }
  // An application with the items under a configuration of version 1.1.0.
  static CodeBuilder App(const std::vector<DriverItem>& boards, uint16_t version = 0x1010) {
    CodeBuilder b;
    std::vector<DriverItem> items = {ConfigItem(version), GroupItem()};
    items.insert(items.end(), boards.begin(), boards.end());
    SetDrivers(b, {{"RUVE_TEVRIN", items}});
    return b;
  }
  static uint8_t& Bool(TestVm& vm, uint32_t i) { return *vm.at<uint8_t>(Z8T_VAR8, i); }

  PluginDir plugins_;
  TraceLines trace_;
  std::string rackFile_;
  std::shared_ptr<hovrack::Rack> rack_;
};

}  // namespace z8test
