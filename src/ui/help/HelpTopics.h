#pragma once
// The explanations of the inspection (help) mode, one per explained control.

#include <QString>

namespace tessaly {

struct HelpTopic {
  QString title;
  QString whatItShows;
  QString tapAction;
  QString related;
};

namespace help {
HelpTopic logo();
HelpTopic mainMenu();
HelpTopic fitToScreen();
HelpTopic minimap();
HelpTopic transport();
HelpTopic ruler();
HelpTopic pianoKeys();
HelpTopic timeline();
HelpTopic sidebar();
HelpTopic meterBridge();
HelpTopic mixerToggle();
HelpTopic cutTool();
HelpTopic dragMode();
HelpTopic renderEngine();
HelpTopic xray();
HelpTopic dualXray();
HelpTopic aiDetector();
HelpTopic faders();
HelpTopic muteSolo();
HelpTopic pluginRack();
HelpTopic drumBus();
}  // namespace help

}  // namespace tessaly
