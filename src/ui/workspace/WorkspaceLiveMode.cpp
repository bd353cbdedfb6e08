// Live mode: the trainer takes the place of everything below the title bar
// (and the portrait status line); leaving it releases the microphone at
// once and gives the workspace back as it was.
#include <QVBoxLayout>

#include "ui/live/LivePedagogyView.h"
#include "ui/workspace/TessalyDAW.h"

namespace tessaly {

void TessalyDAW::applyLiveMode() {
  const bool live = state_->base.livePedagogyMode;
  if (live && !liveView_) {
    liveView_ = new LivePedagogyView(
        [this] { state_->update([&] { state_->base.livePedagogyMode = false; }); }, captureOpener_);
    body_->addWidget(liveView_, 1);
    liveView_->show();
  } else if (!live && liveView_) {
    liveView_->stopListening();
    liveView_->hide();
    liveView_->deleteLater();  // its own back button may have sent us here
    liveView_ = nullptr;
  }
  // The body: every row after the title bar and the status line.
  for (int i = body_->indexOf(statusLine_) + 1; i < body_->count(); ++i) {
    QWidget* row = body_->itemAt(i)->widget();
    if (row && row != liveView_) row->setVisible(!live);
  }
}

}  // namespace tessaly
