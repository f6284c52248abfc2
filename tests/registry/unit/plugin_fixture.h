// A folder of test plug-ins that the registry and the driver manager load
// from while the fixture lives, and a database built for a code image the way
// the virtual-machine build sizes it.
#pragma once

#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "code_builder.h"
#include "platform/dynlib.h"
#include "test_plugins.h"
#include "test_util.h"
#include "z8/busdrivers.h"
#include "z8/codefile.h"
#include "z8/database.h"
#include "z8/registry.h"

namespace z8test {

class PluginDir {
 public:
  PluginDir() { SetPluginFolder(dir_.path().c_str()); }
  ~PluginDir() {
    for (void* h : handles_) platform::FreeLibrary(h);
    FreeFbDlls();
    FreeIoDriverDlls();
    SetPluginFolder(nullptr);
    g_missingDllList = MissingDllList{};
  }
  const std::string& path() const { return dir_.path(); }

  // Copies the built plug-in `built` (without ".so") in as `as` (default: the same name).
  void add(const std::string& built, std::string as = "") {
    if (as.empty()) as = built + ".so";
    std::filesystem::copy_file(std::string(Z8_TEST_PLUGIN_DIR) + "/" + built + ".so", dir_.file(as),
                               std::filesystem::copy_options::overwrite_existing);
  }

  // A plug-in's own call log (the library is the one the kernel loaded).
  template <typename T>
  T* log(const std::string& file, const char* symbol) {
    void* h = platform::LoadLibrary(dir_.file(file));
    if (!h) return nullptr;
    handles_.push_back(h);
    return reinterpret_cast<T* (*)()>(platform::GetProcAddress(h, symbol))();
  }
  TestBlockLog* blockLog(const std::string& file = "Fb_TestBlocks.so") {
    return log<TestBlockLog>(file, "TestBlocks_Log");
  }
  TestDriverLog* driverLog(const std::string& file) { return log<TestDriverLog>(file, "TestDriver_Log"); }

  std::string logText() const { return ReadFileText(dir_.file("Corvane.log")); }

 private:
  TempDir dir_{true};
  std::vector<void*> handles_;
};

// The file range of every loadable segment of a library.
struct FileSegment {
  uint64_t offset, bytes;
};
inline std::vector<FileSegment> LoadableSegmentsOf(const Bytes& elf) {
  std::vector<FileSegment> out;
  ElfW(Ehdr) h;
  if (elf.size() < sizeof h) return out;
  std::memcpy(&h, elf.data(), sizeof h);
  for (unsigned i = 0; i < h.e_phnum; ++i) {
    ElfW(Phdr) p;
    if (h.e_phoff + (i + 1) * sizeof p > elf.size()) break;
    std::memcpy(&p, elf.data() + h.e_phoff + i * sizeof p, sizeof p);
    if (p.p_type == PT_LOAD) out.push_back({p.p_offset, p.p_filesz});
  }
  return out;
}

inline Z8STR_DBTABLE RawArea(uint32_t bytes) { return Z8STR_DBTABLE{0, bytes, 1, 0, 0, 0}; }
inline Z8STR_DBTABLE Elements(uint16_t size, uint16_t capacity) { return Z8STR_DBTABLE{0, 0, size, 0, 0, capacity}; }

// A database sized for a code image: tables 12 to 16 and 39 as the registry
// and the driver manager ask, small value tables, and the code as region 2.
class TestVm {
 public:
  explicit TestVm(const CodeBuilder& b, const std::function<void(Z8STR_DBTABLE*)>& tweak = {})
      : TestVm(b.build(), tweak) {}
  explicit TestVm(Bytes image, const std::function<void(Z8STR_DBTABLE*)>& tweak = {})
      : image_(std::move(image)) {
    code_ = CodeImage{image_.data(), image_.size()};
    Z8STR_DBTABLE d[Z8_TABLE_COUNT] = {};
    VmSetFixedTables(d);
    uint16_t instances = 0, functions = 0;
    if (uint32_t w = code_.word(Z8H_INSTANCE_COUNT)) instances = code_.u16(w, nullptr);
    if (uint32_t w = code_.word(Z8H_CALLED_FUNCTIONS)) functions = code_.u16(w + 2, nullptr);
    d[Z8T_CLASSES] = Elements(24, static_cast<uint16_t>(FbClassCount()));
    d[Z8T_INSTANCES] = Elements(20, static_cast<uint16_t>(instances + 1));
    d[Z8T_CLASS_DATA] = RawArea(FbClassDataTotal());
    d[Z8T_INSTANCE_DATA] = RawArea(SizeInstanceData(code_));
    d[Z8T_BOUND_CLASSES] = Elements(12, static_cast<uint16_t>(functions + 1));
    d[Z8T_DRIVERS] = RawArea(BusDriversMemorySize(code_));
    d[Z8T_LOCKS] = Elements(1, 16);
    d[Z8T_VAR8] = Elements(1, 16);
    d[Z8T_VAR16] = Elements(2, 16);
    d[Z8T_VAR32] = Elements(4, 16);
    d[Z8T_VAR64] = Elements(8, 16);
    d[Z8T_TIME] = Elements(4, 16);
    d[Z8T_STRING_PTRS] = Elements(4, 4);
    d[Z8T_STRING_STORE] = RawArea(64);
    d[Z8T_STRUCT] = RawArea(64);
    if (tweak) tweak(d);
    db_ = VmCreateDatabase(d);
    if (db_) z8_set_region(db_, Z8_REGION_CODE, image_.data(), image_.size());
  }
  ~TestVm() {
    BusDriversClose(db_);
    VmFreeDatabase(db_);
  }
  TestVm(const TestVm&) = delete;
  TestVm& operator=(const TestVm&) = delete;

  Z8STR_DBTABLE* db() const { return db_; }
  const CodeImage& code() const { return code_; }
  uint16_t status() const { return VmStatus(db_)->statusWord; }
  std::vector<std::string> missing() const {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < VmStatus(db_)->missingCount; ++i) {
      auto* p = static_cast<const char*>(z8_element(db_, Z8T_MISSING, i));
      out.emplace_back(p, strnlen(p, 16));
    }
    return out;
  }
  template <typename T>
  T* at(unsigned table, uint32_t i) const { return VmElement<T>(db_, table, i); }
  // Host pointer of a VM address.
  template <typename T = uint8_t>
  T* host(uint32_t addr) const { return static_cast<T*>(z8_resolve(db_, addr)); }
  // VM address `off` bytes into table t.
  uint32_t addr(unsigned table, uint32_t off) const { return db_[table].data + off; }

 private:
  Bytes image_;
  CodeImage code_;
  Z8STR_DBTABLE* db_ = nullptr;
};

}  // namespace z8test
