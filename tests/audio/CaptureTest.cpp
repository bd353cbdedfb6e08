// The capture side: the ring between the device thread and its reader, and
// PortAudio's input through a real ALSA device (the file plugin as the
// microphone), and what an input that cannot open says.

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "AlsaVirtualMic.h"
#include "AudioFixtures.h"
#include "audio/capture/CaptureSource.h"
#include "audio/capture/PcmRing.h"

namespace tessaly::audio::test {
namespace {

using namespace std::chrono_literals;

// The first six bytes are written and read, which moves the position to 6 of 8; the next six then
// fill the last two places and go on from the start.
TEST(Capture, theRingKeepsOrderAcrossItsEndAndDropsWhatDoesNotFit) {
  PcmRing ring(8);
  std::vector<std::uint8_t> out;
  const std::vector<std::uint8_t> first = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ring.write(first), 6u);
  EXPECT_EQ(ring.readAll(out), 6u);
  const std::vector<std::uint8_t> second = {7, 8, 9, 10, 11, 12};  // wraps past the end
  ring.write(second);
  out.clear();
  ring.readAll(out);
  EXPECT_EQ(out, second);
  std::vector<std::uint8_t> tooMany(11);
  std::iota(tooMany.begin(), tooMany.end(), 20);
  // Eleven bytes meet an empty ring of eight: the first eight, 20 to 27, are kept and the last
  // three are counted as dropped.
  EXPECT_EQ(ring.write(tooMany), 8u);
  EXPECT_EQ(ring.droppedBytes(), 3u);
  out.clear();
  ring.readAll(out);
  EXPECT_EQ(out, std::vector<std::uint8_t>(tooMany.begin(), tooMany.begin() + 8));
}

TEST(Capture, portAudioRecordsTheDefaultInputAs16BitMono) {
  TempDir dir;
  std::vector<std::uint8_t> heard(2 * 22050);  // half a second of a recognisable ramp
  // i * 7 alone would repeat every 256 bytes; adding i / 256 shifts each block, so byte 1 is 7 but
  // byte 257 is 8, and a lost or repeated block shows.
  for (std::size_t i = 0; i < heard.size(); ++i) heard[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  // The virtual microphone must exist before the capture opens, since that is when the default
  // input is looked up.
  const tessaly::test::AlsaVirtualMic mic(std::filesystem::path(dir.file("")), heard);
  auto capture = openPortAudioCapture();
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_NE((*capture)->description().find("ALSA"), std::string::npos) << (*capture)->description();
  std::vector<std::uint8_t> got;
  // The deadline only keeps a stalled device from hanging the test; the loop normally ends once
  // enough bytes are in.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (got.size() < heard.size() && std::chrono::steady_clock::now() < deadline) {
    (*capture)->takeCaptured(got);
    std::this_thread::sleep_for(5ms);
  }
  // The comparison below takes heard.size() bytes from got, so fewer must stop the test here. Any
  // bytes captured beyond that are ignored.
  ASSERT_GE(got.size(), heard.size());
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(heard.size())),
            heard);
}

TEST(Capture, anInputThatCannotOpenIsAnErrorWithAReason) {
  TempDir dir;
  // Without a recording to play, this virtual microphone leaves the default input unable to open.
  const tessaly::test::AlsaVirtualMic noDevice{std::filesystem::path(dir.file(""))};
  ::testing::internal::CaptureStderr();
  auto capture = openPortAudioCapture();
  const std::string console = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(capture);
  EXPECT_NE(capture.error().find("input"), std::string::npos) << capture.error();
  EXPECT_EQ(console, "") << "nothing from ALSA or PortAudio on the console";
}

}  // namespace
}  // namespace tessaly::audio::test
