/*
 * Rebuilds the bytes of a WAV file with a new set of markers. One pass over the chunks notes which
 * to keep and collects the sample rate, block align and data size, which then turn cue times into
 * frame positions. The output is the 12-byte header, the kept chunks and the new cue and label
 * chunks; the RIFF size is patched last, when the length is known. cueChunk and labelList both
 * number by index, so they must get the cues in the same order.
 */
#include "audio/wav/WavCues.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaly::audio {

namespace {

// Little-endian; the caller must have checked that four bytes exist at `at`. Each byte is widened
// before the shift so that a high top byte cannot run into the sign bit of an int.
std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xff));
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) {
  // Exactly four characters, without the terminating NUL; a shorter name carries its own space, as
  // in "cue ".
  out.insert(out.end(), tag, tag + 4);
}

bool tagIs(std::span<const std::uint8_t> bytes, std::size_t at, const char* tag) {
  return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

// One chunk of the RIFF body: where it starts (its id) and its whole size
// with header and pad byte.
struct Chunk {
  std::size_t at = 0;
  std::size_t span = 0;
};

std::vector<std::uint8_t> cueChunk(const std::vector<std::uint32_t>& frames) {
  std::vector<std::uint8_t> out;
  putTag(out, "cue ");
  // The count field plus 24 bytes per point, without the 8-byte chunk header: two cues give 52.
  put32(out, static_cast<std::uint32_t>(4 + 24 * frames.size()));
  put32(out, static_cast<std::uint32_t>(frames.size()));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    put32(out, static_cast<std::uint32_t>(i + 1));  // id
    put32(out, frames[i]);                          // position in the play order
    putTag(out, "data");                            // the cue lies in the data chunk
    put32(out, 0);                                  // chunk start (no wave list)
    put32(out, 0);                                  // block start
    put32(out, frames[i]);                          // sample offset
  }
  return out;
}

std::vector<std::uint8_t> labelList(const std::vector<WavCue>& cues) {
  std::vector<std::uint8_t> body;
  putTag(body, "adtl");
  for (std::size_t i = 0; i < cues.size(); ++i) {
    const std::string& text = cues[i].label;
    putTag(body, "labl");
    // Id, text and NUL, but not the pad byte: "Hi" gives 7, and one pad byte follows uncounted.
    put32(body, static_cast<std::uint32_t>(4 + text.size() + 1));
    put32(body, static_cast<std::uint32_t>(i + 1));
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
    if ((text.size() + 1) % 2) body.push_back(0);  // chunks are word aligned
  }
  std::vector<std::uint8_t> out;
  putTag(out, "LIST");
  // Includes the "adtl" tag. The labels are padded one by one, so this size is even and the list
  // needs no pad of its own.
  put32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> writeWavCues(std::span<const std::uint8_t> wav,
                                               const std::vector<WavCue>& cues) {
  if (wav.size() < 12 || !tagIs(wav, 0, "RIFF") || !tagIs(wav, 8, "WAVE"))
    return Error{"not a RIFF/WAVE file"};
  // The declared RIFF size may be too large (a streamed writer); the bytes
  // present decide where the chunks end.
  const std::size_t end = std::min<std::size_t>(wav.size(), std::size_t{8} + read32(wav, 4));
  std::vector<Chunk> kept;
  std::uint32_t sampleRate = 0;
  std::uint16_t blockAlign = 0;
  std::uint64_t dataBytes = 0;
  bool haveData = false;
  // A chunk header needs 8 bytes; a shorter remainder at the end is not carried over.
  for (std::size_t at = 12; at + 8 <= end;) {
    // Held in 64 bits so that a declared size near the 32-bit limit cannot wrap when header and
    // pad are added. A size of 5 spans 14 bytes.
    const std::uint64_t size = read32(wav, at + 4);
    const std::uint64_t span = 8 + size + (size % 2);
    // A last chunk cut short keeps what is there (some writers omit the pad).
    const std::size_t chunkEnd = static_cast<std::size_t>(std::min<std::uint64_t>(at + span, end));
    if (tagIs(wav, at, "fmt ")) {
      // Both the declared size and the bytes present must cover the 16 basic format bytes before
      // any field is read.
      if (size < 16 || at + 8 + 16 > end) return Error{"the \"fmt \" chunk is too short"};
      blockAlign = read16(wav, at + 8 + 12);
      sampleRate = read32(wav, at + 8 + 4);
    } else if (tagIs(wav, at, "data")) {
      haveData = true;
      dataBytes = std::min<std::uint64_t>(size, end - (at + 8));
    }
    // Other LIST types, such as INFO, are kept.
    const bool oldCues =
        tagIs(wav, at, "cue ") || (tagIs(wav, at, "LIST") && at + 12 <= end && tagIs(wav, at + 8, "adtl"));
    if (!oldCues) kept.push_back({at, chunkEnd - at});
    at = chunkEnd;
  }
  if (sampleRate == 0 || blockAlign == 0) return Error{"the WAV file has no usable \"fmt \" chunk"};
  if (!haveData) return Error{"the WAV file has no \"data\" chunk"};

  const std::uint64_t frames = dataBytes / blockAlign;
  std::vector<std::uint32_t> positions;
  for (const WavCue& cue : cues) {
    // At 44100 Hz, 0.5 s becomes frame 22050. Negative times go to 0 and late ones to the frame
    // count, limited before the cast so that the value fits 32 bits.
    const double frame = std::round(std::max(cue.seconds, 0.0) * sampleRate);
    positions.push_back(static_cast<std::uint32_t>(std::min<double>(frame, static_cast<double>(frames))));
  }

  std::vector<std::uint8_t> out(wav.begin(), wav.begin() + 12);
  for (const Chunk& chunk : kept) {
    out.insert(out.end(), wav.begin() + static_cast<std::ptrdiff_t>(chunk.at),
               wav.begin() + static_cast<std::ptrdiff_t>(chunk.at + chunk.span));
    // Only a last chunk that came without its pad has an odd span; without this byte the cue chunk
    // would start at an odd offset.
    if (chunk.span % 2) out.push_back(0);
  }
  if (!cues.empty()) {
    const auto cue = cueChunk(positions);
    const auto list = labelList(cues);
    out.insert(out.end(), cue.begin(), cue.end());
    out.insert(out.end(), list.begin(), list.end());
  }
  if (out.size() - 8 > UINT32_MAX) return Error{"the WAV file is too large for cue points"};
  const auto riffSize = static_cast<std::uint32_t>(out.size() - 8);
  // Bytes 4 to 7 hold the RIFF size, which leaves out the tag and the size field themselves.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>((riffSize >> (8 * i)) & 0xff);
  return out;
}

}  // namespace tessaly::audio
