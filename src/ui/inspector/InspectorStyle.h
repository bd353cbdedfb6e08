#pragma once
// Colour and text helpers shared by the inspector sheet and the analysis
// dialogs. UI thread only.

#include <QColor>
#include <QLabel>
#include <QString>
#include <cstdint>

namespace tessaly::inspector_style {

// An ARGB colour as a style-sheet colour.
inline QString css(std::uint32_t argb) {
  const QColor c = QColor::fromRgba(argb);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

inline constexpr std::uint32_t kWhite = 0xFFFFFFFF;
inline constexpr std::uint32_t kWhite70 = 0xB3FFFFFF;
inline constexpr std::uint32_t kWhite54 = 0x8AFFFFFF;
inline constexpr std::uint32_t kWhite38 = 0x62FFFFFF;
inline constexpr std::uint32_t kWhite24 = 0x3DFFFFFF;

// Sets a label's colour (ARGB), pixel size and weight.
inline void recolor(QLabel* l, std::uint32_t argb, int pixelSize, bool bold = false) {
  l->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; background: transparent;%3")
                       .arg(css(argb))
                       .arg(pixelSize)
                       .arg(bold ? QStringLiteral(" font-weight: 700;") : QString()));
}

// A plain-text label in `argb` at `pixelSize`, bold when asked.
inline QLabel* label(const QString& text, std::uint32_t argb, int pixelSize, bool bold = false) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  recolor(l, argb, pixelSize, bold);
  return l;
}

}  // namespace tessaly::inspector_style
