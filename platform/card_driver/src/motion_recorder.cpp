// The motion record of the motion controller: one sample per millisecond
// of model time while it records, in a ring of kRecordSamples.
#include "motion_model.h"

namespace cardsim::motion::detail {

void MotionRecord::Start(uint32_t axisCount, double now) {
  on = true;
  axes = axisCount;
  start = now;
  next = now + 1.0;
  times.assign(kRecordSamples, 0.0);
  values.assign(kRecordSamples * 2 * axes, 0.0);
  first = count = 0;
}

void MotionRecord::Clear() { first = count = 0; }

void MotionRecord::Push(double time, const double* positionVelocity) {
  size_t slot = (first + count) % kRecordSamples;
  if (count == kRecordSamples) {
    first = (first + 1) % kRecordSamples;
  } else {
    ++count;
  }
  times[slot] = time;
  std::copy(positionVelocity, positionVelocity + 2 * axes, values.begin() + static_cast<ptrdiff_t>(slot * 2 * axes));
}

void Model::Sample() {
  double row[2 * kAxes];
  for (uint32_t i = 0; i < record.axes; ++i) {
    row[2 * i] = ActualPosition(axes[i]);
    row[2 * i + 1] = ActualVelocity(axes[i]);
  }
  record.Push(now_ - record.start, row);
}

}  // namespace cardsim::motion::detail
