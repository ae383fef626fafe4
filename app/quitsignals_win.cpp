// SPDX-License-Identifier: MIT
// Windows sends a windowed program no termination signals: the end of the session and a
// "close" from the task manager come as window messages, which Qt turns into the closing of the
// window or the end of the event loop, the same paths as Exit.
#include "quitsignals.h"

void quitOnTerminationSignals() {}
