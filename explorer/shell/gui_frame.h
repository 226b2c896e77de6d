// The GUI library's new frame as both shells and the headless tests start it.
#pragma once

// ImGui::NewFrame, with one rule of input pacing of our own on top of the library's: a mouse
// button that follows a pointer move in the input queue waits for the next frame. Tablets, pens,
// touch screens, remote desktops and scripted input send a move and a press in one batch, and a
// card's button, which may be overlapped, is hovered only from the second frame the pointer is on
// it: a press in the frame of the move would be lost, and the selection with it.
void newGuiFrame();
