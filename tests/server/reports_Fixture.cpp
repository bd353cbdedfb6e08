/*
 * Opens an analysed vocals task for the report tests by uploading a synthetic two-note take and
 * polling its job, and decodes Base64 text found in replies. A task id is returned only once the
 * analysis is complete; otherwise a test failure is recorded and the id is empty, which callers
 * check before going on.
 */
#include "reports_Fixture.h"

#include <sodium.h>

#include <chrono>
#include <thread>

#include "server/analysis/SyntheticVoice.h"

namespace tessaly::server::test {

std::string ReportFixture::openVocalsTask(const std::string& accessToken) {
  const auto samples = analysis::singNotes({{0.2, 0.8, 60}, {1.0, 1.6, 64}}, 2.0, analysis::VoiceOptions{});
  httplib::MultipartFormDataItems items{{"upload_type", "stem", "", ""},
                                        {"stem_target", "vocals", "", ""},
                                        {"instruments_json", "[\"vocals\"]", "", ""},
                                        {"file", wavBytes(samples), "take.wav", "audio/wav"}};
  if (!accessToken.empty()) items.push_back({"access_token", accessToken, "", ""});
  const Reply started = postForm("/analyze-advanced", items);
  EXPECT_EQ(started.status, 200) << started.text;
  if (started.status != 200) return "";
  const std::string jobId = started.body["job_id"];
  // The analysis of a two-second take; the cap only stops a hung job.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  // A bad reply and a job error both leave the loop early and end in the same failure as a
  // timeout.
  while (std::chrono::steady_clock::now() < giveUp) {
    const Reply status = get("/get-task-status?task_id=" + jobId);
    if (status.status != 200) break;
    if (status.body["status"] == "complete") return started.body["task_id"];
    if (status.body["status"] == "error") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the analysis of the test take did not complete";
  return "";
}

std::string decodeBase64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  // Decoded bytes never outnumber the characters, so the text's size is room enough. No characters
  // are ignored, so even a line break makes the text invalid.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return "";
  bytes.resize(length);
  return bytes;
}

}  // namespace tessaly::server::test
