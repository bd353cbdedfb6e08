#pragma once
// The workstation window for a signed-in user. Top to bottom: the title bar
// (logo, status content in landscape windows, main menu button), the status
// line (portrait), the tool group with the stem meter bridge, the zoom row,
// the overview strip, the transport row with the ruler, the main row
// (vertical zoom, timeline or the "Generate & Analyze" view, sidebar) and,
// in windows wider than 900 px, the docked mixer.
//
// Owns the workspace state, its server flows and its dialogs; everything it
// shows is read from the state on each `changed()`. UI thread only.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/workspace/Dialogs.h"
#include "app/workspace/TessalyDAWState.h"
#include "ui/help/HelpTopics.h"
#include "ui/live/LivePedagogyView.h"
#include "ui/mixer/MixerConsole.h"

class QBoxLayout;
class QLabel;
class QScrollArea;
class QMenu;
class QPushButton;
class QSlider;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tessaly {

class BackendService;
class DawApiService;
class DualTakeDialogs;
class DualTakeFlows;
class Dialogs;
class IntroClip;
class MacroMinimapWidget;
class MessageBar;
class ProjectService;
class MixerActions;
class MixerConsole;
class StatusContent;
class StemMeterBridge;
class TessalyHelpTarget;
class TimelineCanvasWidget;
class TimelineRulerWidget;
class ToolGroup;
class WorkspaceSidebar;

class TessalyDAW : public QWidget {
  Q_OBJECT
 public:
  // Windows wider than this dock the mixer (px).
  static constexpr int kWideWidth = 900;

  // `dialogs`: the dialog interface the flows use (null: real windows).
  TessalyDAW(BackendService& backend, WorkspaceServices services, std::unique_ptr<Dialogs> dialogs = nullptr,
             QWidget* parent = nullptr);
  ~TessalyDAW() override;

  TessalyDAWState& state() { return *state_; }
  DawApiService& api() { return *api_; }
  DualTakeFlows& dualTake() { return *dualTake_; }
  // Replaces the take comparison's dialogs (tests script them).
  void useDualTakeDialogs(std::unique_ptr<DualTakeDialogs> dialogs);
  // The "Dual X-Ray Comparison" button: toggles the overlay once both traces
  // exist; otherwise, with two or more tracks outside the drum kit, opens the
  // comparator (DualTakeActions.cpp).
  void _onDualXrayPressed();
  ProjectService& projects() { return *projects_; }
  TimelineCanvasWidget& timeline() { return *timeline_; }
  ToolGroup& toolGroup() { return *tools_; }
  StemMeterBridge& meterBridge() { return *bridge_; }
  WorkspaceSidebar& sidebar() { return *sidebar_; }
  StatusContent& statusContent() { return *status_; }
  MessageBar& messageBar() { return *messages_; }
  // The docked console, when it is on show; the floating one, when open.
  MixerConsole* dockedMixer() const { return dockedMixer_; }
  MixerConsole* floatingMixer() const { return floatingMixer_; }
  QPushButton* generateButton() const { return generate_; }
  bool isWide() const { return width() > kWideWidth; }
  bool isLandscape() const { return width() > height(); }

  // The main menu as it would open now.
  QMenu* mainMenu();
  void _handleMenuSelection(const QString& id);

  void _showSaveConfirmation(const QString& text, bool isPreview = false);

  // Plays the start-up clip over the window for `showMs`, then fades it out.
  void playIntroClip(int showMs = 5000);
  // The clip while it exists (null before, and once it has faded away).
  IntroClip* introClip() const;
  // The help sheet of an explained control (inspection mode).
  void _showHelpModal(const HelpTopic& topic);
  void showSaveConfirmation(const QString& text, bool isPreview = false) {
    _showSaveConfirmation(text, isPreview);
  }

  // A tap on a chip: the stem becomes the edited one; produced on demand
  // when the server can make it.
  void selectStem(const std::string& key);
  QCoro::Task<> confirmHideStem(std::string key);
  QCoro::Task<> _newProject();
  // Settles unsaved work (save, discard or stay), then signs out.
  QCoro::Task<> _logOut();
  // Shows `page` over the workspace on the window's page stack, with a back
  // button (WorkspacePages.cpp); a workspace on no stack opens it as a
  // window of its own.
  void openPage(std::unique_ptr<QWidget> page);
  // The about box: "Version X (Build N)" and what the program is.
  void _showAboutApp();
  // The administrator's dashboard (anyone else sees it refuse them).
  void _openGodModeDashboard();
  // Asks, then has the analysis server delete the account (signs out when
  // it is gone; otherwise says why and stays signed in).
  QCoro::Task<> _showDeleteAccountConfirmation();
  void _showStudioMixer();

  // The scorecard of a stem with X-Ray data, chosen with the stem prompt;
  // without such a stem, a message says why nothing opens.
  QCoro::Task<> _showScorecard();
  // Scans the active stem for machine-processed vocals and opens the AI
  // forensics dialog with the answer (AiInspection.cpp).
  QCoro::Task<> _runAiVocalInspection();
  // The stem a report is for: the stems with X-Ray data, asked among when
  // several; `noneMessage` is shown (and nothing answered) when there are none.
  QCoro::Task<std::optional<std::string>> _askForXrayStem(QString noneMessage, QString purpose);
  // "Advanced Downloads": the master mix, the synth audio, the reports and
  // the MIDI file, one row each.
  QCoro::Task<> _showAdvancedDownloadsDialog();
  // Asks which stem and whether the whole song or the visible region, then
  // exports the Tonegraph.
  QCoro::Task<> _showTonegraphOptions();
  // Asks which stem and exports it as WAV with markers at forensic findings.
  QCoro::Task<> _exportMarkedStemFlow();
  // "Dossier Summary": asks which stem and shows its Markdown report.
  QCoro::Task<> _showDossier();
  void _showDossierModal(const QString& reportMarkdown, const QString& stemKey);
  void _showPitchColorKeyDialog();
  // Asks which stem a report is for: none → nothing; one → that stem at
  // once; several → the "Select Track for " + `purpose` dialog (nothing
  // when it is dismissed).
  QCoro::Task<std::optional<std::string>> _promptForReportStem(std::vector<std::string> stems,
                                                               QString purpose);
  // Opens the note inspector for the note at `index` of the active stem.
  void inspectNote(int index);

  // Edits not yet in a saved project (the window title carries "*").
  bool hasUnsavedEdits() const;
  // Ctrl+Q: asks first when there are unsaved edits, then emits quitRequested.
  QCoro::Task<> requestQuit();
  // The transport row's "position / length" readout.
  QLabel* timeReadout() const { return timeReadout_; }

  // The live trainer while live mode is on (it fills the body), else null.
  LivePedagogyView* liveView() const { return liveView_; }
  // How the live trainer reaches the microphone (default: the default input).
  void setCaptureOpener(LivePedagogyView::CaptureOpener opener) { captureOpener_ = std::move(opener); }

 signals:
  // The user chose to quit; the application ends.
  void quitRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // A song dropped on the window starts the load flow; a project opens.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildTitleBar();
  QWidget* buildZoomRow();
  QWidget* buildTransportRow();
  QWidget* buildMainRow();
  QWidget* buildGenerateView();
  void installShortcuts();
  void stepPlayhead(int direction, bool byBar);
  void refreshTimeReadout();
  // The chips' and the mixers' level meters, once per playback frame.
  void refreshMeters();
  void sayWhenPlaybackIsSilent();
  void placeDropZone();
  void zoomTimeBy(double factor);
  void attachHelpTopics();
  void refresh();
  void arrange();
  void arrangeToolArea(bool landscape);
  void logoLongPressed();
  void toggleMixer();
  QCoro::Task<> generateStem(QString key);
  // Live mode swaps the workspace body for the trainer and back.
  void applyLiveMode();

  BackendService& backend_;
  std::unique_ptr<TessalyDAWState> state_;  // lives as long as the screen
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<DawApiService> api_;
  std::unique_ptr<DualTakeDialogs> dualDialogs_;
  std::unique_ptr<DualTakeFlows> dualTake_;
  std::unique_ptr<ProjectService> projects_;
  std::unique_ptr<MixerActions> mixerActions_;

  QWidget* titleBar_ = nullptr;
  QWidget* titleStatusBox_ = nullptr;
  QWidget* statusLine_ = nullptr;
  StatusContent* status_ = nullptr;
  QToolButton* menuButton_ = nullptr;
  QMenu* menu_ = nullptr;
  ToolGroup* tools_ = nullptr;
  QWidget* toolArea_ = nullptr;
  QBoxLayout* toolLayout_ = nullptr;
  QScrollArea* toolStrip_ = nullptr;
  QWidget* toolSeparator_ = nullptr;
  StemMeterBridge* bridge_ = nullptr;
  QSlider* zoomX_ = nullptr;
  QSlider* zoomY_ = nullptr;
  QToolButton* play_ = nullptr;
  QLabel* timeReadout_ = nullptr;
  QLabel* dropZone_ = nullptr;  // over the empty timeline
  TimelineCanvasWidget* timeline_ = nullptr;
  TimelineRulerWidget* ruler_ = nullptr;
  MacroMinimapWidget* minimap_ = nullptr;
  QStackedWidget* timelineArea_ = nullptr;
  QLabel* dualLegend_ = nullptr;
  QPushButton* generate_ = nullptr;
  WorkspaceSidebar* sidebar_ = nullptr;
  QWidget* sidebarSpacer_ = nullptr;
  MixerConsole* dockedMixer_ = nullptr;
  QPointer<MixerConsole> floatingMixer_;
  QVBoxLayout* body_ = nullptr;
  MessageBar* messages_ = nullptr;
  std::vector<TessalyHelpTarget*> helpTargets_;  // owned by their controls
  QPointer<IntroClip> introClip_;
  LivePedagogyView* liveView_ = nullptr;
  LivePedagogyView::CaptureOpener captureOpener_;
};

}  // namespace tessaly
