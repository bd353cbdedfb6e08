// The piano route of AnalysisModule: /extract-nuclear-piano takes the
// original mix (streamed to disk), estimates its piano part and answers it
// at once as Base64 OGG Vorbis. The estimate runs on the module's bounded
// worker pool while the request waits, so piano requests never crowd out
// the analysis jobs' share of the machine.

#include <httplib.h>

#include <fstream>
#include <future>
#include <memory>

#include "server/analysis/OggWriter.h"
#include "server/analysis/Separator.h"
#include "server/analysis/Signal.h"
#include "server/backend/Crypto.h"
#include "server/http/HttpJson.h"
#include "server/http/Log.h"
#include "server/jobs/AnalysisJobs.h"
#include "server/jobs/AnalysisModule.h"

namespace tessaly::server {
namespace {

namespace an = analysis;

constexpr std::size_t kMaxTextFieldBytes = 4 * 1024;

void sendPianoError(httplib::Response& res, int status, const std::string& detail) {
  sendJson(res, status, {{"status", "error"}, {"detail", detail}});
}

// Removes its files on scope exit.
struct TempFiles {
  std::vector<std::filesystem::path> paths;
  ~TempFiles() {
    std::error_code error;
    for (const auto& path : paths) std::filesystem::remove(path, error);
  }
};

struct MixUpload {
  std::map<std::string, std::string> fields;
  bool fileSeen = false;
  std::uint64_t fileBytes = 0;
  bool tooLarge = false;
  bool writeFailed = false;
  bool complete = false;
};

MixUpload readMixUpload(const httplib::ContentReader& reader, const std::filesystem::path& path,
                        std::uint64_t maxBytes) {
  MixUpload upload;
  std::ofstream file;
  std::string current;
  bool inFile = false;
  upload.complete = reader(
      [&](const httplib::MultipartFormData& part) {
        current = part.name;
        inFile = part.name == "file" && !upload.fileSeen;
        if (inFile) {
          upload.fileSeen = true;
          file.open(path, std::ios::binary | std::ios::trunc);
          upload.writeFailed = !file;
        }
        return true;
      },
      [&](const char* data, std::size_t length) {
        if (inFile) {
          upload.fileBytes += length;
          upload.tooLarge = upload.tooLarge || upload.fileBytes > maxBytes;
          if (!upload.tooLarge && !upload.writeFailed)
            upload.writeFailed = !file.write(data, static_cast<std::streamsize>(length));
        } else if (upload.fields[current].size() + length <= kMaxTextFieldBytes) {
          upload.fields[current].append(data, length);
        }
        return !upload.tooLarge && !upload.writeFailed;  // the rest of the body is not read
      });
  file.close();
  return upload;
}

// The piano of the mix at `mixPath` as OGG Vorbis bytes; JobFailure with a
// text for the client when the mix cannot be used.
std::string pianoOgg(const std::filesystem::path& mixPath, const std::filesystem::path& oggPath,
                     const std::function<bool()>& stopping) {
  auto mix = an::decodeUpload(mixPath.string(), "The uploaded mix");
  if (!mix) throw JobFailure(mix.error());
  const std::set<std::string> wanted{"piano"};
  auto stems = an::separateMix(*mix, wanted, [&](double) {
    if (stopping()) throw JobCancelled{};
  });
  if (auto written = an::writeOggVorbis(oggPath, stems.at("piano")); !written)
    throw std::runtime_error("writing the piano stem: " + written.error());
  std::ifstream in(oggPath, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) throw std::runtime_error("reading back the piano stem failed");
  return bytes;
}

}  // namespace

void AnalysisModule::extractNuclearPiano(const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
  if (!req.is_multipart_form_data()) return sendPianoError(res, 400, "Send the mix as multipart/form-data.");
  const std::string token = randomToken(12);
  auto files = std::make_shared<TempFiles>();
  files->paths = {store_.incomingFolder() / ("piano-" + token + ".part"),
                  store_.incomingFolder() / ("piano-" + token + ".ogg")};
  const MixUpload upload = readMixUpload(reader, files->paths[0], options_.maxUploadBytes);
  if (upload.tooLarge) return sendPianoError(res, 413, "The upload is larger than this server accepts.");
  if (upload.writeFailed) return sendPianoError(res, 500, "The upload could not be stored.");
  if (!upload.complete) return sendPianoError(res, 400, "The upload ended before its last part.");
  // What the mix holds is the user's to hear about: answered as a failed
  // extraction, not as a bad request.
  if (!upload.fileSeen || upload.fileBytes == 0)
    return sendPianoError(res, 200, "No audio was sent (file part \"file\"), or the file is empty.");

  // The estimate waits its turn on the worker pool; a server that stops drops
  // it, which breaks the promise.
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answer = promise->get_future();
  pool_.submit([this, promise, files] {
    try {
      promise->set_value(pianoOgg(files->paths[0], files->paths[1], [this] { return pool_.stopping(); }));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  promise.reset();
  try {
    const std::string ogg = answer.get();
    sendJson(res, 200, {{"status", "success"}, {"stems", {{"piano", base64Encode(ogg)}}}});
  } catch (const JobFailure& failure) {
    sendPianoError(res, 200, failure.what());
  } catch (const JobCancelled&) {
    sendPianoError(res, 503, "The server is stopping.");
  } catch (const std::future_error&) {
    sendPianoError(res, 503, "The server is stopping.");
  } catch (const std::exception& e) {
    // Library and file system errors name files: the log keeps them.
    logError(std::string("piano extraction failed: ") + e.what());
    sendPianoError(res, 500, "The piano extraction failed because of an error on the server.");
  }
}

}  // namespace tessaly::server
