// What the motion controller reads of the axis parameters the firmware
// keeps (motion_param_commands.cpp), under its own lock.
#pragma once

#include "card_driver/virtual_card.h"

namespace cardsim::motion::detail {

// The kept homing settings of an axis (0 until set).
struct HomeSettings {
  double speedSwitch = 0;  // while searching the switch
  double speedZero = 0;    // while searching the zero mark
  double offset = 0;
};

// The caller holds the card's motion controller lock.
HomeSettings KeptHome(Card& card, int axis);

}  // namespace cardsim::motion::detail
