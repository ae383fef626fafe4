// SPDX-License-Identifier: MIT
#pragma once

// SIGTERM, SIGINT and SIGHUP end the program the way closing its window does: through the
// event loop, so a wait in progress ends, the port closes and its lock file goes. Windows has
// no such signals for a windowed program (quitsignals_win.cpp).
void quitOnTerminationSignals();
