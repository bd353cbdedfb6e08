#pragma once
// Reads back a Standard MIDI File for tests: every track's channel events
// and the meta events that matter (tempo, time signature, track name), with
// absolute ticks, and the pitch each note sounds at over time from its
// channel's bend range and bends. Throws on a malformed file.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly::test {

struct MidiEvent {
  std::uint32_t tick = 0;
  std::uint8_t status = 0;  // for meta events 0xFF
  std::uint8_t metaType = 0;
  std::vector<std::uint8_t> data;
  int channel() const { return status & 0x0F; }
  int kind() const { return status & 0xF0; }
};

struct MidiTrack {
  std::string name;
  std::vector<MidiEvent> events;
};

struct MidiFile {
  int format = 0;
  int division = 0;
  std::vector<MidiTrack> tracks;
};

inline MidiFile readMidiFile(const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  const auto need = [&](std::size_t n) {
    if (at + n > bytes.size()) throw std::runtime_error("midi: truncated");
  };
  const auto big = [&](int n) {
    need(n);
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | bytes[at++];
    return v;
  };
  const auto variable = [&] {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      need(1);
      const std::uint8_t b = bytes[at++];
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    throw std::runtime_error("midi: variable length too long");
  };
  const auto tag = [&](const char* expected) {
    need(4);
    if (std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4) !=
        expected)
      throw std::runtime_error(std::string("midi: expected ") + expected);
    at += 4;
  };
  MidiFile file;
  tag("MThd");
  if (big(4) != 6) throw std::runtime_error("midi: header length");
  file.format = static_cast<int>(big(2));
  const std::uint32_t trackCount = big(2);
  file.division = static_cast<int>(big(2));
  for (std::uint32_t t = 0; t < trackCount; ++t) {
    tag("MTrk");
    const std::size_t end = at + big(4);
    if (end > bytes.size()) throw std::runtime_error("midi: track past the end");
    MidiTrack track;
    std::uint32_t tick = 0;
    bool ended = false;
    while (at < end) {
      tick += variable();
      need(1);
      MidiEvent e;
      e.tick = tick;
      e.status = bytes[at++];
      if (e.status == 0xFF) {
        need(1);
        e.metaType = bytes[at++];
        const std::uint32_t length = variable();
        need(length);
        e.data.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
        at += length;
        if (e.metaType == 0x03) track.name.assign(e.data.begin(), e.data.end());
        if (e.metaType == 0x2F) ended = true;
      } else if (e.status >= 0x80 && e.status < 0xF0) {
        const int length = (e.kind() == 0xC0 || e.kind() == 0xD0) ? 1 : 2;
        need(length);
        e.data.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + length);
        at += length;
      } else {
        throw std::runtime_error("midi: unexpected status byte");
      }
      track.events.push_back(std::move(e));
    }
    if (!ended || at != end) throw std::runtime_error("midi: track without its end");
    file.tracks.push_back(std::move(track));
  }
  return file;
}

// A note of a track as it sounds: key, ticks, velocity, and the bend (cents)
// in force at each tick where it changes while the note sounds.
struct SoundingNote {
  int channel = 0;
  int key = 0;
  int velocity = 0;
  std::uint32_t on = 0, off = 0;
  int bendRange = 2;                            // semitones, from RPN 0
  std::map<std::uint32_t, double> bendCentsAt;  // tick → cents, from the note's start on
  // Cents from the key at `tick` (the last bend at or before it).
  double bendAt(std::uint32_t tick) const {
    double cents = 0.0;
    for (const auto& [t, c] : bendCentsAt)
      if (t <= tick) cents = c;
    return cents;
  }
};

inline std::vector<SoundingNote> soundingNotes(const MidiTrack& track) {
  std::map<int, int> range, rpnMsb, rpnLsb;
  std::map<int, double> bend;
  std::vector<SoundingNote> notes;
  std::map<std::pair<int, int>, std::size_t> open;
  for (const MidiEvent& e : track.events) {
    const int ch = e.channel();
    if (e.status == 0xFF) continue;
    if (e.kind() == 0xB0) {
      if (e.data[0] == 101) rpnMsb[ch] = e.data[1];
      if (e.data[0] == 100) rpnLsb[ch] = e.data[1];
      if (e.data[0] == 6 && rpnMsb[ch] == 0 && rpnLsb[ch] == 0) range[ch] = e.data[1];
    } else if (e.kind() == 0xE0) {
      const int value = e.data[0] | (e.data[1] << 7);
      const int r = range.count(ch) ? range[ch] : 2;
      bend[ch] = (value - 8192) / 8192.0 * r * 100.0;
      for (auto& [key, index] : open)
        if (key.first == ch) notes[index].bendCentsAt[e.tick] = bend[ch];
    } else if (e.kind() == 0x90 && e.data[1] > 0) {
      SoundingNote n;
      n.channel = ch, n.key = e.data[0], n.velocity = e.data[1], n.on = e.tick;
      n.bendRange = range.count(ch) ? range[ch] : 2;
      n.bendCentsAt[e.tick] = bend.count(ch) ? bend[ch] : 0.0;
      open[{ch, n.key}] = notes.size();
      notes.push_back(n);
    } else if (e.kind() == 0x80 || e.kind() == 0x90) {
      const auto it = open.find({ch, e.data[0]});
      if (it == open.end()) throw std::runtime_error("midi: note off without a note on");
      notes[it->second].off = e.tick;
      open.erase(it);
    }
  }
  if (!open.empty()) throw std::runtime_error("midi: a note never ends");
  return notes;
}

}  // namespace tessaly::test
