#pragma once
// "Stem Extraction Matrix": which stems the session offers to generate. Three
// expandable groups of check boxes (the stem catalogues); each box adds or
// removes its key in the target stems at once. "Confirm Selection" closes;
// there is no cancel. Window-modal to its parent, deletes itself when closed.

#include <QDialog>

namespace tessaly {

class TessalyDAWState;

QDialog* showStemSelectorTreeDialog(TessalyDAWState& workspace, QWidget* parent);

}  // namespace tessaly
