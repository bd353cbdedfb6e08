#pragma once
// Small line icons drawn in code (no image files): for text fields and buttons.

#include <QIcon>

namespace tessaly {

QIcon envelopeIcon(const QColor& color);
QIcon padlockIcon(const QColor& color);

}  // namespace tessaly
