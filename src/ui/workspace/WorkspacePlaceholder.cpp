/*
 * Builds a simple workspace screen and keeps its controls in step with the workspace state. The
 * constructor makes the state first, then the views that read it, then the dialogs and the service
 * that work on it. Clicks and shortcuts call the state or the service, and the state's changed
 * signal leads back to refreshControls(), which copies the state into the widgets. The destructor
 * undoes this in the needed order, views before state.
 */
#include "ui/workspace/WorkspacePlaceholder.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <QComboBox>
#include <QProgressBar>
#include <QShortcut>
#include <QToolButton>

#include "app/api/DawApiService.h"
#include "app/backend/BackendService.h"
#include "app/workspace/DawAudioController.h"
#include "ui/dialogs/WidgetDialogs.h"
#include "ui/shell/MessageBar.h"
#include "ui/timeline/KeyStripWidget.h"
#include "ui/timeline/MacroMinimapWidget.h"
#include "ui/timeline/TimelineCanvasWidget.h"
#include "ui/timeline/TimelineRulerWidget.h"

namespace tessaly {

WorkspacePlaceholder::WorkspacePlaceholder(BackendService& backend, WorkspaceServices services,
                                           QWidget* parent)
    : QWidget(parent), state_(std::make_unique<TessalyDAWState>(std::move(services))) {
  // The state is the receiver, so the connection ends with it.
  connect(qApp, &QGuiApplication::applicationStateChanged, state_.get(),
          &TessalyDAWState::applicationStateChanged);
  // Read once: the label does not follow a later change of session.
  const auto session = backend.currentSession();
  auto* who = new QLabel(QStringLiteral("Tessaly workspace — signed in as %1")
                             .arg(session ? session->email : QStringLiteral("nobody")));
  auto* signOut = new QPushButton(QStringLiteral("Sign Out"));
  // The handler keeps a reference, so the backend must outlive this screen.
  connect(signOut, &QPushButton::clicked, this, [&backend] { backend.signOut(); });
  auto* header = new QHBoxLayout;
  header->addWidget(who, 1);
  header->addWidget(signOut);

  timeline_ = new TimelineCanvasWidget(*state_, this);
  // The ruler and the overview strip take scroll and transport objects from the timeline, so the
  // timeline has to be made before them.
  ruler_ = new TimelineRulerWidget(*state_, timeline_->timelineScrollX(),
                                   KeyStripWidget::kKeyWidth + KeyStripWidget::kBorder, this);
  minimap_ = new MacroMinimapWidget(*state_, &timeline_->timelineScrollX(), &timeline_->transport(), this);

  // Made before the service, which takes a reference to it. Members are destroyed in reverse order
  // of declaration, so the service also goes first.
  dialogs_ = std::make_unique<WidgetDialogs>(this);
  api_ = std::make_unique<DawApiService>(*state_, *dialogs_);
  status_ = new QLabel;
  progress_ = new QProgressBar;
  progress_->setMaximumWidth(200);
  progress_->setTextVisible(false);
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(status_, 1);
  statusRow->addWidget(progress_);

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->addLayout(header);
  layout->addWidget(makeToolRow());
  layout->addLayout(statusRow);
  layout->addWidget(ruler_);
  layout->addWidget(timeline_, 1);
  layout->addWidget(minimap_);

  messages_ = new MessageBar(this);
  connect(state_.get(), &TessalyDAWState::saveConfirmation, this,
          &WorkspacePlaceholder::_showSaveConfirmation);
  connect(state_.get(), &TessalyDAWState::changed, this, &WorkspacePlaceholder::refreshControls);
  // Sets the first values, since the signal reports only later changes. The status widgets and the
  // tool row must exist by now, as this call uses them without null checks.
  refreshControls();
  // Comes last so that the signals are already connected when the restore starts to change the
  // state.
  api_->restoreAutoSaveOnStartup();  // not awaited
}

QWidget* WorkspacePlaceholder::makeToolRow() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 4, 8, 4);
  // Adds a button to the row and, unless told otherwise, to the list that refreshControls()
  // disables while the state is busy. Playback opts out and stays pressable.
  const auto button = [&](const QString& text, const QString& tip, auto action, bool gated = true) {
    auto* b = new QToolButton;
    b->setText(text);
    b->setToolTip(tip);
    connect(b, &QToolButton::clicked, this, action);
    layout->addWidget(b);
    if (gated) busyGated_ << b;
    return b;
  };
  // The handlers capture this reference, which stands for the object state_ owns and not for a
  // local, so it stays valid after the function returns.
  TessalyDAWState& state = *state_;
  button(QStringLiteral("Load New Audio"), QStringLiteral("Upload a song or a track for analysis (Ctrl+O)"),
         [this] { api_->loadFileAndAnalyze(); });
  button(QStringLiteral("Import Stem"), QStringLiteral("Add one more isolated track to the session"),
         [this] { api_->importIndividualStem(); });
  button(
      QStringLiteral("Play / Pause"), QStringLiteral("Start or pause playback (Space)"),
      [&state] { state._toggleMasterTransport(); }, false);
  button(QStringLiteral("Undo"), QStringLiteral("Undo the last note edit (Ctrl+Z)"),
         [&state] { state._undo(); });
  button(QStringLiteral("Redo"), QStringLiteral("Redo (Ctrl+Shift+Z)"), [&state] { state._redo(); });
  button(QStringLiteral("X-Ray"), QStringLiteral("High-resolution pitch tracking of the edited track"),
         [this] { api_->toggleXrayMode(); });
  stems_ = new QComboBox;
  stems_->setToolTip(QStringLiteral("The track shown and edited on the timeline"));
  // The activated signal comes only from the user's choice. Setting the index in refreshControls()
  // does not trigger it, so a refresh never writes the stem back.
  connect(stems_, &QComboBox::activated, this, [this](int index) {
    const std::string key = stems_->itemData(index).toString().toStdString();
    state_->update([&] { state_->base.activeStem = key; });
  });
  layout->addWidget(stems_);
  layout->addStretch();

  connect(new QShortcut(QKeySequence(Qt::Key_Space), this), &QShortcut::activated, this,
          [&state] { state._toggleMasterTransport(); });
  connect(new QShortcut(QKeySequence::Undo, this), &QShortcut::activated, this, [&state] { state._undo(); });
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), this), &QShortcut::activated, this,
          [&state] { state._redo(); });
  // A shortcut is not stopped by the disabled button, so it checks for a busy state itself.
  connect(new QShortcut(QKeySequence::Open, this), &QShortcut::activated, this, [this] {
    if (!state_->base.isBusy()) api_->loadFileAndAnalyze();
  });
  return row;
}

void WorkspacePlaceholder::refreshControls() {
  const TessalyDAWStateBase& s = state_->base;
  for (QAbstractButton* b : busyGated_) b->setEnabled(!s.isBusy());
  // The synth status shows only while there is no status message.
  status_->setText(QString::fromStdString(s.statusMessage.empty() ? s.synthStatus : s.statusMessage));
  progress_->setVisible(s.isProcessing);
  // The fraction is scaled to the bar's default range of 0 to 100 and cut, not rounded: 0.357
  // shows as 35.
  progress_->setValue(static_cast<int>(s.progress * 100));
  // The track list, rebuilt only when it changed.
  QStringList keys;
  for (const AudioChannel& c : s.channels) keys << QString::fromStdString(c.key);
  QStringList shown;
  for (int i = 0; i < stems_->count(); ++i) shown << stems_->itemData(i).toString();
  // Keys are compared in order, so a reordering also rebuilds the list. Leaving an unchanged list
  // alone avoids clearing it at each state change.
  if (keys != shown) {
    stems_->clear();
    for (const AudioChannel& c : s.channels)
      stems_->addItem(QString::fromStdString(c.label), QString::fromStdString(c.key));
  }
  // An active stem that is not in the list gives index -1, which leaves the box with nothing
  // selected.
  stems_->setCurrentIndex(stems_->findData(QString::fromStdString(s.activeStem)));
}

// A plain confirmation only shows its text. A preview also gets an "Ok" action whose callback
// starts all players.
void WorkspacePlaceholder::_showSaveConfirmation(const QString& text, bool isPreview) {
  if (!isPreview) {
    messages_->showMessage(text, {QColor(0xFF, 0x98, 0x00), Qt::black, 4000});
    return;
  }
  messages_->showMessage(text, {Qt::white, QColor(0x4A, 0x14, 0x8C), 6000}, QStringLiteral("Ok"),
                         [this] { state_->audio().playAllPlayers(); });
}

// Members are destroyed before QWidget deletes its children, so views left to it would outlive
// state_. Deleting a child here also removes it from its parent, so it is not deleted twice.
WorkspacePlaceholder::~WorkspacePlaceholder() {
  // The views go before the state they read.
  delete timeline_;
  delete ruler_;
  delete minimap_;
}

}  // namespace tessaly
