#include "app/workspace/TessalyDAWState.h"

#include <QDateTime>
#include <QDebug>

#include "app/workspace/DawAudioController.h"

namespace tessaly {

TessalyDAWState::TessalyDAWState(WorkspaceServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), audio_(std::make_unique<DawAudioController>(*this)) {
  pollTimer.setInterval(3000);
  autoSaveTimer.setSingleShot(true);
  autoSaveTimer.setInterval(2000);
  connect(&autoSaveTimer, &QTimer::timeout, this, &TessalyDAWState::autoSaveDue);
}

TessalyDAWState::~TessalyDAWState() {
  dispose();
}

void TessalyDAWState::update(const std::function<void()>& change) {
  change();
  emit changed();
}

void TessalyDAWState::showSaveConfirmation(const QString& text, bool isPreview) {
  emit saveConfirmation(text, isPreview);
}

void TessalyDAWState::triggerAutoSave() {
  if (base.isRestoringSession) return;
  autoSaveTimer.start();  // restarts the debounce
}

void TessalyDAWState::logToSupabase(const std::string& message, const std::string& severity) {
  logToSupabase(QString::fromStdString(message), QString::fromStdString(severity));
}

void TessalyDAWState::logToSupabase(const QString& message, const QString& severity) {
  if (services_.remoteLog)
    services_.remoteLog(message, severity);
  else
    qInfo().noquote() << "[" + severity + "] " + message;
}

void TessalyDAWState::setVoiceVolume(std::uint64_t voiceHandle, double volume) {
  if (engine().isValidVoiceHandle(voiceHandle)) engine().setVolume(voiceHandle, static_cast<float>(volume));
}

std::int64_t TessalyDAWState::nowMillis() const {
  return QDateTime::currentMSecsSinceEpoch();
}

void TessalyDAWState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  pollTimer.stop();
  autoSaveTimer.stop();
  audio_->freeAllSources();
}

}  // namespace tessaly
