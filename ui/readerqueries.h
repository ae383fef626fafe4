// SPDX-License-Identifier: MIT
#pragma once

// What screen readers have asked of the program's windows so far, answered now. A reader hears
// that a value changed and then asks for the value; while frames go out no events run, so the
// question would wait until the run is over and get its last value. Answered at each step, it
// gets the value on the screen. Nothing else runs: no window events, no timers. The build picks
// the file: readerqueries_atspi.cpp where readers ask over AT-SPI (D-Bus), readerqueries_none.cpp
// where they do not.
namespace readerqueries {
void answer();
} // namespace readerqueries
