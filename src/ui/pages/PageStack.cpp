/*
 * Keeps one root widget and a vector of pages above it in a stacked layout that shows one of them
 * at a time. A pushed page is first wrapped in a frame with a header, and the frame, not the page,
 * is what the layout holds. Back button and keys all end in popPage(). Each change to the stack
 * makes the next widget current, lets go of the old ones, then updates the shortcuts and emits
 * changed(). An event filter on each page keeps its header in step with its title and actions.
 */
#include "ui/pages/PageStack.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/shell/LineIcons.h"
#include "ui/shell/UiText.h"

namespace tessaly {
namespace {

constexpr int kHeaderHeight = 48;

}  // namespace

PageStack::PageStack(QWidget* parent) : QWidget(parent) {
  layout_ = new QStackedLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // The keys act while the focus is anywhere on the stack; with no page
  // open they are off, so the root keeps Escape and Alt+Left for itself.
  altLeft_ = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  for (QShortcut* key : {altLeft_, escape_}) {
    key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(key, &QShortcut::activated, this, [this] { popPage(); });
  }
  updateShortcuts();
}

// The walk starts at the parent, so passing a stack finds the stack around it, not itself. A null
// widget gives null.
PageStack* PageStack::of(const QWidget* widget) {
  for (QObject* at = widget ? widget->parent() : nullptr; at; at = at->parent())
    if (auto* stack = qobject_cast<PageStack*>(at)) return stack;
  return nullptr;
}

// The new root becomes current before the old widgets leave, so no page below flashes up while the
// pages are taken off.
void PageStack::replaceAll(std::unique_ptr<QWidget> root) {
  QWidget* next = root.release();
  layout_->addWidget(next);
  layout_->setCurrentWidget(next);
  while (!pages_.empty()) {
    letGo(pages_.back().frame);
    pages_.pop_back();
  }
  if (root_) letGo(root_);
  root_ = next;
  updateShortcuts();
  emit changed();
}

void PageStack::pushPage(std::unique_ptr<QWidget> page) {
  const Shown shown = frame(page.release());
  pages_.push_back(shown);
  layout_->addWidget(shown.frame);
  layout_->setCurrentWidget(shown.frame);
  // The shortcuts work only while focus is inside the stack, so the new page has to take it.
  shown.page->setFocus();
  updateShortcuts();
  emit changed();
}

bool PageStack::popPage() {
  if (pages_.empty()) return false;
  // A copy, because pop_back() destroys the element while its frame is still needed below.
  const Shown top = pages_.back();
  pages_.pop_back();
  if (pages_.empty() && root_) {
    layout_->setCurrentWidget(root_);
    root_->setFocus();
  } else if (!pages_.empty()) {
    layout_->setCurrentWidget(pages_.back().frame);
    pages_.back().page->setFocus();  // the keys stay with the stack
  }
  letGo(top.frame);
  updateShortcuts();
  emit changed();
  return true;
}

// The frame has no parent until pushPage() adds it to the layout, which then makes it a child of
// the stack.
PageStack::Shown PageStack::frame(QWidget* page) {
  auto* frame = new QWidget;
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("pageHeader"));
  header->setFixedHeight(kHeaderHeight);
  header->setAttribute(Qt::WA_StyledBackground);
  header->setStyleSheet(QStringLiteral("#pageHeader { background: #1E1E1E; }"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(8, 0, 8, 0);
  auto* back = new QToolButton;
  back->setObjectName(QStringLiteral("pageBack"));
  back->setIcon(backArrowIcon(palette().color(QPalette::WindowText)));
  back->setIconSize({24, 24});
  back->setAutoRaise(true);
  back->setToolTip(QStringLiteral("Back (Esc)"));
  connect(back, &QToolButton::clicked, this, [this] { popPage(); });
  auto* title = new QLabel(uiText(page->windowTitle()));
  title->setObjectName(QStringLiteral("pageTitle"));
  title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
  auto* actions = new QHBoxLayout;
  actions->setSpacing(4);
  row->addWidget(back);
  row->addWidget(title, 1);
  row->addLayout(actions);

  column->addWidget(header);
  column->addWidget(page, 1);
  page->installEventFilter(this);
  const Shown shown{frame, page, title, actions};
  refreshActions(shown);
  return shown;
}

// One header button per action of the page, in the page's order.
void PageStack::refreshActions(const Shown& shown) {
  // takeAt() hands over the layout item but leaves its widget alone, so both are deleted here. The
  // actions themselves stay with the page.
  while (QLayoutItem* item = shown.actions->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (QAction* action : shown.page->actions()) {
    auto* button = new QToolButton;
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    shown.actions->addWidget(button);
  }
}

// Only watches: the event still reaches the page. A page already popped is no longer in pages_, so
// its late events change nothing.
bool PageStack::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::WindowTitleChange || type == QEvent::ActionAdded || type == QEvent::ActionRemoved) {
    for (const Shown& shown : pages_) {
      if (shown.page != watched) continue;
      if (type == QEvent::WindowTitleChange)
        shown.title->setText(uiText(shown.page->windowTitle()));
      else
        refreshActions(shown);
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Removal from the layout leaves the widget a visible child of the stack, hence hide(). Deletion
// waits because the click being handled may come from the back button inside this very frame.
void PageStack::letGo(QWidget* widget) {
  layout_->removeWidget(widget);
  widget->hide();
  widget->deleteLater();
}

void PageStack::updateShortcuts() {
  altLeft_->setEnabled(!pages_.empty());
  escape_->setEnabled(!pages_.empty());
}

}  // namespace tessaly
