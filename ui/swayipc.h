// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// The sway compositor's command channel (its i3-compatible IPC socket, named in $SWAYSOCK).
namespace swayipc {
// Whether the program runs under sway.
bool available();
// Sends one command, such as "[id=27262979] move position 40 50", and waits briefly for the
// answer, which is not read; false if it could not be sent.
bool run(const QByteArray& command);
} // namespace swayipc
