#pragma once
// The main window's pages: one root screen (the sign-in screen, the terms
// gate, the workspace…) with pages pushed over it (account, feedback, about,
// the administrator's dashboard).
//
// A page is a plain QWidget: its windowTitle() is the page title and the
// stack draws the header above it, a back button, the title and, at the
// right, a button for each of the page's own QActions (QWidget::actions()).
// Alt+Left, Escape and the back button close the top page. Replacing the
// root closes every page with it, so nothing shown before can be returned to.
//
// UI thread only. The stack owns the root and the pages; a widget it lets go
// of is deleted on the next turn of the event loop (its own handlers may
// still be running).

#include <QWidget>
#include <memory>
#include <vector>

class QLabel;
class QHBoxLayout;
class QShortcut;
class QStackedLayout;

namespace tessaly {

class PageStack : public QWidget {
  Q_OBJECT
 public:
  explicit PageStack(QWidget* parent = nullptr);

  // The stack that shows `widget` (or the page or screen that holds it);
  // null when it is not on one.
  static PageStack* of(const QWidget* widget);

  // Shows `root` alone: the old root and every page are let go of.
  void replaceAll(std::unique_ptr<QWidget> root);
  // Shows `page` over everything else, with the stack's header.
  void pushPage(std::unique_ptr<QWidget> page);
  // Closes the top page; false when no page is open (the root stays).
  bool popPage();

  QWidget* root() const { return root_; }
  // The page on top; null when only the root is shown.
  QWidget* topPage() const { return pages_.empty() ? nullptr : pages_.back().page; }
  int pageCount() const { return static_cast<int>(pages_.size()); }

 signals:
  // A page was pushed or closed, or the root replaced.
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Shown {
    QWidget* frame;  // the header and the page, as one widget of the stack
    QWidget* page;
    QLabel* title;
    QHBoxLayout* actions;
  };
  Shown frame(QWidget* page);
  void refreshActions(const Shown& shown);
  void letGo(QWidget* widget);
  void updateShortcuts();

  QStackedLayout* layout_;
  QWidget* root_ = nullptr;
  std::vector<Shown> pages_;
  QShortcut* altLeft_;
  QShortcut* escape_;
};

}  // namespace tessaly
