/*
 * Builds the workstation window and keeps it in step with one shared TessalyDAWState. The
 * constructor creates the services around that state, then the views, then the rows that hold
 * them, and connects the signals last. User actions mostly change the state through update() or
 * start a task in a service; the state's changed signal brings control back to refresh(), which
 * copies the state into the widgets. arrange() deals separately with the window's shape and runs
 * before refresh() on a resize. Longer flows are coroutines that ask through dialogs_ and check
 * after each wait that the window still exists.
 */
#include "ui/workspace/TessalyDAW.h"
#include "ui/dialogs/DossierSheet.h"

#include "ui/help/TessalyHelpTarget.h"
#include "ui/menu/StemSelectorDialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <functional>

#include "app/accounts/LogOutFlow.h"
#include "app/api/DawApiService.h"
#include "app/api/DualTakeFlows.h"
#include "app/backend/BackendService.h"
#include "app/project/ProjectService.h"
#include "app/workspace/DawAudioController.h"
#include "core/analysis/StemAnalysisResult.h"
#include "core/workspace/ScreenRules.h"
#include "core/workspace/TransportKeys.h"
#include "core/workspace/WorkspaceOperations.h"
#include "ui/dialogs/DualTakeDialogs.h"
#include "ui/dialogs/WidgetDialogs.h"
#include "ui/inspector/NoteInspector.h"
#include "ui/inspector/PerformanceScorecardDialog.h"
#include "ui/inspector/PitchColorKeyDialog.h"
#include "ui/menu/MainMenu.h"
#include "ui/menu/MenuDialogs.h"
#include "ui/mixer/MixerActions.h"
#include "ui/mixer/MixerColors.h"
#include "ui/mixer/MixerConsole.h"
#include "ui/pages/AboutInfoScreen.h"
#include "ui/pages/AccountSettingsScreen.h"
#include "ui/pages/FeedbackScreen.h"
#include "ui/shell/MessageBar.h"
#include "ui/shell/UiText.h"
#include "ui/timeline/AiHeatmapOverlayPainter.h"
#include "ui/timeline/DualTakeLayer.h"
#include "ui/timeline/KeyStripWidget.h"
#include "ui/timeline/MacroMinimapWidget.h"
#include "ui/timeline/TimelineCanvasWidget.h"
#include "ui/timeline/TimelineRulerWidget.h"
#include "ui/timeline/TimelineTransport.h"
#include "ui/workspace/IntroClip.h"
#include "ui/workspace/StatusContent.h"
#include "ui/workspace/StemMeterBridge.h"
#include "ui/workspace/ToolGroup.h"
#include "ui/workspace/WorkspaceSidebar.h"

namespace tessaly {

namespace {

constexpr int kToolAreaHeight = 72;
constexpr int kPortraitToolStripHeight = 36;
constexpr int kZoomRowHeight = 24;

// Our logo, drawn from its vector source at the widget's size (sharp on HiDPI).
// The product logo; a long press (held half a second) calls `onLongPress`.
class LogoWidget : public QWidget {
 public:
  // The callback must not be empty: calling an empty std::function throws, and the timer calls it
  // without a test.
  explicit LogoWidget(std::function<void()> onLongPress)
      : svg_(QStringLiteral(":/assets/logo.svg")), onLongPress_(std::move(onLongPress)) {
    longPress_.setSingleShot(true);
    longPress_.setInterval(kLongPressMs);
    QObject::connect(&longPress_, &QTimer::timeout, this, [this] { onLongPress_(); });
  }
  static constexpr int kLongPressMs = 500;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QSizeF size = svg_.defaultSize();
    // The drawing is scaled to fit with its aspect kept, then placed flush left and centred
    // vertically, so spare width stays on the right.
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    svg_.render(&painter, QRectF(QPointF(0, (height() - size.height()) / 2), size));
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) longPress_.start();
  }
  // A release before the half second is up cancels the long press; after the timer has fired,
  // stop() has no effect.
  void mouseReleaseEvent(QMouseEvent*) override { longPress_.stop(); }

 private:
  QSvgRenderer svg_;
  std::function<void()> onLongPress_;
  QTimer longPress_;
};

}  // namespace

// The order of construction matters. The services take references to the state and the dialogs,
// the ruler and minimap take the timeline's scroll position, and the build functions place views
// that must already exist. A null `dialogs` selects the ordinary widget dialogs; passing others
// lets a caller answer the questions itself.
TessalyDAW::TessalyDAW(BackendService& backend, WorkspaceServices services, std::unique_ptr<Dialogs> dialogs,
                       QWidget* parent)
    : QWidget(parent),
      backend_(backend),
      state_(std::make_unique<TessalyDAWState>(std::move(services))),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<WidgetDialogs>(this)) {
  setMinimumSize(720, 480);
  setAcceptDrops(true);
  // With the state as receiver, Qt drops this connection when the state is destroyed, although the
  // application object lives on.
  connect(qApp, &QGuiApplication::applicationStateChanged, state_.get(),
          &TessalyDAWState::applicationStateChanged);
  api_ = std::make_unique<DawApiService>(*state_, *dialogs_);
  // Needs state_ and api_ in place, because it dereferences both to build the take comparison
  // flows.
  useDualTakeDialogs(std::make_unique<WidgetDualTakeDialogs>(this));
  projects_ = std::make_unique<ProjectService>(*state_, *dialogs_);
  mixerActions_ = std::make_unique<MixerActions>(*state_, MixerEngineCalls::of(state_->audio()));

  // Made before the ruler and the minimap, which are handed its scroll position, and before the
  // transport row, which connects to its transport.
  timeline_ = new TimelineCanvasWidget(*state_, this);
  timeline_->setAiHeatmapLayer(std::make_unique<AiHeatmapLayer>());
  installDualTakeLayer(*timeline_, *state_);
  ruler_ = new TimelineRulerWidget(*state_, timeline_->timelineScrollX(),
                                   KeyStripWidget::kKeyWidth + KeyStripWidget::kBorder, this);
  minimap_ = new MacroMinimapWidget(*state_, &timeline_->timelineScrollX(), &timeline_->transport(), this);
  status_ = new StatusContent;
  tools_ = new ToolGroup(*state_);
  bridge_ = new StemMeterBridge(*state_, *mixerActions_);
  sidebar_ = new WorkspaceSidebar(*state_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildTitleBar());
  // Starts empty, like the box in the title bar; arrange() decides which of the two holds the
  // status content.
  statusLine_ = new QWidget;
  statusLine_->setStyleSheet(QStringLiteral("background: black;"));
  new QVBoxLayout(statusLine_);
  statusLine_->layout()->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(statusLine_);

  // Landscape: tools, separator and meter bridge side by side. Portrait: the
  // tools in a strip that scrolls sideways, above the bridge.
  toolArea_ = new QWidget;
  toolLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, toolArea_);
  toolLayout_->setContentsMargins(0, 0, 0, 0);
  toolLayout_->setSpacing(0);
  toolStrip_ = new QScrollArea;
  toolStrip_->setObjectName(QStringLiteral("toolStrip"));
  toolStrip_->setFrameShape(QFrame::NoFrame);
  toolStrip_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  toolStrip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  toolStrip_->setWidget(tools_);
  toolLayout_->addWidget(toolStrip_);
  toolSeparator_ = new QWidget;
  toolSeparator_->setFixedWidth(2);
  toolSeparator_->setStyleSheet(QStringLiteral("background: black;"));
  toolLayout_->addWidget(toolSeparator_);
  toolLayout_->addWidget(bridge_, 1);
  layout->addWidget(toolArea_);
  layout->addWidget(buildZoomRow());
  layout->addWidget(minimap_);
  layout->addWidget(buildTransportRow());
  layout->addWidget(buildMainRow(), 1);
  // Kept so that refresh() can add the docked mixer below the main row later on.
  body_ = layout;

  messages_ = new MessageBar(this);
  connect(tools_, &ToolGroup::mixerPressed, this, &TessalyDAW::toggleMixer);
  connect(tools_, &ToolGroup::xrayPressed, this, [this] { api_->toggleXrayMode(); });
  // The coroutine is started and not awaited; it looks after the window's lifetime itself.
  connect(tools_, &ToolGroup::aiPressed, this, [this] { _runAiVocalInspection(); });
  connect(tools_, &ToolGroup::dualXrayPressed, this, &TessalyDAW::_onDualXrayPressed);
  connect(tools_, &ToolGroup::renderPressed, this,
          [this] { api_->renderStemEdits(QString::fromStdString(state_->base.activeStem)); });
  connect(timeline_, &TimelineCanvasWidget::noteTapped, this, &TessalyDAW::inspectNote);
  connect(bridge_, &StemMeterBridge::chipTapped, this, &TessalyDAW::selectStem);
  connect(bridge_, &StemMeterBridge::hideRequested, this,
          [this](const std::string& key) { confirmHideStem(key); });
  connect(state_.get(), &TessalyDAWState::saveConfirmation, this, &TessalyDAW::_showSaveConfirmation);
  connect(state_.get(), &TessalyDAWState::toneMessage, this, [this](const QString& text, MessageTone tone) {
    messages_->showMessage(text, tone == MessageTone::success
                                     ? MessageBar::Style{Qt::white, QColor(0x00, 0x96, 0x88), 4000}  // teal
                                     : MessageBar::error());
  });
  // Connected only after all rows are built, because refresh() uses their widgets without testing
  // for null.
  connect(state_.get(), &TessalyDAWState::changed, this, &TessalyDAW::refresh);
  installShortcuts();
  attachHelpTopics();
  // arrange() comes first: it gives the status content its parent and sets the sizes that
  // refresh() then works with.
  arrange();
  refresh();
  // A QCoro task starts running at the call, not at an await, so these two come after the widgets
  // they may cause to be refreshed.
  api_->fetchServerCapabilities();   // not awaited
  api_->restoreAutoSaveOnStartup();  // not awaited
  sayWhenPlaybackIsSilent();
}

// Without a sound card the engine plays on the null device; the user hears
// nothing and would not know why. Said once per run, however many times the
// workspace is opened.
void TessalyDAW::sayWhenPlaybackIsSilent() {
  static bool said = false;
  if (said || !state_->engine().fellBackToNullDevice()) return;
  said = true;
  // After the start-up clip, which would cover the message.
  QTimer::singleShot(0, this, [this] {
    const auto say = [this] {
      messages_->showMessage(QStringLiteral("No audio output device: playback is silent"),
                             {mixer_colors::orange, Qt::black, 10000});
    };
    // Tested here and not in the constructor, where introClip_ is not yet set: the zero timer
    // leaves the caller time to start the clip with playIntroClip() before the event loop gets
    // this far.
    if (introClip_)
      connect(introClip_, &IntroClip::finished, this, say);
    else
      say();
  });
}

// Ties each explained control to its help topic. It must run after the rows are built, since some
// controls are looked up by object name. The targets ask isActive again whenever they need it, so
// they follow the state and not the mode at start-up.
void TessalyDAW::attachHelpTopics() {
  const auto isActive = [this] { return state_->base.helpModeActive; };
  const auto show = [this](const HelpTopic& topic) { _showHelpModal(topic); };
  const auto attach = [&](QWidget* control, HelpTopic topic) {
    // A control that was not found is passed over and simply has no help.
    if (control) helpTargets_.push_back(new TessalyHelpTarget(control, std::move(topic), isActive, show));
  };
  attach(findChild<QWidget*>(QStringLiteral("logo")), help::logo());
  attach(menuButton_, help::mainMenu());
  attach(findChild<QWidget*>(QStringLiteral("fitToScreen")), help::fitToScreen());
  attach(minimap_, help::minimap());
  attach(play_, help::transport());
  attach(ruler_, help::ruler());
  attach(zoomY_, help::pianoKeys());
  attach(timeline_, help::timeline());
  attach(sidebar_, help::sidebar());
  attach(bridge_, help::meterBridge());
  attach(tools_->mixerButton(), help::mixerToggle());
  attach(tools_->cutButton(), help::cutTool());
  attach(tools_->dragModeButton(), help::dragMode());
  attach(tools_->renderButton(), help::renderEngine());
  attach(tools_->xrayButton(), help::xray());
  attach(tools_->dualXrayButton(), help::dualXray());
  attach(tools_->aiButton(), help::aiDetector());
}

void TessalyDAW::_showHelpModal(const HelpTopic& topic) {
  // Only one help sheet is open at a time. The earlier one is found by its type, so no pointer to
  // it has to be kept.
  if (auto* open = findChild<HelpSheet*>(); open) open->close();
  new HelpSheet(topic, this);
}

TessalyDAW::~TessalyDAW() {
  // The views go before the state they read.
  delete floatingMixer_;
  // Left to the QWidget base class, the children would be deleted only after this class's members,
  // state_ among them, had gone. Views with references into the state would then outlive it.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
}

// arrange() finds the logo and the product name by the object names given here and uses the
// results untested, so a name changed here must be changed there too.
QWidget* TessalyDAW::buildTitleBar() {
  titleBar_ = new QWidget;
  titleBar_->setObjectName(QStringLiteral("titleBar"));
  auto* row = new QHBoxLayout(titleBar_);
  row->setContentsMargins(8, 2, 8, 2);
  auto* logo = new LogoWidget([this] { logoLongPressed(); });
  logo->setObjectName(QStringLiteral("logo"));
  logo->setToolTip(QStringLiteral("Tessaly"));
  logo->setFixedSize(66, 22);
  row->addWidget(logo);
  auto* name = new QLabel(QStringLiteral("Vovarari Riz"));
  name->setObjectName(QStringLiteral("productName"));
  row->addWidget(name);
  row->addStretch();
  // The width is set by arrange(): 35 % of the window in landscape and zero otherwise.
  titleStatusBox_ = new QWidget;
  new QVBoxLayout(titleStatusBox_);
  titleStatusBox_->layout()->setContentsMargins(0, 0, 0, 0);
  row->addWidget(titleStatusBox_);
  menuButton_ = new QToolButton;
  menuButton_->setText(QStringLiteral("\u2630"));
  menuButton_->setToolTip(QStringLiteral("Main Menu"));
  menuButton_->setAutoRaise(true);
  menu_ = new QMenu(menuButton_);
  // The menu opens inside the window: right-aligned under the button,
  // moved up when it would run past the window's bottom edge.
  connect(menuButton_, &QToolButton::clicked, this, [this] {
    QMenu* menu = mainMenu();
    const QSize size = menu->sizeHint();
    const QRect inside = window()->geometry();
    // The button's lower right corner, moved left by the menu's width, so that the right edges
    // line up.
    QPoint at = menuButton_->mapToGlobal(QPoint(menuButton_->width(), menuButton_->height())) -
                QPoint(size.width(), 0);
    // In a window spanning x = 0 to 799, a menu 200 px wide may start anywhere from 0 to 599. If
    // the menu is wider than the window, std::max raises the upper bound to the lower one, since
    // std::clamp needs bounds in order; the menu then starts at the left edge.
    at.setX(std::clamp(at.x(), inside.left(), std::max(inside.left(), inside.right() - size.width())));
    at.setY(std::clamp(at.y(), inside.top(), std::max(inside.top(), inside.bottom() - size.height())));
    menu->popup(at);
  });
  row->addWidget(menuButton_);
  return titleBar_;
}

QWidget* TessalyDAW::buildZoomRow() {
  auto* rowWidget = new QWidget;
  rowWidget->setFixedHeight(kZoomRowHeight);
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(8, 0, 8, 0);
  zoomX_ = new QSlider(Qt::Horizontal);
  zoomX_->setRange(20, 500);
  zoomX_->setToolTip(QStringLiteral("Horizontal zoom (pixels per second)"));
  // Fires for changes by the user only: refresh() blocks the slider's signals while it sets the
  // value.
  connect(zoomX_, &QSlider::valueChanged, this, [this](int v) { timeline_->setZoomX(v); });
  auto* fit = new QToolButton;
  fit->setObjectName(QStringLiteral("fitToScreen"));
  fit->setText(QStringLiteral("Fit to Screen"));
  fit->setToolTip(QStringLiteral("Show the whole song and every pitch row"));
  connect(fit, &QToolButton::clicked, this, [this] { timeline_->_fitToScreen(); });
  row->addWidget(zoomX_, 1);
  row->addWidget(fit);
  return rowWidget;
}

// Places the ruler made earlier and connects to the timeline's transport, so both must exist
// before this is called.
QWidget* TessalyDAW::buildTransportRow() {
  auto* rowWidget = new QWidget;
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  play_ = new QToolButton;
  play_->setObjectName(QStringLiteral("transportPlay"));
  play_->setFixedSize(24, TimelineRulerWidget::kHeight);
  play_->setToolTip(QStringLiteral("Play / Pause (Space)"));
  connect(play_, &QToolButton::clicked, this, [this] { state_->_toggleMasterTransport(); });
  row->addWidget(play_);
  // The ruler follows the timeline's own scroll position, so the two never drift.
  row->addWidget(ruler_, 1);
  timeReadout_ = new QLabel;
  timeReadout_->setObjectName(QStringLiteral("timeReadout"));
  timeReadout_->setToolTip(QStringLiteral("Playhead position / song length"));
  timeReadout_->setAlignment(Qt::AlignCenter);
  timeReadout_->setStyleSheet(QStringLiteral("font-family: monospace; padding: 0 8px;"));
  timeReadout_->setFixedHeight(TimelineRulerWidget::kHeight);
  // Room for the usual text plus 8 px of padding on either side, so that the row does not shift as
  // the digits change.
  timeReadout_->setMinimumWidth(
      timeReadout_->fontMetrics().horizontalAdvance(QStringLiteral("00:00.0 / 00:00.0")) + 16);
  row->addWidget(timeReadout_);
  // Playback updates the readout and the meters through these two signals alone, which spares a
  // full refresh() for every frame.
  connect(&timeline_->transport(), &TimelineTransport::playheadChanged, this,
          [this] { refreshTimeReadout(); });
  connect(&timeline_->transport(), &TimelineTransport::frameAdvanced, this, [this] { refreshMeters(); });
  // Stands above the sidebar and is given the sidebar's width by arrange(), so the time readout
  // ends where the sidebar begins.
  sidebarSpacer_ = new QWidget;
  row->addWidget(sidebarSpacer_);
  return rowWidget;
}

QWidget* TessalyDAW::buildMainRow() {
  auto* rowWidget = new QWidget;
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  zoomY_ = new QSlider(Qt::Vertical);
  zoomY_->setRange(8, 60);
  // The same 24 px as the play button in the row above, so the ruler and the timeline start at the
  // same x.
  zoomY_->setFixedWidth(24);
  zoomY_->setToolTip(QStringLiteral("Vertical zoom (pixels per semitone)"));
  connect(zoomY_, &QSlider::valueChanged, this, [this](int v) { timeline_->setZoomY(v); });
  row->addWidget(zoomY_);
  timelineArea_ = new QStackedWidget;
  // The order fixes the page numbers refresh() uses: 0 is the timeline, 1 the generate view.
  timelineArea_->addWidget(timeline_);
  timelineArea_->addWidget(buildGenerateView());
  row->addWidget(timelineArea_, 1);
  row->addWidget(sidebar_);
  dropZone_ = new QLabel(QStringLiteral("Drop a song here or press Ctrl+O"), timeline_);
  dropZone_->setObjectName(QStringLiteral("dropZone"));
  dropZone_->setAlignment(Qt::AlignCenter);
  // The label lies over the timeline, so clicks must pass through it; the legend below is set up
  // the same way.
  dropZone_->setAttribute(Qt::WA_TransparentForMouseEvents);
  dropZone_->setStyleSheet(
      QStringLiteral("color: rgba(255,255,255,170); font-size: 16px; "
                     "border: 2px dashed rgba(255,255,255,90); border-radius: 12px;"));
  timeline_->installEventFilter(this);  // the drop zone follows its size
  dualLegend_ = new QLabel(timeline_);
  dualLegend_->setAttribute(Qt::WA_TransparentForMouseEvents);
  dualLegend_->setStyleSheet(QStringLiteral("background: rgba(0,0,0,180); padding: 4px; font-size: 10px;"));
  return rowWidget;
}

// Takes the timeline's place when the state says there is no canvas to show. The button's text,
// visibility and enabled state are left to refresh().
QWidget* TessalyDAW::buildGenerateView() {
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  column->addStretch();
  auto* note = new QLabel(QStringLiteral("\u266B"));
  note->setAlignment(Qt::AlignCenter);
  note->setStyleSheet(QStringLiteral("font-size: 48px; color: rgba(255,255,255,90);"));
  column->addWidget(note);
  generate_ = new QPushButton;
  generate_->setToolTip(QStringLiteral("Ask the server to produce this track"));
  // The stem is read at the moment of the click, so the one button serves whichever track is
  // active.
  connect(generate_, &QPushButton::clicked, this,
          [this] { generateStem(QString::fromStdString(state_->base.activeStem)); });
  column->addWidget(generate_, 0, Qt::AlignHCenter);
  column->addStretch();
  return view;
}

void TessalyDAW::playIntroClip(int showMs) {
  // A second call while a clip is set changes nothing, whatever its `showMs`.
  if (introClip_) return;
  introClip_ = new IntroClip(this, showMs);
  // finished() is emitted from the clip's own code, so its deletion is deferred to the event loop.
  connect(introClip_, &IntroClip::finished, introClip_, &QObject::deleteLater);
}

// The administrator's way into the dashboard; for everyone else, and in
// inspection mode (where the press explains the logo), nothing.
void TessalyDAW::logoLongPressed() {
  if (state_->base.helpModeActive) return;
  const auto session = backend_.currentSession();
  const QString admin = state_->adminEmail().trimmed();
  // The comparison ignores case and surrounding spaces. The test for an empty administrator entry
  // comes first, because an empty account field would otherwise match it.
  if (!session || admin.isEmpty() || session->email.trimmed().compare(admin, Qt::CaseInsensitive) != 0)
    return;
  _handleMenuSelection(QStringLiteral("god_mode"));
}

IntroClip* TessalyDAW::introClip() const {
  return introClip_;
}

void TessalyDAW::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (introClip_) introClip_->setGeometry(rect());
  // arrange() settles the heights and the sidebar's width first; refresh() then decides whether
  // the mixer is docked and where the legend goes, which depend on the window's size.
  arrange();
  refresh();
}

// Landscape puts the status in the title bar; otherwise it gets a line of its own.
void TessalyDAW::arrange() {
  const bool landscape = isLandscape();
  QWidget* home = landscape ? titleStatusBox_ : statusLine_;
  // Moved only when the shape changes between landscape and portrait, so an ordinary resize does
  // not reparent it. show() makes sure it is visible again under its new parent.
  if (status_->parentWidget() != home) {
    home->layout()->addWidget(status_);
    status_->show();
  }
  status_->setCompact(landscape);
  // A window 1000 px wide gives the status 350 px.
  titleStatusBox_->setFixedWidth(landscape ? static_cast<int>(width() * 0.35) : 0);
  titleStatusBox_->setVisible(landscape);
  statusLine_->setVisible(!landscape);
  titleBar_->setFixedHeight(landscape ? 40 : 56);
  titleBar_->findChild<QWidget*>(QStringLiteral("logo"))
      ->setFixedSize(landscape ? 66 : 90, landscape ? 22 : 30);
  titleBar_->findChild<QWidget*>(QStringLiteral("productName"))->setVisible(!landscape);
  sidebar_->setNarrow(!landscape);
  // Read after setNarrow(), so that the spacer follows whatever width the sidebar now has.
  sidebarSpacer_->setFixedWidth(sidebar_->width());
  arrangeToolArea(landscape);
}

void TessalyDAW::arrangeToolArea(bool landscape) {
  toolLayout_->setDirection(landscape ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  toolSeparator_->setVisible(landscape);
  // The scroll area does not resize its content, so the tools must take their natural size here
  // before their width is used below.
  tools_->adjustSize();
  toolStrip_->setHorizontalScrollBarPolicy(landscape ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  if (landscape) {
    toolStrip_->setFixedSize(tools_->width(), kToolAreaHeight);
    bridge_->setFixedHeight(kToolAreaHeight);
    toolArea_->setFixedHeight(kToolAreaHeight);
  } else {
    // setFixedSize() in the landscape branch pins both the minimum and the maximum width. Both
    // have to be released here, or the strip would keep the width of the tools instead of
    // shrinking and scrolling.
    toolStrip_->setMinimumWidth(0);
    toolStrip_->setMaximumWidth(QWIDGETSIZE_MAX);
    toolStrip_->setFixedHeight(kPortraitToolStripHeight);
    bridge_->setFixedHeight(kToolAreaHeight);
    // The two stacked parts together: 36 + 72 = 108 px.
    toolArea_->setFixedHeight(kPortraitToolStripHeight + kToolAreaHeight);
  }
}

// Copies the whole state into the widgets, without asking what changed, so it can be called at any
// time once the window is built. It runs on each changed signal and after a resize.
void TessalyDAW::refresh() {
  const TessalyDAWStateBase& s = state_->base;
  for (TessalyHelpTarget* target : helpTargets_) target->refresh();
  // The docked console needs a wide window, the user's wish to see it, and live mode to be off.
  // Narrowing the window therefore removes it without altering the wish, and widening brings it
  // back.
  const bool docked = isWide() && s.dockedMixerVisible && !s.livePedagogyMode;
  applyLiveMode();
  status_->refresh(s);
  tools_->refresh(docked);
  bridge_->refresh();
  sidebar_->refresh();
  menuButton_->setVisible(!s.livePedagogyMode);
  play_->setText(s.isPlaying ? QStringLiteral("\u23F8") : QStringLiteral("\u25B6"));
  play_->setEnabled(!s.isBusy());
  refreshTimeReadout();
  // Qt replaces "[*]" with its mark for unsaved changes when setWindowModified() is true and drops
  // it otherwise.
  window()->setWindowTitle(QString::fromStdString(s.projectName) + QStringLiteral("[*] - Tessaly"));
  window()->setWindowModified(hasUnsavedEdits());
  {
    // Without the blockers, setting a slider would write its rounded, limited value back as the
    // zoom. A fitted zoomX of 12.4 leaves the slider at its lower end of 20, and the timeline
    // would then jump from 12.4 to 20.
    const QSignalBlocker blockX(zoomX_);
    const QSignalBlocker blockY(zoomY_);
    zoomX_->setValue(
        static_cast<int>(std::lround(s.zoomX)));  // fit-to-screen may go below: the slider rests at its end
    zoomY_->setValue(static_cast<int>(std::lround(s.zoomY)));
  }
  dropZone_->setVisible(!s.hasSession && !s.isBusy());
  placeDropZone();
  const bool canvas = showsTimelineCanvas(s);
  // The numbers follow the order in which buildMainRow() adds the pages.
  timelineArea_->setCurrentIndex(canvas ? 0 : 1);
  generate_->setVisible(!s.isProcessing && !s.activeStem.empty());
  generate_->setText(
      uiText(QStringLiteral("Generate & Analyze ") + QString::fromStdString(s.activeStem).toUpper()));
  generate_->setEnabled(!s.isBusy());
  dualLegend_->setVisible(s.isDualContourActive);
  if (s.isDualContourActive) {
    // The text is HTML, so the labels are escaped; a "<" in a take's name would otherwise be read
    // as markup. Both go in by one arg() call, so a "%2" inside the first label is not mistaken
    // for a placeholder.
    dualLegend_->setText(QStringLiteral("DUAL X-RAY KEY<br><span style='color:#00E5FF'>\u25A0</span> %1<br>"
                                        "<span style='color:#FF007F'>\u25A0</span> %2<br>"
                                        "<span style='color:#69F0AE'>\u25AC</span> Identical Match Region")
                             .arg(QString::fromStdString(s.dualLabel1).toHtmlEscaped(),
                                  QString::fromStdString(s.dualLabel2).toHtmlEscaped()));
    // The size must follow the new text first, since the position is measured from the bottom: in
    // a timeline 500 px high, a legend of 60 px goes to y = 500 − 60 − 20 = 420.
    dualLegend_->adjustSize();
    dualLegend_->move(KeyStripWidget::kKeyWidth + 8, timeline_->height() - dualLegend_->height() - 20);
    dualLegend_->raise();
  }
  // The console exists only while it is docked. It is made the first time the condition holds,
  // kept through later refreshes, and taken down when the condition fails.
  if (docked && !dockedMixer_) {
    dockedMixer_ = new MixerConsole(*state_, MixerForm::docked, MixerEngineCalls::of(state_->audio()), this);
    dockedMixer_->setHelp([this] { return state_->base.helpModeActive; },
                          [this](const HelpTopic& topic) { _showHelpModal(topic); });
    connect(dockedMixer_, &MixerConsole::closeRequested, this,
            [this] { state_->update([&] { state_->base.dockedMixerVisible = false; }); });
    body_->addWidget(dockedMixer_);
  } else if (!docked && dockedMixer_) {
    dockedMixer_->hide();
    dockedMixer_->deleteLater();  // its own close button may have sent us here
    // Cleared at once, although the object lives until the event loop runs, so that
    // refreshMeters() does not use it and a later refresh() can make a new one.
    dockedMixer_ = nullptr;
  }
}

// Runs for every playback frame. The mixers are made on demand, so either may be absent.
void TessalyDAW::refreshMeters() {
  bridge_->refreshMeters();
  if (dockedMixer_) dockedMixer_->refreshMeters();
  if (floatingMixer_) floatingMixer_->refreshMeters();
}

void TessalyDAW::refreshTimeReadout() {
  const TessalyDAWStateBase& s = state_->base;
  // Without a session both times show as zero, whatever playhead or length the state still holds.
  const double length = s.hasSession ? s.songDuration : 0.0;
  timeReadout_->setText(
      QString::fromStdString(transportReadout(s.hasSession ? s.playheadTime : 0.0, length)));
}

// In a wide window the button flips the docked console's flag and refresh() does the rest; in a
// narrower one it opens the floating sheet.
void TessalyDAW::toggleMixer() {
  if (isWide()) {
    state_->update([&] { state_->base.dockedMixerVisible = !state_->base.dockedMixerVisible; });
    return;
  }
  _showStudioMixer();
}

void TessalyDAW::_showStudioMixer() {
  // While a sheet is open, a further press brings it to the front instead of making a second one.
  if (floatingMixer_) {
    floatingMixer_->raise();
    return;
  }
  // A sheet over the lower part of the workspace.
  floatingMixer_ =
      new MixerConsole(*state_, MixerForm::floating, MixerEngineCalls::of(state_->audio()), this);
  floatingMixer_->setHelp([this] { return state_->base.helpModeActive; },
                          [this](const HelpTopic& topic) { _showHelpModal(topic); });
  // In a window 800 px high the sheet takes 416 px in portrait and starts at y = 384; in landscape
  // it takes 720 px and starts at y = 80.
  const int sheetHeight = static_cast<int>(height() * (isLandscape() ? 0.9 : 0.52));
  floatingMixer_->setGeometry(0, height() - sheetHeight, width(), sheetHeight);
  connect(floatingMixer_, &MixerConsole::closeRequested, floatingMixer_, &QObject::deleteLater);
  floatingMixer_->show();
  floatingMixer_->raise();
}

// Makes the stem active and, if it has not been produced yet, may also start producing it.
void TessalyDAW::selectStem(const std::string& key) {
  state_->update([&] {
    TessalyDAWStateBase& s = state_->base;
    s.activeStem = key;
    // X-ray display follows the chosen stem: it is on only if one of its notes has a contour.
    s.xrayVisible = anyNoteHasContour(s.allStemsNotes.find(key));
  });
  const TessalyDAWStateBase& s = state_->base;
  // Production starts by itself only when the stem is missing, the server can make it, the
  // original mix and a task are there, and no analysis is running. Otherwise the click just
  // selects the stem.
  if (!s.generatedStems.contains(key) && isStemProducible(s, key) && s.originalMixBytes && s.taskId &&
      !s.isProcessing)
    generateStem(QString::fromStdString(key));
}

QCoro::Task<> TessalyDAW::generateStem(QString key) {
  // The window can be closed while the coroutine waits. The guarded pointer then turns null, and
  // no member may be touched after an await until it has been tested; the other coroutines here
  // keep the same rule.
  QPointer<TessalyDAW> alive = this;
  const Result<bool> started = co_await api_->generateStemOnDemand(key);
  if (!alive) co_return;
  if (!started.ok()) _showSaveConfirmation(QString::fromStdString(started.error()));
}

// The key is taken by value because the signal delivers a reference into the chip, and that chip
// may be rebuilt away while the question is open.
QCoro::Task<> TessalyDAW::confirmHideStem(std::string key) {
  QPointer<TessalyDAW> alive = this;
  const QString upper = QString::fromStdString(key).toUpper();
  const QString title = QStringLiteral("Hide \"%1\"?").arg(upper);
  const QString text = QStringLiteral(
      "This will hide the track and mute it. You can restore it anytime from the main menu under "
      "\"Restore Hidden Stems\".");
  const QString cancel = QStringLiteral("Cancel");
  const QString accept = QStringLiteral("Hide Track");
  const bool hide = co_await dialogs_->confirm(title, text, cancel, accept);
  if (!alive || !hide) co_return;
  // Reached only after a clear yes; cancelling leaves the track as it was.
  state_->deleteChannel(key);
  _showSaveConfirmation(QStringLiteral("Hidden %1. Moved to Trash Bin.").arg(upper));
}

QCoro::Task<> TessalyDAW::_newProject() {
  QPointer<TessalyDAW> alive = this;
  const QString title = QStringLiteral("Create New Project?");
  const QString text =
      QStringLiteral("Any unsaved edits across your instrument tracks will be permanently lost.");
  const QString cancel = QStringLiteral("Cancel");
  const QString accept = QStringLiteral("Reset Workspace");
  // A session without unsaved edits has nothing to lose.
  if (hasUnsavedEdits()) {
    const bool reset = co_await dialogs_->confirm(title, text, cancel, accept);
    if (!alive || !reset) co_return;
  }
  // Playback stops before its sources are freed, and the state is reset only after that, so no
  // player is left running on audio that has gone.
  state_->audio().pauseAllPlayers();
  state_->audio().freeAllSources();
  state_->update([&] { resetForNewProject(state_->base); });
  // Awaited, so the message about cleared storage does not appear before the wipe has returned.
  co_await api_->wipePersistentCache();
  if (!alive) co_return;
  _showSaveConfirmation(QStringLiteral("New empty project loaded. Workspace storage cleared."));
}

QCoro::Task<> TessalyDAW::_logOut() {
  QPointer<TessalyDAW> alive = this;
  const bool settled = co_await settleWorkBeforeLogOut(*state_, *api_, *projects_, *dialogs_);
  // Signing out goes ahead only when the open work was settled; a false answer leaves the user in
  // the workspace.
  if (!alive || !settled) co_return;
  backend_.signOut();  // the gate then replaces this screen
}

void TessalyDAW::inspectNote(int index) {
  NoteInspector::show(this, *state_, index);
}

QCoro::Task<std::optional<std::string>> TessalyDAW::_promptForReportStem(std::vector<std::string> stems,
                                                                         QString purpose) {
  if (stems.empty()) co_return std::nullopt;
  // A single candidate is returned without asking.
  if (stems.size() == 1) co_return stems.front();
  QPointer<TessalyDAW> alive = this;
  QStringList keys;
  for (const std::string& stem : stems) keys << QString::fromStdString(stem);
  const QString title = QStringLiteral("Select Track for ") + purpose;
  const std::optional<QString> picked = co_await dialogs_->pickStem(title, keys);
  // An answer that is not one of the offered keys is treated like a cancelled dialog.
  if (!alive || !picked || !keys.contains(*picked)) co_return std::nullopt;
  co_return picked->toStdString();
}

QCoro::Task<std::optional<std::string>> TessalyDAW::_askForXrayStem(QString noneMessage, QString purpose) {
  std::vector<std::string> stems = state_->base.getStemsWithXray();
  if (stems.empty()) {
    // The message is shown here because callers get the same empty result for "no stem available"
    // and "cancelled", and simply stop in either case.
    _showSaveConfirmation(noneMessage);
    co_return std::nullopt;
  }
  co_return co_await _promptForReportStem(std::move(stems), purpose);
}

QCoro::Task<> TessalyDAW::_showScorecard() {
  QPointer<TessalyDAW> alive = this;
  const std::optional<std::string> stem = co_await _askForXrayStem(
      QStringLiteral("No X-Ray data to analyze. Please process a stem with X-Ray first."),
      QStringLiteral("Scorecard"));
  if (!alive || !stem) co_return;
  // Looked up after the wait, since the notes may have changed while the stem was being chosen. If
  // they are gone, the dialog gets an empty list.
  const NoteList* notes = state_->base.allStemsNotes.find(*stem);
  auto* dialog = new PerformanceScorecardDialog(notes ? *notes : NoteList{}, *stem, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

QCoro::Task<> TessalyDAW::_showAdvancedDownloadsDialog() {
  const TessalyDAWStateBase& s = state_->base;
  // Either a generated stem or a task is enough to offer the exports.
  if (s.generatedStems.empty() && !s.taskId) {
    _showSaveConfirmation(QStringLiteral("No active project to export."));
    co_return;
  }
  QPointer<TessalyDAW> alive = this;
  const std::optional<QString> row = co_await dialogs_->showAdvancedDownloadsDialog();
  if (!alive || !row) co_return;
  // Each row id starts its own flow, which this coroutine does not wait for; an unknown id does
  // nothing.
  if (*row == "master")
    api_->_showExportDialog();
  else if (*row == "synth")
    state_->audio().exportSynthAudio(*dialogs_);
  else if (*row == "midi")
    projects_->exportMidi();
  else if (*row == "dossier")
    api_->downloadDossier();
  else if (*row == "tonegraph")
    _showTonegraphOptions();
  else if (*row == "marked_stem")
    _exportMarkedStemFlow();
}

QCoro::Task<> TessalyDAW::_showTonegraphOptions() {
  QPointer<TessalyDAW> alive = this;
  const std::optional<std::string> stem = co_await _askForXrayStem(
      QStringLiteral("No X-Ray data available for Tonegraph™. Please process a stem first."),
      QStringLiteral("Tonegraph™"));
  if (!alive || !stem) co_return;
  const std::optional<bool> fullSong = co_await dialogs_->showTonegraphOptions();
  if (!alive || !fullSong) co_return;
  // The visible range is sent whatever the choice.
  const ScrollPosition& scroll = timeline_->timelineScrollX();
  const double zoom = state_->base.zoomX;
  // The whole song is the fallback when the timeline has no attached view. Otherwise pixels are
  // divided by the zoom: an offset of 500 px and a view of 1000 px at 100 px per second give 5 s
  // to 15 s.
  double start = 0.0, end = state_->base.songDuration;
  if (scroll.attached() && zoom > 0.0) {
    start = scroll.offset() / zoom;
    end = (scroll.offset() + scroll.viewport()) / zoom;
  }
  // Mind the argument order: the end of the range comes before its start.
  api_->downloadTonegraph(*fullSong, QString::fromStdString(*stem), end, start);
}

QCoro::Task<> TessalyDAW::_exportMarkedStemFlow() {
  QPointer<TessalyDAW> alive = this;
  const std::optional<std::string> stem = co_await _askForXrayStem(
      QStringLiteral("No X-Ray data to embed. Process a stem first."), QStringLiteral("Marked Stem Export"));
  if (!alive || !stem) co_return;
  api_->exportMarkedStem(QString::fromStdString(*stem));
}

QCoro::Task<> TessalyDAW::_showDossier() {
  QPointer<TessalyDAW> alive = this;
  const std::optional<std::string> stem = co_await _askForXrayStem(
      QStringLiteral("No X-Ray data to analyze. Please process a stem with X-Ray first."),
      QStringLiteral("Dossier Summary"));
  if (!alive || !stem) co_return;
  const QString key = QString::fromStdString(*stem);
  // The report comes from the service, so this is a second wait and the window is tested again
  // after it.
  const std::optional<QString> report = co_await api_->fetchDossierSummary(key);
  if (!alive || !report) co_return;
  _showDossierModal(*report, key);
}

void TessalyDAW::_showDossierModal(const QString& reportMarkdown, const QString& stemKey) {
  DossierSheet::show(this, reportMarkdown, stemKey);
}

void TessalyDAW::_showPitchColorKeyDialog() {
  auto* dialog = new PitchColorKeyDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

// The same QMenu is filled from the current state on each call, so its entries reflect the
// settings at the moment it opens.
QMenu* TessalyDAW::mainMenu() {
  fillMenu(*menu_, _buildMainMenu(state_->base, debugMenuEnabled()),
           [this](const QString& id) { _handleMenuSelection(id); });
  return menu_;
}

// Carries out a menu entry by its id, both for the main menu and for the long press on the logo.
// An id without a branch does nothing, so a new entry in _buildMainMenu() needs one here. Tasks
// are started and not awaited; switches go through update().
void TessalyDAW::_handleMenuSelection(const QString& id) {
  TessalyDAWStateBase& s = state_->base;
  if (id == "toggle_help_mode") {
    state_->update([&] { s.helpModeActive = !s.helpModeActive; });
    // Read after the update, so the message names the mode just entered.
    _showSaveConfirmation(
        s.helpModeActive
            ? QStringLiteral(
                  "Inspection Mode Active. Right-click any highlighted element to learn its function.")
            : QStringLiteral("Inspection Mode Disabled."),
        true);
  } else if (id == "new_project") {
    _newProject();
  } else if (id == "upload") {
    api_->loadFileAndAnalyze();
  } else if (id == "import_stem") {
    api_->importIndividualStem();
  } else if (id == "dual_take") {
    dualTake_->_loadSecondaryVocalTake();
  } else if (id == "restore_stems") {
    showRestoreStemsDialog(
        *state_, this, [this](const QString& label) { _showSaveConfirmation("Restored " + label + "!"); });
  } else if (id == "stem_tree") {
    showStemSelectorTreeDialog(*state_, this);
  } else if (id == "scrub_toggle") {
    state_->update([&] { s.scrubEnabled = !s.scrubEnabled; });
  } else if (id == "toggle_nudge") {
    state_->update([&] { s.showNudgeControls = !s.showNudgeControls; });
  } else if (id == "processing_mode") {
    // Any value other than "classic" turns into "classic", so the setting returns to a known one.
    state_->update([&] { s.processingMode = s.processingMode == "classic" ? "advanced" : "classic"; });
  } else if (id == "synth_settings") {
    showSynthSettingsDialog(*state_, this);
  } else if (id == "load") {
    projects_->loadTessalyProject();
  } else if (id == "save") {
    projects_->saveTessalyProject();
  } else if (id == "save_as") {
    projects_->saveTessalyProjectAs();
  } else if (id == "export_stems") {
    projects_->exportStemsAsZip();
  } else if (id == "downloads") {
    _showAdvancedDownloadsDialog();
  } else if (id == "analyze_rhythm") {
    api_->runRhythmAnalysis();
  } else if (id == "reprocess") {
    api_->forceReprocessXray();
  } else if (id == "run_nuclear_piano") {
    api_->_runNuclearPianoExtraction();
  } else if (id == "test_mode") {
    state_->update([&] { s.testMode = !s.testMode; });
  } else if (id == "show_dossier") {
    _showDossier();
  } else if (id == "show_scorecard") {
    _showScorecard();
  } else if (id == "show_color_key") {
    _showPitchColorKeyDialog();
  } else if (id == "live_mode") {
    state_->update([&] { s.livePedagogyMode = !s.livePedagogyMode; });
  } else if (id == "detect_ai_vocal") {
    _runAiVocalInspection();
  } else if (id == "logout") {
    _logOut();
  } else if (id == "build_info") {
    _showAboutApp();
  } else if (id == "about_info") {
    openPage(std::make_unique<AboutInfoScreen>(backend_, "about_me", "About Tessaly"));
  } else if (id == "feedback") {
    openPage(std::make_unique<FeedbackScreen>(backend_));
  } else if (id == "account_settings") {
    openPage(std::make_unique<AccountSettingsScreen>(backend_));
  } else if (id == "delete_account") {
    _showDeleteAccountConfirmation();
  } else if (id == "god_mode") {
    _openGodModeDashboard();
  }
}

// Shows a short message in one of two styles. The plain one is orange and stays for 4 s; with
// `isPreview` it is purple, stays for 6 s and carries an "Ok" button that starts the players.
void TessalyDAW::_showSaveConfirmation(const QString& text, bool isPreview) {
  if (!isPreview) {
    messages_->showMessage(text, {mixer_colors::orange, Qt::black, 4000});
    return;
  }
  messages_->showMessage(text, {Qt::white, QColor(0x4A, 0x14, 0x8C), 6000}, QStringLiteral("Ok"),
                         [this] { state_->audio().playAllPlayers(); });
}

}  // namespace tessaly
