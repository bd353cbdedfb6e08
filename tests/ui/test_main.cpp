// The UI tests need a widget application (offscreen, set by CMake).
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/workspace/IntroClip.h"

int main(int argc, char** argv) {
  // Listing the tests happens without CTest's environment: no display needed either way.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  tessaly::preferFfmpegMediaBackend();
  QApplication app(argc, argv);
  QApplication::setOrganizationName("TessalyTests");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
