#pragma once
// Splits the drum stem into the pieces of the kit by soft masks on its
// short-time spectrum, decided by band and by how long each hit rings:
//  - "kick": below about 150 Hz, dying away quickly;
//  - "toms": tonal hits in the low mids (and low hits that keep ringing);
//  - "snare": the body in the low mids when it is noisy, and the noise band
//    up to about 6 kHz (it also takes what no other piece claims);
//  - "hihat": above about 6 kHz, short;
//  - "cymbals": above about 4 kHz, ringing on.
// In every bin of every frame the five shares add up to one, so the pieces
// add up to the drum stem. Pure, any thread.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace tessaly::server::analysis {

inline constexpr std::size_t kKitPieceCount = 5;
// "kick", "snare", "hihat", "toms", "cymbals": the order of the shares.
const std::array<std::string, kKitPieceCount>& drumKitPieces();
bool isDrumKitPiece(const std::string& stemKey);

class DrumKitMasks {
 public:
  // `drumMagnitude`: the drum stem's mono magnitude spectrogram, one row of
  // bins per frame; `binHz` the width of a bin, `hopSeconds` the frame step.
  // Keeps a few values per frame, not the spectrogram.
  DrumKitMasks(const std::vector<std::vector<float>>& drumMagnitude, double binHz, double hopSeconds);

  // The share of each piece in bin `k` of frame `t`; they add up to one.
  std::array<float, kKitPieceCount> sharesAt(std::size_t t, std::size_t k) const;

 private:
  struct Frame {
    // 0 (dies at once) .. 1 (rings on), above 4 kHz.
    float highRinging = 0.0f;
    // 0..1: a pitched hit in 40–500 Hz without a snare's wire noise beside it.
    float tom = 0.0f;
    // 0..1: the low end belongs to a tom: pitched, and centred above a
    // kick's range or ringing on.
    float lowTom = 0.0f;
  };
  struct BinBands {
    float low, lowMid, noise, hat, cymbal;
  };
  std::vector<Frame> frames_;
  std::vector<BinBands> bins_;
};

}  // namespace tessaly::server::analysis
