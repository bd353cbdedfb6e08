#pragma once
// The start-up clip: our own short animation (assets/launch_anim.mp4, made
// by scripts/make-launch-clip) played looping over the workspace for its
// first seconds, then faded away; a click dismisses it early. It never blocks
// the workspace beneath from loading, and a clip that cannot play prints
// "VIDEO PLAYER CRASH: " and the reason and is simply not shown.
// UI thread only; a child of the workspace window.

#include <QImage>
#include <QMediaPlayer>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace tessaly {

// Qt's GStreamer media backend stalls the event loop on this clip here; the
// FFmpeg backend plays it. Chooses FFmpeg unless QT_MEDIA_BACKEND says
// otherwise. Call before the application object is made.
void preferFfmpegMediaBackend();

class IntroClip : public QWidget {
  Q_OBJECT
 public:
  // Starts loading the clip; shows it once the first frame can play.
  // `showMs`: how long it stays (5 s in the program), then 1 s to fade.
  explicit IntroClip(QWidget* parent, int showMs = 5000);
  ~IntroClip() override;

  // Whether the clip is (still) meant to be seen.
  bool showIntroVideo() const { return showIntroVideo_; }
  // The player while it exists (released a second after the clip ends).
  QMediaPlayer* introVideo() const { return introVideo_; }

 signals:
  void finished();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void started();
  void end();
  void fail(const QString& error);
  void releasePlayer();

  QPointer<QMediaPlayer> introVideo_;
  bool showIntroVideo_ = true;
  int showMs_;
  QImage frame_;
  double opacity_ = 1.0;
  QVariantAnimation* fade_ = nullptr;
};

}  // namespace tessaly
