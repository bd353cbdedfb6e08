// Start-up of the Tessaly workstation.
#include <QApplication>
#include <QMainWindow>

#include "app/settings/AppSettings.h"
#include "ui/shell/DarkTheme.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Tessaly");
  QApplication::setApplicationName("Tessaly");
  tessaly::applyDarkTheme(app);

  const tessaly::AppSettings settings = tessaly::loadAppSettings();
  Q_UNUSED(settings);

  // The workspace screen takes this window's place as it is built.
  QMainWindow window;
  window.setWindowTitle("Tessaly");
  window.resize(1280, 800);
  window.show();
  return app.exec();
}
