/*
 * Builds the forensics dialog from one JSON answer and keeps its views in step. The constructor
 * copies the answer, creates the cards and then calls setFilter, which needs all their widgets to
 * exist. setFilter picks the shown events, rebuilds the rows and ends in refreshPlayhead; the
 * strip, the slider and the event rows all lead to setPlayheadSec, which ends there too.
 * refreshPlayhead writes the label, strip, slider and row highlights from playheadSec_. shown_ and
 * rowWidgets_ run in parallel: index i means the same event in both.
 */
#include "ui/inspector/AiForensicsDialog.h"

#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>

#include "core/inspection/AiDetection.h"
#include "ui/inspector/InspectorStyle.h"
#include "ui/inspector/WaveformPainter.h"
#include "ui/shell/ElidedLabel.h"

namespace tessaly {

namespace st = inspector_style;

namespace {

constexpr std::uint32_t kCardColor = 0xFF1E1E1E;
constexpr std::uint32_t kAmber = 0xFFFFD740;
constexpr std::uint32_t kCyan = 0xFF18FFFF;
// Colours are written as AARRGGBB. The alpha 0x61 is 97 of 255, black at about 38 %, and is kept
// because paintEvent converts with QColor::fromRgba.
constexpr std::uint32_t kStripBackground = 0x61000000;
constexpr std::uint32_t kRowHighlight = 0x1AFFFFFF;
// The slider counts whole steps over the full duration: at 10 s one step is 1 ms, at 200 s it is
// 20 ms.
constexpr int kSliderSteps = 10000;
constexpr int kScorePixels = 24;

QFrame* card() {
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("aiCard"));
  // The #aiCard selector limits the background to the frame; without it the labels and buttons
  // inside would inherit the rule.
  frame->setStyleSheet(
      QStringLiteral("#aiCard { background: %1; border-radius: 8px; }").arg(st::css(kCardColor)));
  return frame;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: %1;").arg(st::css(st::kWhite24)));
  return line;
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

std::vector<double> waveformOf(const Json& answer) {
  std::vector<double> values;
  if (!answer.is_object()) return values;
  const auto it = answer.find("waveform");
  if (it == answer.end() || !it->is_array()) return values;
  // An entry that is not a number becomes 0.0 rather than being dropped, so the later samples keep
  // their place on the time axis.
  for (const Json& v : *it) values.push_back(v.is_number() ? v.get<double>() : 0.0);
  return values;
}

// The timestamp as the server wrote it, followed by "s".
QString timestampText(const Json& event) {
  const auto it = event.is_object() ? event.find("timestamp_sec") : event.end();
  // A missing timestamp reads the same as a JSON null, which dumps as "null" and gets the "s" as
  // well.
  if (!event.is_object() || it == event.end()) return QStringLiteral("nulls");
  return qs(it->dump()) + "s";
}

// One row of the event list: the severity circle with the time, the title
// over the detail; highlighted near the dialog playhead; a press taps it.
class EventRow : public QWidget {
 public:
  EventRow(const Json& event, std::function<void()> tapped) : tapped_(std::move(tapped)) {
    setObjectName(QStringLiteral("aiEventRow"));
    // Lets this plain QWidget paint the style sheet background that setHighlighted assigns.
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(12);
    auto* circle = new QLabel(timestampText(event));
    circle->setFixedSize(28, 28);
    circle->setAlignment(Qt::AlignCenter);
    circle->setStyleSheet(QStringLiteral("background: %1; color: black; font-size: 8px; font-weight: 700;"
                                         " border-radius: 14px;")
                              .arg(st::css(aiSeverityRowColor(event))));
    row->addWidget(circle);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The key and its type are checked before the read, so an event with no name, or with a number
    // in its place, gets an empty title.
    const auto name = event.is_object() && event.contains("metric_name") && event["metric_name"].is_string()
                          ? qs(event["metric_name"].get<std::string>())
                          : QString();
    texts->addWidget(st::label(name, st::kWhite, 12, true));
    auto* detail = st::label(qs(aiEventDetailText(event)), st::kWhite54, 10);
    detail->setWordWrap(true);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    setHighlighted(false);
  }
  void setHighlighted(bool on) {
    highlighted_ = on;
    setStyleSheet(QStringLiteral("#aiEventRow { background: %1; border-radius: 8px; }")
                      .arg(on ? st::css(kRowHighlight) : QStringLiteral("transparent")));
  }
  bool highlighted() const { return highlighted_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // The callback runs inside the row's own event handler, so it must not delete the row. Moving
    // the playhead is fine, as that leaves the rows in place; rebuildEventRows would destroy the
    // caller.
    if (event->button() == Qt::LeftButton) tapped_();
  }

 private:
  std::function<void()> tapped_;
  bool highlighted_ = false;
};

}  // namespace

// --- the waveform strip

WaveformStrip::WaveformStrip(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setCursor(Qt::PointingHandCursor);
}

// Takes over its own copies of the data, so the strip can repaint at any time without asking the
// dialog.
void WaveformStrip::setContent(std::vector<double> waveform, std::vector<Json> events, double durationSec,
                               double playheadSec) {
  waveform_ = std::move(waveform);
  events_ = std::move(events);
  durationSec_ = durationSec;
  playheadSec_ = playheadSec;
  update();
}

void WaveformStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(kStripBackground));
  WaveformPainter(waveform_, events_, durationSec_, playheadSec_).paint(p, QSizeF(size()));
}

void WaveformStrip::mousePressEvent(QMouseEvent* event) {
  // The width test also guards the division below.
  if (event->button() != Qt::LeftButton || width() <= 0) return;
  // Emits a share of the width, not seconds: a press at x = 150 on a strip 600 wide gives 0.25,
  // which the dialog turns into 2.5 s for a duration of 10 s.
  emit tappedAt(std::clamp(event->position().x() / width(), 0.0, 1.0));
}

// --- the dialog

AiForensicsDialog::AiForensicsDialog(const Json& answer, QWidget* parent)
    : RoundedDialog(parent, 0xFF121212, 16),
      answer_(answer),
      durationSec_(aiDurationSec(answer)),
      waveform_(waveformOf(answer)) {
  setObjectName(QStringLiteral("aiForensicsDialog"));
  setWindowTitle(QStringLiteral("AI Forensics Analysis"));
  content()->setContentsMargins(16, 16, 16, 16);
  content()->addWidget(buildHeader());
  content()->addSpacing(8);
  content()->addWidget(divider());
  content()->addSpacing(8);
  content()->addWidget(buildSummaryCard());
  content()->addSpacing(12);
  content()->addWidget(buildTimelineCard());
  content()->addSpacing(12);
  content()->addWidget(buildEventsCard(), 1);
  // Comes last because it writes to heading_, rows_, strip_, slider_ and playheadLabel_, which the
  // build methods above create. It also fills the texts for the first time.
  setFilter(std::nullopt);
}

void AiForensicsDialog::fitTo(const QWidget* window) {
  if (!window) return;
  const QRect area = window->geometry();
  // A window of 1600 × 1000 gives a dialog of 1520 × 900.
  resize(static_cast<int>(area.width() * 0.95), static_cast<int>(area.height() * 0.90));
  // The centre is mapped to global coordinates, so the position also holds when the given widget
  // sits inside another one.
  const QPoint centre = window->mapToGlobal(window->rect().center());
  move(centre - QPoint(width() / 2, height() / 2));
}

QWidget* AiForensicsDialog::buildHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(st::label(QStringLiteral("AI Forensics Analysis"), st::kWhite, 18, true));
  row->addStretch();
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("aiCloseButton"));
  close->setText(QStringLiteral("✕"));
  close->setToolTip(QStringLiteral("Close"));
  close->setAutoRaise(true);
  close->setStyleSheet(
      QStringLiteral("QToolButton { color: %1; font-size: 18px; border: none; }").arg(st::css(st::kWhite54)));
  // The close button ends the dialog with the Accepted result.
  connect(close, &QToolButton::clicked, this, &QDialog::accept);
  row->addWidget(close);
  return header;
}

QWidget* AiForensicsDialog::buildSummaryCard() {
  QFrame* frame = card();
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 12, 12, 12);
  auto* left = new QVBoxLayout;
  left->setSpacing(2);
  auto* name = new ElidedLabel;
  name->setStyleSheet(
      QStringLiteral("color: white; font-size: 14px; font-weight: 700; background: transparent;"));
  name->setFullText(qs(aiFileInfoText(answer_, "filename")));
  left->addWidget(name);
  left->addWidget(st::label("Dur: " + qs(aiFileInfoText(answer_, "duration_sec")) +
                                "s | SR: " + qs(aiFileInfoText(answer_, "sample_rate")) + "Hz",
                            st::kWhite54, 11));
  // Counted from the whole answer and not touched by setFilter, while the heading of the event
  // list shows the filtered count.
  flagsLabel_ = st::label("Flags: " + QString::number(aiEventCount(answer_)), kAmber, 11);
  left->addWidget(flagsLabel_);
  row->addLayout(left, 3);

  auto* right = new QVBoxLayout;
  right->setSpacing(2);
  const double score = aiScore(answer_);
  scoreLabel_ = st::label(QString::number(score, 'f', 1) + "% AI", aiScoreColor(score), kScorePixels, true);
  scoreLabel_->setMinimumWidth(1);  // the column may be narrower than the text; fitScore shrinks it
  scoreLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  right->addWidget(scoreLabel_);
  auto* verdict = new QLabel(qs(aiSummaryText(answer_, "verdict")));
  // Plain text keeps any markup in the answer from being rendered as rich text.
  verdict->setTextFormat(Qt::PlainText);
  verdict->setWordWrap(true);
  verdict->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  verdict->setStyleSheet(
      QStringLiteral("color: %1; font-size: 11px; font-weight: 500; background: transparent;")
          .arg(st::css(st::kWhite70)));
  right->addWidget(verdict);
  row->addLayout(right, 2);
  return frame;
}

QPushButton* AiForensicsDialog::addChip(const QString& label, std::optional<std::string> key) {
  auto* chip = new QPushButton(label);
  chip->setCheckable(true);
  chip->setCursor(Qt::PointingHandCursor);
  chip->setStyleSheet(QStringLiteral(
      "QPushButton { color: white; font-size: 9px; padding: 2px 8px; border-radius: 10px;"
      " border: 1px solid rgba(255,255,255,61); background: transparent; }"
      "QPushButton:checked { background: rgba(24,255,255,70); border-color: rgba(24,255,255,200); }"));
  // A click toggles the chip before this runs; setFilter then sets each chip from its key, so
  // clicking the active chip leaves it checked. The lambda copies the key, which has to happen
  // before the move in the next line.
  connect(chip, &QPushButton::clicked, this, [this, key] { setFilter(key); });
  chips_.emplace_back(chip, std::move(key));
  return chip;
}

QWidget* AiForensicsDialog::buildTimelineCard() {
  QFrame* frame = card();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  playheadLabel_ = st::label(QString(), st::kWhite70, 11);
  row->addWidget(playheadLabel_);
  row->addStretch();
  // No key stands for no filter, so this chip is the one checked when the dialog opens.
  row->addWidget(addChip(QStringLiteral("All"), std::nullopt));
  row->addWidget(addChip(QStringLiteral("Pitch"), "pitch_slew"));
  row->addWidget(addChip(QStringLiteral("Formants"), "formant_decoupling"));
  row->addWidget(addChip(QStringLiteral("Grid"), "grid_lock"));
  column->addLayout(row);
  column->addSpacing(8);
  strip_ = new WaveformStrip;
  connect(strip_, &WaveformStrip::tappedAt, this,
          [this](double share) { setPlayheadSec(share * durationSec_); });
  column->addWidget(strip_);
  column->addSpacing(4);
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setObjectName(QStringLiteral("aiPlayheadSlider"));
  slider_->setRange(0, kSliderSteps);
  slider_->setStyleSheet(QStringLiteral("QSlider::groove:horizontal { height: 2px; background: %1; }"
                                        "QSlider::sub-page:horizontal { height: 2px; background: %2; }"
                                        "QSlider::handle:horizontal { background: %2; width: 12px; height: "
                                        "12px; margin: -5px 0; border-radius: 6px; }")
                             .arg(st::css(st::kWhite24), st::css(kCyan)));
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    // Step 2500 of 10000 at 10 s sets 2.5 s. Without a positive duration the slider has no time
    // scale, and moving it leaves the playhead alone.
    if (durationSec_ > 0.0) setPlayheadSec(static_cast<double>(value) / kSliderSteps * durationSec_);
  });
  column->addWidget(slider_);
  return frame;
}

QWidget* AiForensicsDialog::buildEventsCard() {
  QFrame* frame = card();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(12, 10, 12, 10);
  heading_ = st::label(QString(), st::kWhite, 13, true);
  column->addWidget(heading_);
  column->addSpacing(6);
  column->addWidget(divider());
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* list = new QWidget;
  rows_ = new QVBoxLayout(list);
  rows_->setContentsMargins(0, 4, 0, 4);
  rows_->setSpacing(4);  // 2 px above and below each row
  // The stretch stays the last item: rebuildEventRows inserts the rows before it, and it pushes a
  // short list to the top.
  rows_->addStretch();
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
  return frame;
}

void AiForensicsDialog::setFilter(std::optional<std::string> metricKey) {
  filter_ = std::move(metricKey);
  // Must precede the calls below, since the heading, the rows and the highlights are all derived
  // from shown_.
  shown_ = shownAiEvents(answer_, filter_);
  // Two empty optionals compare equal, which checks "All" when there is no filter. A key that no
  // chip carries leaves them all unchecked. setChecked does not emit clicked, so this does not
  // call setFilter again.
  for (auto& [chip, key] : chips_) chip->setChecked(key == filter_);
  heading_->setText("Flagged Forensic Events (" + QString::number(shown_.size()) + ")");
  rebuildEventRows();
  refreshPlayhead();
}

// The value is stored as given. With a duration of 10 s, a playhead of 12 reads "12.00s" in the
// label while the slider stops at its right end.
void AiForensicsDialog::setPlayheadSec(double seconds) {
  playheadSec_ = seconds;
  refreshPlayhead();
}

void AiForensicsDialog::rebuildEventRows() {
  // Deleting a row also takes it out of the layout. It happens at once, so this method must not be
  // reached from a row's own press.
  for (QWidget* row : rowWidgets_) delete row;
  rowWidgets_.clear();
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const double time = aiEventTime(shown_[i]);
    // The time is captured by value, so the callback does not depend on shown_ staying unchanged.
    auto* row = new EventRow(shown_[i], [this, time] { setPlayheadSec(time); });
    rows_->insertWidget(static_cast<int>(i), row);
    rowWidgets_.push_back(row);
  }
}

void AiForensicsDialog::refreshPlayhead() {
  playheadLabel_->setText("Playhead: " + QString::number(playheadSec_, 'f', 2) + "s");
  strip_->setContent(waveform_, shown_, durationSec_, playheadSec_);
  if (durationSec_ > 0.0) {
    // Without the blocker, setValue would emit valueChanged and overwrite the exact playhead with
    // the nearest step: at 200 s, 3.333 s lands on step 167 and would come back as 3.34 s.
    const QSignalBlocker quiet(slider_);
    const double shown = std::clamp(playheadSec_, 0.0, durationSec_);
    slider_->setValue(static_cast<int>(std::lround(shown / durationSec_ * kSliderSteps)));
  }
  // The cast holds because rebuildEventRows, the one place that fills rowWidgets_, adds EventRow
  // objects. Indexing shown_ with i needs the rows to be rebuilt after each change of shown_.
  for (std::size_t i = 0; i < rowWidgets_.size(); ++i)
    static_cast<EventRow*>(rowWidgets_[i])
        ->setHighlighted(isAiEventNearPlayhead(playheadSec_, aiEventTime(shown_[i])));
}

void AiForensicsDialog::resizeEvent(QResizeEvent* event) {
  RoundedDialog::resizeEvent(event);
  // The score's column changes width with the dialog, so its type size is worked out again on each
  // resize.
  fitScore();
}

void AiForensicsDialog::fitScore() {
  QFont font = scoreLabel_->font();
  // Measures at the full size rather than the current one, so a score that was shrunk grows back
  // when the column widens.
  font.setPixelSize(kScorePixels);
  const double wide = QFontMetricsF(font).horizontalAdvance(scoreLabel_->text());
  const double room = scoreLabel_->contentsRect().width();
  // A text 120 px wide in a room of 80 px gets 24 × 80 / 120 = 16 px, and 8 px is the lower limit.
  // A room of 0, as before a layout, keeps the full size.
  const int pixels =
      wide > room && room > 0 ? std::max(8, static_cast<int>(kScorePixels * room / wide)) : kScorePixels;
  st::recolor(scoreLabel_, aiScoreColor(aiScore(answer_)), pixels, true);
}

QString AiForensicsDialog::scoreText() const {
  return scoreLabel_->text();
}
QColor AiForensicsDialog::scoreColor() const {
  // Computed from the answer with the same function that colours the label, not read back from the
  // widget.
  return QColor::fromRgba(aiScoreColor(aiScore(answer_)));
}
QString AiForensicsDialog::flagsText() const {
  return flagsLabel_->text();
}
QString AiForensicsDialog::eventsHeading() const {
  return heading_->text();
}
QString AiForensicsDialog::playheadText() const {
  return playheadLabel_->text();
}

bool AiForensicsDialog::isRowHighlighted(int row) const {
  // A row outside the list counts as not highlighted.
  return row >= 0 && row < static_cast<int>(rowWidgets_.size()) &&
         static_cast<const EventRow*>(rowWidgets_[static_cast<std::size_t>(row)])->highlighted();
}

void AiForensicsDialog::tapRow(int row) {
  // Takes the same path as a press on the row, setPlayheadSec with the event's time, and ignores
  // an index outside the list.
  if (row >= 0 && row < static_cast<int>(shown_.size()))
    setPlayheadSec(aiEventTime(shown_[static_cast<std::size_t>(row)]));
}

QPushButton* AiForensicsDialog::filterChip(const QString& label) const {
  for (const auto& [chip, key] : chips_)
    if (chip->text() == label) return chip;
  return nullptr;
}

}  // namespace tessaly
