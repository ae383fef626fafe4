// SPDX-License-Identifier: MIT
#include "fonts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>

namespace {
// Below this a caption is no longer worth reading; the fit stops here.
constexpr int SmallestPixelSize = 7;
// What a group box's frame takes from its width, besides the title.
constexpr int GroupTitleMargin = 16;
} // namespace

// Families are given as lists so the font system falls back without searching every installed
// font, which would cost a noticeable part of start-up.

QFont fonts::controlFont() {
    QFont font;
    font.setFamilies(
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Arimo")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QFont fonts::linkFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Serif"), QStringLiteral("Liberation Serif"),
                      QStringLiteral("DejaVu Serif")});
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(8.25);
    return font;
}

QRect fonts::captionRoom(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button) != nullptr) {
        element = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<const QRadioButton*>(button) != nullptr) {
        element = QStyle::SE_RadioButtonContents;
    }
    return button->style()->subElementRect(element, &option, button);
}

bool fonts::captionsFit(const QWidget* window) {
    for (const QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(window)) {
            continue; // such as the menu bar's button for entries that do not fit: none here
        }
        const QFontMetrics m(b->font());
        const QRect room = captionRoom(b);
        if (m.horizontalAdvance(b->text()) > room.width() || m.height() > room.height()) {
            return false;
        }
    }
    for (const QLabel* l : window->findChildren<QLabel*>()) {
        // Labels grow to their text; they must still end inside the box that holds them. One
        // with a face of its own (the link) does not change with the window's font.
        if (!l->testAttribute(Qt::WA_SetFont) &&
            l->x() + l->sizeHint().width() > l->parentWidget()->width()) {
            return false;
        }
    }
    for (const QGroupBox* g : window->findChildren<QGroupBox*>()) {
        if (QFontMetrics(g->font()).horizontalAdvance(g->title()) > g->width() - GroupTitleMargin) {
            return false;
        }
    }
    return true;
}

void fonts::fitCaptions(QWidget* window) {
    if (window->layout() != nullptr) {
        window->layout()->activate(); // gives the controls' boxes their final size
    }
    QFont font = window->font();
    while (!captionsFit(window) && font.pixelSize() > SmallestPixelSize) {
        font.setPixelSize(font.pixelSize() - 1);
        window->setFont(font);
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        label->adjustSize();
    }
}
