#pragma once
// A real capture path that runs on any machine: ALSA's file plugin as the
// default input, reading a raw 16-bit little-endian file as if it were a
// microphone (its output side goes to the null plugin). Points ALSA at its
// own configuration for the fixture's lifetime; PortAudio must be started
// after it is made (PortAudio lists devices when it starts).

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessaly::test {

class AlsaVirtualMic {
 public:
  // `pcm`: the bytes the microphone "hears", looped by nothing: once read,
  // the input gives silence. `folder` must outlive the fixture.
  AlsaVirtualMic(const std::filesystem::path& folder, const std::vector<std::uint8_t>& pcm) {
    const auto raw = folder / "mic.raw";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
    config_ = (folder / "asound.conf").string();
    std::ofstream(config_) << "pcm.!default {\n  type file\n  slave { pcm { type null } }\n"
                           << "  file \"/dev/null\"\n  infile \"" << raw.string()
                           << "\"\n  format \"raw\"\n}\n";
    ::setenv("ALSA_CONFIG_PATH", config_.c_str(), 1);
  }
  // An ALSA with no device at all: every open fails.
  explicit AlsaVirtualMic(const std::filesystem::path& folder) {
    config_ = (folder / "asound.conf").string();
    std::ofstream(config_) << "pcm.!default {\n  type hw\n  card 63\n}\n";
    ::setenv("ALSA_CONFIG_PATH", config_.c_str(), 1);
  }
  ~AlsaVirtualMic() { ::unsetenv("ALSA_CONFIG_PATH"); }
  AlsaVirtualMic(const AlsaVirtualMic&) = delete;
  AlsaVirtualMic& operator=(const AlsaVirtualMic&) = delete;

 private:
  std::string config_;
};

}  // namespace tessaly::test
