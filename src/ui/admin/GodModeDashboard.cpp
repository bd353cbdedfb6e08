/*
 * Shows the state of a training server and lets the administrator start its ingest, optimisation
 * and backup tasks. A timer and each successful action call _fetchStatus, which stores the
 * server's JSON in status_; showStatus then picks one of three stacked pages and copies the
 * figures into labels. Those labels are found by object name, so the names given while building
 * the page and those used in showStatus must match. Failed refreshes are silent and leave the last
 * figures standing, whereas failed actions are reported in the message bar.
 */
#include "ui/admin/GodModeDashboard.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/api/AutomlApi.h"
#include "app/api/ServerAnswer.h"
#include "app/backend/BackendService.h"
#include "app/settings/AppSettings.h"
#include "ui/shell/BusySpinner.h"
#include "ui/shell/MessageBar.h"

namespace tessaly {
namespace {

const QColor kPageBackground(0x12, 0x12, 0x12);
const QColor kCardBackground(0x1E, 0x1E, 0x1E);
const QColor kTitleBar(0xB7, 0x1C, 0x1C);
const QColor kRed(0xFF, 0x52, 0x52);
const QColor kGreen(0x69, 0xF0, 0xAE);
const QColor kBlue(0x44, 0x8A, 0xFF);
const QColor kAmber(0xFF, 0xD7, 0x40);
const QColor kTeal(0x00, 0x96, 0x88);
const QColor kOrange(0xFF, 0x98, 0x00);

// These strings are handed to the server API as they stand, query included. The 50 trials also
// appear in the caption of the optimise button, so change both together.
const QString kIngest = QStringLiteral("ingest");
const QString kOptimize = QStringLiteral("optimize?n_trials=50");
const QString kBackup = QStringLiteral("backup");

// Qt style sheets read eight hex digits with alpha first, which is the order HexArgb writes: kTeal
// becomes #ff009688.
QString css(const QColor& color) {
  return color.name(QColor::HexArgb);
}

// A cloud with an arrow rising out of it (cut out of the cloud), drawn in `color`.
QIcon cloudUploadIcon(const QColor& color) {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath cloud;
  cloud.addEllipse(QRectF(4, 26, 24, 24));
  cloud.addEllipse(QRectF(16, 12, 32, 32));
  cloud.addEllipse(QRectF(36, 24, 24, 24));
  cloud.addRoundedRect(QRectF(16, 34, 32, 16), 6, 6);
  // The shapes overlap, and a painter path by default leaves areas covered twice unfilled.
  // simplified() merges them into one outline, so the cloud is filled without holes.
  p.fillPath(cloud.simplified(), color);
  // From here drawing erases to transparent, so the pen's colour does not matter, only its width
  // and round ends. The arrow shows whatever lies behind the icon.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(32, 45), QPointF(32, 27));
  p.drawPolyline(QPolygonF({QPointF(24, 34), QPointF(32, 26), QPointF(40, 34)}));
  return QIcon(pixmap);
}

QLabel* label(const QString& text, const QColor& color, int pixelSize, bool bold = false) {
  auto* l = new QLabel(text);
  l->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; %3 background: transparent;")
                       .arg(css(color))
                       .arg(pixelSize)
                       .arg(bold ? "font-weight: bold;" : ""));
  return l;
}

// Returns the frame and points `body` at its layout, to which the caller adds the contents. The
// rule selects by object name so that the background and the rounded corners apply to the frame
// and not to the widgets inside it.
QWidget* card(const QColor& background, QVBoxLayout*& body) {
  auto* frame = new QFrame;
  frame->setObjectName("card");
  frame->setStyleSheet(QStringLiteral("#card { background: %1; border-radius: 12px; }").arg(css(background)));
  body = new QVBoxLayout(frame);
  body->setContentsMargins(16, 16, 16, 16);
  body->setSpacing(12);
  return frame;
}

QPushButton* actionButton(const QString& text, const QColor& background, const QColor& foreground) {
  auto* button = new QPushButton(text);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(40);
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                     " font-weight: bold; padding: 0 16px; }"
                     "QPushButton:pressed { background: %3; }")
          .arg(css(background), css(foreground), css(background.darker(120))));
  return button;
}

// A figure as the page shows it: whole numbers as such, others as they come;
// absent or not a number: `absent`.
QString figureText(const Json& status, const char* key, const QString& absent = QStringLiteral("0")) {
  const auto it = status.find(key);
  if (it == status.end() || !it->is_number()) return absent;
  // Tracks and trials arrive as whole numbers and stay so: 12 gives "12".
  if (it->is_number_integer() || it->is_number_unsigned()) return QString::number(it->get<std::int64_t>());
  // Three decimals for the rest: 0.91234 gives "0.912", and a score sent as 1.0 gives "1.000".
  return QString::number(it->get<double>(), 'f', 3);
}

// The server's progress of one background task, or "" when it has none.
QString progressText(const Json& status, const char* key) {
  const auto it = status.find(key);
  if (it == status.end() || !it->is_object()) return {};
  const QString state = answerText(*it, "state");
  // A task that is idle or sends no state gives empty text, which blanks its line on the page.
  if (state.isEmpty() || state == "idle") return {};
  const QString message = answerText(*it, "message");
  const int done = static_cast<int>(numberOr(*it, "done", 0)),
            total = static_cast<int>(numberOr(*it, "total", 0));
  // The count is added only while the task runs and its total is known. State "running", message
  // "Scanning", done 3 and total 10 give "Scanning (3 of 10)"; with a total of 0, or in another
  // state, the message stands alone.
  const QString count =
      state == "running" && total > 0 ? QStringLiteral(" (%1 of %2)").arg(done).arg(total) : "";
  return message + count;
}

}  // namespace

// Decides once, for the life of the page, whether the user is denied. An empty administrator
// address denies everyone; otherwise the two addresses must match apart from case and surrounding
// spaces. The initialisers after config_ read the member, because the parameter has been moved
// from by then.
GodModeDashboard::GodModeDashboard(Config config, QWidget* parent)
    : QWidget(parent),
      config_(std::move(config)),
      api_(new AutomlApi(config_.apiBaseUrl, config_.userEmail, config_.accessToken, this)),
      denied_(config_.adminEmail.trimmed().isEmpty() ||
              config_.userEmail.trimmed().compare(config_.adminEmail.trimmed(), Qt::CaseInsensitive) != 0) {
  setWindowTitle(QStringLiteral("God Mode: AutoML Engine"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kPageBackground);
  setPalette(palette);

  // The order of insertion matters: showStatus selects the pages by index, with denied at 0,
  // loading at 1 and content at 2.
  pages_ = new QStackedLayout(this);
  pages_->addWidget(buildDenied());
  loadingPage_ = new QWidget;
  auto* spinning = new QVBoxLayout(loadingPage_);
  spinning->addWidget(new BusySpinner(loadingPage_, 40), 0, Qt::AlignCenter);
  pages_->addWidget(loadingPage_);
  // Built for a denied user too, so contentPage_ and the weights widgets exist for the accessors
  // whichever page is up.
  contentPage_ = buildContent();
  pages_->addWidget(contentPage_);
  messages_ = new MessageBar(this);
  showStatus();

  // The refresh runs for everyone, the denied included: the server decides.
  statusTimer_.setInterval(kStatusIntervalMs);
  connect(&statusTimer_, &QTimer::timeout, this, [this] { _fetchStatus(); });
  statusTimer_.start();
  // Asks at once, so the loading page does not have to wait for the first tick.
  _fetchStatus();
}

GodModeDashboard::~GodModeDashboard() {
  statusTimer_.stop();
}

QWidget* GodModeDashboard::buildDenied() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* text = label(QStringLiteral("ACCESS DENIED"), kRed, 24, true);
  text->setObjectName("accessDenied");
  layout->addWidget(text, 0, Qt::AlignCenter);
  return page;
}

// The caption doubles as the object name of the value label. showStatus and figure() look it up by
// that text, so rewording a caption means changing it there as well, and two columns must not
// share one.
QWidget* GodModeDashboard::_buildStatColumn(const QString& caption, const QColor& color) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* value = label(QStringLiteral("0"), color, 28, true);
  value->setObjectName(caption);
  layout->addWidget(value, 0, Qt::AlignHCenter);
  layout->addWidget(label(caption, QColor(0x9E, 0x9E, 0x9E), 12), 0, Qt::AlignHCenter);
  return column;
}

QWidget* GodModeDashboard::buildContent() {
  auto* page = new QWidget;
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* titleBar = new QFrame;
  titleBar->setObjectName("titleBar");
  titleBar->setStyleSheet(QStringLiteral("#titleBar { background: %1; }").arg(css(kTitleBar)));
  auto* titleRow = new QHBoxLayout(titleBar);
  titleRow->setContentsMargins(16, 8, 8, 8);
  // The page's title is shown above it (the page stack's header, or the
  // window's title bar): this bar carries the backup action.
  titleRow->addStretch();
  backupButton_ = new QToolButton;
  backupButton_->setIcon(cloudUploadIcon(Qt::white));
  backupButton_->setIconSize(QSize(32, 32));
  backupButton_->setAutoRaise(true);
  backupButton_->setToolTip(QStringLiteral("Back up the database"));
  connect(backupButton_, &QToolButton::clicked, this, [this] { _triggerAction(kBackup); });
  titleRow->addWidget(backupButton_);
  outer->addWidget(titleBar);

  auto* scroll = new QScrollArea;
  // Lets the column follow the width of the scroll area, so the cards stretch with the window and
  // only the height scrolls.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The column lies two levels down, below the scroll area's viewport, which is why the selector
  // has two steps.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }")
                            .arg(css(kPageBackground)));
  auto* column = new QWidget;
  auto* body = new QVBoxLayout(column);
  body->setContentsMargins(16, 16, 16, 16);
  body->setSpacing(16);

  // One variable serves all the cards: each card() call points it at the new card's layout, so a
  // card's contents must be added before the next call.
  QVBoxLayout* inner = nullptr;
  QWidget* ingestion = card(kCardBackground, inner);
  inner->addWidget(label(QStringLiteral("Step 1: Dataset Ingestion"), Qt::white, 18, true));
  auto* counts = new QHBoxLayout;
  counts->addWidget(_buildStatColumn(QStringLiteral("AI Tracks"), kRed));
  counts->addWidget(_buildStatColumn(QStringLiteral("Human Tracks"), kGreen));
  counts->addWidget(_buildStatColumn(QStringLiteral("Total Cached"), Qt::white));
  inner->addLayout(counts);
  // A doubled ampersand shows as a single one; on its own it would mark a keyboard shortcut.
  ingestButton_ = actionButton(QStringLiteral("Scan Directory && Extract Features"), kTeal, Qt::white);
  connect(ingestButton_, &QPushButton::clicked, this, [this] { _triggerAction(kIngest); });
  inner->addWidget(ingestButton_);
  // Starts empty; showStatus finds it by the object name set below and fills it from the task's
  // progress.
  auto* ingestProgress = label({}, QColor(0xB0, 0xB0, 0xB0), 12);
  ingestProgress->setObjectName("ingestProgress");
  inner->addWidget(ingestProgress);
  auto* hint =
      label(QStringLiteral("To add data, copy audio files into training_audio/ai/ or training_audio/human/ "
                           "in the server's data folder."),
            QColor(0x75, 0x75, 0x75), 11);
  hint->setWordWrap(true);
  inner->addWidget(hint);
  body->addWidget(ingestion);

  QWidget* optimisation = card(kCardBackground, inner);
  inner->addWidget(label(QStringLiteral("Step 2: Bayesian Optimization"), Qt::white, 18, true));
  auto* trials = new QHBoxLayout;
  trials->addWidget(_buildStatColumn(QStringLiteral("Trials Complete"), kBlue));
  trials->addWidget(_buildStatColumn(QStringLiteral("Best F1 Score"), kAmber));
  inner->addLayout(trials);
  optimizeButton_ = actionButton(QStringLiteral("Run 50 Optimization Trials"), kOrange, Qt::black);
  connect(optimizeButton_, &QPushButton::clicked, this, [this] { _triggerAction(kOptimize); });
  inner->addWidget(optimizeButton_);
  auto* optimizeProgress = label({}, QColor(0xB0, 0xB0, 0xB0), 12);
  optimizeProgress->setObjectName("optimizeProgress");
  inner->addWidget(optimizeProgress);
  body->addWidget(optimisation);

  // showStatus hides this card for as long as the server reports no best parameters.
  weightsCard_ = card(Qt::black, inner);
  inner->addWidget(label(QStringLiteral("Best Algorithm Weights"), kGreen, 16, true));
  weightsView_ = new QPlainTextEdit;
  weightsView_->setReadOnly(true);
  weightsView_->setFrameShape(QFrame::NoFrame);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  weightsView_->setFont(mono);
  weightsView_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: black; color: white; }"));
  weightsView_->setMinimumHeight(190);
  inner->addWidget(weightsView_);
  body->addWidget(weightsCard_);
  body->addStretch();

  scroll->setWidget(column);
  outer->addWidget(scroll);
  return page;
}

// Redraws the page from denied_, isLoading_ and status_ alone, so it can be called at any time.
// Denial is tested first: a denied user keeps that page even after a refresh has succeeded.
void GodModeDashboard::showStatus() {
  if (denied_) {
    pages_->setCurrentIndex(0);
    return;
  }
  if (isLoading_) {
    pages_->setCurrentIndex(1);
    return;
  }
  const auto set = [this](const QString& caption, const QString& text) {
    // A name with no matching label is skipped.
    if (auto* value = contentPage_->findChild<QLabel*>(caption)) value->setText(text);
  };
  // A missing or non-numeric count adds 0 to the total. The sum is a double printed with up to 12
  // significant digits, so 120 and 80 give "200" with no decimals.
  const auto count = [this](const char* key) {
    const auto it = status_.find(key);
    return it != status_.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  set(QStringLiteral("AI Tracks"), figureText(status_, "ai_tracks"));
  set(QStringLiteral("Human Tracks"), figureText(status_, "human_tracks"));
  set(QStringLiteral("Total Cached"), QString::number(count("ai_tracks") + count("human_tracks"), 'g', 12));
  set(QStringLiteral("Trials Complete"), figureText(status_, "trials"));
  set(QStringLiteral("Best F1 Score"), figureText(status_, "best_f1", QStringLiteral("0.0")));
  set(QStringLiteral("ingestProgress"), progressText(status_, "ingest"));
  set(QStringLiteral("optimizeProgress"), progressText(status_, "optimize"));
  const auto params = status_.find("best_params");
  // An explicit null counts as absent, so the card stays hidden until there is something to show.
  const bool hasParams = params != status_.end() && !params->is_null();
  weightsCard_->setVisible(hasParams);
  if (hasParams) {
    const QString text = QString::fromStdString(params->dump(2));
    // Setting the text resets the cursor and the scroll position. Skipping it when nothing changed
    // lets the reader scroll or select between refreshes.
    if (weightsView_->toPlainText() != text) weightsView_->setPlainText(text);
  }
  pages_->setCurrentIndex(2);
}

// Takes over an answer only if it has status 200 and is a JSON object; otherwise status_ and the
// page stay as they were. The first accepted answer ends the loading page. statusShown is emitted
// after the redraw, for a denied user as well.
QCoro::Task<> GodModeDashboard::_fetchStatus() {
  QPointer<GodModeDashboard> alive(this);
  const HttpResponse response = co_await api_->fetchStatus();
  if (!alive || response.status != 200) co_return;  // the next tick tries again
  Json answer = parseAnswer(response.body);
  if (!answer.is_object()) co_return;
  status_ = std::move(answer);
  isLoading_ = false;
  showStatus();
  emit statusShown();
}

// The action is taken by value, so the string lives in the coroutine's own frame during the wait
// and does not depend on the caller's. One of three messages follows: no answer at all, an answer
// other than 200 with its body, or success.
QCoro::Task<> GodModeDashboard::_triggerAction(QString action) {
  QPointer<GodModeDashboard> alive(this);
  messages_->showMessage(QStringLiteral("Triggering ") + action + QStringLiteral("..."),
                         {Qt::white, QColor(0x32, 0x32, 0x32), 4000});
  const HttpResponse response = co_await api_->triggerAction(action);
  if (!alive) co_return;
  if (!response.answered()) {
    messages_->showMessage(QStringLiteral("Network Error: ") + response.networkError, MessageBar::error());
    co_return;
  }
  if (response.status != 200) {
    messages_->showMessage(QStringLiteral("Error: ") + QString::fromUtf8(response.body), MessageBar::error());
    co_return;
  }
  const Json answer = parseAnswer(response.body);
  // A JSON answer is shown in compact form, and a body that does not parse is shown as it came.
  const QString text =
      answer.is_discarded() ? QString::fromUtf8(response.body) : QString::fromStdString(answer.dump());
  messages_->showMessage(QStringLiteral("Success! ") + text, {Qt::white, kTeal, 4000});
  // Refreshes straight away, so the effect of the action need not wait for the next tick.
  _fetchStatus();
}

QString GodModeDashboard::figure(const QString& caption) const {
  auto* value = contentPage_->findChild<QLabel*>(caption);
  // An unknown caption gives an empty string, while a known one gives its text even when another
  // page is in front.
  return value ? value->text() : QString();
}

QString GodModeDashboard::weightsText() const {
  return weightsView_->toPlainText();
}

bool GodModeDashboard::weightsShown() const {
  // isHidden() reports only whether the card itself was hidden, so the result holds even when the
  // window or the content page is not on screen, where isVisible() would be false.
  return !weightsCard_->isHidden();
}

// Without a session the user's address is empty, which the constructor treats as denied.
GodModeDashboard* createGodModeDashboard(BackendService& backend, const AppSettings& settings,
                                         QWidget* parent) {
  const auto session = backend.currentSession();
  GodModeDashboard::Config config;
  config.apiBaseUrl = settings.analysisServerUrl;
  config.adminEmail = settings.adminEmail;
  config.userEmail = session ? session->email : QString();
  QPointer<BackendService> service(&backend);
  // The address is fixed at creation, but the token is looked up at each call, so a renewed
  // session is picked up. The QPointer covers a service destroyed before the page: the token is
  // then empty, as it is when nobody is signed in.
  config.accessToken = [service] {
    const auto current = service ? service->currentSession() : std::nullopt;
    return current ? current->accessToken : QString();
  };
  return new GodModeDashboard(std::move(config), parent);
}

}  // namespace tessaly
