#pragma once
// Stands in for the workspace screen until it is built: says who is signed
// in and offers sign-out.

#include <QWidget>

namespace tessaly {

class BackendService;

class WorkspacePlaceholder : public QWidget {
  Q_OBJECT
 public:
  WorkspacePlaceholder(BackendService& backend, QWidget* parent = nullptr);
};

}  // namespace tessaly
