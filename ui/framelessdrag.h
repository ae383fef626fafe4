// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

// Lets a window without a frame be dragged by its background: a press of the left button
// there and a move of the pointer hand the move to the window manager.
void dragByBackground(QWidget* window);
