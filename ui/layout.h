// SPDX-License-Identifier: MIT
#pragma once

#include "twips.h"

#include <array>
#include <string_view>

class QWidget;

// Where each control of the two windows stands, in twips: left, top, width and height; inside
// a group box, relative to the box. The windows place their controls from this table and the
// tests find them in it. tests/e2e/harness.py reads it as text: one control a line, numbers
// written out.
struct Placement {
    std::string_view window; // the window's object name
    std::string_view name;   // the control's object name
    int left, top, width, height;
    std::string_view in = {}; // the group box that holds it, if any
    bool sizedToText = false; // a label whose size follows its text: only its place is fixed
};

namespace layout {

// The main window's client area: 4560 by 1425 at rest, the status row out of view. A run adds
// the 265 twips between the window's outer heights of 2350 and 2085, which bring it into view.
inline constexpr int ClientWidth = 4560;
inline constexpr int RestingClientHeight = 1425;
inline constexpr int RunningClientHeight = 1425 + 2350 - 2085;

// About's client area.
inline constexpr int AboutWidth = 3765;
inline constexpr int AboutHeight = 2205;

inline constexpr std::array Controls{
    Placement{"Vodrell", "Line1", 0, 0, 5520, 15},
    Placement{"Vodrell", "Check1", 120, 120, 1695, 255},
    Placement{"Vodrell", "Check2", 120, 360, 1695, 375},
    Placement{"Vodrell", "Image2", 1800, 120, 1395, 645},
    Placement{"Vodrell", "Frame1", 3360, 120, 1095, 650},
    Placement{"Vodrell", "Option1", 120, 120, 855, 255, "Frame1"},
    Placement{"Vodrell", "Option2", 120, 360, 855, 255, "Frame1"},
    Placement{"Vodrell", "Image1", 120, 720, 900, 660},
    Placement{"Vodrell", "Command1", 1680, 840, 1095, 255},
    Placement{"Vodrell", "Image3", 3480, 840, 900, 540},
    Placement{"Vodrell", "http", 1560, 1200, 1425, 195, {}, true},
    Placement{"Vodrell", "Label1", 1320, 1440, 1785, 195, {}, true},
    Placement{"Vodrell", "ProgressBar1", 0, 1440, 4575, 255},
    Placement{"Form2", "Frame1", 120, 0, 2535, 1695},
    Placement{"Form2", "Label2", 240, 360, 0, 0, "Frame1", true},
    Placement{"Form2", "Label3", 600, 720, 0, 0, "Frame1", true},
    Placement{"Form2", "Label4", 720, 960, 0, 0, "Frame1", true},
    Placement{"Form2", "Label5", 600, 1320, 0, 0, "Frame1", true},
    Placement{"Form2", "Command1", 2880, 240, 735, 375},
    Placement{"Form2", "Image1", 2880, 720, 780, 915},
    Placement{"Form2", "Label6", 240, 1920, 0, 0, {}, true},
};

// The control `name` of `window`; a name not in the table does not compile.
consteval const Placement& of(std::string_view window, std::string_view name) {
    for (const Placement& p : Controls) {
        if (p.window == window && p.name == name) {
            return p;
        }
    }
    throw "no such control in the layout";
}

// Gives `widget` the object name and the place of `at`, and its size unless it is sized to its
// text.
void place(QWidget* widget, const Placement& at);

template <typename W> W* placed(W* widget, const Placement& at) {
    place(widget, at);
    return widget;
}

} // namespace layout
