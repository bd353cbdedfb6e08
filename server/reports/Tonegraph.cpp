#include "server/reports/Tonegraph.h"

#include <cairo-svg.h>

#include <algorithm>

#include "server/reports/PitchGraph.h"

namespace tessaly::server::reports {
namespace {

constexpr double kPixelsPerSecond = 120.0;
constexpr double kMinPlotWidth = 720.0;
constexpr double kMaxPlotWidth = 11920.0;
constexpr double kRowPixels = 14.0;
constexpr double kLeftMargin = 56.0;
constexpr double kRightMargin = 24.0;
constexpr double kTopMargin = 24.0;
constexpr double kBottomMargin = 36.0;

}  // namespace

PitchGraphLayout tonegraphLayout(const NoteList& notes, const TonegraphRange& range) {
  PitchGraphLayout layout;
  layout.startTime = range.startTime;
  layout.endTime = range.endTime;
  fitRows(layout, notes);
  layout.plotLeft = kLeftMargin;
  layout.plotTop = kTopMargin;
  layout.plotWidth =
      std::clamp((range.endTime - range.startTime) * kPixelsPerSecond, kMinPlotWidth, kMaxPlotWidth);
  layout.plotHeight = (layout.highMidi - layout.lowMidi + 1) * kRowPixels;
  return layout;
}

double tonegraphPageWidth(const PitchGraphLayout& layout) {
  return layout.plotLeft + layout.plotWidth + kRightMargin;
}

double tonegraphPageHeight(const PitchGraphLayout& layout) {
  return layout.plotTop + layout.plotHeight + kBottomMargin;
}

Result<std::string> renderTonegraphSvg(const NoteList& notes, const TonegraphRange& range) {
  const PitchGraphLayout layout = tonegraphLayout(notes, range);
  std::string svg;
  cairo_surface_t* surface = cairo_svg_surface_create_for_stream(
      appendToString, &svg, tonegraphPageWidth(layout), tonegraphPageHeight(layout));
  cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0x0B / 255.0, 0x0B / 255.0, 0x10 / 255.0);
  cairo_paint(cr);
  drawPitchGraph(cr, layout, notes, PitchGraphStyle{});
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t surfaceStatus = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS || surfaceStatus != CAIRO_STATUS_SUCCESS)
    return Error{std::string("The graph could not be drawn: ") +
                 cairo_status_to_string(status != CAIRO_STATUS_SUCCESS ? status : surfaceStatus)};
  return svg;
}

}  // namespace tessaly::server::reports
