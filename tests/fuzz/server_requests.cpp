// Raw HTTP requests handed to the real route modules of tessaly-server
// in-process, without a socket: the request line, headers, query strings,
// JSON bodies (/auth/v1, /rest/v1, /crash), form fields and multipart
// uploads (/analyze-advanced, /analyze-xray, /batch-render-and-mix, …).
//
// The server runs once per process in a scratch data folder. Its analysis
// job pool is stopped before the first request, so uploads are stored and
// their jobs recorded but never run: the target covers request handling, not
// the DSP. An input holds up to eight requests separated by "@@NEXT@@", each
// handled as a connection of its own, and may carry these placeholders, so
// that it can reach routes behind a valid id or key:
//   @TASK@   a task uploaded at start-up (with a "vocals" stem file)
//   @ANON@   the anon key
//   @TOKEN@  an access token of a signed-in user
//   @USER@   that user's id
// A Content-Length header follows what the placeholders of its body added,
// so a seed's declared length stays as right (or as wrong) as it was.
// A route that throws (the server would answer 500 and log it) is a finding.

#include <httplib.h>
#include <stdlib.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "server/backend/BackendModule.h"
#include "server/backend/Crypto.h"
#include "server/backend/Tokens.h"
#include "server/crash/CrashReportModule.h"
#include "server/http/Log.h"
#include "server/http/Routes.h"
#include "server/http/ServerContext.h"
#include "server/jobs/AnalysisModule.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaly::server;

// httplib's request handling without its socket loop.
class InProcessServer : public httplib::Server {
 public:
  using httplib::Server::process_request;
};

// Reads the request from memory; keeps what the server answers.
class MemoryStream : public httplib::Stream {
 public:
  explicit MemoryStream(std::string_view input) : input_(input) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, input_.size() - position_);
    std::memcpy(ptr, input_.data() + position_, n);
    position_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    output_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 8765;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  const std::string& output() const { return output_; }

 private:
  std::string_view input_;
  std::size_t position_ = 0;
  std::string output_;
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class Harness {
 public:
  Harness() {
    std::string pattern = (fs::temp_directory_path() / "tessaly-fuzz-server-XXXXXX").string();
    if (!mkdtemp(pattern.data())) tessaly::fuzz::fail("cannot make a scratch folder");
    root_ = pattern;
    setQuietLog(true);
    ServerOptions options;
    options.dataDir = root_ / "data";
    options.clientSettingsFile = root_ / "client.ini";
    options.updateClientSettings = false;
    options.quiet = true;
    options.authAttempts.maxAttempts = 1u << 30;  // never rate-limited
    context_ = openServerContext(options);
    context_->publicBaseUrl = "http://127.0.0.1:8765";

    modules_.push_back(std::make_unique<BackendModule>(*context_));
    modules_.push_back(std::make_unique<CrashReportModule>(*context_));
    AnalysisOptions analysis;
    analysis.workers = 1;
    analysis.maxUploadBytes = 1 << 20;
    auto module = std::make_unique<AnalysisModule>(*context_, analysis);
    module->shutdown();  // no job ever runs; routes keep working
    modules_.push_back(std::move(module));
    for (auto& m : modules_) m->registerRoutes(routes_);
    http_.set_exception_handler(
        [](const httplib::Request& req, httplib::Response&, std::exception_ptr error) {
          std::string what = "unknown exception";
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {
          }
          tessaly::fuzz::fail(req.method + " " + req.path + " threw: " + what);
        });

    anonKey_ = context_->secrets.anonKey;
    signIn();
    uploadTask();
  }

  ~Harness() {
    for (auto& m : modules_) m->shutdown();
    modules_.clear();
    context_.reset();
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // Handles one connection that sends `request`; returns what the server wrote.
  std::string handle(std::string_view request) {
    MemoryStream stream(request);
    bool closed = false;
    http_.process_request(stream, true, closed, [](httplib::Request&) {});
    return stream.output();
  }

  // Every request of a fuzz input, placeholders replaced.
  void handleInput(std::string_view input) {
    constexpr std::string_view kSeparator = "@@NEXT@@";
    for (int i = 0; i < 8; ++i) {
      const auto end = input.find(kSeparator);
      const std::string answer = handle(prepared(std::string(input.substr(0, end))));
      if (echo_) std::fprintf(stderr, "%s\n", answer.substr(0, answer.find("\r\n\r\n") + 2).c_str());
      if (echo_ && answer.find("\r\n\r\n") != std::string::npos)
        std::fprintf(stderr, "%s\n\n", answer.substr(answer.find("\r\n\r\n") + 4, 300).c_str());
      if (end == std::string_view::npos) return;
      input.remove_prefix(end + kSeparator.size());
    }
  }

 private:
  std::string substitute(std::string text) const {
    text = replaceAll(std::move(text), "@TASK@", taskId_);
    text = replaceAll(std::move(text), "@ANON@", anonKey_);
    text = replaceAll(std::move(text), "@TOKEN@", userToken_);
    return replaceAll(std::move(text), "@USER@", userId_);
  }

  std::string prepared(const std::string& request) const {
    const auto split = request.find("\r\n\r\n");
    if (split == std::string::npos) return substitute(request);
    std::string head = substitute(request.substr(0, split + 4));
    const std::string body = request.substr(split + 4);
    const std::string newBody = substitute(body);
    return withLengthGrown(std::move(head), newBody.size() - body.size()) + newBody;
  }

  // Adds `growth` to the value of a "Content-Length: N" header.
  static std::string withLengthGrown(std::string head, std::size_t growth) {
    constexpr std::string_view kHeader = "Content-Length: ";
    const auto at = head.find(kHeader);
    if (growth == 0 || at == std::string::npos) return head;
    const std::size_t digits = at + kHeader.size();
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(head.data() + digits, head.data() + head.size(), length);
    if (error != std::errc()) return head;
    const std::size_t count = static_cast<std::size_t>(end - (head.data() + digits));
    return head.replace(digits, count, std::to_string(length + growth));
  }

  void signIn() {
    Accounts accounts(*context_->db);
    const UserRecord user = accounts.createUser("fuzz@example.com", hashPassword("fuzz-password"));
    userId_ = user.id;
    const auto session = accounts.startSession(user.id);
    userToken_ =
        issueAccessToken(user, session.sessionId, context_->secrets, context_->publicBaseUrl + "/auth/v1")
            .token;
  }

  // A stem upload through the route itself, and a stem file for its task.
  void uploadTask() {
    const std::string boundary = "fuzzboundary";
    std::string body;
    auto part = [&](const std::string& name, const std::string& value, const char* fileName = nullptr) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
      if (fileName) body += std::string("; filename=\"") + fileName + "\"";
      body += "\r\n\r\n" + value + "\r\n";
    };
    part("upload_type", "stem");
    part("stem_target", "vocals");
    part("file", "RIFF-not-really-audio", "take.wav");
    body += "--" + boundary + "--\r\n";
    const std::string request =
        "POST /analyze-advanced HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: multipart/form-data; boundary=" +
        boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string answer = handle(request);
    const auto json = nlohmann::json::parse(
        answer.substr(std::min(answer.size(), answer.find("\r\n\r\n") + 4)), nullptr, false);
    if (!json.is_object() || !json.contains("task_id"))
      tessaly::fuzz::fail("the start-up upload was refused: " + answer);
    taskId_ = json["task_id"].get<std::string>();
    const fs::path stem = context_->dataFolder.root / "analysis" / "tasks" / taskId_ / "stems" / "vocals.ogg";
    fs::create_directories(stem.parent_path());
    std::ofstream(stem, std::ios::binary) << "OggS";
  }

  fs::path root_;
  std::unique_ptr<ServerContext> context_;
  std::vector<std::unique_ptr<RouteModule>> modules_;
  InProcessServer http_;
  Routes routes_{http_};  // outlives the handlers, which keep their entries
  std::string anonKey_;
  std::string userToken_;
  std::string userId_;
  std::string taskId_;
  // TESSALY_FUZZ_ECHO=1 prints each answer's head, to check what a seed reaches.
  const bool echo_ = std::getenv("TESSALY_FUZZ_ECHO") != nullptr;
};

Harness& harness() {
  static Harness h;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  h.handleInput(input);
  return 0;
}
