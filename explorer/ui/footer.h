// The footer's status line, decided without a window.
#pragma once

#include <string>

struct App;

struct StatusLine {
  std::string text;
  bool error = false;
};

// What the footer's two buttons say and do this frame.
struct FooterButtons {
  const char* leftLabel = "";
  bool leftCancelsDownload = false;  // else it ends the session without a result
  bool showApply = false;            // only for a session
  std::string applyLabel;            // ends with the fixed identity "##apply"
  bool applyEnabled = false;
};

FooterButtons footerButtons(const App& app);

// Download progress, else the last message, else the offline hint, else the selection summary.
StatusLine footerStatus(const App& app);

// The left button: as wide as its label and the frame padding need, 100 points at least.
float footerLeftButtonWidth(const char* label);
// "Try again" / "Reintentar", or "Connecting…" while it runs, with the frame padding on both sides.
float retryButtonWidth(bool spanish);
