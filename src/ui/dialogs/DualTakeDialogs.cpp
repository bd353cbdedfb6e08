/*
 * Builds the windows of a take comparison and runs them for the workspace through
 * WidgetDualTakeDialogs. The track picker hands its result to a callback, while the file and
 * audio-type questions are coroutines that suspend until their dialog ends and then read the
 * answer from it. The match summary is shown without waiting and has no answer to return. Dialogs
 * that are awaited are held through a QPointer, since the dialog may be destroyed during the
 * suspension.
 */
#include "ui/dialogs/DualTakeDialogs.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/analysis/TakeComparison.h"
#include "ui/dialogs/WidgetDialogs.h"
#include "ui/inspector/AnalysisIcons.h"
#include "ui/inspector/InspectorStyle.h"

namespace tessaly {
namespace {

using inspector_style::css;
using inspector_style::label;

// Colours are 0xAARRGGBB; the leading FF makes them opaque.
constexpr std::uint32_t kDialogBackground = 0xFF212121;
constexpr std::uint32_t kCyan = 0xFF00E5FF;
constexpr std::uint32_t kMagenta = 0xFFFF007F;
constexpr std::uint32_t kAmber = 0xFFFFD740;
constexpr std::uint32_t kPink = 0xFFFF4081;

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// Created without a parent; the layout that takes the button in gives it one.
QPushButton* textButton(const QString& text, std::uint32_t color) {
  auto* b = new QPushButton(text);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 8px 12px;"
                     " font-weight: 600; } QPushButton:hover { background: rgba(255,255,255,20); }")
          .arg(css(color)));
  return b;
}

// The :disabled rule is needed because the fixed colours of the first rule would otherwise apply
// to a disabled button too, which would then look clickable.
QPushButton* filledButton(const QString& text, std::uint32_t fill, std::uint32_t textColor) {
  auto* b = new QPushButton(text);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(
      QStringLiteral(
          "QPushButton { color: %1; background: %2; border: none; border-radius: 6px;"
          " padding: 8px 14px; font-weight: 700; }"
          " QPushButton:disabled { background: rgba(255,255,255,30); color: rgba(255,255,255,90); }")
          .arg(css(textColor), css(fill)));
  return b;
}

// The QDialog selector keeps the background off the labels and buttons inside.
void darken(QDialog* dialog) {
  dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(css(kDialogBackground)));
}

// Replaces the alpha held in `argb` and does not multiply by it.
QColor withOpacity(std::uint32_t argb, double opacity) {
  QColor c = QColor::fromRgba(argb);
  c.setAlphaF(opacity);
  return c;
}

// Alpha is written as an integer from 0 to 255, so an opacity of 0.4 becomes 102.
QString rgbaCss(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

// --- "Compare Stems"

DualXRayComparatorDialog::DualXRayComparatorDialog(std::vector<AudioChannel> channels,
                                                   std::function<void(AudioChannel, AudioChannel)> onCompare,
                                                   QWidget* parent)
    : QDialog(parent), channels_(std::move(channels)), onCompare_(std::move(onCompare)) {
  setWindowTitle(QStringLiteral("Compare Stems"));
  darken(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label(QStringLiteral("Compare Stems"), inspector_style::kWhite, 18, true));
  layout->addSpacing(12);
  // Adds a caption and a combo box with one item per channel, in the order of channels_. chosen()
  // relies on that order to turn an item's index back into a channel, so equal labels do no harm.
  const auto chooser = [&](const QString& caption, std::uint32_t color, int initial) {
    layout->addWidget(label(caption, color, 13, true));
    auto* box = new QComboBox;
    box->setStyleSheet(QStringLiteral("QComboBox { color: white; background: #303030; padding: 4px 8px; }"));
    for (const AudioChannel& channel : channels_) box->addItem(q(channel.label));
    box->setCurrentIndex(initial);
    // Connected only after the box is filled and its initial item set: both change the index, and
    // refresh() would then dereference compare_, which is still null here.
    connect(box, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    layout->addWidget(box);
    return box;
  };
  if (channels_.size() >= 2) {
    source_ = chooser(QStringLiteral("Source Track:"), kAmber, 0);
    layout->addSpacing(16);
    target_ = chooser(QStringLiteral("Target Track:"), kPink, 1);
  } else {
    // source_ and target_ stay null in this branch; chosen() accepts that and yields nullopt.
    layout->addWidget(label(QStringLiteral("You need at least two tracks in your workspace."),
                            inspector_style::kWhite70, 14));
  }
  auto* actions = new QHBoxLayout;
  actions->addStretch();
  auto* cancel = textButton(QStringLiteral("Cancel"), inspector_style::kWhite54);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  compare_ = filledButton(QStringLiteral("Compare Contours"), kPink, inspector_style::kWhite);
  compare_->setObjectName(QStringLiteral("compareContours"));
  // The choice is checked again before the optionals are dereferenced. Both channels are local
  // copies, and the dialog is accepted before the callback runs, so whatever the callback opens
  // does not compete with the picker. An empty callback is skipped.
  connect(compare_, &QPushButton::clicked, this, [this] {
    const auto source = chosen(source_), target = chosen(target_);
    if (!canCompareTracks(source, target)) return;
    accept();
    if (onCompare_) onCompare_(*source, *target);
  });
  actions->addWidget(cancel);
  actions->addWidget(compare_);
  layout->addSpacing(16);
  layout->addLayout(actions);
  // The boxes report only later changes, so the button's initial state is set here, once compare_
  // exists.
  refresh();
}

// Gives nullopt for a null box, for no selection (index -1) and for an index beyond channels_;
// otherwise a copy of the channel.
std::optional<AudioChannel> DualXRayComparatorDialog::chosen(const QComboBox* box) const {
  if (!box || box->currentIndex() < 0 || box->currentIndex() >= static_cast<int>(channels_.size()))
    return std::nullopt;
  return channels_[static_cast<std::size_t>(box->currentIndex())];
}

void DualXRayComparatorDialog::refresh() {
  compare_->setEnabled(canCompareTracks(chosen(source_), chosen(target_)));
}

// --- "FORENSIC MATCH SUMMARY"

MatchSummaryDialog::MatchSummaryDialog(const MatchSummary& summary, QWidget* parent)
    : RoundedDialog(parent, 0xFF161616, 16, 0xFF333333) {
  setWindowTitle(QStringLiteral("FORENSIC MATCH SUMMARY"));
  setMinimumWidth(420);
  QVBoxLayout* body = content();
  auto* title = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(analysisIcon(AnalysisIcon::analytics, QColor::fromRgba(kCyan), 22).pixmap(22, 22));
  title->addWidget(icon);
  title->addSpacing(10);
  title->addWidget(label(QStringLiteral("FORENSIC MATCH SUMMARY"), inspector_style::kWhite, 15, true));
  title->addStretch();
  body->addLayout(title);
  body->addSpacing(12);
  auto* comparing =
      label("Comparing \"" + summary.targetLabel + "\" against master \"" + summary.sourceLabel + "\"",
            inspector_style::kWhite54, 12);
  comparing->setWordWrap(true);
  body->addWidget(comparing);
  body->addSpacing(10);
  auto* divider = new QFrame;
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: #333333;"));
  body->addWidget(divider);
  body->addSpacing(10);
  // The value label takes its caption as object name, so a row's value can be looked up by the
  // caption; changing a caption changes that name too.
  const auto _summaryRow = [&](const QString& caption, const QString& value) {
    auto* row = new QHBoxLayout;
    row->addWidget(label(caption, inspector_style::kWhite70, 13));
    row->addStretch();
    auto* v = label(value, inspector_style::kWhite, 13, true);
    v->setObjectName(caption);
    row->addWidget(v);
    body->addLayout(row);
    body->addSpacing(8);
  };
  _summaryRow(QStringLiteral("Time Shift Offset"), q(summaryOffsetText(summary.offsetSeconds)));
  _summaryRow(QStringLiteral("Confidence Score"), q(summaryConfidenceText(summary.confidence)));
  _summaryRow(QStringLiteral("Identical Regions"), q(summaryRegionsText(summary.regionCount)));
  body->addSpacing(8);
  // The confidence alone decides the verdict. Its one colour serves three times: solid for the
  // text, at 0.12 for the fill and at 0.4 for the border.
  const MatchVerdict verdict = matchVerdict(summary.confidence);
  verdict_ = new QLabel(q(verdict.text));
  verdict_->setObjectName(QStringLiteral("verdict"));
  verdict_->setWordWrap(true);
  // Keeps QLabel from detecting markup in the text and rendering it as rich text.
  verdict_->setTextFormat(Qt::PlainText);
  verdict_->setStyleSheet(
      QStringLiteral("QLabel { color: %1; font-size: 12px; font-weight: 700; background: %2;"
                     " border: 1px solid %3; border-radius: 8px; padding: 12px; }")
          .arg(css(verdict.color), rgbaCss(withOpacity(verdict.color, 0.12)),
               rgbaCss(withOpacity(verdict.color, 0.4))));
  body->addWidget(verdict_);
  auto* close = filledButton(QStringLiteral("Close"), kCyan, 0xFF000000);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* actions = new QHBoxLayout;
  actions->addStretch();
  actions->addWidget(close);
  body->addSpacing(16);
  body->addLayout(actions);
}

// --- "Audio Type"

TakeAudioTypeDialog::TakeAudioTypeDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Audio Type"));
  // QDialog sends both Escape and a close request through reject(), which is empty here, so a
  // close button would do nothing when pressed.
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  darken(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label(QStringLiteral("Audio Type"), inspector_style::kWhite, 18, true));
  layout->addSpacing(8);
  layout->addWidget(label(QStringLiteral("Is this file a full mix or an isolated vocal stem?"),
                          inspector_style::kWhite70, 14));
  // The vocals of a mix are separated by this program's own analysis server.
  mix_ = textButton(QStringLiteral("Full Mix (Separate Vocals)"), kMagenta);
  vocal_ = filledButton(QStringLiteral("Vocal Stem"), kCyan, 0xFF000000);
  // The answer is stored before accept(), because accepting may resume the coroutine that reads
  // it. The vocal button keeps the same order.
  connect(mix_, &QPushButton::clicked, this, [this] {
    answer_ = TakeAudioType::mix;
    accept();
  });
  connect(vocal_, &QPushButton::clicked, this, [this] {
    answer_ = TakeAudioType::vocal;
    accept();
  });
  auto* actions = new QHBoxLayout;
  actions->addStretch();
  actions->addWidget(mix_);
  actions->addWidget(vocal_);
  layout->addSpacing(16);
  layout->addLayout(actions);
}

// --- the real windows

QCoro::Task<std::optional<PickedFile>> WidgetDualTakeDialogs::openSecondTakeFile() {
  auto* dialog = new QFileDialog(parent_, QStringLiteral("Open Second Take"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(QStringLiteral("Audio (*.wav *.mp3 *.m4a *.flac *.aac)"));
  // Becomes null if the dialog is destroyed while the coroutine is suspended, for instance along
  // with its parent.
  QPointer<QFileDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  if (!accepted || !guard || guard->selectedFiles().isEmpty()) co_return std::nullopt;
  const QString path = guard->selectedFiles().front();
  QFile file(path);
  // A file that cannot be opened gives the same result as a cancelled choice, so the caller cannot
  // tell them apart. On success the whole file is read into memory.
  if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
  co_return PickedFile{QFileInfo(path).fileName(), path, file.readAll()};
}

QCoro::Task<TakeAudioType> WidgetDualTakeDialogs::askTakeAudioType() {
  auto* dialog = new TakeAudioTypeDialog(parent_);
  QPointer<TakeAudioTypeDialog> guard(dialog);
  co_await awaitDialog(dialog);
  // A dialog destroyed before it was answered counts as a vocal stem, the same value answer_
  // starts with.
  co_return guard ? guard->answer() : TakeAudioType::vocal;
}

// open() returns at once, so nobody is left to delete the dialog and it deletes itself on closing.
// The constructor turns `summary` into label texts, so the reference need not outlive this call.
void WidgetDualTakeDialogs::_showMatchSummaryModal(const MatchSummary& summary) {
  auto* dialog = new MatchSummaryDialog(summary, parent_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
}

}  // namespace tessaly
