#include "ui/timeline/PaintHelpers.h"

namespace tessaly {

bool isBlackKey(int midi) {
  switch (((midi % 12) + 12) % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
      return true;
    default:
      return false;
  }
}

}  // namespace tessaly
