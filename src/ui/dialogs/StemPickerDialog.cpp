/*
 * Shows one button per stem and stores the tapped stem's key in chosen_ before accepting, so the
 * key is there when the dialog's end is announced. There is no Cancel button, and an empty list
 * gives a dialog that can only be dismissed.
 */
#include "ui/dialogs/StemPickerDialog.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "ui/inspector/AnalysisIcons.h"
#include "ui/shell/DialogFrame.h"

namespace tessaly {

StemPickerDialog::StemPickerDialog(const QString& title, const QStringList& stems, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  setMinimumWidth(300);
  auto* layout = new QVBoxLayout(this);
  frameDialog(this, layout);
  const QIcon fingerprint = analysisIcon(AnalysisIcon::fingerprint, QColor(0x64, 0xFF, 0xDA));
  for (const QString& stem : stems) {
    // Only the label is upper case: a stem "vocals" reads "VOCALS", but its object name and
    // answer() stay "vocals".
    auto* row = new QPushButton(fingerprint, uiText(stem.toUpper()));
    row->setObjectName(stem);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(40);
    row->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding-left: 12px; font-weight: 600; }"));
    connect(row, &QPushButton::clicked, this, [this, stem] {
      chosen_ = stem;
      accept();
    });
    layout->addWidget(row);
  }
}

}  // namespace tessaly
