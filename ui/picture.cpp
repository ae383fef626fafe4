// SPDX-License-Identifier: MIT
#include "picture.h"

#include <QPainter>

// Parses the SVG resource once, at construction; each paint renders it to the widget's current
// rectangle.
Picture::Picture(const QString& resource, QWidget* parent)
    : QWidget(parent), m_renderer(resource) {}

void Picture::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    m_renderer.render(&painter, rect());
}
