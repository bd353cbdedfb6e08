#!/usr/bin/env python3
"""Writes the analysis evaluation set: seeded, generated songs (a melody, a
bass line, a chord part and drums), each as MIDI, as rendered audio of the
single melody and bass stems and of the full mix, and the notes that were
played as ground truth.

Usage: make_eval_set.py OUT_DIR [--songs N] [--seed S] [--seconds T]

Every song is drawn from random.Random(seed + index), so a set is the same
on every machine with the same soundfont. Rendering uses fluidsynth and the
General MIDI soundfont (scripts/setup --eval installs both).

Per song folder OUT_DIR/songNN/:
  song.mid, melody.mid, bass.mid     the parts as MIDI
  mix.wav, melody.wav, bass.wav      44.1 kHz renders
  melody.notes, bass.notes           one played note a line: start end midi
                                     sounding (seconds, seconds, integer
                                     MIDI, fractional MIDI as the preset
                                     really sounds it)
  melody.pitch                       the melody's sounding pitch every 10 ms
                                     inside each played note: time midi
  song.info                          the instruments and tempo, for reading

The soundfont's samples are not all in tune (a key may sound up to about 9
cents off), so every key each song plays is also rendered alone, once per
preset, and its frequency measured from the phase advance of its partials
over the held part of the note (OUT_DIR/tuning.txt: program key cents).
That is the "sounding" pitch of a key. Some lead samples (violin, flute,
sax, the voices) were recorded with a vibrato of 10-30 cents, so the
melody's pitch is also read every 10 ms from a dry render of the melody
alone, knowing which note plays (melody.pitch); a 10-cent accuracy is
judged against that. Neither comes from the analysis being judged.
"""

import argparse
import cmath
import math
import os
import random
import struct
import subprocess
import sys

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TICKS = 480  # per beat

# General MIDI programs per role, with the compass each plays in.
LEADS = [
    ("voice oohs", 53, 55, 76),
    ("flute", 73, 67, 91),
    ("violin", 40, 57, 86),
    ("trumpet", 56, 55, 79),
    ("acoustic piano", 0, 57, 84),
    ("alto sax", 65, 51, 75),
    ("clarinet", 71, 52, 79),
    ("synth voice", 54, 55, 76),
]
BASSES = [
    ("acoustic bass", 32),
    ("electric bass (finger)", 33),
    ("electric bass (pick)", 34),
    ("fretless bass", 35),
]
CHORDS = [
    ("string ensemble", 48, "pad"),
    ("acoustic piano", 0, "struck"),
    ("electric piano", 4, "struck"),
    ("drawbar organ", 16, "pad"),
    ("nylon guitar", 24, "struck"),
]
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track_chunk(events):
    """events: (tick, order, bytes); order puts note-offs before note-ons at one tick."""
    data = b""
    last = 0
    for tick, _, payload in sorted(events, key=lambda e: (e[0], e[1])):
        data += vlq(tick - last) + payload
        last = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def midi_file(tracks):
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TICKS)
    return header + b"".join(track_chunk(t) for t in tracks)


def tempo_track(bpm):
    micros = int(round(60_000_000 / bpm))
    return [(0, 0, b"\xff\x51\x03" + micros.to_bytes(3, "big"))]


def part_track(channel, program, notes, reverb=40):
    """notes: (start_tick, end_tick, midi, velocity)."""
    events = [
        (0, 0, bytes([0xC0 | channel, program])),
        (0, 0, bytes([0xB0 | channel, 91, reverb])),  # reverb send
        (0, 0, bytes([0xB0 | channel, 93, 0])),  # no chorus: it detunes the copy it adds
        (0, 0, bytes([0xB0 | channel, 7, 100])),
    ]
    for start, end, midi, velocity in notes:
        events.append((start, 2, bytes([0x90 | channel, midi, velocity])))
        events.append((end, 1, bytes([0x80 | channel, midi, 0])))
    return events


class Song:
    def __init__(self, rng, index, seconds):
        self.rng = rng
        self.bpm = rng.choice([84, 92, 100, 108, 116, 124])
        self.key = rng.randrange(0, 12)
        self.scale = MAJOR if rng.random() < 0.6 else MINOR
        self.bars = max(4, int(seconds * self.bpm / 60 / 4))
        self.lead = LEADS[index % len(LEADS)]
        self.bass = BASSES[index % len(BASSES)]
        self.chords = CHORDS[(index * 3 + 1) % len(CHORDS)]
        degrees = [0, 3, 4, 5, 1, 2]
        self.progression = [0] + [rng.choice(degrees) for _ in range(self.bars - 1)]

    def pitch(self, degree, base):
        octave, step = divmod(degree, 7)
        return base + self.key + 12 * octave + self.scale[step]

    def chord_tones(self, bar):
        root = self.progression[bar]
        return [root, root + 2, root + 4]

    def melody(self):
        rng = self.rng
        _, _, low, high = self.lead
        notes = []
        degree = 7 * ((low + high) // 2 // 12) + rng.randrange(0, 7)
        tick = TICKS  # one beat of silence first
        end_tick = self.bars * 4 * TICKS
        while tick < end_tick - 2 * TICKS:
            # A phrase of one or two bars in one articulation, then a rest.
            style = rng.choice(["legato", "normal", "normal", "staccato"])
            phrase_end = min(end_tick - TICKS, tick + rng.choice([4, 8]) * TICKS)
            while tick < phrase_end:
                slot = rng.choice([TICKS // 2, TICKS // 2, TICKS, TICKS, TICKS * 3 // 2, TICKS * 2])
                repeats = 1
                if rng.random() < 0.2:
                    repeats = rng.choice([2, 3, 4])
                    slot = rng.choice([TICKS // 2, TICKS])
                else:
                    degree += rng.choice([-3, -2, -1, -1, 1, 1, 2, 3, 4, -4])
                midi = self.pitch(degree, 0)
                while midi < low or midi > high:
                    degree += 1 if midi < low else -1
                    midi = self.pitch(degree, 0)
                for _ in range(repeats):
                    if tick >= phrase_end:
                        break
                    share = {"legato": 1.0, "normal": 0.85, "staccato": 0.45}[style]
                    # A note repeating its predecessor is re-struck, never tied.
                    if notes and notes[-1][2] == midi and notes[-1][1] == tick and share == 1.0:
                        notes[-1] = (notes[-1][0], tick - slot // 10, midi, notes[-1][3])
                    if repeats > 1 and share == 1.0:
                        share = 0.9
                    length = max(TICKS // 8, int(slot * share))
                    notes.append((tick, tick + length, midi, rng.randrange(80, 115)))
                    tick += slot
            tick += rng.choice([TICKS // 2, TICKS, 2 * TICKS])
        return notes

    def bassline(self):
        rng = self.rng
        notes = []
        for bar in range(self.bars):
            root = self.pitch(self.progression[bar], 0)
            while root > 45:
                root -= 12
            while root < 33:
                root += 12
            pattern = rng.choice(["roots", "root-fifth", "octaves", "walk", "eighths"])
            start = bar * 4 * TICKS
            if pattern == "roots":
                steps = [(i * TICKS, TICKS, root) for i in range(4)]
            elif pattern == "root-fifth":
                steps = [(0, 2 * TICKS, root), (2 * TICKS, 2 * TICKS, root + 7)]
            elif pattern == "octaves":
                steps = [(i * TICKS, TICKS, root + (12 if i % 2 else 0)) for i in range(4)]
            elif pattern == "eighths":
                steps = [(i * TICKS // 2, TICKS // 2, root) for i in range(8)]
            else:
                step = (self.pitch(self.progression[bar] + 1, 0) - root) % 12
                walk = [root, root + step, root + 7, root + 4]
                walk = [m - 12 if m > 52 else m for m in walk]
                steps = [(i * TICKS, TICKS, walk[i]) for i in range(4)]
            for offset, length, midi in steps:
                held = int(length * rng.choice([0.8, 0.9, 0.95]))
                notes.append((start + offset, start + offset + held, midi, rng.randrange(85, 115)))
        return notes

    def chord_part(self):
        rng = self.rng
        _, _, kind = self.chords
        notes = []
        for bar in range(self.bars):
            voicing = sorted(self.pitch(d, 48) for d in self.chord_tones(bar))
            voicing = [m + 12 if m < 52 else m for m in voicing]
            start = bar * 4 * TICKS
            if kind == "pad":
                for midi in voicing:
                    notes.append((start, start + 4 * TICKS - 10, midi, 64))
            else:
                for beat in (0, 2):
                    for midi in voicing:
                        notes.append((start + beat * TICKS, start + (beat + 2) * TICKS - 20, midi,
                                      rng.randrange(55, 75)))
        return notes

    def drums(self):
        rng = self.rng
        notes = []
        for bar in range(self.bars):
            start = bar * 4 * TICKS
            for eighth in range(8):
                t = start + eighth * TICKS // 2
                notes.append((t, t + 60, 42, rng.randrange(50, 80)))  # closed hi-hat
                if eighth in (0, 4) or (eighth == 5 and rng.random() < 0.3):
                    notes.append((t, t + 60, 36, 100))  # kick
                if eighth in (2, 6):
                    notes.append((t, t + 60, 38, 95))  # snare
        return notes


def seconds_of(tick, bpm):
    return tick / TICKS * 60.0 / bpm


def write_notes(path, notes, bpm, program, tuning):
    with open(path, "w") as out:
        for start, end, midi, _ in sorted(notes):
            sounding = midi + tuning[(program, midi)] / 100.0
            out.write(f"{seconds_of(start, bpm):.6f} {seconds_of(end, bpm):.6f} {midi} {sounding:.4f}\n")


def render(midi_path, wav_path):
    subprocess.run(
        ["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", "44100", "-F", wav_path, SOUNDFONT, midi_path],
        check=True, stdout=subprocess.DEVNULL)


TUNING_VELOCITY = 100
TUNING_HOLD = 1.0  # seconds each key is held when its tuning is measured
TUNING_GAP = 0.5


def read_wav_mono(path):
    import wave
    with wave.open(path, "rb") as wav:
        channels, width = wav.getnchannels(), wav.getsampwidth()
        rate, data = wav.getframerate(), wav.readframes(wav.getnframes())
    if width != 2:
        sys.exit(f"make_eval_set: {path} is not 16-bit")
    values = struct.unpack(f"<{len(data) // 2}h", data)
    return rate, [sum(values[i:i + channels]) / (32768.0 * channels) for i in range(0, len(values), channels)]


def dft_at(samples, start, length, hz, rate):
    """The Hann-windowed DFT of samples[start:start+length] at `hz`."""
    step = cmath.exp(-2j * math.pi * hz / rate)
    rotor = cmath.exp(-2j * math.pi * hz * start / rate)
    total = 0j
    for n in range(length):
        window = 0.5 - 0.5 * math.cos(2 * math.pi * n / length)
        total += samples[start + n] * window * rotor
        rotor *= step
    return total


def partial_cents(samples, start, rate, hz):
    """The cents between `hz` and the partial near it: the phase its DFT bin
    advances over a short shift is the partial's exact frequency. The shift
    keeps a ±60 cent offset within half a turn."""
    length = int(0.35 * rate)
    shift = max(1, min(int(rate / (2 * 0.04 * hz)), length // 2))
    a = dft_at(samples, start, length, hz, rate)
    b = dft_at(samples, start + shift, length, hz, rate)
    turn = cmath.phase(b / a) if abs(a) > 0 and abs(b) > 0 else 0.0
    # Both windows are read against absolute time, so a partial exactly at
    # `hz` keeps its phase and any turn is the partial's offset.
    measured = hz + turn * rate / (2 * math.pi * shift)
    return 1200 * math.log2(measured / hz), abs(a)


def key_cents(samples, start, rate, midi):
    """The sounding offset of one held key: its fundamental's, unless the
    fundamental is much weaker than the second or third partial (low bass
    samples), whose offset then stands in."""
    f0 = 440.0 * 2 ** ((midi - 69) / 12)
    measured = [partial_cents(samples, start, rate, h * f0) for h in (1, 2, 3) if h * f0 < 0.45 * rate]
    strongest = max(level for _, level in measured)
    for cents, level in measured:
        if level >= 0.3 * strongest:
            return cents
    return measured[0][0]


FRAME_STEP = 0.01     # seconds between the per-frame pitch readings
FRAME_WINDOW = 1024   # samples each reading spans (23 ms at 44.1 kHz): short enough to follow vibrato


def hann(length):
    return [0.5 - 0.5 * math.cos(2 * math.pi * n / length) for n in range(length)]


def windowed_dft(samples, start, window, hz, rate):
    step = cmath.exp(-2j * math.pi * hz / rate)
    rotor = cmath.exp(-2j * math.pi * hz * start / rate)
    total = 0j
    for n, weight in enumerate(window):
        total += samples[start + n] * weight * rotor
        rotor *= step
    return total


def note_pitch_frames(samples, rate, start, end, sounding, window):
    """(time, fractional MIDI) every FRAME_STEP inside one played note of a
    dry, isolated render: the phase advance of the note's fundamental (or of
    its second or third partial where the fundamental is weak, as in
    key_cents) over a short shift, read in windows that lie wholly inside the
    note. It follows the vibrato a sample was recorded with, which a note's
    single sounding pitch cannot."""
    f0 = 440.0 * 2 ** ((sounding - 69) / 12)
    # Four periods at least, so a bass note's partials stay apart.
    window = window if len(window) * f0 >= 4 * rate else hann(int(4 * rate / f0))
    length = len(window)
    middle = int((start + end) / 2 * rate) - length // 2
    levels = [(h, abs(windowed_dft(samples, middle, window, h * f0, rate)))
              for h in (1, 2, 3) if h * f0 < 0.45 * rate]
    strongest = max(level for _, level in levels)
    partial = next(h for h, level in levels if level >= 0.3 * strongest)
    hz = partial * f0
    shift = max(1, min(int(rate / (2 * 0.04 * hz)), length // 2))
    span = (length + shift) / 2 / rate
    frames = []
    t = start + 0.02
    while t + span <= end:
        first = int(t * rate) - (length + shift) // 2
        a = windowed_dft(samples, first, window, hz, rate)
        b = windowed_dft(samples, first + shift, window, hz, rate)
        if abs(a) > 0 and abs(b) > 0:
            measured = hz + cmath.phase(b / a) * rate / (2 * math.pi * shift)
            frames.append((t, sounding + 12 * math.log2(measured / hz)))
        t += FRAME_STEP
    return despiked(frames)


SPIKE_CENTS = 25.0  # a reading this far from its neighbours' median is a glitch


def despiked(frames):
    """A sample's loop point or a fast swell of its attack can throw one
    phase reading far off for a frame (+140 cents and back within 20 ms,
    which no voice or instrument does); such a reading is replaced by the
    median of the five readings around it."""
    out = list(frames)
    for i in range(len(frames)):
        around = sorted(midi for _, midi in frames[max(0, i - 2):i + 3])
        median = around[len(around) // 2]
        if abs(frames[i][1] - median) * 100 > SPIKE_CENTS:
            out[i] = (frames[i][0], median)
    return out


def write_pitch_frames(folder, part, notes_path, track):
    """<part>.pitch: the sounding pitch every FRAME_STEP inside each played
    note, read from a render of the part alone without reverb."""
    path = os.path.join(folder, part + ".pitch")
    if os.path.exists(path):
        return
    midi_path = os.path.join(folder, part + "-dry.mid")
    wav_path = os.path.join(folder, part + "-dry.wav")
    with open(midi_path, "wb") as out:
        out.write(midi_file(track))
    render(midi_path, wav_path)
    rate, samples = read_wav_mono(wav_path)
    window = hann(FRAME_WINDOW)
    lines = []
    with open(notes_path) as text:
        for line in text:
            start, end, _, sounding = (float(field) for field in line.split())
            for time, midi in note_pitch_frames(samples, rate, start, end, sounding, window):
                lines.append(f"{time:.4f} {midi:.4f}\n")
    with open(path + ".part", "w") as out:
        out.writelines(lines)
    os.replace(path + ".part", path)
    os.remove(midi_path)
    os.remove(wav_path)


def measure_tuning(out_dir, programs_keys):
    """{(program, key): cents}, measured once per set into tuning.txt."""
    path = os.path.join(out_dir, "tuning.txt")
    tuning = {}
    if os.path.exists(path):
        with open(path) as text:
            for line in text:
                program, key, cents = line.split()
                tuning[(int(program), int(key))] = float(cents)
    missing = sorted(pk for pk in programs_keys if pk not in tuning)
    for program in sorted({p for p, _ in missing}):
        keys = [k for p, k in missing if p == program]
        slot = int((TUNING_HOLD + TUNING_GAP) * 2 * TICKS)  # ticks at 120 bpm
        notes = [(i * slot, i * slot + int(TUNING_HOLD * 2 * TICKS), key, TUNING_VELOCITY)
                 for i, key in enumerate(keys)]
        midi_path = os.path.join(out_dir, "tuning.mid")
        wav_path = os.path.join(out_dir, "tuning.wav")
        with open(midi_path, "wb") as out:
            out.write(midi_file([tempo_track(120), part_track(0, program, notes, reverb=0)]))
        render(midi_path, wav_path)
        rate, samples = read_wav_mono(wav_path)
        for i, key in enumerate(keys):
            onset = i * (TUNING_HOLD + TUNING_GAP)
            tuning[(program, key)] = key_cents(samples, int((onset + 0.3) * rate), rate, key)
        os.remove(midi_path)
        os.remove(wav_path)
    with open(path, "w") as out:
        for (program, key), cents in sorted(tuning.items()):
            out.write(f"{program} {key} {cents:.2f}\n")
    return tuning


def compose(index, seed, seconds):
    song = Song(random.Random(seed + index), index, seconds)
    return song, song.melody(), song.bassline(), song.chord_part(), song.drums()


def make_song(folder, song, melody, bass, chords, drums, tuning):
    """Renders what the folder lacks and writes the ground truth."""
    os.makedirs(folder, exist_ok=True)
    tempo = tempo_track(song.bpm)
    lead_track = part_track(0, song.lead[1], melody)
    bass_track = part_track(1, song.bass[1], bass)
    chord_track = part_track(2, song.chords[1], chords)
    drum_track = part_track(9, 0, drums)
    files = {
        "song": [tempo, lead_track, bass_track, chord_track, drum_track],
        "melody": [tempo, lead_track],
        "bass": [tempo, bass_track],
    }
    for name, tracks in files.items():
        wav_path = os.path.join(folder, ("mix" if name == "song" else name) + ".wav")
        if os.path.exists(wav_path):
            continue
        with open(os.path.join(folder, name + ".mid"), "wb") as out:
            out.write(midi_file(tracks))
        render(os.path.join(folder, name + ".mid"), wav_path)
    write_notes(os.path.join(folder, "melody.notes"), melody, song.bpm, song.lead[1], tuning)
    write_notes(os.path.join(folder, "bass.notes"), bass, song.bpm, song.bass[1], tuning)
    # The bass samples hold their pitch; a bass note is judged against its key's.
    write_pitch_frames(folder, "melody", os.path.join(folder, "melody.notes"),
                       [tempo, part_track(0, song.lead[1], melody, reverb=0)])
    with open(os.path.join(folder, "song.info"), "w") as out:
        out.write(f"tempo {song.bpm}\nlead {song.lead[0]}\nbass {song.bass[0]}\nchords {song.chords[0]}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--songs", type=int, default=8)
    parser.add_argument("--seed", type=int, default=1700)
    parser.add_argument("--seconds", type=float, default=30.0)
    args = parser.parse_args()
    if not os.path.exists(SOUNDFONT):
        sys.exit(f"make_eval_set: {SOUNDFONT} is missing; run scripts/setup --eval")
    os.makedirs(args.out, exist_ok=True)
    songs = [compose(index, args.seed, args.seconds) for index in range(args.songs)]
    keys = set()
    for song, melody, bass, _, _ in songs:
        keys |= {(song.lead[1], note[2]) for note in melody} | {(song.bass[1], note[2]) for note in bass}
    tuning = measure_tuning(args.out, keys)
    for index, parts in enumerate(songs):
        make_song(os.path.join(args.out, f"song{index + 1:02d}"), *parts, tuning)
    print(f"make_eval_set: {args.songs} songs in {args.out}")


if __name__ == "__main__":
    main()
