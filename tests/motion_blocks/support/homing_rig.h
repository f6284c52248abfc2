// The homing and set-position blocks' pin lists, for the rig.
#pragma once

#include "block_rig.h"
#include "handlers.h"

namespace blocktest {

// The list order is the order of the argument words, and BlockRig derives each pin's element index
// from it. "Unused" therefore has to stay: it holds word 7 (index 8), which puts Done at word 8
// (index 9). BlockRig cannot be copied, so the rig is constructed directly in the caller's object.
inline BlockRig HomeRig() {
  return BlockRig(MC_HOME_I, {{"Axis", Pin::kRecord},
                              {"Execute", Pin::kBool},
                              {"Position", Pin::kLreal},
                              {"HomeProfile1", Pin::kLreal},
                              {"HomeProfile2", Pin::kLreal},
                              {"HomeProfile3", Pin::kLreal},
                              {"HomeOption", Pin::kUdint},
                              {"Unused", Pin::kUsint},
                              {"Done", Pin::kBool},
                              {"Busy", Pin::kBool},
                              {"Active", Pin::kBool},
                              {"CommandAborted", Pin::kBool},
                              {"Error", Pin::kBool},
                              {"ErrorID", Pin::kDint}});
}
// There is no Active or CommandAborted pin here, so HomeOut on this rig would record test failures
// for the missing names.
inline BlockRig SetPositionRig() {
  return BlockRig(MC_SETPOSITION_I, {{"Axis", Pin::kRecord},
                                     {"Execute", Pin::kBool},
                                     {"Position", Pin::kLreal},
                                     {"Relative", Pin::kBool},
                                     {"Done", Pin::kBool},
                                     {"Busy", Pin::kBool},
                                     {"Error", Pin::kBool},
                                     {"ErrorID", Pin::kDint}});
}
// Done, Busy, Active, CommandAborted, Error, ErrorID.
inline std::vector<int64_t> HomeOut(const BlockRig& r) {
  // A failure with code 5 and no other output set reads {0, 0, 0, 0, 1, 5}.
  return Values(r, {"Done", "Busy", "Active", "CommandAborted", "Error", "ErrorID"});
}

}  // namespace blocktest
