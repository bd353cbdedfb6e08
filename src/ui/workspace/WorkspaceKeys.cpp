// The workstation's keyboard: shortcuts that work wherever the focus is in
// the window (the timeline, a slider, the mixer, a chip), and quitting.
#include <QApplication>
#include <QShortcut>

#include "app/api/DawApiService.h"
#include "app/workspace/DawAudioController.h"
#include "core/workspace/TransportKeys.h"
#include "ui/help/TessalyHelpTarget.h"
#include "ui/inspector/NoteInspector.h"
#include "ui/timeline/TimelineCanvasWidget.h"
#include "ui/workspace/TessalyDAW.h"

namespace tessaly {

namespace {
constexpr double kKeyZoomFactor = 1.25;
}  // namespace

// Application-wide shortcuts, so a focused slider, chip or docked mixer
// does not swallow them; each acts only while this window (not a modal
// dialog over it) is where the user is.
void TessalyDAW::installShortcuts() {
  const auto bind = [this](const QKeySequence& keys, std::function<void()> action) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, keys, action = std::move(action)] {
      if (QApplication::activeModalWidget() || !isVisible()) return;
      // The note inspector is modal to the workspace: its keys are its own.
      if (const auto* sheet = findChild<NoteInspector*>(QString(), Qt::FindDirectChildrenOnly);
          sheet && sheet->isVisible())
        return;
      if (QWidget* active = QApplication::activeWindow(); active && active != window()) return;
      // The live trainer hides the workspace: its keys would act unseen.
      if (state_->base.livePedagogyMode && keys != QKeySequence(Qt::CTRL | Qt::Key_Q)) return;
      action();
    });
  };
  TessalyDAWState& state = *state_;
  const auto idle = [&state] { return !state.base.isBusy(); };
  bind(Qt::Key_Space, [&state, idle] {
    if (idle()) state._toggleMasterTransport();
  });
  bind(QKeySequence::Undo, [&state] { state._undo(); });
  bind(Qt::CTRL | Qt::SHIFT | Qt::Key_Z, [&state] { state._redo(); });
  bind(Qt::CTRL | Qt::Key_Y, [&state] { state._redo(); });
  bind(QKeySequence::Open, [this, idle] {
    if (idle()) api_->loadFileAndAnalyze();
  });
  // Saving has no menu entry of its own; a session never saved goes to
  // "Save Project As...".
  bind(QKeySequence::Save, [this, idle] {
    if (idle()) _handleMenuSelection(QStringLiteral("save"));
  });
  bind(Qt::CTRL | Qt::SHIFT | Qt::Key_S, [this, idle] {
    if (idle() && state_->base.hasSession) _handleMenuSelection(QStringLiteral("save_as"));
  });
  // The stem selector has no menu entry of its own.
  bind(Qt::CTRL | Qt::Key_E, [this] { _handleMenuSelection(QStringLiteral("stem_tree")); });
  bind(Qt::CTRL | Qt::Key_Q, [this] { requestQuit(); });
  bind(Qt::Key_F1, [this] { _handleMenuSelection(QStringLiteral("toggle_help_mode")); });
  bind(Qt::Key_Home, [&state] { state.jumpToTimelinePosition(0.0); });
  bind(Qt::Key_End, [&state] { state.jumpToTimelinePosition(std::max(0.0, state.base.songDuration)); });
  bind(Qt::Key_Left, [this] { stepPlayhead(-1, false); });
  bind(Qt::Key_Right, [this] { stepPlayhead(+1, false); });
  bind(Qt::SHIFT | Qt::Key_Left, [this] { stepPlayhead(-1, true); });
  bind(Qt::SHIFT | Qt::Key_Right, [this] { stepPlayhead(+1, true); });
  for (const QKeySequence& in :
       {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus),
        QKeySequence(Qt::CTRL | Qt::Key_Equal)})
    bind(in, [this] { zoomTimeBy(kKeyZoomFactor); });
  for (const QKeySequence& out : {QKeySequence(Qt::Key_Minus), QKeySequence(Qt::CTRL | Qt::Key_Minus)})
    bind(out, [this] { zoomTimeBy(1.0 / kKeyZoomFactor); });
}

void TessalyDAW::stepPlayhead(int direction, bool byBar) {
  const TessalyDAWStateBase& s = state_->base;
  state_->jumpToTimelinePosition(
      arrowStepTarget(s.playheadTime, s.songDuration, s.barLines, direction, byBar));
}

void TessalyDAW::zoomTimeBy(double factor) {
  timeline_->setZoomX(state_->base.zoomX * factor);
}

bool TessalyDAW::hasUnsavedEdits() const {
  return !state_->base.dirtyStems.empty();
}

QCoro::Task<> TessalyDAW::requestQuit() {
  QPointer<TessalyDAW> alive = this;
  if (hasUnsavedEdits()) {
    const QString title = QStringLiteral("Quit Tessaly?");
    const QString text = QStringLiteral("Your unsaved edits will be lost.");
    const QString cancel = QStringLiteral("Cancel");
    const QString accept = QStringLiteral("Quit");
    const bool quit = co_await dialogs_->confirm(title, text, cancel, accept);
    if (!alive || !quit) co_return;
  }
  emit quitRequested();
}

}  // namespace tessaly
