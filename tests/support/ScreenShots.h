#pragma once
// Pictures of widgets for people to look at: with TESSALY_SHOTS_DIR set, a
// test leaves PNG files there (nothing is checked on them).

#include <QApplication>
#include <QDir>
#include <QWidget>

namespace tessaly::test {

inline void leaveShot(QWidget* widget, const QString& name) {
  const QString folder = qEnvironmentVariable("TESSALY_SHOTS_DIR");
  if (folder.isEmpty() || !widget) return;
  QDir().mkpath(folder);
  QApplication::processEvents();
  widget->grab().save(QDir(folder).filePath(name + ".png"));
}

}  // namespace tessaly::test
