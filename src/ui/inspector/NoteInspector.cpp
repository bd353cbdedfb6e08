/*
 * Edits one note through a modal sheet laid over its host widget. show() copies the note into a
 * new inspector; the controls then change only values_, and refresh() carries values_ back to the
 * labels, sliders and icons. saveChanges() and revertPitch() both go through writeAndClose(),
 * which first checks that the note at the index is still the one opened, then takes an undo
 * snapshot and writes. place() lays the sheet out at the bottom of the host, at construction and
 * on each host resize, and must have run before riseIntoPlace(), which animates towards the
 * position it finds.
 */
#include "ui/inspector/NoteInspector.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/workspace/TessalyDAWState.h"
#include "core/inspection/IntonationText.h"
#include "ui/inspector/AnalysisIcons.h"
#include "ui/inspector/InspectorStyle.h"

namespace tessaly {

using namespace inspector_style;

namespace {

// Colours are 0xAARRGGBB. The dimming black has alpha 0x8A, 138 of 255, so about 54 % of it covers
// the workspace.
constexpr std::uint32_t kSheetColor = 0xFF1E1E2C;
constexpr std::uint32_t kDimColor = 0x8A000000;  // the workspace behind the sheet
constexpr std::uint32_t kSnapColor = 0xFFFFA000;
constexpr std::uint32_t kSaveColor = 0xFF009688;
constexpr std::uint32_t kMutedOrange = 0xFFFF9800;
constexpr std::uint32_t kVibratoPurple = 0xFFE040FB;
constexpr std::uint32_t kTimeBlue = 0xFF40C4FF;

// The cents slider covers one semitone either way; stored shifts beyond it
// rest the handle at its end while the readouts show the real number.
constexpr int kCentsRange = 100;
// The scale sliders move in hundredths.
constexpr double kScaleSteps = 100.0;

// The groove reuses the accent with its alpha byte replaced by 0x3D, and the part left of the
// handle has the full accent. A page step is a tenth of the range: 20 for -100..100, 15 for
// 50..200. The 16 px handle width is also assumed in refresh(), where the value label is centred
// over it, so change both together.
QSlider* accentSlider(std::uint32_t accent, int minimum, int maximum) {
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(minimum, maximum);
  slider->setSingleStep(1);
  slider->setPageStep((maximum - minimum) / 10);
  slider->setStyleSheet(
      QStringLiteral("QSlider { background: transparent; min-height: 24px; }"
                     "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                     "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %2; }"
                     "QSlider::handle:horizontal { width: 16px; height: 16px; margin: -6px 0;"
                     " border-radius: 8px; background: %2; }")
          .arg(css((accent & 0x00FFFFFFu) | 0x3D000000u), css(accent)));
  return slider;
}

// Rounds rather than truncates, because 0.29 * 100 is slightly below 29 in floating point and
// would put the handle back at 28 after the user chose 29. Scales outside the slider's range rest
// at its end: 2.5 gives 250, clamped to 200.
int scaleToSlider(double scale, const QSlider* slider) {
  return std::clamp(static_cast<int>(std::lround(scale * kScaleSteps)), slider->minimum(), slider->maximum());
}

QLabel* caption(const QString& text) {
  return label(text, kWhite70, 13);
}

// Puts the widgets side by side in a new box that becomes their parent. stretchAfter counts
// widgets from 1, so 1 puts the free space after the first one and the default 0 adds none.
QWidget* row(std::initializer_list<QWidget*> widgets, int stretchAfter = 0) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  int i = 0;
  for (QWidget* w : widgets) {
    layout->addWidget(w);
    if (++i == stretchAfter) layout->addStretch();
  }
  return box;
}

// TabFocus lets the keyboard reach the button while a mouse click leaves the focus where it was.
QPushButton* pillButton(const QString& text, const QIcon& icon, const QString& style) {
  auto* button = new QPushButton(icon, text);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::TabFocus);
  button->setStyleSheet(
      QStringLiteral("QPushButton { border-radius: 16px; padding: 7px 16px; font-weight: 600; %1 }")
          .arg(style));
  return button;
}

// The button is not checkable: the on/off state lives in values_, and refresh() swaps the icon and
// tooltip to match.
QToolButton* iconToggle() {
  auto* button = new QToolButton;
  button->setAutoRaise(true);
  button->setIconSize(QSize(24, 24));
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      QStringLiteral("QToolButton { background: transparent; border: none; padding: 6px; }"
                     "QToolButton:hover { background: rgba(255,255,255,20); border-radius: 18px; }"));
  return button;
}

// Times and pitch are compared exactly, which works because opened_ is a plain copy of the stored
// note. A difference in other fields does not make it another note.
bool sameNote(const NoteRecord& a, const NoteRecord& b) {
  return a.startTime() == b.startTime() && a.endTime() == b.endTime() && a.actualMidi() == b.actualMidi();
}

}  // namespace

NoteInspector* NoteInspector::show(QWidget* context, TessalyDAWState& workspace, int index) {
  const NoteList& notes = workspace.base.rawNotes();
  // Checked before the open inspector is removed, so a bad index leaves that one on screen.
  if (index < 0 || index >= static_cast<int>(notes.size())) return nullptr;
  // Deleted directly because close() would only schedule the deletion, and the old sheet would
  // still be a child of context while the new one opens.
  for (NoteInspector* open : context->findChildren<NoteInspector*>(Qt::FindDirectChildrenOnly)) delete open;
  auto* inspector = new NoteInspector(context, workspace, workspace.base.activeStem, index,
                                      notes[static_cast<std::size_t>(index)]);
  // The qualified name is needed: the static show() hides QWidget's own.
  inspector->QWidget::show();
  inspector->raise();
  inspector->riseIntoPlace();
  // With the focus on the inspector itself, Enter and Escape work before any control has been
  // touched.
  inspector->setFocus(Qt::PopupFocusReason);
  return inspector;
}

// opened_ is declared before values_ in the class and so is initialised first; the working values
// are then read from the member and not from the moved-from parameter. Keep that order.
NoteInspector::NoteInspector(QWidget* host, TessalyDAWState& workspace, std::string stem, int index,
                             NoteRecord opened)
    : QWidget(host),
      workspace_(workspace),
      stem_(std::move(stem)),
      index_(index),
      opened_(std::move(opened)),
      values_(inspectorWorkingValues(opened_)) {
  // With this attribute close() ends the inspector's life, but Qt leaves the deletion to the event
  // loop, so a button's click handler can call close() and still return normally.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("noteInspector"));
  setFocusPolicy(Qt::StrongFocus);
  sheet_ = new QFrame(this);
  sheet_->setObjectName(QStringLiteral("inspectorSheet"));
  // The #inspectorSheet selector keeps the background and the rounded corners off the child
  // widgets.
  sheet_->setStyleSheet(QStringLiteral("#inspectorSheet { background: %1; border-top-left-radius: 16px;"
                                       " border-top-right-radius: 16px; }")
                            .arg(css(kSheetColor)));
  auto* column = new QVBoxLayout(sheet_);
  column->setContentsMargins(20, 20, 20, 10);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  column->addSpacing(12);
  auto* divider = new QFrame;
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(css(kWhite24)));
  column->addWidget(divider);
  column->addSpacing(8);
  column->addWidget(buildSliders());
  column->addSpacing(12);
  column->addWidget(buildFooter());
  // A child gets no event when its parent changes size, so the host is watched to keep the cover
  // and the sheet fitted.
  host->installEventFilter(this);
  // Fills the labels and hides the unused lines first, so that place() measures the sheet with its
  // real content.
  refresh();
  place();
}

// The labels start empty; refresh() supplies their texts and decides which lines and whether the
// revert button are visible.
QWidget* NoteInspector::buildHeader() {
  heading_ = label({}, kWhite, 22, true);
  heading_->setObjectName(QStringLiteral("inspectorHeading"));
  drift_ = label({}, kTealColor, 13);
  xray_ = label({}, kWhite38, 12);
  verdict_ = label({}, kTealColor, 12);
  auto* left = new QWidget;
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(0, 0, 0, 0);
  leftColumn->setSpacing(2);
  auto* title = new QHBoxLayout;
  title->setSpacing(8);
  title->addWidget(heading_, 0, Qt::AlignBaseline);
  title->addWidget(drift_, 0, Qt::AlignBaseline);
  title->addStretch();
  leftColumn->addLayout(title);
  leftColumn->addWidget(xray_);
  leftColumn->addWidget(verdict_);

  revert_ = pillButton(
      QStringLiteral("Revert Pitch"), analysisIcon(AnalysisIcon::history, QColor::fromRgba(kRedColor)),
      QStringLiteral("color: %1; border: 1px solid %1; background: transparent;").arg(css(kRedColor)));
  snap_ = pillButton(QStringLiteral("Snap to Scale"), analysisIcon(AnalysisIcon::magicWand, Qt::black),
                     QStringLiteral("color: black; border: none; background: %1;").arg(css(kSnapColor)));
  snap_->setToolTip(QStringLiteral("Set the new cents to cancel this note's drift"));
  connect(revert_, &QPushButton::clicked, this, &NoteInspector::revertPitch);
  connect(snap_, &QPushButton::clicked, this, &NoteInspector::snapToScale);
  auto* right = new QWidget;
  auto* rightColumn = new QVBoxLayout(right);
  rightColumn->setContentsMargins(0, 0, 0, 0);
  rightColumn->setSpacing(8);
  rightColumn->addWidget(revert_, 0, Qt::AlignRight);
  rightColumn->addWidget(snap_, 0, Qt::AlignRight);

  auto* header = new QWidget;
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(left, 1, Qt::AlignVCenter);
  layout->addWidget(right, 0, Qt::AlignVCenter);
  return header;
}

QWidget* NoteInspector::buildSliders() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);

  centsComparison_ = label({}, kAmberColor, 12);
  column->addWidget(row({caption(QStringLiteral("Micro Tuning (Cents)")), centsComparison_}, 1));
  cents_ = accentSlider(kAmberColor, -kCentsRange, kCentsRange);
  cents_->setObjectName(QStringLiteral("centsSlider"));
  column->addWidget(row(
      {label(QStringLiteral("-100"), kWhite38, 10), cents_, label(QStringLiteral("+100"), kWhite38, 10)}));
  cents_->parentWidget()->layout()->setSpacing(8);
  // The cast succeeds because row() builds a QHBoxLayout; the stretch gives the slider all the
  // width between the two end labels.
  qobject_cast<QHBoxLayout*>(cents_->parentWidget()->layout())->setStretchFactor(cents_, 1);
  // The value label rides above the handle while it is held.
  centsValue_ = new QLabel(sheet_);
  // This label is a child of the sheet but in no layout, so refresh() has to size and move it.
  centsValue_->setAlignment(Qt::AlignCenter);
  centsValue_->setStyleSheet(QStringLiteral("color: black; font-size: 11px; font-weight: 700; background: %1;"
                                            " border-radius: 6px; padding: 2px 6px;")
                                 .arg(css(kAmberColor)));
  centsValue_->hide();
  // A stored shift of 150 stays in values_ while the handle rests at 100. The first move of the
  // handle replaces it with the slider's own value, such as 99.
  connect(cents_, &QSlider::valueChanged, this, [this](int v) {
    values_.newCents = v;
    refresh();
  });
  connect(cents_, &QSlider::sliderPressed, this, [this] {
    refresh();  // placed over the handle where the laid-out slider has it
    centsValue_->show();
  });
  connect(cents_, &QSlider::sliderReleased, centsValue_, &QWidget::hide);

  // Builds one caption, readout and slider for a scale. The pointer to member tells the shared
  // handler which working value to set, and the reference parameters fill in the class's widget
  // pointers.
  const auto scaleRow = [&](const QString& name, QLabel*& readout, std::uint32_t readoutColor,
                            QSlider*& slider, std::uint32_t accent, int minimum,
                            double InspectorWorkingValues::*field) {
    readout = label({}, readoutColor, 13, true);
    column->addSpacing(6);
    column->addWidget(row({caption(name), readout}, 1));
    slider = accentSlider(accent, minimum, 200);
    column->addWidget(slider);
    // Connected only after accentSlider() has set the range: a new slider starts at 0, so a range
    // of 50..200 moves it to 50, and an earlier connection would write 0.5 into timeRatio. field
    // is captured by value because the handler outlives this function.
    connect(slider, &QSlider::valueChanged, this, [this, field](int v) {
      values_.*field = v / kScaleSteps;
      refresh();
    });
  };
  scaleRow(QStringLiteral("Vibrato Width"), vibratoReadout_, kVibratoPurple, vibrato_, kVibratoPurple, 0,
           &InspectorWorkingValues::vibratoScale);
  scaleRow(QStringLiteral("Pitch Drift"), driftReadout_, kOrangeColor, driftScale_, kOrangeColor, 0,
           &InspectorWorkingValues::driftScale);
  // The minimum of 50 limits edits made here to ratios from 0.5 to 2.0.
  scaleRow(QStringLiteral("Time Stretch / Warp"), timeReadout_, kWhite54, time_, kTimeBlue, 50,
           &InspectorWorkingValues::timeRatio);
  vibrato_->setObjectName(QStringLiteral("vibratoSlider"));
  driftScale_->setObjectName(QStringLiteral("driftSlider"));
  time_->setObjectName(QStringLiteral("timeSlider"));
  return box;
}

// Mute and delete only flip flags in values_; the note changes when the sheet is saved. The
// stretch after the second widget pushes Cancel and Save to the right.
QWidget* NoteInspector::buildFooter() {
  mute_ = iconToggle();
  delete_ = iconToggle();
  connect(mute_, &QToolButton::clicked, this, [this] {
    values_.muted = !values_.muted;
    refresh();
  });
  connect(delete_, &QToolButton::clicked, this, [this] {
    values_.deleted = !values_.deleted;
    refresh();
  });
  cancel_ = new QPushButton(QStringLiteral("Cancel"));
  cancel_->setFocusPolicy(Qt::TabFocus);
  cancel_->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 8px 14px; }"
                     "QPushButton:hover { color: white; }")
          .arg(css(kWhite54)));
  save_ = pillButton(QStringLiteral("Save Changes"), {},
                     QStringLiteral("color: white; border: none; background: %1;").arg(css(kSaveColor)));
  save_->setToolTip(QStringLiteral("Write the changes into the note (Enter)"));
  connect(cancel_, &QPushButton::clicked, this, &NoteInspector::cancel);
  connect(save_, &QPushButton::clicked, this, &NoteInspector::saveChanges);
  QWidget* footer = row({mute_, delete_, cancel_, save_}, 2);
  footer->layout()->setSpacing(8);
  return footer;
}

// Heading, drift and contour lines come from opened_ and stay put while sliders move; the verdict,
// readouts and handles follow values_. Anything that changes values_ must call this afterwards.
void NoteInspector::refresh() {
  heading_->setText(QString::fromStdString(inspectorHeading(opened_)));
  const double drift = noteDriftCents(opened_);
  drift_->setText(QString::fromStdString(driftText(drift)));
  recolor(drift_, driftColor(drift), 13);

  const auto contour = contourCents(opened_);
  const auto averageDrift = averageAbsoluteDrift(opened_);
  // Without a contour the line explains what is missing, with an average it shows that, and with a
  // contour but no average it is hidden.
  xray_->setVisible(!contour || averageDrift);
  if (!contour) {
    xray_->setText(QString::fromStdString(missingContourText(workspace_.base.xrayVisible)));
    recolor(xray_, kWhite38, 12);
  } else if (averageDrift) {
    xray_->setText(QString::fromStdString(averageDriftText(*averageDrift)));
    recolor(xray_, averageDriftColor(*averageDrift), 12);
  }
  const TuningVerdict verdict = averageDrift ? tuningVerdict(values_) : TuningVerdict::none;
  verdict_->setVisible(verdict != TuningVerdict::none);
  verdict_->setText(QString::fromStdString(tuningVerdictText(verdict)));
  recolor(verdict_, tuningVerdictColor(verdict), 12);
  revert_->setVisible(hasPitchEdits(opened_, values_));

  centsComparison_->setText(QString::fromStdString(centsComparisonText(values_)));
  const QString centsText = QString::fromStdString(signedCentsText(values_.newCents));
  centsValue_->setText(centsText);
  cents_->setToolTip(centsText);
  vibratoReadout_->setText(QString::fromStdString(percentText(values_.vibratoScale)));
  driftReadout_->setText(QString::fromStdString(driftScaleText(values_.driftScale)));
  timeReadout_->setText(QString::fromStdString(percentText(values_.timeRatio)));
  {
    // Moving a handle to show a value is not an edit.
    const QSignalBlocker b1(cents_), b2(vibrato_), b3(driftScale_), b4(time_);
    // The blocked signals also protect clamped values: for a stored 150 the handle goes to 100,
    // and its valueChanged would otherwise overwrite the 150.
    cents_->setValue(std::clamp(values_.newCents, -kCentsRange, kCentsRange));
    vibrato_->setValue(scaleToSlider(values_.vibratoScale, vibrato_));
    driftScale_->setValue(scaleToSlider(values_.driftScale, driftScale_));
    time_->setValue(scaleToSlider(values_.timeRatio, time_));
  }
  centsValue_->adjustSize();
  const QPoint handle = cents_->mapTo(sheet_, QPoint(0, 0));
  // The handle's centre travels from 8 px inside the left end to 8 px inside the right, so 16 px
  // less than the width. The lower limit of 1 covers a slider that is narrower than its handle.
  const int span = std::max(1, cents_->width() - 16);
  // Multiplying before dividing keeps the integer result exact enough: with a span of 400 and a
  // value of 50, the offset is 400 * 150 / 200 = 300, plus 8 from the slider's left edge.
  const int x = handle.x() + 8 + span * (cents_->value() + kCentsRange) / (2 * kCentsRange);
  centsValue_->move(x - centsValue_->width() / 2, handle.y() - centsValue_->height() - 2);
  centsValue_->raise();

  mute_->setIcon(values_.muted ? analysisIcon(AnalysisIcon::speakerOff, QColor::fromRgba(kMutedOrange))
                               : analysisIcon(AnalysisIcon::speaker, QColor::fromRgba(kWhite54)));
  mute_->setToolTip(values_.muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
  delete_->setIcon(values_.deleted ? analysisIcon(AnalysisIcon::restore, QColor::fromRgba(kRedColor))
                                   : analysisIcon(AnalysisIcon::bin, QColor::fromRgba(kWhite54)));
  delete_->setToolTip(values_.deleted ? QStringLiteral("Restore") : QStringLiteral("Delete"));
}

void NoteInspector::place() {
  // Stopping comes before the new geometry is set; a running animation would keep moving the sheet
  // towards its old end position.
  if (rise_) rise_->stop();  // a new size: straight to the new place
  QWidget* host = parentWidget();
  setGeometry(host->rect());
  const int width = std::min(host->width(), kMaxSheetWidth);
  QLayout* layout = sheet_->layout();
  const int wanted =
      layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
  const int height = std::min(host->height(), wanted);
  // Centred and flush with the bottom: in a 1000 × 700 host, a sheet 640 wide and 400 high sits at
  // (180, 300).
  sheet_->setGeometry((host->width() - width) / 2, host->height() - height, width, height);
  refresh();  // the value label follows the slider's new place
}

bool NoteInspector::isRising() const {
  // The pointer turns null once the animation is deleted, but that happens later than the stop, so
  // the state is checked too.
  return rise_ && rise_->state() == QAbstractAnimation::Running;
}

void NoteInspector::riseIntoPlace() {
  // The resting position is whatever place() set. The slide starts at the same x with the sheet's
  // top on the window's bottom edge, just out of sight.
  const QPoint home = sheet_->pos();
  rise_ = new QPropertyAnimation(sheet_, "pos", this);
  rise_->setDuration(kRiseMs);
  rise_->setStartValue(QPoint(home.x(), height()));
  rise_->setEndValue(home);
  rise_->setEasingCurve(QEasingCurve::OutCubic);
  rise_->start(QAbstractAnimation::DeleteWhenStopped);
}

const NoteRecord* NoteInspector::storedNote() const {
  const TessalyDAWStateBase& s = workspace_.base;
  if (s.activeStem != stem_) return nullptr;
  const NoteList& notes = s.rawNotes();
  // Only the upper bound needs a check, since show() refused negative indices and index_ is const.
  if (index_ >= static_cast<int>(notes.size())) return nullptr;
  const NoteRecord& note = notes[static_cast<std::size_t>(index_)];
  return sameNote(note, opened_) ? &note : nullptr;
}

// The single path by which the sheet changes a note. When the note is no longer there it shows a
// message and closes, without a snapshot, so an abandoned save adds no undo step. The definition
// can stay in this source file because its callers are here as well.
template <class Write>
void NoteInspector::writeAndClose(Write write) {
  if (!storedNote()) {
    // The session moved on under the sheet (new notes from the server, a
    // new project): writing by index would edit some other note.
    workspace_.showSaveConfirmation(
        QStringLiteral("The note changed while the inspector was open; nothing was saved."));
    close();
    return;
  }
  workspace_.registerUndoSnapshot();  // just before the write
  workspace_.update([&] {
    TessalyDAWStateBase& s = workspace_.base;
    write(s.mutableRawNotes()->mutableAt(static_cast<std::size_t>(index_)));
  });
  close();
}

void NoteInspector::saveChanges() {
  const InspectorWorkingValues values = values_;
  writeAndClose([&values](NoteRecord& note) { applyInspectorSave(note, values); });
}

// Writes to the stored note at once and closes. Unsaved slider and flag changes in values_ are
// dropped, not applied.
void NoteInspector::revertPitch() {
  writeAndClose([](NoteRecord& note) { revertPitchEdits(note); });
}

// Starts from the opened note and not from the slider's current position. Only the working value
// changes, so Save is still needed to keep it.
void NoteInspector::snapToScale() {
  values_.newCents = snapToScaleCents(opened_);
  refresh();
}

void NoteInspector::cancel() {
  close();
}

bool NoteInspector::event(QEvent* event) {
  // The sheet is modal: while the focus is in it, keys reach its controls
  // (arrows move the sliders, Enter saves) instead of the workspace's
  // shortcuts (arrows step the playhead, Ctrl+Z undoes).
  if (event->type() == QEvent::ShortcutOverride) {
    // A focused child that ignores this event passes it up to here. Accepting it makes Qt deliver
    // the key as an ordinary press instead of triggering the shortcut.
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void NoteInspector::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(kDimColor));
}

void NoteInspector::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // Presses on bare parts of the sheet also arrive here, because the frame ignores them, so the
  // position decides whether to cancel.
  if (!sheet_->geometry().contains(event->position().toPoint())) cancel();
}

void NoteInspector::wheelEvent(QWheelEvent* event) {
  event->accept();  // the workspace underneath does not scroll
}

// Receives the keys that the focused control leaves unhandled. Return and the keypad's Enter have
// separate key codes.
void NoteInspector::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      saveChanges();
      return;
    case Qt::Key_Escape:
      cancel();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

bool NoteInspector::eventFilter(QObject* watched, QEvent* event) {
  // The host already has its new size when this event is sent, so place() can read it. The event
  // is passed on, and the host still handles its own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

}  // namespace tessaly
