#pragma once
// Comparing two pictures pixel by pixel.

#include <QImage>
#include <QRect>
#include <algorithm>
#include <cstdlib>

namespace tessaly::test {

// The largest difference of a colour channel between two images inside `area`.
inline int largestChannelDifference(const QImage& a, const QImage& b, const QRect& area) {
  int largest = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
    }
  return largest;
}

}  // namespace tessaly::test
