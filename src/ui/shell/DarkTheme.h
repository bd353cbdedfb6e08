#pragma once
// The workstation's dark look, applied once to the application at start-up.

class QApplication;

namespace tessaly {

void applyDarkTheme(QApplication& app);

}  // namespace tessaly
