/*
 * Sets the Fusion style, builds one dark palette for the whole application and starts the focus
 * ring. The application object must exist already, since style, palette and the ring's signal
 * connection all hang on it.
 */
#include "ui/shell/DarkTheme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include "ui/shell/FocusRing.h"

namespace tessaly {

void applyDarkTheme(QApplication& app) {
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette p;
  const QColor window(0x12, 0x12, 0x16);
  const QColor base(0x1c, 0x1c, 0x22);
  const QColor text(0xe8, 0xe8, 0xec);
  const QColor accent(0x40, 0xc4, 0xff);
  // Without a colour group, setColor() fills the active, inactive and disabled groups alike. The
  // disabled colours further down must therefore come after these calls, or they would be
  // overwritten.
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8a, 0x92));
  p.setColor(QPalette::Button, base);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, Qt::black);
  // Disabled controls and menu entries: plain dimmed text. Light and
  // Midlight match the background so no style draws an etched shadow.
  const QColor dim(0x74, 0x74, 0x7c);
  for (const auto role :
       {QPalette::Text, QPalette::ButtonText, QPalette::WindowText, QPalette::HighlightedText})
    p.setColor(QPalette::Disabled, role, dim);
  p.setColor(QPalette::Disabled, QPalette::Light, window);
  p.setColor(QPalette::Disabled, QPalette::Midlight, window);
  p.setColor(QPalette::Disabled, QPalette::Highlight, base);
  p.setColor(QPalette::Disabled, QPalette::Button, base);
  p.setColor(QPalette::Disabled, QPalette::Base, window);
  app.setPalette(p);
  // The ring paints with the palette's Highlight, so it takes the accent set above. A repeated
  // call connects nothing twice.
  FocusRing::install();
}

}  // namespace tessaly
