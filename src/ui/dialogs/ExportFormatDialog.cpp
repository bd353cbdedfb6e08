/*
 * Builds dialogs that offer exports as rows and remember the id of the row that was tapped.
 * ExportRowsDialog does the work: its constructor lays out the heading, an optional orange line,
 * one addRow() per entry and Cancel. ExportFormatDialog only hands it a fixed list, while
 * advancedDownloadRows() returns another list for a plain ExportRowsDialog. The ids tie the parts
 * together: they pick the icon, name the button and become the answer.
 */
#include "ui/dialogs/ExportFormatDialog.h"
#include "ui/shell/DialogFrame.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tessaly {

namespace {

// Ids without a case here, such as "wav", "flac", "mp3" and "master", get the drive icon, so a new
// row works before it has an icon of its own.
QStyle::StandardPixmap iconFor(const QString& id) {
  if (id == "dossier") return QStyle::SP_FileDialogDetailedView;
  if (id == "tonegraph") return QStyle::SP_FileDialogContentsView;
  if (id == "marked_stem") return QStyle::SP_MediaVolume;
  if (id == "midi") return QStyle::SP_FileIcon;
  if (id == "synth") return QStyle::SP_MediaPlay;
  return QStyle::SP_DriveHDIcon;
}

}  // namespace

ExportRowsDialog::ExportRowsDialog(const QString& title, const QString& subtitle,
                                   const std::vector<ExportRow>& rows, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  setMinimumWidth(360);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(title);
  heading->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 16px;"));
  layout->addWidget(heading);
  frameDialog(this);
  if (!subtitle.isEmpty()) {
    auto* range = new QLabel(subtitle);
    range->setObjectName(QStringLiteral("rangeLine"));
    range->setStyleSheet(QStringLiteral("color: #FFAB40;"));  // the trim lines' orange
    layout->addWidget(range);
  }
  // addRow() puts a divider above its row, so the first row is set off from the heading and no
  // divider follows the last.
  for (const ExportRow& row : rows) addRow(layout, row);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(cancel, 0, Qt::AlignRight);
}

void ExportRowsDialog::addRow(QVBoxLayout* layout, const ExportRow& entry) {
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: #333;"));
  layout->addWidget(divider);

  // The whole row is one flat button, so a tap anywhere on it chooses.
  auto* row = new QPushButton;
  row->setObjectName(entry.id);
  row->setFlat(true);
  row->setCursor(Qt::PointingHandCursor);
  // A push button takes its size from its own text and icon, not from a layout inside it, so the
  // height for two lines of text is set by hand.
  row->setMinimumHeight(52);
  row->setToolTip(entry.title + " — " + entry.line);
  auto* rowLayout = new QHBoxLayout(row);
  auto* icon = new QLabel;
  icon->setPixmap(style()->standardIcon(iconFor(entry.id)).pixmap(24, 24));
  icon->setFixedWidth(28);  // the titles line up whatever the icon's width
  auto* texts = new QVBoxLayout;
  auto* titleLabel = new QLabel(entry.title);
  titleLabel->setStyleSheet(QStringLiteral("font-weight: 700;"));
  auto* lineLabel = new QLabel(entry.line);
  lineLabel->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
  texts->addWidget(titleLabel);
  texts->addWidget(lineLabel);
  rowLayout->addWidget(icon);
  rowLayout->addLayout(texts, 1);
  // Mouse events pass through the labels to the button beneath, so a press on the icon or the text
  // is a press on the row.
  for (QLabel* label : {icon, titleLabel, lineLabel}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The id is captured by value because `entry` refers to the caller's list, which may be a
  // temporary that is gone by the time of the tap. chosen_ is set before accept(), since accept()
  // announces the end of the dialog and answer() may be read right then.
  connect(row, &QPushButton::clicked, this, [this, id = entry.id] {
    chosen_ = id;
    accept();
  });
  layout->addWidget(row);
}

ExportFormatDialog::ExportFormatDialog(const QString& rangeLine, QWidget* parent)
    : ExportRowsDialog(
          QStringLiteral("Export Format"), rangeLine,
          {{QStringLiteral("wav"), QStringLiteral("WAV"), QStringLiteral("Lossless / Studio Quality")},
           {QStringLiteral("flac"), QStringLiteral("FLAC"), QStringLiteral("Lossless / Compressed Size")},
           {QStringLiteral("mp3"), QStringLiteral("MP3"), QStringLiteral("Standard / Web Optimized")}},
          parent) {}

// The ids must match the cases of iconFor() to get their own icons; "master" has none and shows
// the drive.
std::vector<ExportRow> advancedDownloadRows() {
  return {
      {QStringLiteral("master"), QStringLiteral("Export Master Mix"), QStringLiteral("WAV / FLAC / MP3")},
      {QStringLiteral("synth"), QStringLiteral("Export Synth Audio"), QStringLiteral("WAV format")},
      {QStringLiteral("dossier"), QStringLiteral("Forensic Dossier"), QStringLiteral("PDF Report")},
      {QStringLiteral("tonegraph"), QStringLiteral("Tonegraph™ Graph"), QStringLiteral("Vector / High-Res")},
      {QStringLiteral("marked_stem"), QStringLiteral("Export Marked Stem"),
       QStringLiteral("WAV w/ Embedded DAW Markers")},
      {QStringLiteral("midi"), QStringLiteral("Export MIDI"), QStringLiteral("Notes with pitch bends")},
  };
}

}  // namespace tessaly
