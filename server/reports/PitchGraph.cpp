/*
 * Draws a stem's notes as pitch over time on a cairo context the caller supplies. drawPitchGraph
 * paints the grid and its labels first, then clips to the plot and lays each note's bar and
 * contour on top. Positions come from the PitchGraphLayout, whose time span must not be zero
 * because xOf divides by it. appendToString and finishDrawing serve callers that own a surface:
 * one collects its output, the other closes it and reports errors.
 */
#include "server/reports/PitchGraph.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/inspection/NoteInspection.h"
#include "core/pitch/PitchLabels.h"

namespace tessaly::server::reports {
namespace {

constexpr double kMaxTimeLabels = 1000.0;

// Splits 0xAARRGGBB into cairo's 0..1 channels: 0xFF2A2A36 becomes alpha 1 and red 42/255.
void setColor(cairo_t* cr, std::uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

// Draws `text` with its left edge at x (or its right edge when `alignRight`)
// and its vertical centre at y.
void drawLabel(cairo_t* cr, const std::string& text, double x, double y, double size, bool alignRight) {
  std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr),
                                                                 g_object_unref);
  std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
      pango_font_description_from_string("DejaVu Sans"), pango_font_description_free);
  pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_text(layout.get(), text.c_str(), -1);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  // Pango places a layout by its top left corner, so half the height is taken off to centre it on
  // y.
  cairo_move_to(cr, alignRight ? x - width : x, y - height / 2.0);
  // As outlines, not glyph references: every SVG reader draws plain paths.
  pango_cairo_layout_path(cr, layout.get());
  cairo_fill(cr);
}

// A tidy step between time labels: about one label per 80 units of width.
double timeStep(const PitchGraphLayout& layout) {
  const double span = layout.endTime - layout.startTime;
  // A plot 720 wide over 6 s has room for 9 labels, so 0.67 s is wanted and the step becomes 1 s.
  const double wanted = span / std::max(1.0, layout.plotWidth / 80.0);
  for (double step : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0})
    if (step >= wanted) return step;
  // Past the table the step doubles: a wanted 2000 s gives 600, 1200, then 2400.
  double step = 600.0;
  while (step < wanted) step *= 2.0;
  return step;
}

void drawGrid(cairo_t* cr, const PitchGraphLayout& l, const PitchGraphStyle& style) {
  setColor(cr, style.darkBackground ? 0xFF121218 : 0xFFFFFFFF);
  cairo_rectangle(cr, l.plotLeft, l.plotTop, l.plotWidth, l.plotHeight);
  cairo_fill(cr);
  const std::uint32_t lineColor = style.darkBackground ? 0xFF2A2A36 : 0xFFDDDDE4;
  const std::uint32_t textColor = style.darkBackground ? 0xFFB0B0BC : 0xFF44444C;
  // Rows from one note name to the next, so that names do not overlap. Labels of size 6 need 7.2
  // units: rows 7.5 high are each named, rows 3.75 high every second one.
  const double labelRowGap = std::ceil(style.labelSize * 1.2 / l.rowHeight());
  for (int midi = l.lowMidi; midi <= l.highMidi; ++midi) {
    const double top = l.yOf(midi) - l.rowHeight() / 2.0;
    const bool black = pitchClassName(midi).size() > 1;
    if (black) {
      setColor(cr, style.darkBackground ? 0xFF17171F : 0xFFF3F3F7);
      cairo_rectangle(cr, l.plotLeft, top, l.plotWidth, l.rowHeight());
      cairo_fill(cr);
    }
    setColor(cr, lineColor);
    // Multiples of 12 are the Cs; the heavier line under them marks where an octave begins.
    cairo_set_line_width(cr, midi % 12 == 0 ? 1.0 : 0.5);
    cairo_move_to(cr, l.plotLeft, top + l.rowHeight());
    cairo_line_to(cr, l.plotLeft + l.plotWidth, top + l.rowHeight());
    cairo_stroke(cr);
    if ((midi - l.lowMidi) % static_cast<int>(std::max(1.0, labelRowGap)) == 0 || midi % 12 == 0) {
      setColor(cr, textColor);
      drawLabel(cr, noteName(midi), l.plotLeft - 4.0, l.yOf(midi), style.labelSize, true);
    }
  }
  const double step = timeStep(l);
  // Counted, not summed: a step far below the times' magnitude would never advance.
  const double first = std::ceil(l.startTime / step);
  // From 2.3 s to 4 s in steps of 0.5, first is 5 and count 4: labels at 2.5, 3, 3.5 and 4. The
  // 1e-9 keeps a label that rounding would push just past the end.
  const double count = std::min(std::floor((l.endTime + 1e-9) / step) - first + 1.0, kMaxTimeLabels);
  for (int i = 0; i < count; ++i) {
    const double t = (first + i) * step;
    const double x = l.xOf(t);
    setColor(cr, lineColor);
    cairo_set_line_width(cr, 0.5);
    cairo_move_to(cr, x, l.plotTop);
    cairo_line_to(cr, x, l.plotTop + l.plotHeight + 4.0);
    cairo_stroke(cr);
    setColor(cr, textColor);
    char text[32];
    std::snprintf(text, sizeof text, step < 1.0 ? "%.1f s" : "%.0f s", t);
    drawLabel(cr, text, x - 2.0, l.plotTop + l.plotHeight + 4.0 + style.labelSize * 0.8, style.labelSize,
              false);
  }
}

void drawNote(cairo_t* cr, const PitchGraphLayout& l, const NoteRecord& note, const PitchGraphStyle& style) {
  const int row = displayMidiFor(note);
  const double start = note.startTime(), end = start + note.stretchedDuration();
  const double y = l.yOf(row);
  setColor(cr, deviationColor(deviationCents(note, row)));
  const double height = std::max(1.0, l.rowHeight() * 0.8);
  // The minimum width and height keep very short notes and very thin rows visible.
  cairo_rectangle(cr, l.xOf(start), y - height / 2.0, std::max(0.5, l.xOf(end) - l.xOf(start)), height);
  cairo_fill(cr);
  const auto cents = contourCents(note);
  if (!cents || cents->empty()) return;
  // The contour is the sung pitch in cents around the note's semitone, spread over the note.
  const double base = std::round(note.actualMidi()) + note.semitoneShift() + note.centsShift() / 100.0;
  setColor(cr, style.darkBackground ? 0xFFFFFFFF : 0xFF263238);
  cairo_set_line_width(cr, std::clamp(l.rowHeight() * 0.15, 0.6, 2.0));
  const std::size_t n = cents->size();
  for (std::size_t i = 0; i < n; ++i) {
    // A single point goes to the middle of the note, as n - 1 would be a zero divisor.
    const double t = n == 1 ? (start + end) / 2.0 : start + (end - start) * i / (n - 1);
    // Half a row beyond the outermost rows is the plot's edge, so a contour that leaves the range
    // runs along that edge.
    const double midi = std::clamp(base + (*cents)[i] / 100.0, l.lowMidi - 0.5, l.highMidi + 0.5);
    if (i == 0)
      cairo_move_to(cr, l.xOf(t), l.yOf(midi));
    else
      cairo_line_to(cr, l.xOf(t), l.yOf(midi));
  }
  cairo_stroke(cr);
}

}  // namespace

// Cairo hands the output over in pieces, so the string must stay alive until the surface is
// finished.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::optional<std::string> finishDrawing(cairo_t* cr, cairo_surface_t* surface) {
  // Read before cairo_destroy, after which the context may no longer be touched.
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing writes out what is still pending, so the surface's status is read only afterwards to
  // include errors from that.
  cairo_surface_finish(surface);
  const cairo_status_t surfaceStatus = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return cairo_status_to_string(status);
  if (surfaceStatus != CAIRO_STATUS_SUCCESS) return cairo_status_to_string(surfaceStatus);
  return std::nullopt;
}

void drawPitchGraph(cairo_t* cr, const PitchGraphLayout& layout, const NoteList& notes,
                    const PitchGraphStyle& style) {
  // The matching restore lifts the clip; without it, anything the caller draws later would be cut
  // to the plot.
  cairo_save(cr);
  drawGrid(cr, layout, style);
  cairo_rectangle(cr, layout.plotLeft, layout.plotTop, layout.plotWidth, layout.plotHeight);
  cairo_clip(cr);
  for (const NoteRecord& note : notes) {
    if (!isDrawnNote(note)) continue;
    const double start = note.startTime(), end = start + note.stretchedDuration();
    // Skips notes wholly outside the time range. One that is partly inside is drawn in full and
    // cut by the clip.
    if (end < layout.startTime || start > layout.endTime) continue;
    drawNote(cr, layout, note, style);
  }
  cairo_restore(cr);
}

}  // namespace tessaly::server::reports
