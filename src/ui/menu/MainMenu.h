#pragma once
// The workspace's main menu: its entries (built anew each time it opens from
// the session) and their shape as a QMenu. Each entry carries a command id;
// the screen's dispatcher maps ids to actions. UI thread only.

#include <QKeySequence>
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
  QKeySequence shortcut;  // shown beside the label; the window's shortcut does the work
};

// `withDebugSection`: the "DEBUG USE" heading and its commands, shown only
// when the user turned the debug menu on in the preferences.
std::vector<MenuEntry> _buildMainMenu(const TessalyDAWStateBase& state, bool withDebugSection = true);

// The preference that shows the debug section ("show_debug_menu", off unless set).
bool debugMenuEnabled();

// Replaces the contents of `menu` with `entries`; choosing one calls `onChosen(id)`.
// Labels are shown as written ("&" is not a mnemonic mark).
void fillMenu(QMenu& menu, const std::vector<MenuEntry>& entries,
              const std::function<void(const QString&)>& onChosen);

}  // namespace tessaly
