/*
 * Asks how much of the song a pitch graph covers, through two radio buttons, and starts the export
 * with a tap on the SVG row. That row only accepts the dialog; the choice stays in the radio
 * buttons, and fullSong() reads it from there, so it must be called while the dialog still exists.
 */
#include "ui/dialogs/TonegraphOptionsDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/shell/DialogFrame.h"

namespace tessaly {

namespace {

// Adding the buttons to the dialog's layout gives them the same parent, and radio buttons with one
// parent exclude each other, so no button group is needed.
QRadioButton* choice(QVBoxLayout* layout, const QString& title, const QString& line) {
  auto* button = new QRadioButton(title);
  button->setObjectName(title);
  button->setStyleSheet(QStringLiteral("font-weight: 700;"));
  auto* caption = new QLabel(line);
  caption->setStyleSheet(QStringLiteral("color: #9E9E9E; margin-left: 24px;"));
  layout->addWidget(button);
  layout->addWidget(caption);
  return button;
}

}  // namespace

TonegraphOptionsDialog::TonegraphOptionsDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Export Tonegraph™"));
  setMinimumWidth(360);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(QStringLiteral("Export Tonegraph™"));
  heading->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 16px;"));
  layout->addWidget(heading);
  frameDialog(this);
  layout->addWidget(new QLabel(QStringLiteral("Generate a high-resolution pitch analysis graph.")));
  // Only the first button is kept: with two exclusive choices, "Full Song" unchecked means
  // "Visible Region".
  fullSong_ = choice(layout, QStringLiteral("Full Song"), QStringLiteral("Complete performance analysis"));
  choice(layout, QStringLiteral("Visible Region"), QStringLiteral("Current timeline view only"));
  // One choice is checked from the start, so the SVG row can be tapped at once and fullSong() then
  // gives true.
  fullSong_->setChecked(true);

  auto* row = new QPushButton(QStringLiteral("SVG Vector\nScalable Vector Graphics"));
  row->setObjectName(QStringLiteral("svg"));
  row->setMinimumHeight(52);
  connect(row, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(row);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(cancel, 0, Qt::AlignRight);
}

bool TonegraphOptionsDialog::fullSong() const {
  return fullSong_->isChecked();
}

}  // namespace tessaly
