// The module table: every module ID the driver serves, with its class, the
// model text its open compares with the slot's module name, and the channel
// counts of the digital modules. The high half of an ID is the model number
// written as four hexadecimal digits, the low half its variant.
#include <iterator>

#include "drivers.h"
#include "slot_io.h"

namespace slotio {

namespace {

using C = ModuleClass;

// Kept outside the table because its ID is never compared: FindModuleRow answers it for a whole
// range of IDs.
constexpr ModuleRow kEmptyRow{0, C::kEmpty, nullptr, 0, 0};

// Columns are ID, class, model, inputs and outputs, so the 2710 row means no inputs and 16
// outputs. IDs are unique and compared whole, so each variant needs its own row even where the
// model text is the same, as with 0x26100000 and 0x26100001. The zero counts of the other classes
// do not reach a driver as channel counts here; only the digital driver is given them separately.
constexpr ModuleRow kModules[] = {
    // q2000 family
    {0x26100000, C::kMx610, "2610", 0, 0},
    {0x26100001, C::kMx610, "2610", 0, 0},
    {0x2610C000, C::kMx610C, "2610C", 0, 0},
    {0x26200000, C::kMx620, "2620H", 0, 0},
    {0x26200001, C::kMx620, "2620H", 0, 0},
    {0x26200010, C::kMx620, "2620HC", 0, 0},
    {0x26200011, C::kMx620, "2620HC", 0, 0},
    {0x26300000, C::kMx630, "2630", 0, 0},
    {0x26305500, C::kMx630U, "2630U", 0, 0},
    {0x26400000, C::kM2640, "2640", 0, 0},
    {0x26505500, C::kMx650U, "2650U", 0, 0},
    {0x27100000, C::kDIO, "2710", 0, 16},
    {0x27150000, C::kDIO, "2715", 32, 0},
    {0x27150001, C::kDIO, "2715P", 32, 0},
    {0x27200000, C::kDIO, "2720", 0, 32},
    {0x27200001, C::kDIO, "2720P", 0, 32},
    {0x27200002, C::kDIO, "2720A", 0, 32},
    {0x27250000, C::kDIO, "2725", 16, 16},
    {0x27300000, C::kDIO, "2730", 16, 0},
    {0x27350000, C::kDIO, "2735", 8, 0},
    {0x27400000, C::kDIO, "2740", 16, 0},
    {0x27450000, C::kDIO, "2745", 8, 0},
    {0x27500000, C::kDIO, "2750", 16, 0},
    {0x27550000, C::kDIO, "2755", 8, 8},
    {0x27600000, C::kDIO, "2760", 8, 8},
    {0x27650000, C::kDIO, "2765", 0, 16},
    {0x27700000, C::kDIO, "2770", 0, 16},
    {0x27750000, C::kDIO, "2775", 8, 0},
    {0x27800000, C::kDIO, "2780", 0, 6},
    {0x27850000, C::kDIO, "2785", 4, 4},
    {0x27900000, C::kDIO, "2790", 0, 8},
    {0x27950000, C::kDIO, "2795", 0, 8},
    {0x27980000, C::kDIO, "2798", 0, 8},
    // q3000 family
    {0x36100000, C::kMx610, "3610", 0, 0},
    {0x36100001, C::kMx610, "3610", 0, 0},
    {0x3610C000, C::kMx610C, "3610C", 0, 0},
    {0x36200000, C::kMx620, "3620", 0, 0},
    {0x36200001, C::kMx620, "3620", 0, 0},
    {0x36201500, C::kM3620_15, nullptr, 0, 0},
    {0x36201501, C::kM3620_15, nullptr, 0, 0},
    {0x3620C150, C::kM3620C_15, nullptr, 0, 0},
    {0x36300000, C::kMx630, "3630", 0, 0},
    {0x36305500, C::kMx630U, "3630U", 0, 0},
    {0x36505500, C::kMx650U, "3650U", 0, 0},
    {0x37105000, C::kDIO, "3710P", 0, 16},
    {0x37155000, C::kDIO, "3715P", 32, 0},
    {0x37205000, C::kDIO, "3720P", 0, 32},
    {0x37350000, C::kDIO, "3735", 8, 0},
    {0x37505000, C::kDIO, "3750P", 16, 0},
    {0x37555000, C::kDIO, "3755P", 8, 8},
    {0x37705000, C::kDIO, "3770P", 0, 16},
    {0x37900000, C::kDIO, "3790", 0, 8},
};

}  // namespace

const ModuleRow* FindModuleRow(uint32_t id) {
  // 0x27150001 gives 0x2715, while 0x20000005 gives 0x2000 and so the empty-slot row.
  const uint32_t model = id >> 16;
  if (model == 0x2000 || model == 0x3000) return &kEmptyRow;
  for (const ModuleRow& r : kModules) {
    // A known model is not enough: 0x27150002 has no row, although two other variants of 0x2715
    // do. The rows are static, so the returned pointer stays valid for the life of the program.
    if (r.id == id) return &r;
  }
  return nullptr;
}

std::unique_ptr<IModuleDriver> CreateModuleDriver(uint32_t id) {
  const ModuleRow* row = FindModuleRow(id);
  if (!row) return nullptr;
  switch (row->cls) {
    // An empty slot gets a real driver that does nothing, so a null result is left to mean an
    // unknown ID.
    case C::kEmpty: return std::make_unique<Drive_Empty>();
    case C::kDIO: return std::make_unique<Drive_DIO>(row->model, row->inputs, row->outputs);
    // Every class other than kEmpty and kDIO comes here, including one newly added to ModuleClass.
    // The whole row is passed because the class in it is still needed to choose the driver.
    default: return MakeAnalogDriver(*row);
  }
}

}  // namespace slotio
