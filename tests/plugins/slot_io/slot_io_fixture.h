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
