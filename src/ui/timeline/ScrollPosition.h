#pragma once
// A scroll position shared by a view and the things that follow it (the
// ruler, the overview strip, the transport loop): the offset in pixels, the
// largest offset (content size − viewport size) and the viewport size.
// `attached` is false until a view shows it. UI thread only.

#include <QObject>

namespace tessaly {

class ScrollPosition : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  bool attached() const { return attached_; }
  double offset() const { return offset_; }
  double extent() const { return extent_; }      // px, never below 0
  double viewport() const { return viewport_; }  // px

  // Moves to `px` clamped to [0, extent].
  void jumpTo(double px);
  // The view's sizes changed; the offset is clamped to the new extent.
  void setMetrics(double extent, double viewport);
  void setAttached(bool attached) { attached_ = attached; }

 signals:
  void offsetChanged(double offset);
  void metricsChanged();

 private:
  bool attached_ = false;
  double offset_ = 0.0;
  double extent_ = 0.0;
  double viewport_ = 0.0;
};

}  // namespace tessaly
