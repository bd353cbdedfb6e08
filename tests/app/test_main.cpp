// The app tests run coroutines on a Qt event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>

#include "SaveVictim.h"

int main(int argc, char** argv) {
  // The crash-safe save test runs this program again as the process it kills.
  if (argc > 1 && std::strcmp(argv[1], tessaly::test::kSaveVictimFlag) == 0)
    tessaly::test::runSaveVictim(argc, argv);
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("TessalyTests");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
