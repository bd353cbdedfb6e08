#include "ui/workspace/WorkspacePlaceholder.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/backend/BackendService.h"

namespace tessaly {

WorkspacePlaceholder::WorkspacePlaceholder(BackendService& backend, WorkspaceServices services,
                                           QWidget* parent)
    : QWidget(parent), state_(std::make_unique<TessalyDAWState>(std::move(services))) {
  connect(qApp, &QGuiApplication::applicationStateChanged, state_.get(),
          &TessalyDAWState::applicationStateChanged);
  auto* layout = new QVBoxLayout(this);
  const auto session = backend.currentSession();
  auto* who = new QLabel(QStringLiteral("Tessaly workspace — signed in as %1")
                             .arg(session ? session->email : QStringLiteral("nobody")));
  who->setAlignment(Qt::AlignCenter);
  auto* signOut = new QPushButton(QStringLiteral("Sign Out"));
  layout->addStretch();
  layout->addWidget(who);
  layout->addWidget(signOut, 0, Qt::AlignHCenter);
  layout->addStretch();
  connect(signOut, &QPushButton::clicked, this, [&backend] { backend.signOut(); });
}

}  // namespace tessaly
