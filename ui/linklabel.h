// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

// A label that stands for a link: it reports a click of the left button released over it, and
// Space or Return while it has the keyboard focus, which it shows with a dotted frame.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

    // Follows the link, as a click does (keys and screen readers come this way).
    void activate();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
