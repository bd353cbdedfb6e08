#pragma once
// The forensic dossier summary: a sheet over the bottom of the window that
// covers 85 % of its height at first and can be dragged by its header
// between 40 % and 95 %. Header: a shield, "FORENSIC INTEGRITY DOSSIER: "
// and the stem (elided when too long), a close button; below a divider the
// report rendered from Markdown, cyan headings over light-grey text,
// scrolling inside the sheet. Deletes itself when closed. UI thread only.

#include <QWidget>

class QTextBrowser;

namespace tessaly {

class DossierSheet : public QWidget {
  Q_OBJECT
 public:
  // Opens over `window` (which owns the sheet).
  static DossierSheet* show(QWidget* window, const QString& markdown, const QString& stemKey);

  double heightFraction() const { return fraction_; }
  // Sets the covered share of the window, clamped to 0.40..0.95.
  void setHeightFraction(double fraction);
  QString renderedText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DossierSheet(QWidget* window, const QString& markdown, const QString& stemKey);
  void place();

  QWidget* header_ = nullptr;
  QTextBrowser* body_ = nullptr;
  double fraction_ = 0.85;
  int dragStartY_ = 0;
  double dragStartFraction_ = 0.85;
};

}  // namespace tessaly
