// SPDX-License-Identifier: MIT
#pragma once

#include <QSvgRenderer>
#include <QWidget>

// A picture stretched to the widget's size, drawn from vector artwork so it is sharp at any
// screen density.
class Picture : public QWidget {
    Q_OBJECT
public:
    Picture(const QString& resource, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer m_renderer;
};
