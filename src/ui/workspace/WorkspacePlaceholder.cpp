#include "ui/workspace/WorkspacePlaceholder.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/backend/BackendService.h"
#include "ui/timeline/KeyStripWidget.h"
#include "ui/timeline/MacroMinimapWidget.h"
#include "ui/timeline/TimelineCanvasWidget.h"
#include "ui/timeline/TimelineRulerWidget.h"

namespace tessaly {

WorkspacePlaceholder::WorkspacePlaceholder(BackendService& backend, WorkspaceServices services,
                                           QWidget* parent)
    : QWidget(parent), state_(std::make_unique<TessalyDAWState>(std::move(services))) {
  connect(qApp, &QGuiApplication::applicationStateChanged, state_.get(),
          &TessalyDAWState::applicationStateChanged);
  const auto session = backend.currentSession();
  auto* who = new QLabel(QStringLiteral("Tessaly workspace — signed in as %1")
                             .arg(session ? session->email : QStringLiteral("nobody")));
  auto* signOut = new QPushButton(QStringLiteral("Sign Out"));
  connect(signOut, &QPushButton::clicked, this, [&backend] { backend.signOut(); });
  auto* header = new QHBoxLayout;
  header->addWidget(who, 1);
  header->addWidget(signOut);

  timeline_ = new TimelineCanvasWidget(*state_, this);
  ruler_ = new TimelineRulerWidget(*state_, timeline_->timelineScrollX(),
                                   KeyStripWidget::kKeyWidth + KeyStripWidget::kBorder, this);
  minimap_ = new MacroMinimapWidget(*state_, &timeline_->timelineScrollX(), &timeline_->transport(), this);

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->addLayout(header);
  layout->addWidget(ruler_);
  layout->addWidget(timeline_, 1);
  layout->addWidget(minimap_);
}

WorkspacePlaceholder::~WorkspacePlaceholder() {
  // The views go before the state they read.
  delete timeline_;
  delete ruler_;
  delete minimap_;
}

}  // namespace tessaly
