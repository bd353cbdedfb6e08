#pragma once
// Small line icons drawn in code (no image files): for text fields and buttons.

#include <QIcon>

namespace tessaly {

QIcon envelopeIcon(const QColor& color);
QIcon padlockIcon(const QColor& color);
// "Back" in a page header: an arrow pointing left.
QIcon backArrowIcon(const QColor& color);
// A filled upward arrow head (the feedback board's vote).
QIcon upArrowIcon(const QColor& color);

}  // namespace tessaly
