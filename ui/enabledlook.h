// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

// Draws `widget` as if enabled even while its window is locked, in its window's colours; or,
// with `keep` false, in its window's colours again, whatever they become. Called again with
// `keep` true, it takes up the window's colours of the moment.
void keepEnabledLook(QWidget* widget, bool keep);
