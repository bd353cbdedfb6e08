/*
 * Describes the main menu as plain data first and turns it into Qt actions second.
 * _buildMainMenu() reads the workspace state and returns the entries in display order; fillMenu()
 * renders such a list and reports a choice by its id. The labels and enabled flags are a snapshot,
 * so a change of state shows up only after building and filling again.
 */
#include "ui/menu/MainMenu.h"

#include <QAction>
#include <QMenu>
#include <QSettings>

#include "core/inspection/AiDetection.h"
#include "core/workspace/TessalyDAWStateBase.h"
#include "ui/shell/UiText.h"

namespace tessaly {

// A stored boolean is used as it is; any other type is compared as text, because settings kept in
// text form come back as strings. " TRUE " therefore switches it on, while "1", "yes" or a missing
// key leave it off.
bool debugMenuEnabled() {
  // A preference from outside: anything but a clear "true" keeps it off.
  const QVariant value = QSettings().value(QStringLiteral("show_debug_menu"));
  return value.typeId() == QMetaType::Bool
             ? value.toBool()
             : value.toString().trimmed().compare("true", Qt::CaseInsensitive) == 0;
}

// Most project and analysis commands depend on idle, so they are disabled while the state is busy.
// Settings, help and account entries stay available throughout.
std::vector<MenuEntry> _buildMainMenu(const TessalyDAWStateBase& s, bool withDebugSection) {
  const bool idle = !s.isBusy();
  std::vector<MenuEntry> entries;
  const auto command = [&](const char* id, const QString& label, bool enabled, bool dimmed = false,
                           QKeySequence shortcut = {}) {
    entries.push_back({MenuEntry::Kind::command, id, label, enabled, dimmed, {}, shortcut});
  };
  const auto divider = [&] { entries.push_back({MenuEntry::Kind::divider, {}, {}, false, false, {}, {}}); };
  command("toggle_help_mode",
          s.helpModeActive ? QStringLiteral("Disable Inspection Mode")
                           : QStringLiteral("Enable Inspection Mode (Help Overlay)"),
          true, false, QKeySequence(Qt::Key_F1));
  command("new_project", QStringLiteral("New Project (Clear Workspace)"), idle);
  divider();
  // A standard key stands for the platform's own binding. Should it resolve to nothing, fillMenu()
  // leaves out the shortcut text.
  command("upload", QStringLiteral("Load New Audio"), idle, false, QKeySequence::Open);
  command("load", QStringLiteral("Load Project"), idle);
  const bool canSaveAs = s.hasSession && idle;
  command("save_as", QStringLiteral("Save Project As..."), canSaveAs, !canSaveAs,
          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  divider();
  command("synth_settings", QStringLiteral("Synth Audio Settings"), true);
  command("toggle_nudge",
          s.showNudgeControls ? QStringLiteral("Hide Track Nudge Controls")
                              : QStringLiteral("Show Track Nudge Controls"),
          true);
  command("scrub_toggle",
          s.scrubEnabled ? QStringLiteral("Play from Selected Note")
                         : QStringLiteral("Play Continuous (Scrub off)"),
          true);
  divider();
  command("import_stem", QStringLiteral("Import Individual Track"), idle);
  command("dual_take", QStringLiteral("Load Second Take (Overlay)"), idle);
  // The count appears in the label even when it is 0. With 2 hidden channels during busy work the
  // entry is disabled but not dimmed; with none it is both.
  const int hidden = static_cast<int>(s.hiddenChannels.size());
  command("restore_stems", QStringLiteral("Restore Hidden Stems (%1)").arg(hidden), hidden > 0 && idle,
          hidden == 0);
  divider();
  command("show_scorecard", QStringLiteral("Show Scorecard"), idle);
  command("show_color_key", QStringLiteral("Pitch Color Key"), true);
  // This entry does not use idle directly; canStartAiInspection() decides.
  command("analyze_rhythm", QStringLiteral("Analyze Tempo/Grid (Experimental)"), idle);
  command("detect_ai_vocal", QStringLiteral("Detect AI Synthetic Vocals (Experimental)"),
          canStartAiInspection(s));
  command("show_dossier", QStringLiteral("Dossier Summary"), idle);
  command("downloads", QStringLiteral("Advanced Downloads"), idle);
  command("export_stems", QStringLiteral("Export Stems Archive"), idle);
  divider();
  command("about_info", QStringLiteral("About / FAQ"), true);
  command("feedback", QStringLiteral("Submit Bugs / Features"), true);
  divider();
  command(
      "live_mode",
      s.livePedagogyMode ? QStringLiteral("Disable Live Pedagogy") : QStringLiteral("Enable Live Pedagogy"),
      idle);
  if (withDebugSection) {
    divider();
    // The heading has no id and is disabled, so it reads as a caption and cannot be chosen.
    entries.push_back({MenuEntry::Kind::heading, {}, QStringLiteral("    DEBUG USE"), false, false, {}, {}});
    command("reprocess", QStringLiteral("Reprocess X-Ray"), idle);
    command("run_nuclear_piano", QStringLiteral("Extract Piano (Experimental)"), idle);
  }
  divider();
  command("build_info", QStringLiteral("Build Info"), true);
  command("account_settings", QStringLiteral("Manage Account"), true);
  command("logout", QStringLiteral("Log Out"), true);
  command("delete_account", QStringLiteral("Delete Account"), true);
  return entries;
}

// Can be called repeatedly on one menu. clear() deletes the actions the menu owns, and their
// connections go with them, so a refill does not make a choice fire twice.
void fillMenu(QMenu& menu, const std::vector<MenuEntry>& entries,
              const std::function<void(const QString&)>& onChosen) {
  menu.clear();
  // QMenu does not show action tooltips unless this is set.
  menu.setToolTipsVisible(true);
  for (const MenuEntry& e : entries) {
    if (e.kind == MenuEntry::Kind::divider) {
      menu.addSeparator();
      continue;
    }
    // The text after a tab is drawn in the menu's shortcut column; the
    // action itself holds no shortcut, so it never competes with the window's.
    QString text = uiText(e.label);
    // Only the label gets this suffix, in the platform's notation, such as "F1" for the help
    // entry.
    if (!e.shortcut.isEmpty()) text += QLatin1Char('\t') + e.shortcut.toString(QKeySequence::NativeText);
    QAction* action = menu.addAction(text);
    // Disabled and dimmed entries are drawn by the palette's disabled colours.
    action->setEnabled(e.enabled && !e.dimmed);
    // The id travels with the action, so code holding just the QAction can still tell which
    // command it is.
    action->setData(e.id);
    if (!e.toolTip.isEmpty()) {
      action->setToolTip(e.toolTip);
      action->setStatusTip(e.toolTip);
    }
    if (e.kind == MenuEntry::Kind::heading) continue;
    // The callback and the id are captured by value because the lambda runs long after this call,
    // when the entry list and the caller's function may be gone. Passing the menu as context ends
    // the connection with the menu.
    const QString id = e.id;
    QObject::connect(action, &QAction::triggered, &menu, [onChosen, id] { onChosen(id); });
  }
}

}  // namespace tessaly
