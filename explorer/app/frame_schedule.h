// When the frame loop draws. A frame that would show what the last one showed is not drawn: the
// loop waits for input, a hand-back or a deadline instead, so an idle window costs nothing.
#pragma once

#include <limits>

// What the frame just drawn leaves for the next one.
struct FrameDemand {
  bool eventArrived = false;  // input, a hand-back, a resize or a repaint reached this frame
  bool moving = false;        // something shown changes without an event: uploads, a download...
  bool inputHeld = false;     // a key or mouse button is down: the GUI library repeats keys itself
  bool caretBlinking = false; // a text field is being edited and its caret blinks
  float caretClock = 0.0f;    // that caret's clock in seconds (negative: steady after an edit)
};

// No deadline: only input or a hand-back brings the next frame.
inline constexpr double untilEvent = std::numeric_limits<double>::infinity();
// The longest single sleep of the loop, also when it waits for an event: it then looks at the
// hand-back queue again, so a wake-up lost anywhere delays a hand-back by this much at most.
inline constexpr double longestNap = 0.5;

struct FrameSchedule {
  // The GUI library settles over a frame or two after an event (a popup sizes itself, a scroll
  // request lands, hover moves to what the last frame laid out): that many frames are drawn more.
  static constexpr int settleFrames = 3;
  int framesToSettle = 0;

  // Seconds until the next frame is needed: 0 at once, untilEvent when nothing is due.
  double afterFrame(const FrameDemand& demand);
};

// Seconds until the blinking caret with this clock next appears or disappears.
double caretBlinkDelay(float clock);
