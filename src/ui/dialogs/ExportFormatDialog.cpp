#include "ui/dialogs/ExportFormatDialog.h"
#include "ui/shell/DialogFrame.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tessaly {

ExportFormatDialog::ExportFormatDialog(const QString& rangeLine, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Export Format"));
  setMinimumWidth(360);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(QStringLiteral("Export Format"));
  heading->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 16px;"));
  layout->addWidget(heading);
  frameDialog(this);
  if (!rangeLine.isEmpty()) {
    auto* range = new QLabel(rangeLine);
    range->setObjectName(QStringLiteral("rangeLine"));
    range->setStyleSheet(QStringLiteral("color: #FFAB40;"));  // the trim lines' orange
    layout->addWidget(range);
  }
  addRow(layout, QStringLiteral("wav"), QStringLiteral("WAV"), QStringLiteral("Lossless / Studio Quality"));
  addRow(layout, QStringLiteral("flac"), QStringLiteral("FLAC"),
         QStringLiteral("Lossless / Compressed Size"));
  addRow(layout, QStringLiteral("mp3"), QStringLiteral("MP3"), QStringLiteral("Standard / Web Optimized"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(cancel, 0, Qt::AlignRight);
}

void ExportFormatDialog::addRow(QVBoxLayout* layout, const QString& format, const QString& title,
                                const QString& line) {
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: #333;"));
  layout->addWidget(divider);

  // The whole row is one flat button, so a tap anywhere on it chooses.
  auto* row = new QPushButton;
  row->setObjectName(format);
  row->setFlat(true);
  row->setCursor(Qt::PointingHandCursor);
  row->setMinimumHeight(52);
  row->setToolTip(title + " — " + line);
  auto* rowLayout = new QHBoxLayout(row);
  auto* icon = new QLabel;
  icon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(24, 24));
  auto* texts = new QVBoxLayout;
  auto* titleLabel = new QLabel(title);
  titleLabel->setStyleSheet(QStringLiteral("font-weight: 700;"));
  auto* lineLabel = new QLabel(line);
  lineLabel->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
  texts->addWidget(titleLabel);
  texts->addWidget(lineLabel);
  rowLayout->addWidget(icon);
  rowLayout->addLayout(texts, 1);
  for (QLabel* label : {icon, titleLabel, lineLabel}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(row, &QPushButton::clicked, this, [this, format] {
    chosen_ = format;
    accept();
  });
  layout->addWidget(row);
}

}  // namespace tessaly
