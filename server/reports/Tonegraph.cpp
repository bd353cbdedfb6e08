/*
 * Renders a time range of a stem's notes as an SVG page in a string. tonegraphLayout sizes the
 * plot from the range and the rows, the page functions add the margins, and renderTonegraphSvg
 * paints the background before drawPitchGraph works on top.
 */
#include "server/reports/Tonegraph.h"

#include <cairo-svg.h>

#include <algorithm>

#include "server/reports/PitchGraph.h"

namespace tessaly::server::reports {
namespace {

constexpr double kPixelsPerSecond = 120.0;
constexpr double kMinPlotWidth = 720.0;
// With the side margins the page is at most 56 + 11920 + 24 = 12000 wide.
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
  // 3 s would give 360 and is raised to 720, 60 s gives 7200, and 200 s is cut from 24000 to
  // 11920.
  layout.plotWidth =
      std::clamp((range.endTime - range.startTime) * kPixelsPerSecond, kMinPlotWidth, kMaxPlotWidth);
  // Needs the rows fitRows has just set: 25 of them make 350.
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
  // Makes the page size count as pixels rather than points.
  cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0x0B / 255.0, 0x0B / 255.0, 0x10 / 255.0);
  cairo_paint(cr);
  drawPitchGraph(cr, layout, notes, PitchGraphStyle{});
  if (const auto error = finishDrawing(cr, surface)) return Error{"The graph could not be drawn: " + *error};
  return svg;
}

}  // namespace tessaly::server::reports
