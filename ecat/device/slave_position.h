// A slave's position on the network, for the services that keep data per
// position (the analog-input module's scale rows).
#pragma once

#include <cstdint>

namespace zorvex {

// Command 330 as ECAT_GetSlavePos sends it.
int32_t SlavePosition(uint16_t card, uint16_t slave, uint16_t* position);

}  // namespace zorvex
