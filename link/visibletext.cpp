// SPDX-License-Identifier: MIT
#include "visibletext.h"

#include <algorithm>

namespace {

constexpr char16_t Replacement = u'\uFFFD';

// Whether a character would act rather than show: a control, a line or paragraph break, or a
// change of the writing direction.
bool acts(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        return true;
    }
    return c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString standIn(char32_t c) {
    if (c < 0x20) {
        return QChar(static_cast<char16_t>(0x2400 + c)); // SYMBOL FOR NULL and on
    }
    if (c == 0x7F) {
        return QChar(u'\u2421'); // SYMBOL FOR DELETE
    }
    return QStringLiteral("[U+%1]").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString visibleText(QStringView text, qsizetype maxLength) {
    QString shown;
    shown.reserve(maxLength < 0 ? text.size() : std::min(text.size(), maxLength + 1));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (maxLength >= 0 && shown.size() > maxLength) {
            break; // enough to know it is too long
        }
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            shown += c;
            shown += text[++i];
        } else if (c.isSurrogate()) {
            shown += QChar(Replacement); // half of a pair
        } else if (acts(c.unicode())) {
            shown += standIn(c.unicode());
        } else {
            shown += c;
        }
    }
    if (maxLength >= 0 && shown.size() > maxLength) {
        qsizetype keep = std::max<qsizetype>(maxLength - 1, 0);
        if (keep > 0 && shown[keep - 1].isHighSurrogate()) {
            --keep; // never half a pair
        }
        shown.truncate(keep);
        shown += QChar(u'\u2026');
    }
    return shown;
}

QString visibleText(QByteArrayView utf8, qsizetype maxLength) {
    return visibleText(QString::fromUtf8(utf8), maxLength);
}
