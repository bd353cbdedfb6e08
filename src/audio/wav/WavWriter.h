#pragma once
// The program's WAV writer: mono 16-bit PCM at 44100 Hz behind the plain
// 44-byte RIFF header. Pure functions, any thread.

#include <cstdint>
#include <span>
#include <vector>

namespace tessaly::audio {

inline constexpr int kWavSampleRate = 44100;
inline constexpr std::size_t kWavHeaderBytes = 44;

// Each sample × 32767, rounded to the nearest integer (halves away from
// zero), clamped to −32768..32767, as 16-bit little-endian two's complement.
// 1.0 becomes FF 7F and −1.0 becomes 01 80.
std::vector<std::uint8_t> floatToPCM16(std::span<const float> buffer);

// The 44-byte header (RIFF, WAVE, a 16-byte "fmt " chunk: PCM, 1 channel,
// 44100 Hz, 88200 bytes per second, block align 2, 16 bits; then "data")
// followed by floatToPCM16(buffer).
std::vector<std::uint8_t> encodeWav(std::span<const float> buffer);

}  // namespace tessaly::audio
