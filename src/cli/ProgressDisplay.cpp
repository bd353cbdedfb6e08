/*
 * Reports the batch in one of two modes fixed at construction: a redrawn status line on a
 * terminal, or log lines elsewhere. On a terminal, changed redraws through drawLine, while
 * succeeded and failed first erase the line so that their text starts on a clean row, then redraw
 * it while files remain. Off a terminal, printed_ remembers what each slot last logged. ended_
 * feeds both the bar and the decision to redraw.
 */
#include "cli/ProgressDisplay.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#include "cli/JobRunner.h"

namespace tessaly::cli {
namespace {

int terminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

QString nameOf(const JobSlot& slot) {
  return QFileInfo(slot.file).fileName();
}

int percent(double fraction) {
  return static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0 + 0.5);
}

}  // namespace

ProgressDisplay::ProgressDisplay(int total, bool terminal) : total_(total), terminal_(terminal) {}

void ProgressDisplay::clearLine() {
  if (!lineShown_) return;
  std::fputs("\r\033[K", stderr);
  lineShown_ = false;
}

void ProgressDisplay::drawLine(const std::vector<const JobSlot*>& running) {
  const int width = terminalWidth();
  constexpr int kBarCells = 20;
  // The whole run: the ended files and the part of each running one.
  double done = ended_;
  for (const JobSlot* slot : running) done += std::clamp(slot->progress, 0.0, 1.0);
  // One ended file plus one at 0.5, out of 4, gives 1.5 * 20 / 4 = 7.5, cut to 7 filled cells.
  const int filled = total_ > 0 ? std::clamp(static_cast<int>(done * kBarCells / total_), 0, kBarCells) : 0;
  QString line = "[" + QString(filled, '#') + QString(kBarCells - filled, '-') + "] " +
                 QString("%1/%2").arg(ended_).arg(total_);
  for (const JobSlot* slot : running)
    line += QString("  %1 %2%").arg(nameOf(*slot)).arg(percent(slot->progress)) +
            (slot->status.isEmpty() ? QString() : " " + slot->status);
  // Kept one column short of the width, because a wrapped line could not be erased: the carriage
  // return goes back only to the start of the last row.
  if (line.size() > width - 1) line = line.left(width - 2) + "…";
  if (lineShown_ && line == shownLine_) return;
  std::fprintf(stderr, "\r\033[K%s", line.toLocal8Bit().constData());
  std::fflush(stderr);
  lineShown_ = true;
  shownLine_ = line;
}

void ProgressDisplay::started(const JobSlot& slot) {
  if (!terminal_) std::fprintf(stderr, "%s: started\n", slot.file.toLocal8Bit().constData());
}

void ProgressDisplay::changed(const JobSlot& slot, const std::vector<const JobSlot*>& running) {
  if (terminal_) return drawLine(running);
  // A slot's first report prints whatever its progress, as tenth starts at -1. Afterwards going
  // from 41% to 48% with the same status prints nothing, and reaching 50% does.
  Printed& last = printed_[&slot];
  const int tenth = percent(slot.progress) / 10;
  if (tenth == last.tenth && slot.status == last.status) return;
  last = {tenth, slot.status};
  std::fprintf(stderr, "%s: %d%% %s\n", slot.file.toLocal8Bit().constData(), percent(slot.progress),
               slot.status.toLocal8Bit().constData());
}

void ProgressDisplay::succeeded(const JobSlot& slot, const QStringList& written,
                                const std::vector<const JobSlot*>& running) {
  ++ended_;
  // Entries are keyed by address, and a later slot may be allocated at the same one; a stale entry
  // could then suppress its first line.
  printed_.erase(&slot);
  clearLine();
  for (const QString& path : written) std::fprintf(stdout, "%s\n", path.toLocal8Bit().constData());
  std::fflush(stdout);
  if (!terminal_) std::fprintf(stderr, "%s: done\n", slot.file.toLocal8Bit().constData());
  if (terminal_ && ended_ < total_) drawLine(running);
}

void ProgressDisplay::failed(const JobSlot& slot, const QString& error,
                             const std::vector<const JobSlot*>& running) {
  ++ended_;
  printed_.erase(&slot);
  clearLine();
  std::fprintf(stderr, "%s: failed: %s\n", slot.file.toLocal8Bit().constData(),
               error.toLocal8Bit().constData());
  if (terminal_ && ended_ < total_) drawLine(running);
}

void ProgressDisplay::interrupted(int abandoned) {
  clearLine();
  std::fprintf(stderr, "Interrupted: %d running job(s) abandoned, no partial output left.\n", abandoned);
}

}  // namespace tessaly::cli
