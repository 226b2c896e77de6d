// The footer's status line, decided without a window.
#pragma once

#include <string>

struct App;

struct StatusLine {
  std::string text;
  bool error = false;
};

// Download progress, else the last message, else the offline hint, else the selection summary.
StatusLine footerStatus(const App& app);
