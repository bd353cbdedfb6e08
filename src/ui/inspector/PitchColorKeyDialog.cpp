/*
 * Builds a fixed colour legend once, in the constructor, by stacking rows into the layout that the
 * base dialog exposes through content(). A local lambda makes each row from a hand-painted swatch,
 * a title and a caption. The title labels share one object name, and legendTitles() finds them by
 * that name, so no separate list has to be kept in step with the rows.
 */
#include "ui/inspector/PitchColorKeyDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/pitch/PitchLabels.h"
#include "ui/inspector/AnalysisIcons.h"
#include "ui/inspector/InspectorStyle.h"

namespace tessaly {

using namespace inspector_style;

namespace {

constexpr std::uint32_t kDialogColor = 0xFF212121;
constexpr std::uint32_t kMutedSwatch = 0xFF9E9E9E;
// Alpha 0x80 is about half opaque, so the card shows through: white over the card's grey level of
// 33 comes out near 144.
constexpr std::uint32_t kQuietSwatch = 0x80FFFFFF;

// A 16 × 16 swatch: filled, or (for edited notes) an outlined square with a "*".
class Swatch : public QWidget {
 public:
  Swatch(std::uint32_t color, bool editedMark) : color_(color), editedMark_(editedMark) {
    setFixedSize(16, 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!editedMark_) {
      p.setPen(Qt::NoPen);
      // fromRgba keeps the alpha byte. Building the QColor straight from the number would drop it
      // and paint the half-transparent swatch solid.
      p.setBrush(QColor::fromRgba(color_));
      p.drawRoundedRect(rect(), 2, 2);
      return;
    }
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::NoBrush);
    // The inset is half of the 1.5 px pen, so the stroke covers 0 to 1.5 px from the edge and its
    // outer half is not clipped by the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 2, 2);
    QFont font = p.font();
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    // An asterisk sits high in its line, so the text box is moved down 2 px to bring the mark
    // nearer the middle of the square.
    p.drawText(rect().translated(0, 2), Qt::AlignCenter, QStringLiteral("*"));
  }

 private:
  std::uint32_t color_;
  bool editedMark_;
};

}  // namespace

PitchColorKeyDialog::PitchColorKeyDialog(QWidget* parent) : RoundedDialog(parent, kDialogColor, 28) {
  setObjectName(QStringLiteral("pitchColorKey"));
  setWindowTitle(QStringLiteral("Timeline Color Key"));
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(10);
  auto* icon = new QLabel;
  icon->setPixmap(analysisIcon(AnalysisIcon::palette, Qt::white, 24).pixmap(24, 24));
  titleRow->addWidget(icon);
  titleRow->addWidget(label(QStringLiteral("Timeline Color Key"), kWhite, 20));
  titleRow->addStretch();
  content()->addLayout(titleRow);
  content()->addSpacing(16);

  // Appends one row to the content layout, so the order of the calls below is the order on screen.
  // The stretch under the swatch keeps it level with the title when the texts are taller.
  const auto legend = [&](std::uint32_t color, const QString& title, const QString& captionText,
                          bool editedMark = false) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);
    auto* swatchColumn = new QVBoxLayout;
    swatchColumn->setContentsMargins(0, 2, 0, 0);
    swatchColumn->addWidget(new Swatch(color, editedMark));
    swatchColumn->addStretch();
    row->addLayout(swatchColumn);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    // The edited-note row passes colour 0, which is fully transparent, so its title has to take
    // white instead. Swatch ignores the colour in that mode too.
    QLabel* titleLabel = label(title, editedMark ? kWhite : color, 13, true);
    titleLabel->setObjectName(QStringLiteral("legendTitle"));
    texts->addWidget(titleLabel);
    texts->addWidget(label(captionText, kWhite54, 11));
    row->addLayout(texts, 1);
    content()->addLayout(row);
  };
  // The timeline's own deviation colours, so the key never disagrees with it.
  legend(kInTuneColor, QStringLiteral("Perfect Tuning (≤ 10¢)"), QStringLiteral("Studio accurate pitch."));
  legend(kSlightlyOffColor, QStringLiteral("Moderate Variance (11-25¢)"),
         QStringLiteral("Natural human drift."));
  legend(kOffPitchColor, QStringLiteral("Poor Tuning (> 25¢)"), QStringLiteral("Requires pitch correction."));
  auto* divider = new QWidget;
  divider->setFixedHeight(24);
  auto* line = new QVBoxLayout(divider);
  line->setContentsMargins(0, 0, 0, 0);
  auto* rule = new QWidget;
  // The 1 px rule is centred in the 24 px spacer, which leaves nearly equal space above and below
  // it.
  rule->setFixedHeight(1);
  rule->setStyleSheet(QStringLiteral("background: %1;").arg(css(kWhite24)));
  line->addWidget(rule, 0, Qt::AlignVCenter);
  content()->addWidget(divider);
  legend(kMutedSwatch, QStringLiteral("Grey Notes"), QStringLiteral("Muted notes."));
  legend(kQuietSwatch, QStringLiteral("Faded / Transparent"), QStringLiteral("Quiet notes (Low Amplitude)."));
  legend(0, QStringLiteral("* Asterisk / White Border"),
         QStringLiteral("User has manually edited this note."), true);
  // Goes last because the button row is appended below whatever the layout already holds.
  addCloseButton(kWhite54);
  setMinimumWidth(320);
}

// The labels become children of the dialog as each row joins the content layout, so the search
// returns them in row order. A title without the shared object name would be missing here.
QStringList PitchColorKeyDialog::legendTitles() const {
  QStringList titles;
  for (const QLabel* l : findChildren<QLabel*>(QStringLiteral("legendTitle"))) titles << l->text();
  return titles;
}

}  // namespace tessaly
