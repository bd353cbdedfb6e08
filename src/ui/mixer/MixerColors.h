/*
 * Defines the accent colours as named constants from red, green and blue bytes. QColor's alpha
 * defaults to 255, so they are opaque, and being inline they can be included by many source files
 * without duplicate definitions.
 */
#pragma once
// The accent colours shared by the mixer console and the workspace screen.

#include <QColor>

namespace tessaly::mixer_colors {

inline const QColor greenAccent{0x69, 0xF0, 0xAE};
inline const QColor amberAccent{0xFF, 0xD7, 0x40};
inline const QColor redAccent{0xFF, 0x52, 0x52};
inline const QColor yellowAccent{0xFF, 0xFF, 0x00};
inline const QColor tealAccent{0x64, 0xFF, 0xDA};
inline const QColor teal{0x00, 0x96, 0x88};
inline const QColor amber{0xFF, 0xC1, 0x07};
inline const QColor orange{0xFF, 0x98, 0x00};
inline const QColor blueGrey{0x60, 0x7D, 0x8B};
inline const QColor purpleAccent{0xE0, 0x40, 0xFB};
inline const QColor cyanMark{0x00, 0xE5, 0xFF};
inline const QColor magentaMark{0xFF, 0x00, 0x7F};
inline const QColor consoleGrey{0x21, 0x21, 0x21};

}  // namespace tessaly::mixer_colors
