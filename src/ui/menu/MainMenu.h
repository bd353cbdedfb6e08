#pragma once
// The workspace's main menu: its entries (built anew each time it opens from
// the session) and their shape as a QMenu. Each entry carries a command id;
// the screen's dispatcher maps ids to actions. Commands of features still to
// come are shown disabled with the tooltip "Coming soon". UI thread only.

#include <QString>
#include <functional>
#include <vector>

class QMenu;

namespace tessaly {

struct TessalyDAWStateBase;

struct MenuEntry {
  enum class Kind { command, divider, heading };
  Kind kind = Kind::command;
  QString id;
  QString label;
  bool enabled = true;
  bool dimmed = false;  // drawn faint (besides being disabled)
  QString toolTip;
};

// True for command ids whose feature is not in this build yet.
bool isComingSoon(const QString& id);

std::vector<MenuEntry> _buildMainMenu(const TessalyDAWStateBase& state);

// Replaces the contents of `menu` with `entries`; choosing one calls `onChosen(id)`.
void fillMenu(QMenu& menu, const std::vector<MenuEntry>& entries,
              const std::function<void(const QString&)>& onChosen);

}  // namespace tessaly
