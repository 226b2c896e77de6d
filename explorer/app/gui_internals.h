#pragma once
// The one way into the GUI library's internals: the input queues, the text field's state and its
// caret clock (whose blink caretBlinkDelay follows), the log flag. They are not part of its API
// and move between releases; these were read in the 1.92 line, so another line must be looked at
// before it is built.
#include <imgui.h>
#include <imgui_internal.h>

#if IMGUI_VERSION_NUM < 19200 || IMGUI_VERSION_NUM >= 19300
#error "Dear ImGui outside 1.92: check the internals read through gui_internals.h and the caret blink in frame_schedule.cpp"
#endif
