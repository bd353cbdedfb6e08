#pragma once
// The take-comparison layers of the timeline, in canvas coordinates
// (x = time × zoomX, a pitch p drawn at (maxMidi − p) × zoomY + zoomY/2):
//  - XrayDualTakePainter: a second take's pitch line, one unbroken path
//    through its points shifted by the overlay's offset, stroked as an 8 px
//    glow (the take colour at 0.4, blurred with sigma 4) under a 3 px
//    round-capped line in the take colour at the overlay's opacity;
//  - DualXRayContourPainter: the identical regions shaded green over the
//    full height, then the source trace in cyan and the target trace in
//    magenta (2 px, round caps), the pen lifted as on the main X-Ray trace.
// Pure: each takes its inputs (kept by reference: they must outlive the
// painter) and draws into a QPainter. When to repaint is the layer's
// decision (DualTakeLayer.h: whenever what it draws has changed). UI thread only.

#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <vector>

#include "core/json/Json.h"
#include "core/records/ContourPoint.h"
#include "core/records/SessionRecords.h"

namespace tessaly {

class XrayDualTakePainter {
 public:
  // `points`: {"start_time" (s, default 0), "pitch" (MIDI, default 60)} maps.
  XrayDualTakePainter(const std::vector<Json>& points, const DualTakeXraySettings& settings, double zoomX,
                      double zoomY, int maxMidi)
      : points_(points), settings_(settings), zoomX_(zoomX), zoomY_(zoomY), maxMidi_(maxMidi) {}
  // Draws within `visible` (canvas px); nothing when there are no points.
  void paint(QPainter& p, const QRectF& visible) const;

  static constexpr double kGlowWidth = 8.0;
  static constexpr double kGlowOpacity = 0.4;
  static constexpr double kGlowSigma = 4.0;
  static constexpr double kLineWidth = 3.0;

 private:
  const std::vector<Json>& points_;
  const DualTakeXraySettings& settings_;
  double zoomX_, zoomY_;
  int maxMidi_;
};

class DualXRayContourPainter {
 public:
  // `regions`: a list of {"start", "end"} maps in seconds (default 0 each).
  DualXRayContourPainter(const ContourTrace& traceA, const ContourTrace& traceB, const Json& regions,
                         double zoomX, double zoomY, int maxMidi)
      : traceA_(traceA),
        traceB_(traceB),
        regions_(regions),
        zoomX_(zoomX),
        zoomY_(zoomY),
        maxMidi_(maxMidi) {}
  // The traces are walked within `visible` widened by kTraceCullPx, the
  // window of the main X-Ray trace.
  void paint(QPainter& p, const QSizeF& canvas, const QRectF& visible) const;

  static constexpr std::uint32_t kRegionFill = 0x4069F0AE;
  static constexpr std::uint32_t kTraceA = 0x5900E5FF;
  static constexpr std::uint32_t kTraceB = 0x59FF007F;

 private:
  const ContourTrace& traceA_;
  const ContourTrace& traceB_;
  const Json& regions_;
  double zoomX_, zoomY_;
  int maxMidi_;
};

// A Gaussian blur of standard deviation `sigma` pixels, in place, on a
// premultiplied ARGB image (edges treated as transparent).
void gaussianBlur(QImage& image, double sigma);

}  // namespace tessaly
