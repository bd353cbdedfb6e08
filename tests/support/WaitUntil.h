#pragma once
// Waits for an event, never for a fixed time: runs the event loop in short
// steps until `condition` holds or `capMs` has passed (a generous cap, for a
// loaded machine). Answers whether the condition holds. GUI thread.

#include <QElapsedTimer>
#include <QTest>
#include <functional>

namespace tessaly::test {

inline bool waitUntil(const std::function<bool()>& condition, int capMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < capMs) {
    if (condition()) return true;
    QTest::qWait(10);
  }
  return condition();
}

}  // namespace tessaly::test
