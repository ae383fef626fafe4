// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Text from outside (a program's name, what a USB device calls itself, a path, the system's
// words) made fit to show as it is, in a window or a terminal:
// - control characters (C0, DEL, C1) show as a visible stand-in instead of acting: the C0
//   ones and DEL as their control pictures (ESC as U+241B), the others as "[U+009B]";
// - so do the characters that break a line or turn the writing direction (U+2028, U+202E,
//   ...), which could make one text look like another;
// - broken UTF-8 or UTF-16 shows as U+FFFD;
// - beyond `maxLength` characters the text is cut and ends in an ellipsis.
// Nothing in it is markup: where it goes into rich text, it must still be escaped.
namespace visible {
// Names and device strings: nobody needs more to tell one from another.
constexpr qsizetype NameLength = 128;
// A description made of several of them ("FT232R USB UART (FTDI, serial A10KZ3FB)").
constexpr qsizetype TextLength = 2 * NameLength;
// Paths and the system's words are shown whole: a path is copied into a command.
constexpr qsizetype Whole = -1;
} // namespace visible

QString visibleText(QStringView text, qsizetype maxLength = visible::NameLength);
QString visibleText(QByteArrayView utf8, qsizetype maxLength = visible::NameLength);
