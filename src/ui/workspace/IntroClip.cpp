/*
 * Plays a looping clip over its parent widget, then fades it out and reports the end. The
 * constructor connects a player to a video sink and starts loading; once the media is loaded,
 * started() covers the parent, plays, and arms the timer that calls end(). A click takes the same
 * way out early, while an error skips the fade. Both ways out clear showIntroVideo_, release the
 * player, hide the widget and emit finished().
 */
#include "ui/workspace/IntroClip.h"

#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtDebug>

#include "app/shell/LogCategories.h"

namespace tessaly {

namespace {
constexpr int kFadeMs = 1000;
}

void preferFfmpegMediaBackend() {
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

IntroClip::IntroClip(QWidget* parent, int showMs) : QWidget(parent), showMs_(showMs) {
  setObjectName(QStringLiteral("introClip"));
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setCursor(Qt::PointingHandCursor);
  setToolTip(QStringLiteral("Click to skip"));
  hide();  // until the first frame can play

  introVideo_ = new QMediaPlayer(this);
  auto* sink = new QVideoSink(this);
  introVideo_->setVideoSink(sink);
  // The newest frame is kept as an image because paintEvent() draws it itself, at the opacity the
  // fade has reached.
  connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    frame_ = frame.toImage();
    update();
  });
  connect(introVideo_, &QMediaPlayer::errorOccurred, this,
          [this](QMediaPlayer::Error, const QString& error) { fail(error); });
  connect(introVideo_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    // The isVisible() test keeps a repeated LoadedMedia report from starting the clip and its
    // timer again.
    if (status == QMediaPlayer::LoadedMedia && showIntroVideo_ && !isVisible()) started();
    if (status == QMediaPlayer::InvalidMedia) fail(QStringLiteral("the clip cannot be decoded"));
  });
  introVideo_->setLoops(QMediaPlayer::Infinite);
  introVideo_->setSource(QUrl(QStringLiteral("qrc:/assets/launch_anim.mp4")));
}

IntroClip::~IntroClip() = default;

void IntroClip::started() {
  if (parentWidget()) setGeometry(parentWidget()->rect());
  show();
  raise();
  introVideo_->play();
  QTimer::singleShot(showMs_, this, &IntroClip::end);
}

void IntroClip::end() {
  // Both the timer and a click lead here; whichever comes second finds the flag cleared and starts
  // no second fade.
  if (!showIntroVideo_) return;
  showIntroVideo_ = false;
  fade_ = new QVariantAnimation(this);
  fade_->setStartValue(1.0);
  fade_->setEndValue(0.0);
  fade_->setDuration(kFadeMs);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    opacity_ = value.toDouble();
    update();
  });
  connect(fade_, &QVariantAnimation::finished, this, [this] {
    releasePlayer();
    hide();
    emit finished();
  });
  fade_->start();
}

void IntroClip::fail(const QString& error) {
  qCWarning(lcFlows).noquote() << "VIDEO PLAYER CRASH: " + error;
  showIntroVideo_ = false;
  hide();
  releasePlayer();
  emit finished();
}

void IntroClip::releasePlayer() {
  if (!introVideo_) return;
  introVideo_->stop();
  // fail() runs inside one of the player's own signals, so deletion has to wait for the event
  // loop.
  introVideo_->deleteLater();
  introVideo_ = nullptr;
}

void IntroClip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(opacity_);
  painter.fillRect(rect(), QColor(0x0B, 0x0B, 0x12));
  if (frame_.isNull()) return;
  // The clip keeps its aspect, centred, as large as the window allows.
  const QSize size = frame_.size().scaled(this->size(), Qt::KeepAspectRatio);
  // A 1920 × 1080 frame in a 1000 × 800 window becomes 1000 × 562 and starts at y = (800 − 562) /
  // 2 = 119.
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, frame_);
}

void IntroClip::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (showIntroVideo_) end();
}

}  // namespace tessaly
