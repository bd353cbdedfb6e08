/*
 * Builds the questions asked around an audio upload: mix or single stem, acoustic profile, which
 * instruments are present, and which stem an imported track is. The dialogs share three helpers:
 * addChoice() for radio buttons, stemCombo() for the list of stems and addButtons() for the
 * closing pair. Nothing is stored when a dialog is accepted; answers are read from the widgets, so
 * they must be fetched before the dialog is deleted.
 */
#include "ui/dialogs/UploadDialogs.h"
#include "ui/shell/DialogFrame.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/workspace/TessalyDAWStateBase.h"
#include "ui/shell/UiText.h"

namespace tessaly {
namespace {

// A radio choice with a smaller explanation below it.
QRadioButton* addChoice(QVBoxLayout* layout, QButtonGroup& group, int id, const QString& title,
                        const QString& line) {
  auto* button = new QRadioButton(uiText(title));
  auto* explanation = new QLabel(line);
  explanation->setStyleSheet(QStringLiteral("color: #9E9E9E; margin-left: 24px;"));
  layout->addWidget(button);
  layout->addWidget(explanation);
  // The id is what checkedId() later returns. The answer() methods compare it with 1, so the
  // numbers passed by the constructors and those tests must change together.
  group.addButton(button, id);
  return button;
}

// Joins the catalogues in the order given into one list. An entry shows the key in upper case and
// carries the unchanged key as its data, so "vocals" reads "VOCALS" but is answered as "vocals".
QComboBox* stemCombo(const std::vector<const std::vector<std::string>*>& catalogues) {
  auto* combo = new QComboBox;
  for (const auto* catalogue : catalogues)
    for (const std::string& key : *catalogue)
      combo->addItem(QString::fromStdString(key).toUpper(), QString::fromStdString(key));
  // If no catalogue holds "vocals", findData() gives -1, nothing is selected and currentData()
  // turns into an empty string.
  combo->setCurrentIndex(combo->findData(QStringLiteral("vocals")));
  return combo;
}

// The affirmative button is the default and takes the focus as the dialog
// opens, so Enter after a choice goes on with the load; Cancel never becomes
// the default by being focused.
QPushButton* addButtons(QDialog* dialog, QVBoxLayout* layout, const QString& cancel, const QString& accept) {
  // The box arranges its buttons by role in the platform's usual order, so the order of the
  // addButton() calls does not fix which one stands on the left.
  auto* box = new QDialogButtonBox;
  QPushButton* no = box->addButton(uiText(cancel), QDialogButtonBox::RejectRole);
  no->setAutoDefault(false);
  QPushButton* ok = box->addButton(uiText(accept), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  ok->setFocus();
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  layout->addWidget(box);
  return ok;
}

}  // namespace

UploadTypeDialog::UploadTypeDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Audio Upload Type"));
  auto* layout = new QVBoxLayout(this);
  addChoice(layout, choices_, 0, QStringLiteral("Full Mix"), QStringLiteral("Contains multiple instruments."))
      ->setChecked(true);
  addChoice(layout, choices_, 1, QStringLiteral("Single Stem"),
            QStringLiteral("Already isolated instrument."));
  stemRow_ = new QWidget;
  auto* row = new QVBoxLayout(stemRow_);
  row->setContentsMargins(0, 8, 0, 0);
  row->addWidget(new QLabel(QStringLiteral("Identify this stem:")));
  // The forensic stems are offered here but not in ImportedTrackDialog.
  stems_ = stemCombo({&standardStemCatalog(), &orchestralStemCatalog(), &forensicStemCatalog()});
  row->addWidget(stems_);
  layout->addWidget(stemRow_);
  stemRow_->setVisible(false);
  // idClicked comes only from a user's click, not from setChecked(), so the row is hidden by hand
  // above and chooseSingleStem() sets its visibility itself.
  connect(&choices_, &QButtonGroup::idClicked, this, [this](int id) { stemRow_->setVisible(id == 1); });
  proceed_ = addButtons(this, layout, QStringLiteral("Cancel"), QStringLiteral("Proceed"));
  frameDialog(this, layout);
}

// Makes the choice from code, with the same effect on the stem row as a click would have.
void UploadTypeDialog::chooseSingleStem(bool single) {
  choices_.button(single ? 1 : 0)->setChecked(true);
  stemRow_->setVisible(single);
}

// The stem key is filled in for a mix too, from the hidden list. An untouched dialog gives "mix"
// with "vocals" when the catalogues have that key, so the key only means something when the type
// is "stem".
UploadTypeAnswer UploadTypeDialog::answer() const {
  return {choices_.checkedId() == 1 ? QStringLiteral("stem") : QStringLiteral("mix"),
          stems_->currentData().toString()};
}

AcousticProfileDialog::AcousticProfileDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Select Acoustic Profile"));
  auto* layout = new QVBoxLayout(this);
  addChoice(layout, choices_, 0, QStringLiteral("Standard / Pop / Modern"),
            QStringLiteral("Optimized for Vocals, Drums, Guitars, Bass, Keys..."))
      ->setChecked(true);
  addChoice(layout, choices_, 1, QStringLiteral("Classical / Orchestral"),
            QStringLiteral("Optimized for Piano WITH Strings, Woodwinds, Brass"));
  addButtons(this, layout, QStringLiteral("Cancel"), QStringLiteral("Process Audio"));
  frameDialog(this, layout);
}

// Id 1 is the classical choice; anything else, including the preselected 0, gives "standard".
QString AcousticProfileDialog::answer() const {
  return choices_.checkedId() == 1 ? QStringLiteral("classical") : QStringLiteral("standard");
}

OptimizeMixDialog::OptimizeMixDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("OPTIMIZE EXTRACTION"));
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("⚡ OPTIMIZE EXTRACTION"));
  title->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 16px;"));
  layout->addWidget(title);
  auto* intro = new QLabel(
      QStringLiteral("Save processing time by unchecking instruments you know are missing from this track."));
  intro->setWordWrap(true);
  layout->addWidget(intro);
  const auto box = [&](const QString& label, const QString& line) {
    auto* check = new QCheckBox(uiText(label));
    // Boxes start checked, so starting without a change reports both instruments as present; the
    // user opts out and never has to opt in.
    check->setChecked(true);
    auto* explanation = new QLabel(line);
    explanation->setStyleSheet(QStringLiteral("color: #9E9E9E; margin-left: 24px;"));
    layout->addWidget(check);
    layout->addWidget(explanation);
    return check;
  };
  vocals_ = box(QStringLiteral("Contains Vocals"), QStringLiteral("Singing, speech, or choir."));
  guitar_ = box(QStringLiteral("Contains Guitar"), QStringLiteral("Acoustic or electric guitars."));
  addButtons(this, layout, QStringLiteral("CANCEL"), QStringLiteral("START PROCESSING"));
  frameDialog(this);
}

ImportedTrackDialog::ImportedTrackDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Identify Imported Track"));
  auto* layout = new QVBoxLayout(this);
  stems_ = stemCombo({&standardStemCatalog(), &orchestralStemCatalog()});
  layout->addWidget(stems_);
  addButtons(this, layout, QStringLiteral("Cancel"), QStringLiteral("Import"));
  frameDialog(this, layout);
}

// Reads the item's data rather than its text, because the text is in upper case.
QString ImportedTrackDialog::answer() const {
  return stems_->currentData().toString();
}

}  // namespace tessaly
