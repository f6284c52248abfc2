// How slaves are numbered and found: aliases, the numbering type, a slave's
// position on the network and back, and a slave's EtherCAT state.
#include "device_command.h"
#include "slave_position.h"
#include "zorvex/slave_services.h"

namespace zorvex {
namespace {

// Each call turns one numbering query or setting into one card command. Requests that carry data
// go out as a single 4-byte block from Pair, and lookups keyed by a slave or position share
// Read16, which takes one 16-bit word from the 4-byte reply. SlavePosition sits outside the
// unnamed namespace so that other services can run the same lookup that ECAT_GetSlavePos exports.
constexpr CommandRow kSetAlias{326, kLongTimeout};
constexpr CommandRow kGetAlias{327, kLongTimeout};
constexpr CommandRow kSetNoType{328};
constexpr CommandRow kGetNoType{329};
constexpr CommandRow kGetPos{330};
constexpr CommandRow kGetNo{331};
constexpr CommandRow kSetState{443, kLongTimeout};

// Blocks of 4 bytes: +0 the slave (or position, or type), +2 a second value.
Block<4> Pair(uint16_t first, uint16_t second = 0) {
  // Both halves are written even for a one-value request: ECAT_SetSlaveNoType sends its type at +0
  // and 0 at +2.
  Block<4> b;
  b.Put<uint16_t>(0, first).Put<uint16_t>(2, second);
  return b;
}

int32_t Read16(uint16_t card, const CommandRow& row, uint16_t first, uint32_t at, uint16_t* out) {
  Reply<4> reply;
  int32_t r = Command(card, row, Pair(first), &reply);
  // The word is fetched whether or not the command succeeded, so r must go along to tell Output
  // which case it is.
  Output(r, out, reply.Get<uint16_t>(at));
  return r;
}

}  // namespace

int32_t SlavePosition(uint16_t card, uint16_t slave, uint16_t* position) {
  return Read16(card, kGetPos, slave, 0, position);
}

}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_SetSlaveAlias(uint16_t card, uint16_t slave, uint16_t alias) {
  return Command(card, kSetAlias, Pair(slave, alias));
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveSwAlias(uint16_t card, uint16_t slave, uint16_t* alias) {
  // The alias is read at +2, the same place ECAT_SetSlaveAlias puts it in its request.
  return Read16(card, kGetAlias, slave, 2, alias);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveNoType(uint16_t card, uint16_t type) {
  return Command(card, kSetNoType, Pair(type));
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveNoType(uint16_t card, uint16_t* type) {
  // This query has no key to send, so it can't use Read16, which always sends a Pair block.
  Reply<4> reply;
  int32_t r = Command(card, kGetNoType, &reply);
  Output(r, type, reply.Get<uint16_t>(0));
  return r;
}
extern "C" ZORVEX_API int32_t ECAT_GetSlavePos(uint16_t card, uint16_t slave, uint16_t* position) {
  return SlavePosition(card, slave, position);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveNo(uint16_t card, uint16_t position, uint16_t* slave) {
  return Read16(card, kGetNo, position, 0, slave);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveState(uint16_t card, uint16_t slave, uint16_t state) {
  return Command(card, kSetState, Pair(slave, state));
}
