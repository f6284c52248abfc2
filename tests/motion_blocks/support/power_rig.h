// The power and stop blocks' pin lists, for the rig.
#pragma once

#include "block_rig.h"
#include "handlers.h"

namespace blocktest {

// Builds rigs whose pins carry the names the tests use to set and read them; the power rig
// requires class data.
inline BlockRig PowerRig(BlockClass& cls) {
  return BlockRig(MC_POWER_I,
                  {{"Axis", Pin::kRecord}, {"Enable", Pin::kBool}, {"Status", Pin::kBool}, {"Valid", Pin::kBool},
                   {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}},
                  &cls);
}
// Stops that are to share holder counts need the same `cls`; left out, the rig gets a null class
// pointer.
inline BlockRig StopRig(BlockHandler h, BlockClass* cls = nullptr) {
  return BlockRig(h,
                  {{"Axis", Pin::kRecord}, {"Execute", Pin::kBool}, {"Quick", Pin::kBool}, {"Done", Pin::kBool},
                   {"Busy", Pin::kBool}, {"CommandAborted", Pin::kBool}, {"Error", Pin::kBool},
                   {"ErrorID", Pin::kDint}},
                  cls);
}

}  // namespace blocktest
