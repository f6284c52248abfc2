// The records the active/standby status blocks read: a redundancy service
// that pairs two runtimes provides them. GETACTIVERTSTAT copies the status
// from its class data each execution; ACTIVERTSWITCH asks the service for a
// switch-over through the switch record. Until a service provides them the
// blocks see zeros and no record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/z8plugin.h"

// The status of the pair, as GETACTIVERTSTAT outputs it.
struct ActiveRtStatus {
  int32_t value;
  uint32_t time;  // ms
  uint8_t flag1;
  uint8_t flag2;
  uint8_t flag3;
  uint8_t flag4;
};
static_assert(sizeof(ActiveRtStatus) == 12);
static_assert(offsetof(ActiveRtStatus, flag1) == 8 && offsetof(ActiveRtStatus, flag4) == 11);

// The switch-over request: `possible` non-zero when a partner can take over,
// `requested` set to 1 by the block, `busy` non-zero while a switch is under
// way.
struct ActiveRtSwitchRecord {
  uint8_t possible;
  uint8_t requested;
  uint8_t busy;
};

namespace z8std {

// Writes the status into the class data of GETACTIVERTSTAT of the machine;
// false when the machine knows no such class.
bool ActiveRtSetStatus(Z8STR_DBTABLE* db, const ActiveRtStatus& status);

// Hands the machine's ACTIVERTSWITCH the switch record (null: none). The
// record stays the provider's and must live until it is replaced. The class
// data keeps a generation-tagged number of it, never its address, so a
// number from a reloaded image reaches no record. False when the machine
// knows no such class.
bool ActiveRtSetSwitchRecord(Z8STR_DBTABLE* db, ActiveRtSwitchRecord* record);

}  // namespace z8std
