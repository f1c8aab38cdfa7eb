#pragma once
// Labels that take the room their text needs in the font they really get. The layouts are drawn
// for the faces of one system; another system gives other, often wider faces (Wine picks them
// from the fonts installed), and a label sized to the twip for the first would clip its text.

#include <windows.h>

#include <span>
#include <vector>

namespace kartolov::ui {

// The size of label's text as the label draws it, in the label's own font: wrapped to the
// label's width when its style wraps (SS_LEFT, SS_CENTER, SS_RIGHT), else on one line.
SIZE LabelTextSize(HWND label);

// One piece of a window's layout, in pixels: where it lies, and the size its text needs
// ({0, 0} for a piece without text that could clip).
struct LayoutBox {
  RECT rect;
  SIZE needed;
};

// Grows each box, top to bottom, to the size its text needs. A box that grows taller moves every
// box below it down by as much; one that grows wider moves the boxes after it on its row right
// only as far as they would overlap it, the gap before them taking a little. Returns the client
// size that holds them: client, grown by as much as the boxes' extent grew.
SIZE MakeRoomForText(std::vector<LayoutBox>& boxes, SIZE client);

// MakeRoomForText for the child windows of parent, whose labels are measured, and for the
// pieces that parent paints itself (moved in place). Moves the windows that must move and
// returns the client size that holds them.
SIZE FitChildrenToText(HWND parent, SIZE client, std::span<RECT> painted = {});

}  // namespace kartolov::ui
