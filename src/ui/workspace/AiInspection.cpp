// The AI-vocal inspection from the workspace screen: the scan runs in the
// api service; its answer opens the forensics dialog over the window.
#include <QPointer>

#include "app/api/DawApiService.h"
#include "ui/inspector/AiForensicsDialog.h"
#include "ui/workspace/TessalyDAW.h"

namespace tessaly {

QCoro::Task<> TessalyDAW::_runAiVocalInspection() {
  QPointer<TessalyDAW> alive = this;
  const std::optional<Json> answer = co_await api_->_runAiVocalInspection();
  if (!alive || !answer) co_return;
  auto* dialog = new AiForensicsDialog(*answer, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->fitTo(window());
  dialog->open();
}

}  // namespace tessaly
