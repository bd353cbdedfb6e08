/*
 * Builds a complete mono 16-bit WAV in memory: encodeWav writes the fixed header field by field,
 * then appends the samples converted by floatToPCM16. The sizes come from the sample count before
 * conversion, so they rely on exactly two bytes per sample.
 */
#include "audio/wav/WavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaly::audio {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xff));
}

// The array type admits only four-character literals plus NUL; other lengths do not compile.
void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  out.insert(out.end(), tag, tag + 4);
}

}  // namespace

std::vector<std::uint8_t> floatToPCM16(std::span<const float> buffer) {
  std::vector<std::uint8_t> out;
  out.reserve(buffer.size() * 2);
  for (float sample : buffer) {
    // Clamped before rounding so that the cast to 16 bits fits: 1.5 scales to 49150.5 and becomes
    // 32767.
    const double scaled = std::clamp(static_cast<double>(sample) * 32767.0, -32768.0, 32767.0);
    const auto value = static_cast<std::int16_t>(std::lround(scaled));
    put16(out, static_cast<std::uint16_t>(value));
  }
  return out;
}

std::vector<std::uint8_t> encodeWav(std::span<const float> buffer) {
  const auto dataBytes = static_cast<std::uint32_t>(buffer.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(kWavHeaderBytes + dataBytes);
  putTag(out, "RIFF");
  // The 44 header bytes less the first 8: 100 samples give 200 data bytes and a size of 236.
  put32(out, dataBytes + 36);
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  put32(out, 16);  // format chunk size
  put16(out, 1);   // PCM
  put16(out, 1);   // channels
  put32(out, kWavSampleRate);
  put32(out, kWavSampleRate * 2);  // bytes per second
  put16(out, 2);                   // block align
  put16(out, 16);                  // bits per sample
  putTag(out, "data");
  put32(out, dataBytes);
  const auto pcm = floatToPCM16(buffer);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

}  // namespace tessaly::audio
