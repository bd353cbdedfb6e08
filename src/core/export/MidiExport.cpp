/*
 * Writes notes as a multi-track MIDI file: a tempo track first, then one track per stem.
 * writeMidiFile builds a seconds-to-ticks clock, plans each exported note as a key plus pitch
 * bends, gives it a channel and only then writes bytes. Planning must finish first because stems
 * can end up sharing a channel, whose bend range has to suit the notes of them all. Events may be
 * added out of order, as trackChunk sorts them.
 */
#include "core/export/MidiExport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "core/mixing/MixingRules.h"

namespace tessaly {

namespace {

constexpr int kTicksPerQuarter = 480;
constexpr double kDefaultBpm = 120.0;
constexpr int kDrumChannel = 9;  // "channel 10" as musicians count
constexpr int kChannelCount = 16;
constexpr double kBendStepSeconds = 0.010;  // at most one bend per 10 ms
constexpr double kBendThresholdCents = 2.0;
constexpr int kDefaultBendRange = 2;  // semitones either way
constexpr int kMaxBendRange = 24;

// ---- bytes ----------------------------------------------------------------

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putVariableLength(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::array<std::uint8_t, 5> groups{};
  int count = 0;
  do {
    // Seven-bit groups are collected lowest first and written highest first, with the top bit set
    // on all but the last. 480 is 3 × 128 + 96, so it becomes 0x83 0x60.
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 0) {
    --count;
    out.push_back(static_cast<std::uint8_t>(groups[count] | (count > 0 ? 0x80 : 0)));
  }
}

// One timed event of a track. At the same tick, lower `order` comes first:
// notes end, then the channel is set up (bend range, bend), then notes start.
struct TrackEvent {
  std::uint32_t tick = 0;
  int order = 0;
  std::vector<std::uint8_t> bytes;
};

// The numbers are the sort order within a tick. Note-off before note-on lets a key be struck again
// just where it ended; bend before note-on makes the note start at its pitch.
enum EventOrder { kMeta = 0, kNoteOff = 1, kSetup = 2, kBend = 3, kNoteOn = 4 };

std::vector<std::uint8_t> trackChunk(std::vector<TrackEvent> events) {
  // The sort must be stable: the bend-range controllers share tick 0 and one order value, and they
  // work only in the sequence they were added.
  std::stable_sort(events.begin(), events.end(), [](const TrackEvent& a, const TrackEvent& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });
  std::vector<std::uint8_t> body;
  std::uint32_t previous = 0;
  for (const TrackEvent& e : events) {
    // Each event stores the distance from the one before: ticks 0, 480, 480 are written as 0, 480,
    // 0. Sorting first keeps this unsigned difference from wrapping.
    putVariableLength(body, e.tick - previous);
    previous = e.tick;
    body.insert(body.end(), e.bytes.begin(), e.bytes.end());
  }
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});  // end of track
  std::vector<std::uint8_t> chunk = {'M', 'T', 'r', 'k'};
  putBigEndian(chunk, static_cast<std::uint32_t>(body.size()), 4);
  chunk.insert(chunk.end(), body.begin(), body.end());
  return chunk;
}

TrackEvent trackName(const std::string& name) {
  TrackEvent e{0, kMeta, {0xFF, 0x03}};
  putVariableLength(e.bytes, static_cast<std::uint32_t>(name.size()));
  e.bytes.insert(e.bytes.end(), name.begin(), name.end());
  return e;
}

// ---- time -----------------------------------------------------------------

struct TempoSegment {
  double time = 0.0;  // seconds
  double quarterBpm = kDefaultBpm;
  int timeSig = 4;
  int beatUnit = 4;
};

// The result is never empty, is sorted by time and starts at 0; TempoClock depends on all three.
// Entries without a usable tempo and time are left out.
std::vector<TempoSegment> tempoSegments(const std::vector<Json>& tempoMap) {
  std::vector<TempoSegment> segments;
  for (const Json& entry : tempoMap) {
    if (!entry.is_object()) continue;
    const double bpm = numberOr(entry, "bpm", 0.0);
    const double time = numberOr(entry, "time", -1.0);
    if (!(bpm > 0.0) || !(time >= 0.0) || !std::isfinite(bpm) || !std::isfinite(time)) continue;
    TempoSegment s;
    s.time = time;
    // A tempo of 80 with a beat unit of 8 becomes 120 quarters a minute. The lower clamp of 10
    // keeps the microseconds per quarter within the three bytes conductorTrack writes.
    s.beatUnit = numberOr(entry, "beat_unit", 4.0) == 8.0 ? 8 : 4;
    s.timeSig = std::clamp(static_cast<int>(numberOr(entry, "time_sig", 4.0)), 1, 32);
    // compound meters count dotted quarters: one beat is a quarter and a half
    s.quarterBpm = std::clamp(bpm * (s.beatUnit == 8 ? 1.5 : 1.0), 10.0, 1000.0);
    segments.push_back(s);
  }
  std::stable_sort(segments.begin(), segments.end(), [](auto& a, auto& b) { return a.time < b.time; });
  if (segments.empty()) segments.push_back({});
  segments.front().time = 0.0;  // the first tempo holds from the start
  return segments;
}

// Seconds to ticks through a piecewise-constant tempo map.
class TempoClock {
 public:
  explicit TempoClock(std::vector<TempoSegment> segments) : segments_(std::move(segments)) {
    double tick = 0.0;
    // Stores the tick at which each segment begins. With 120 quarters a minute for 2 s and then
    // 60, the rates are 960 and 480 ticks a second, so the second segment starts at 1920 and 3 s
    // falls on 2400.
    for (std::size_t i = 0; i < segments_.size(); ++i) {
      if (i > 0) tick += (segments_[i].time - segments_[i - 1].time) * ticksPerSecond(i - 1);
      startTicks_.push_back(tick);
    }
  }

  std::uint32_t tickAt(double seconds) const {
    seconds = std::max(0.0, seconds);
    std::size_t i = 0;
    while (i + 1 < segments_.size() && segments_[i + 1].time <= seconds) ++i;
    const double tick = startTicks_[i] + (seconds - segments_[i].time) * ticksPerSecond(i);
    // The cap stays below the 32-bit limit, with room for the extra tick addNote may add.
    return static_cast<std::uint32_t>(std::llround(std::min(tick, 4.0e9)));
  }

  const std::vector<TempoSegment>& segments() const { return segments_; }

 private:
  double ticksPerSecond(std::size_t i) const { return segments_[i].quarterBpm / 60.0 * kTicksPerQuarter; }

  std::vector<TempoSegment> segments_;
  std::vector<double> startTicks_;
};

std::vector<std::uint8_t> conductorTrack(const TempoClock& clock) {
  std::vector<TrackEvent> events{trackName("Tempo")};
  for (const TempoSegment& s : clock.segments()) {
    const std::uint32_t tick = clock.tickAt(s.time);
    TrackEvent tempo{tick, kMeta, {0xFF, 0x51, 0x03}};
    putBigEndian(tempo.bytes, static_cast<std::uint32_t>(std::lround(60'000'000.0 / s.quarterBpm)), 3);
    events.push_back(std::move(tempo));
    const std::uint8_t unitPower = s.beatUnit == 8 ? 3 : 2;
    events.push_back(
        {tick, kMeta, {0xFF, 0x58, 0x04, static_cast<std::uint8_t>(s.timeSig), unitPower, 24, 8}});
  }
  return trackChunk(std::move(events));
}

// ---- notes ----------------------------------------------------------------

std::vector<double> numericContour(const NoteRecord& note) {
  std::vector<double> values;
  if (const Json* contour = note.contour(); contour && contour->is_array())
    for (const Json& v : *contour)
      if (v.is_number()) values.push_back(v.get<double>());
  return values;
}

double pitchAt(const NoteRecord& note, const std::vector<double>& contour, double fraction) {
  // Without a contour the exact pitch is used; with one, the pitch is rounded first, because the
  // contour's cents count from that semitone. The vibrato scale does not touch the cents shift.
  if (contour.empty()) return note.actualMidi() + note.semitoneShift() + note.centsShift() / 100.0;
  // With 5 points, a fraction of 0.3 gives position 1.2: 80 % of point 1 and 20 % of point 2,
  // counted from 0. The limits on the indexes keep the last point in range.
  const double position = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(contour.size() - 1);
  const std::size_t j = std::min(static_cast<std::size_t>(position), contour.size() - 1);
  const std::size_t next = std::min(j + 1, contour.size() - 1);
  const double frac = position - static_cast<double>(j);
  const double cents = contour[j] * (1.0 - frac) + contour[next] * frac;
  return std::round(note.actualMidi()) + note.semitoneShift() +
         (cents * note.vibratoScale() + note.centsShift()) / 100.0;
}

bool isExported(const NoteRecord& note) {
  // A NaN duration fails the > 0 test; start and pitch need isfinite because both are turned into
  // integers later.
  return note.json().is_object() && !note.isDeleted() && !note.isMuted() &&
         note.type() != NoteType::xrayLine && note.stretchedDuration() > 0.0 &&
         std::isfinite(note.startTime()) && std::isfinite(note.actualMidi());
}

// A note as it will be written: its key, its pitch over time as cents from
// the key (one value per bend step, the first at the note's start), and its
// channel.
struct PlannedNote {
  double start = 0.0;  // seconds
  double end = 0.0;
  int key = 60;
  int velocity = 100;
  std::vector<double> bendCents;  // empty: no bends (drums)
  int channel = 0;
};

// The key is the rounded mean of the sampled pitch, which keeps the bends small. A slide from 60
// to 64 averages about 62, so it bends from −200 to nearly +200 cents and fits a range of 2
// instead of 4.
PlannedNote planNote(const NoteRecord& note, bool isDrums) {
  PlannedNote p;
  p.start = std::max(0.0, note.startTime());
  p.end = p.start + note.stretchedDuration();
  // At least 1, because a note-on with velocity 0 counts as a note-off in MIDI. An amplitude of
  // 0.5 gives 63.5, rounded to 64.
  p.velocity = std::clamp(static_cast<int>(std::lround(note.amplitude() * 127.0)), 1, 127);
  const std::vector<double> contour = isDrums ? std::vector<double>{} : numericContour(note);
  // One sample per started 10 ms: 0.25 s gives 25. The 1e-9 keeps a rounding error from adding a
  // step, and the minimum of 1 keeps the mean from dividing by zero.
  const int steps = std::max(1, static_cast<int>(std::ceil((p.end - p.start) / kBendStepSeconds - 1e-9)));
  std::vector<double> pitches;
  for (int i = 0; i < steps; ++i) pitches.push_back(pitchAt(note, contour, static_cast<double>(i) / steps));
  double mean = 0.0;
  for (double v : pitches) mean += v;
  mean /= static_cast<double>(pitches.size());
  p.key = std::clamp(static_cast<int>(std::lround(mean)), 0, 127);
  if (!isDrums)
    for (double v : pitches) p.bendCents.push_back((v - p.key) * 100.0);
  return p;
}

// Channels: each stem takes the channels its overlapping notes need, so that
// one note's bend never moves another's pitch.
class ChannelPlan {
 public:
  // Starting at −1 makes every channel silent for a first note, since planned starts are never
  // negative.
  ChannelPlan() { silentFrom_.fill(-1.0); }

  // Prefers a silent channel the stem owns, then claims a free one, and shares only when none is
  // left. For the first stem, notes at 0–1 s, 0.5–1.5 s and 1.2–2 s get channels 0, 1 and 0. A
  // stem's notes must come in order of start, because only the latest end is remembered per
  // channel.
  int channelFor(std::size_t stem, const PlannedNote& note) {
    std::optional<int> own, earliestOwn, earliestAny;
    for (int c = 0; c < kChannelCount; ++c) {
      if (c == kDrumChannel) continue;
      if (owner_[c] == stem) {
        if (!own && silentFrom_[c] <= note.start) own = c;
        if (!earliestOwn || silentFrom_[c] < silentFrom_[*earliestOwn]) earliestOwn = c;
      }
      if (!earliestAny || silentFrom_[c] < silentFrom_[*earliestAny]) earliestAny = c;
    }
    int channel = -1;
    if (own) {
      channel = *own;
    } else if (const auto free = unclaimed()) {
      channel = *free;
      owner_[channel] = stem;
    } else {
      channel = earliestOwn ? *earliestOwn : *earliestAny;  // more voices than channels: share
    }
    silentFrom_[channel] = std::max(silentFrom_[channel], note.end);
    return channel;
  }

 private:
  std::optional<int> unclaimed() const {
    for (int c = 0; c < kChannelCount; ++c)
      if (c != kDrumChannel && owner_[c] == kNobody) return c;
    return std::nullopt;
  }

  static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
  std::array<double, kChannelCount> silentFrom_{};
  std::array<std::size_t, kChannelCount> owner_ = [] {
    std::array<std::size_t, kChannelCount> a{};
    a.fill(kNobody);
    return a;
  }();
};

std::uint16_t bendValue(double cents, int rangeSemitones) {
  // 8192 is no bend. With a range of 2, 100 cents gives 12288; a full 200 would give 16384, one
  // past the 14-bit maximum, and is clamped.
  const double value = 8192.0 + cents / (rangeSemitones * 100.0) * 8192.0;
  return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 16383L));
}

TrackEvent bendEvent(std::uint32_t tick, int channel, std::uint16_t value) {
  return {tick,
          kBend,
          {static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(value & 0x7F),
           static_cast<std::uint8_t>(value >> 7)}};
}

void addBendRange(std::vector<TrackEvent>& events, int channel, int semitones) {
  const auto cc = [&](std::uint8_t controller, std::uint8_t value) {
    events.push_back({0, kSetup, {static_cast<std::uint8_t>(0xB0 | channel), controller, value}});
  };
  // The selection must come before the value it applies to. Selecting none at the end keeps later
  // data entries from changing the range.
  cc(101, 0), cc(100, 0);  // RPN 0: pitch-bend sensitivity
  cc(6, static_cast<std::uint8_t>(semitones)), cc(38, 0);
  cc(101, 127), cc(100, 127);  // no RPN selected afterwards
}

// The note's bends, from its start: a step is written when it moved at least
// the threshold from the last one written.
void addNoteBends(std::vector<TrackEvent>& events, const TempoClock& clock, const PlannedNote& note,
                  int range, std::uint16_t& channelBend) {
  double written = 0.0;
  for (std::size_t i = 0; i < note.bendCents.size(); ++i) {
    const double cents = note.bendCents[i];
    // Compared with the last bend written, not the step before, so slow drift still comes through:
    // at 0.8 cents a step, the third step reaches 2.4 and is written.
    if (i > 0 && std::abs(cents - written) < kBendThresholdCents) continue;
    const std::uint16_t value = bendValue(cents, range);
    // The first step is written unless the channel already stands at that value; otherwise the
    // bend left by the previous note would detune this one.
    if (i == 0 && value == channelBend) {
      written = cents;
      continue;
    }
    const double time = note.start + static_cast<double>(i) * kBendStepSeconds;
    events.push_back(bendEvent(clock.tickAt(time), note.channel, value));
    written = cents;
    channelBend = value;
  }
}

void addNote(std::vector<TrackEvent>& events, const TempoClock& clock, const PlannedNote& note) {
  const std::uint32_t on = clock.tickAt(note.start);
  // At least one tick long. With both events on one tick, the note-off would sort before its
  // note-on and the note would not be ended.
  const std::uint32_t off = std::max(on + 1, clock.tickAt(note.end));
  const auto key = static_cast<std::uint8_t>(note.key);
  events.push_back(
      {on,
       kNoteOn,
       {static_cast<std::uint8_t>(0x90 | note.channel), key, static_cast<std::uint8_t>(note.velocity)}});
  events.push_back({off, kNoteOff, {static_cast<std::uint8_t>(0x80 | note.channel), key, 0}});
}

int rangeFor(const std::vector<PlannedNote>& notes) {
  double widest = 0.0;
  for (const PlannedNote& n : notes)
    for (double c : n.bendCents) widest = std::max(widest, std::abs(c) / 100.0);
  // Rounded up to whole semitones: a widest bend of 230 cents gives 3. The 1e-9 keeps 200 cents
  // with a tiny rounding error at 2.
  return std::clamp(static_cast<int>(std::ceil(widest - 1e-9)), kDefaultBendRange, kMaxBendRange);
}

std::vector<std::uint8_t> stemTrack(const MidiExportStem& stem, const std::vector<PlannedNote>& notes,
                                    const std::array<int, kChannelCount>& ranges, const TempoClock& clock) {
  std::vector<TrackEvent> events{trackName(stem.name)};
  std::array<bool, kChannelCount> used{};
  for (const PlannedNote& n : notes) used[n.channel] = true;
  if (!stem.isDrums)
    for (int c = 0; c < kChannelCount; ++c)
      if (used[c]) {
        const auto program = static_cast<std::uint8_t>(std::clamp(stem.program, 0, 127));
        events.push_back({0, kSetup, {static_cast<std::uint8_t>(0xC0 | c), program}});
        // Stems sharing a channel announce the same range, since it was worked out over the notes
        // of all stems.
        addBendRange(events, c, ranges[c]);
      }
  std::array<std::uint16_t, kChannelCount> channelBend;
  channelBend.fill(8192);
  for (const PlannedNote& n : notes) {
    if (!stem.isDrums) addNoteBends(events, clock, n, ranges[n.channel], channelBend[n.channel]);
    addNote(events, clock, n);
  }
  return trackChunk(std::move(events));
}

}  // namespace

int generalMidiProgramFor(const std::string& stemKey) {
  static const std::pair<const char*, int> kPrograms[] = {
      {"vocals", 53},                       // voice oohs
      {"bass", 33},                         // electric bass, finger
      {"piano", 0},                         // acoustic grand
      {"guitar", 25},                       // steel-string acoustic
      {"other", 48},                        // string ensemble
      {"instrumental", 48}, {"synth", 80},  // square lead
  };
  for (const auto& [key, program] : kPrograms)
    if (stemKey == key) return program;
  return 0;
}

double editedPitchAt(const NoteRecord& note, double fraction) {
  return pitchAt(note, numericContour(note), fraction);
}

std::vector<std::uint8_t> writeMidiFile(const std::vector<MidiExportStem>& stems,
                                        const std::vector<Json>& tempoMap) {
  const TempoClock clock(tempoSegments(tempoMap));

  // Plan every note first: a channel's bend range must cover every note on it
  // and is announced before the first.
  std::vector<std::vector<PlannedNote>> planned(stems.size());
  ChannelPlan channels;
  std::array<std::vector<PlannedNote>, kChannelCount> byChannel;
  for (std::size_t s = 0; s < stems.size(); ++s) {
    for (const NoteRecord& note : stems[s].notes)
      if (isExported(note)) planned[s].push_back(planNote(note, stems[s].isDrums));
    // channelFor and the bend tracking in stemTrack both take the notes in order of start.
    std::stable_sort(planned[s].begin(), planned[s].end(),
                     [](auto& a, auto& b) { return a.start < b.start; });
    for (PlannedNote& n : planned[s]) {
      n.channel = stems[s].isDrums ? kDrumChannel : channels.channelFor(s, n);
      byChannel[n.channel].push_back(n);
    }
  }
  std::array<int, kChannelCount> ranges{};
  for (int c = 0; c < kChannelCount; ++c) ranges[c] = rangeFor(byChannel[c]);

  std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  // The extra one is the tempo track. A stem whose notes were all left out still gets a track, so
  // the count holds.
  putBigEndian(file, static_cast<std::uint32_t>(stems.size() + 1), 2);
  putBigEndian(file, kTicksPerQuarter, 2);
  const auto append = [&](const std::vector<std::uint8_t>& chunk) {
    file.insert(file.end(), chunk.begin(), chunk.end());
  };
  append(conductorTrack(clock));
  for (std::size_t s = 0; s < stems.size(); ++s) append(stemTrack(stems[s], planned[s], ranges, clock));
  return file;
}

std::vector<MidiExportStem> midiStemsOf(const StemNotesMap& allStemsNotes) {
  std::vector<MidiExportStem> stems;
  for (const std::string& key : allStemsNotes.keys()) {
    const NoteList* notes = allStemsNotes.find(key);
    if (!notes || notes->empty()) continue;
    const bool drums = key == "drums" || isDrumMember(key);
    stems.push_back({key, *notes, drums, generalMidiProgramFor(key)});
  }
  return stems;
}

}  // namespace tessaly
