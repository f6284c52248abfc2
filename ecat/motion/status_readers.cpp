// Readers of the axis and group state.
#include "motion_command.h"
#include "zorvex/motion.h"

using namespace zorvex;
using namespace zorvex::motion;

extern "C" ZORVEX_API int32_t ECAT_McGetAxisMotionState(uint16_t card, uint16_t axis, int32_t* state) {
  constexpr uint32_t kValue = 396;
  Block<4> block;
  block.Put<uint16_t>(0, axis);
  Reply<kValue + 4> reply;
  int32_t r = Command(card, 111, block, &reply);
  Output(r, state, reply.Get<int32_t>(kValue));
  return r;
}
