#include "frame_schedule.h"

#include <cmath>

double FrameSchedule::afterFrame(const FrameDemand& demand) {
  if (demand.eventArrived) {
    framesToSettle = settleFrames;
    return 0.0;
  }
  if (framesToSettle > 0) {
    --framesToSettle;
    return 0.0;
  }
  if (demand.moving || demand.inputHeld) return 0.0;
  return demand.caretBlinking ? caretBlinkDelay(demand.caretClock) : untilEvent;
}

double caretBlinkDelay(float clock) {
  // The GUI library's caret: steady while its clock is at or below 0, then shown for 0.8 s of
  // every 1.2 s. A millisecond more makes sure the next frame is past the change, not on it.
  constexpr double shown = 0.8, period = 1.2, margin = 0.001;
  const double t = clock;
  if (t <= 0.0) return shown - t + margin;
  const double phase = std::fmod(t, period);
  return (phase <= shown ? shown : period) - phase + margin;
}
