/*
 * Shows the second take and the compared traces on the timeline, and requests a repaint only when
 * something they are drawn from differs. Installing the layer also takes a snapshot of its inputs;
 * each change signal is checked against it, and a difference replaces it and invalidates the
 * cached layers. Painting reads the workspace itself, not the snapshot.
 */
#include "ui/timeline/DualTakeLayer.h"

#include <optional>

#include "app/workspace/TessalyDAWState.h"
#include "ui/timeline/DualTakePainters.h"
#include "ui/timeline/TimelineCanvasWidget.h"

namespace tessaly {
namespace {

bool secondTakeShown(const TessalyDAWStateBase& s) {
  return s.showSecondaryTake && s.secondaryTake.has_value();
}

// What the layer drew last, to tell whether a change of the workspace touches it.
struct DrawnInputs {
  bool secondTake = false;
  std::optional<DualTakeXraySettings> settings;
  bool dual = false;
  ContourTrace traceA, traceB;
  Json regions;

  static DrawnInputs of(const TessalyDAWStateBase& s) {
    DrawnInputs inputs;
    inputs.secondTake = secondTakeShown(s);
    // Inputs of a hidden part are left out, so editing them while hidden causes no repaint.
    if (inputs.secondTake) inputs.settings = s.secondaryTake;
    inputs.dual = s.isDualContourActive;
    if (inputs.dual) {
      inputs.traceA = s.dualTraceA;
      inputs.traceB = s.dualTraceB;
      inputs.regions = s.identicalMatchRegions;
    }
    return inputs;
  }
  bool sameAs(const TessalyDAWStateBase& s) const {
    if (secondTake != secondTakeShown(s) || dual != s.isDualContourActive) return false;
    if (secondTake) {
      // Both dereferences hold here: the flags are equal and true, and that needs a loaded take,
      // so the snapshot's settings were filled too.
      const DualTakeXraySettings& now = *s.secondaryTake;
      if (now.notes != settings->notes || now.offsetSeconds != settings->offsetSeconds ||
          now.opacity != settings->opacity || now.color != settings->color)
        return false;
    }
    return !dual || (traceA == s.dualTraceA && traceB == s.dualTraceB && regions == s.identicalMatchRegions);
  }
};

}  // namespace

bool DualTakeLayer::isShown(const TessalyDAWStateBase& s) const {
  return secondTakeShown(s) || s.isDualContourActive;
}

void DualTakeLayer::paint(QPainter& painter, const TessalyDAWStateBase& s, const QSizeF& canvas,
                          const QRectF& visible) const {
  const int maxMidi = s.timelineMaxMidi();
  if (secondTakeShown(s))
    XrayDualTakePainter(s.secondaryTake->notes, *s.secondaryTake, s.zoomX, s.zoomY, maxMidi)
        .paint(painter, visible);
  if (s.isDualContourActive)
    DualXRayContourPainter(s.dualTraceA, s.dualTraceB, s.identicalMatchRegions, s.zoomX, s.zoomY, maxMidi)
        .paint(painter, canvas, visible);
}

void installDualTakeLayer(TimelineCanvasWidget& timeline, TessalyDAWState& workspace) {
  timeline.setDualTakeLayer(std::make_unique<DualTakeLayer>());
  // Shared ownership keeps the snapshot alive after this function returns and lets the handler
  // replace it between signals. The timeline is the connection's context, so the handler goes when
  // the timeline does.
  auto drawn = std::make_shared<DrawnInputs>(DrawnInputs::of(workspace.base));
  QObject::connect(&workspace, &TessalyDAWState::changed, &timeline, [&timeline, &workspace, drawn] {
    if (drawn->sameAs(workspace.base)) return;
    *drawn = DrawnInputs::of(workspace.base);
    timeline.gestureSurface().invalidateLayers();
  });
}

}  // namespace tessaly
