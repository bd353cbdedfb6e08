/*
 * Builds one dialog from three collapsible groups, each filled from a stem catalogue by
 * stemGroup(). A box takes its tick from workspace.base.targetStems and writes its key back there
 * through workspace.update() the moment it changes, so the choices stay however the window is
 * closed. The handlers hold the workspace by reference, so it must outlive the dialog.
 */
#include "ui/menu/StemSelectorDialog.h"
#include "ui/shell/DialogFrame.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/workspace/TessalyDAWState.h"
#include "core/analysis/StemAnalysisResult.h"
#include "ui/shell/UiText.h"

namespace tessaly {
namespace {

// A group title that opens and closes the boxes below it.
QWidget* stemGroup(TessalyDAWState& workspace, const QString& title, const std::vector<std::string>& keys,
                   bool open) {
  // Created without a parent; the dialog's layout adopts the group when it is added, and the
  // dialog then owns it.
  auto* group = new QWidget;
  auto* layout = new QVBoxLayout(group);
  layout->setContentsMargins(0, 4, 0, 4);
  auto* header = new QToolButton;
  header->setText(uiText(title));
  header->setCheckable(true);
  header->setChecked(open);
  header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header->setStyleSheet(QStringLiteral("font-weight: 700; border: none;"));
  layout->addWidget(header);
  auto* boxes = new QWidget;
  auto* boxLayout = new QVBoxLayout(boxes);
  boxLayout->setContentsMargins(18, 0, 0, 0);
  for (const std::string& key : keys) {
    auto* box = new QCheckBox(QString::fromStdString(key).toUpper());
    box->setObjectName(QString::fromStdString(key));
    box->setChecked(workspace.base.targetStems.contains(key));
    // A stem the server cannot make is not offered; one already chosen can
    // still be taken away.
    if (!isStemOffered(workspace.base, key)) {
      // Reads the tick set above, so the order matters: an unavailable key already in targetStems
      // stays enabled, one that is not there is greyed out.
      box->setEnabled(box->isChecked());
      box->setToolTip(QString::fromUtf8(kStemUnavailableText));
    }
    // Connected after setChecked(), so building the group writes nothing to the workspace. The key
    // is copied because the handler outlives the loop.
    QObject::connect(box, &QCheckBox::toggled, group, [&workspace, key](bool ticked) {
      workspace.update([&] {
        if (ticked)
          workspace.base.targetStems.insert(key);
        else
          workspace.base.targetStems.erase(key);
      });
    });
    boxLayout->addWidget(box);
  }
  // Set by hand, because the handler connected below does not see the header's initial state.
  boxes->setVisible(open);
  layout->addWidget(boxes);
  QObject::connect(header, &QToolButton::toggled, group, [header, boxes](bool expanded) {
    boxes->setVisible(expanded);
    header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  });
  return group;
}

}  // namespace

QDialog* showStemSelectorTreeDialog(TessalyDAWState& workspace, QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Stem Extraction Matrix"));
  auto* layout = new QVBoxLayout(dialog);
  auto* hint =
      new QLabel(QStringLiteral("Select which stems will be available in the dropdown to generate later."));
  hint->setWordWrap(true);
  layout->addWidget(hint);
  layout->addWidget(stemGroup(workspace, QStringLiteral("POP & ROCK MODELS"), standardStemCatalog(), true));
  layout->addWidget(
      stemGroup(workspace, QStringLiteral("ORCHESTRAL MODELS"), orchestralStemCatalog(), false));
  layout->addWidget(stemGroup(workspace, QStringLiteral("FORENSIC SUITE"), forensicStemCatalog(), false));
  auto* confirm = new QPushButton(QStringLiteral("Confirm Selection"));
  QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  layout->addWidget(confirm);
  frameDialog(dialog, layout);
  // open() makes the dialog window-modal and returns at once, without waiting for the choice.
  dialog->open();
  return dialog;
}

}  // namespace tessaly
