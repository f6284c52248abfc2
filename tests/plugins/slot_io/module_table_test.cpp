// The module table: IDs to classes, model texts and channel counts.
#include <gtest/gtest.h>

#include "slot_io.h"

namespace slotio {
namespace {

// FindModuleRow and CreateModuleDriver must agree on each ID: a driver can be created exactly when
// a row is found.
TEST(ModuleTable, Rows) {
  using C = ModuleClass;
  // The class, model and counts matter only where found is true. kEmpty is also a real class:
  // 0x20001234 has a row and gets a driver, while 0x26200002 has neither and its kEmpty is filler.
  // A near match is not enough, as 0x37155000 is known and 0x27155000 is not.
  struct Case {
    uint32_t id;
    bool found;
    C cls;
    const char* model;
    int32_t inputs, outputs;
  } cases[] = {
      {0x20001234, true, C::kEmpty, nullptr, 0, 0},
      {0x30000000, true, C::kEmpty, nullptr, 0, 0},
      {0x26200002, false, C::kEmpty, nullptr, 0, 0},
      {0x36201501, true, C::kM3620_15, nullptr, 0, 0},
      {0x3620C150, true, C::kM3620C_15, nullptr, 0, 0},
      {0x36200001, true, C::kMx620, "3620", 0, 0},
      {0x26200011, true, C::kMx620, "2620HC", 0, 0},
      {0x27155000, false, C::kEmpty, nullptr, 0, 0},
      {0x27150001, true, C::kDIO, "2715P", 32, 0},
      {0x37155000, true, C::kDIO, "3715P", 32, 0},
      {0x27250000, true, C::kDIO, "2725", 16, 16},
      {0x27800000, true, C::kDIO, "2780", 0, 6},
      {0x27850000, true, C::kDIO, "2785", 4, 4},
      {0x26505500, true, C::kMx650U, "2650U", 0, 0},
      {0, false, C::kEmpty, nullptr, 0, 0},
      {0xFFFFFFFF, false, C::kEmpty, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    const ModuleRow* row = FindModuleRow(c.id);
    ASSERT_EQ(row != nullptr, c.found);
    EXPECT_EQ(CreateModuleDriver(c.id) != nullptr, c.found);
    if (!row) continue;
    EXPECT_EQ(row->cls, c.cls);
    // EXPECT_STREQ takes two null pointers as equal and null against any text as different, so a
    // row without a model must hold null, not "".
    EXPECT_STREQ(row->model, c.model);
    EXPECT_EQ(row->inputs, c.inputs);
    EXPECT_EQ(row->outputs, c.outputs);
  }
}

}  // namespace
}  // namespace slotio
