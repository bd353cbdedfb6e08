/*
 * Turns raw PCM bytes into pitch-history entries. handleChunk decodes samples and cuts frames,
 * handleFrame turns quiet ones into gaps before the detector runs, and handleDetection filters
 * what the detector reports. Both outcomes end in one append per frame, so gaps keep their place
 * in time. The jump filter reads the same history that append writes, so frames must be handled in
 * order.
 */
#include "core/pitch/LivePitchTracker.h"

#include <cmath>
#include <memory>

namespace tessaly {

double rootMeanSquare(std::span<const float> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (const float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::optional<double> acceptedPitch(const YinResult& detection) {
  using R = LivePitchRules;
  const double f = detection.pitchHz;
  // The comparisons are written as negated passes so that a NaN probability or frequency is
  // refused too.
  if (!detection.pitched || !(detection.probability > R::kMinProbability) ||
      !(f > R::kMinHz && f < R::kMaxHz))
    return std::nullopt;
  return 69.0 + 12.0 * std::log2(f / 440.0);
}

// Only the newest pitch in reach is compared. A refused jump is itself stored as a gap, so a real
// leap gets through in the end: after 50, a steady 70 is refused three times, then the look-back
// holds only gaps and the fourth 70 is accepted.
bool isRejectedJump(const PitchHistory& history, double midi) {
  int looked = 0;
  for (auto it = history.rbegin(); it != history.rend() && looked < LivePitchRules::kJumpLookBack;
       ++it, ++looked) {
    if (*it) return std::abs(midi - **it) > LivePitchRules::kMaxJumpSemitones;
  }
  return false;
}

LivePitchTracker::LivePitchTracker(Detector detector) : detector_(std::move(detector)) {
  if (!detector_) {
    // Shared so the detector (its FFT plans and buffers) is made once.
    auto yin = std::make_shared<YinDetector>(
        YinOptions{LivePitchRules::kSampleRate, LivePitchRules::kFrameSize, 0.20});
    detector_ = [yin](std::span<const float> frame) { return yin->detect(frame); };
  }
  pending_.reserve(2 * LivePitchRules::kFrameSize);
}

int LivePitchTracker::handleChunk(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  const auto sampleOf = [](std::uint8_t low, std::uint8_t high) {
    // The cast to a signed type restores the sign: bytes 0x00, 0x80 give -32768, hence -1.0.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    return static_cast<float>(value / 32768.0);
  };
  // An empty chunk must leave the waiting byte in place.
  if (pendingByte_ && !bytes.empty()) {
    pending_.push_back(sampleOf(*pendingByte_, bytes[0]));
    pendingByte_.reset();
    at = 1;
  }
  for (; at + 1 < bytes.size(); at += 2) pending_.push_back(sampleOf(bytes[at], bytes[at + 1]));
  if (at < bytes.size()) pendingByte_ = bytes[at];

  constexpr auto frame = static_cast<std::size_t>(LivePitchRules::kFrameSize);
  std::size_t consumed = 0;
  int appended = 0;
  for (; pending_.size() - consumed >= frame; consumed += frame, ++appended)
    handleFrame(std::span<const float>(pending_.data() + consumed, frame));
  // Erased only after the loop, because the frames passed on are views into pending_. With 5000
  // samples, two frames use 4096 and 904 stay.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
  return appended;
}

void LivePitchTracker::handleFrame(std::span<const float> frame) {
  if (rootMeanSquare(frame) < LivePitchRules::kSilenceRms) {
    append(std::nullopt);
    return;
  }
  handleDetection(detector_(frame));
}

void LivePitchTracker::handleDetection(const YinResult& detection) {
  std::optional<double> pitch = acceptedPitch(detection);
  if (pitch && isRejectedJump(history_, *pitch)) pitch.reset();
  append(pitch);
}

void LivePitchTracker::append(std::optional<double> entry) {
  history_.push_back(entry);
  while (history_.size() > LivePitchRules::kHistoryLength) history_.pop_front();
}

std::optional<double> LivePitchTracker::latestPitch() const {
  for (auto it = history_.rbegin(); it != history_.rend(); ++it)
    if (*it) return *it;
  return std::nullopt;
}

}  // namespace tessaly
