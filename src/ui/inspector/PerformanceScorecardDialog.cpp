/*
 * Shows a stem's intonation results as a dialog. The constructor taking notes computes a Scorecard
 * and hands it to the other one, which keeps it in card_ and builds either a short message or the
 * full card. The full card stacks a title row with a verdict badge, three summary figures, one bar
 * for each accuracy bucket and a strip combining the buckets. Small widgets paint the badge, bars
 * and strip themselves from values fixed at construction, so a new result needs a new dialog.
 */
#include "ui/inspector/PerformanceScorecardDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "core/inspection/IntonationText.h"
#include "ui/inspector/AnalysisIcons.h"
#include "ui/inspector/InspectorStyle.h"
#include "ui/shell/ElidedLabel.h"

namespace tessaly {

using namespace inspector_style;

namespace {

constexpr std::uint32_t kCardColor = 0xFF121222;
constexpr std::uint32_t kEmptyColor = 0xFF16162A;
constexpr std::uint32_t kCardBorder = 0x1FFFFFFF;
constexpr std::uint32_t kStatsFill = 0x42000000;
constexpr std::uint32_t kStatsBorder = 0x1AFFFFFF;
constexpr std::uint32_t kTrack = 0x1AFFFFFF;
constexpr int kBadgeMaxWidth = 130;

QString text(const std::string& s) {
  return QString::fromStdString(s);
}

// Works on a copy of the label's current font, so its other properties are kept; the spacing is in
// pixels, not a percentage.
void spaceLetters(QLabel* label, double spacing) {
  QFont font = label->font();
  font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  label->setFont(font);
}

// The verdict in the grade's colour on a tint of it, framed by a 1.5 px line.
class VerdictBadge : public QLabel {
 public:
  VerdictBadge(const QString& verdict, std::uint32_t color)
      : QLabel(verdict), color_(QColor::fromRgba(color)) {
    setObjectName(QStringLiteral("verdictBadge"));
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(8, 6, 8, 6);
    recolor(this, color, 10, true);
    // As wide as its text on one line, up to the badge's limit; a longer
    // verdict wraps inside it.
    ensurePolished();
    // Polishing has applied the style sheet, so the metrics belong to the 10 px bold font and not
    // the default one. The 16 covers the left and right margins of 8, with 4 px more to spare: a
    // 80 px verdict gives a width of 100, while a 150 px one is held to 130 and wraps.
    setFixedWidth(std::min(kBadgeMaxWidth, fontMetrics().horizontalAdvance(verdict) + 16 + 4));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = color_;
    fill.setAlphaF(0.15f);
    p.setBrush(fill);
    p.setPen(QPen(color_, 1.5));
    // A pen is centred on its path, so the rectangle shrinks by 0.75, half the pen's width, to
    // keep the frame from being cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    // QLabel opens its own painter on this widget, and only one may be active at a time. Painting
    // the text last also puts it on top of the tint.
    p.end();
    QLabel::paintEvent(event);
  }

 private:
  QColor color_;
};

// A progress bar 5 px high: `fraction` of it in `color` on white at 10 %.
class FillBar : public QWidget {
 public:
  // The clamp keeps the coloured part within the track whatever share is passed in.
  FillBar(double fraction, std::uint32_t color) : fraction_(std::clamp(fraction, 0.0, 1.0)), color_(color) {
    setFixedHeight(5);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kTrack));
    p.drawRoundedRect(rect(), 3, 3);
    if (fraction_ <= 0) return;
    p.setBrush(QColor::fromRgba(color_));
    // A fraction of 0.4 on a 300 px bar fills 120 px.
    p.drawRoundedRect(QRectF(0, 0, width() * fraction_, height()), 3, 3);
  }

 private:
  double fraction_;
  std::uint32_t color_;
};

// The three counts side by side, in proportion, clipped to a rounded strip;
// a bucket without notes gets no segment at all.
class StackedStrip : public QWidget {
 public:
  struct Segment {
    int count;
    std::uint32_t color;
  };
  explicit StackedStrip(std::vector<Segment> segments) : segments_(std::move(segments)) {
    setObjectName(QStringLiteral("stackedStrip"));
    setFixedHeight(10);
  }
  // Counts the buckets that paintEvent() gives a segment, without needing anything painted.
  int shownSegments() const {
    return static_cast<int>(
        std::count_if(segments_.begin(), segments_.end(), [](auto s) { return s.count > 0; }));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    int total = 0;
    for (const Segment& s : segments_) total += s.count;
    // With no notes there is nothing to draw, and the widths below would divide by zero.
    if (total == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    p.setClipPath(clip);
    double x = 0;
    for (const Segment& s : segments_) {
      if (s.count == 0) continue;
      // Counts of 5, 3 and 2 on a 400 px strip give widths of 200, 120 and 80. Keeping x and w as
      // doubles avoids rounding gaps between neighbours, and the clip path rounds the outer ends.
      const double w = width() * static_cast<double>(s.count) / total;
      p.fillRect(QRectF(x, 0, w, height()), QColor::fromRgba(s.color));
      x += w;
    }
  }

 private:
  std::vector<Segment> segments_;
};

}  // namespace

PerformanceScorecardDialog::PerformanceScorecardDialog(const NoteList& notes, const std::string& stemKey,
                                                       QWidget* parent)
    : PerformanceScorecardDialog(computeScorecard(notes), stemKey, parent) {}

// The base class is initialised before card_, so its arguments have to test the parameter. A count
// of zero selects the look of the message form.
PerformanceScorecardDialog::PerformanceScorecardDialog(const Scorecard& card, const std::string& stemKey,
                                                       QWidget* parent)
    : RoundedDialog(parent, card.noteCount ? kCardColor : kEmptyColor, card.noteCount ? 16 : 28,
                    card.noteCount ? kCardBorder : 0),
      card_(card) {
  setObjectName(QStringLiteral("performanceScorecard"));
  setWindowTitle(QStringLiteral("Performance Scorecard"));
  if (isEmptyForm())
    buildEmpty();
  else
    buildCard(stemKey);
}

void PerformanceScorecardDialog::buildEmpty() {
  content()->addWidget(label(QStringLiteral("Performance Scorecard"), kWhite, 20));
  content()->addSpacing(16);
  QLabel* message = label(QStringLiteral("No note data available to score for this stem."), kWhite54, 14);
  message->setWordWrap(true);
  content()->addWidget(message);
  addCloseButton(kTealColor);
}

void PerformanceScorecardDialog::buildCard(const std::string& stemKey) {
  auto* body = new QWidget;
  body->setFixedWidth(kContentWidth);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildTitleRow(stemKey));
  column->addSpacing(16);
  column->addWidget(buildStats());
  column->addSpacing(16);
  QLabel* heading = label(QStringLiteral("INTONATION ACCURACY BREAKDOWN"), kWhite54, 10, true);
  spaceLetters(heading, 1.2);
  column->addWidget(heading);
  column->addSpacing(10);
  column->addWidget(buildBar(QStringLiteral("Studio Precision (≤10¢)"), card_.precision, kTealColor));
  column->addSpacing(8);
  column->addWidget(buildBar(QStringLiteral("Broadcast Acceptable (11–25¢)"), card_.acceptable, kAmberColor));
  column->addSpacing(8);
  column->addWidget(buildBar(QStringLiteral("Off-Pitch (>25¢)"), card_.offPitch, kRedColor));
  column->addSpacing(16);
  // Same order and colours as the three bars above, which serve as the strip's legend.
  column->addWidget(new StackedStrip(
      {{card_.precision, kTealColor}, {card_.acceptable, kAmberColor}, {card_.offPitch, kRedColor}}));
  content()->addWidget(body);
  addCloseButton(kWhite54);
}

// The average error gives a grade, and the grade gives both the badge's wording and its colour, so
// the two agree.
QWidget* PerformanceScorecardDialog::buildTitleRow(const std::string& stemKey) {
  const std::string grade = gradeFor(card_.averageError);
  auto* icon = new QLabel;
  icon->setPixmap(analysisIcon(AnalysisIcon::analytics, QColor::fromRgba(kTealColor), 22).pixmap(22, 22));
  auto* title = new ElidedLabel;
  title->setObjectName(QStringLiteral("scorecardTitle"));
  recolor(title, kWhite, 14, true);
  spaceLetters(title, 1.1);
  title->setFullText(QStringLiteral("SCORECARD: ") + text(stemKey).toUpper());
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(icon);
  // The stretch hands the title the width left between icon and badge; a long stem name is
  // shortened there rather than widening the row.
  layout->addWidget(title, 1);
  layout->addWidget(new VerdictBadge(text(getForensicPitchDescription(grade)), gradeColor(grade)));
  return row;
}

QWidget* PerformanceScorecardDialog::buildStats() {
  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("statsBox"));
  box->setStyleSheet(QStringLiteral("#statsBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                         .arg(css(kStatsFill), css(kStatsBorder)));
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(12, 12, 12, 12);
  // Adds one value with its caption below. Each cell puts a stretch before itself and a last one
  // follows after the three calls, so the free space is shared evenly around the cells.
  const auto item = [&](const QString& value, std::uint32_t color, const QString& captionText) {
    auto* cell = new QVBoxLayout;
    cell->setSpacing(2);
    QLabel* v = label(value, color, 13, true);
    v->setAlignment(Qt::AlignCenter);
    QLabel* c = label(captionText, kWhite38, 9);
    c->setAlignment(Qt::AlignCenter);
    cell->addWidget(v);
    cell->addWidget(c);
    layout->addStretch();
    layout->addLayout(cell);
  };
  item(QString::number(card_.noteCount), kWhite70, QStringLiteral("Analyzed Notes"));
  item(text(oneDecimal(card_.averageError)) + QStringLiteral("¢"), kAmberColor, QStringLiteral("Avg Error"));
  item(text(tendencyText(card_.tendency)), tendencyColor(card_.tendency), QStringLiteral("Tendency"));
  layout->addStretch();
  return box;
}

QWidget* PerformanceScorecardDialog::buildBar(const QString& name, int count, std::uint32_t color) {
  auto* bar = new QWidget;
  auto* column = new QVBoxLayout(bar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* top = new QHBoxLayout;
  top->addWidget(label(name, kWhite70, 11));
  top->addStretch();
  top->addWidget(label(text(bucketPercentText(count, card_.noteCount)), color, 11, true));
  column->addLayout(top);
  // bucketPercentage() works in percent and FillBar in fractions, so 25 becomes 0.25.
  column->addWidget(new FillBar(bucketPercentage(count, card_.noteCount) / 100.0, color));
  return bar;
}

// Collects the label texts from the whole widget tree, including the badge and the bar captions.
QStringList PerformanceScorecardDialog::texts() const {
  QStringList shown;
  for (const QLabel* l : findChildren<QLabel*>()) {
    // Tested first because an elided label may display a shortened text; its full one is reported
    // instead. Labels with an empty text, such as the one holding the icon, are left out.
    if (const auto* elided = dynamic_cast<const ElidedLabel*>(l))
      shown << elided->fullText();
    else if (!l->text().isEmpty())
      shown << l->text();
  }
  return shown;
}

}  // namespace tessaly
