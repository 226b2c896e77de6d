// The GUI library's new frame as both shells and the headless tests start it.
#pragma once

// ImGui::NewFrame, with two rules of input pacing of our own on top of the library's. Tablets,
// pens, touch screens, remote desktops and scripted input send several changes in one batch,
// and the library would take some of them in one frame:
// - a mouse button that follows a pointer move waits for the next frame: a card's button, which
//   may be overlapped, is hovered only from the second frame the pointer is on it, and a press
//   in the frame of the move would be lost, the selection with it;
// - a key let go after another key was pressed waits for the next frame: Ctrl let go in the
//   frame that D is pressed would make Ctrl+D a plain D.
void newGuiFrame();
