#pragma once
// Our dialogs carry their heading inside them (a window manager may show no
// title bar, or a small one) and a visible one-pixel frame, so a dialog over
// the dark workspace never melts into it.

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>

#include "ui/shell/UiText.h"

namespace tessaly {

// The frame alone (for dialogs whose heading is already in their layout).
inline void frameDialog(QDialog* dialog) {
  if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("framedDialog"));
  dialog->setStyleSheet(dialog->styleSheet() +
                        QStringLiteral("#%1 { border: 1px solid #5a5a66; }").arg(dialog->objectName()));
}

// The frame and `heading` (the window title by default) above everything in `layout`.
inline QLabel* frameDialog(QDialog* dialog, QBoxLayout* layout, QString heading = {}) {
  frameDialog(dialog);
  auto* label = new QLabel(heading.isEmpty() ? dialog->windowTitle() : heading);
  label->setObjectName(QStringLiteral("dialogHeading"));
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 16px;"));
  layout->insertWidget(0, label);
  return label;
}

}  // namespace tessaly
