#pragma once
// Text that goes into Qt labels, buttons, group boxes and menu entries.
// Qt reads "&" there as the mark of a keyboard mnemonic, so a title such as
// "POP & ROCK MODELS" would lose its ampersand and underline the next letter.

#include <QString>

namespace tessaly {

// `text` with every "&" doubled, shown as written.
inline QString uiText(QString text) {
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace tessaly
