/*
 * Serves the administrator's routes for scanning training audio, tuning the detector and copying
 * the database. Each request first passes the check in refusal; status and backup are then
 * answered directly, while scan and tuning are marked as queued and handed to a single worker, so
 * they run in the order they were submitted. Handlers and worker share the two progress records,
 * which are read and changed under progressMutex_. A tuning run starts from the installed weights,
 * logs its trials as they finish and installs the best weights at the end. Shutdown raises a flag
 * that both kinds of work are given.
 */
#include "server/automl/AutomlModule.h"

#include <httplib.h>

#include <charconv>
#include <ctime>

#include "core/settings/IniFile.h"
#include "server/backend/Tokens.h"
#include "server/forensics/DetectorModel.h"
#include "server/http/HttpJson.h"
#include "server/http/Log.h"
#include "server/http/ServerContext.h"
#include "server/store/Clock.h"
#include "server/store/Files.h"

namespace tessaly::server {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int kMaxTrials = 500;
constexpr const char* kBackupFolder = "backups";

void sendDetail(httplib::Response& res, int status, const std::string& detail) {
  sendJson(res, status, {{"detail", detail}});
}

// The whole text has to be a number in range: from_chars stops at the first character it cannot
// use, so "50x" fails the end check, and a value too big for int comes back as an error. A missing
// parameter reads as empty text and is refused too.
std::optional<int> trialCountOf(const httplib::Request& req) {
  const std::string text = req.get_param_value("n_trials");
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > kMaxTrials)
    return std::nullopt;
  return value;
}

// backups/tessaly-server-20261215-214000.db, with -2, -3… when that second
// already has one.
fs::path freshBackupPath(const fs::path& folder) {
  // UTC keeps the end of summer time from repeating an hour of names.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  fs::path path = folder / (std::string("tessaly-server-") + stamp + ".db");
  for (int n = 2; fs::exists(path); ++n)
    path = folder / (std::string("tessaly-server-") + stamp + "-" + std::to_string(n) + ".db");
  return path;
}

}  // namespace

// A settings file that cannot be read, or one without the key, gives an empty string, which
// refusal takes to mean that nobody is the administrator.
std::string administratorEmail(const ServerOptions& options) {
  if (!options.adminEmail.empty()) return normalizedEmail(options.adminEmail);
  const auto text = readWholeFile(options.clientSettingsFile, 1024 * 1024);
  if (!text) return {};
  const IniValues values = parseIni(*text);
  const auto it = values.find("admin_email");
  return it == values.end() ? std::string() : normalizedEmail(it->second);
}

Json AutomlModule::Progress::json() const {
  return {{"state", state}, {"done", done}, {"total", total}, {"message", message}};
}

AutomlModule::AutomlModule(ServerContext& context)
    : context_(context),
      accounts_(*context.db),
      adminEmail_(administratorEmail(context.options)),
      training_(*context.db, context.dataFolder.root),
      log_(*context.db) {
  if (adminEmail_.empty()) logInfo("no administrator e-mail is set: the /automl routes refuse everyone");
}

AutomlModule::~AutomlModule() {
  shutdown();
}

// The flag goes up before the worker is stopped, so a tuning run ends at its next trial instead of
// working through all that remain. The destructor calls this as well.
void AutomlModule::shutdown() {
  stopping_ = true;
  worker_.stop();
}

// The edit runs with progressMutex_ held. That mutex is not recursive, so neither the caller nor
// the edit may hold or take it again, and the edit should stay short because status waits for it.
void AutomlModule::change(Progress& progress, const std::function<void(Progress&)>& edit) {
  std::lock_guard lock(progressMutex_);
  edit(progress);
}

// The order matters: an unset administrator is refused first, so an account with an empty address
// can never match it. A token without a valid owner gets the sign-in message, while an empty owner
// or an unknown account counts as somebody else. Both addresses are compared in normalised form.
std::optional<std::string> AutomlModule::refusal(const httplib::Request& req) {
  if (adminEmail_.empty()) return "No administrator is set on this server.";
  const auto token = bearerToken(req);
  if (!token) return "Sign in as the administrator to use this.";
  const auto owner = optionalTokenOwner(*token, context_.secrets, accounts_);
  if (!owner) return "The access token is invalid or has expired. Please sign in again.";
  const auto user = owner->empty() ? std::nullopt : accounts_.findById(*owner);
  if (!user || normalizedEmail(user->email) != adminEmail_) return "Only the administrator may use this.";
  return std::nullopt;
}

void AutomlModule::registerRoutes(Routes& routes) {
  const BodyLimit noBody{4096, {{"detail", "These requests take no body."}}};
  // Wraps a handler so that the caller is checked before it runs and an exception from it becomes
  // a logged 500 with a fixed text, which keeps the exception's wording out of the answer. The
  // action is captured by copy because it is called long after registerRoutes has returned.
  const auto guarded = [this](auto action) {
    return [this, action](const httplib::Request& req, httplib::Response& res) {
      if (const auto reason = refusal(req)) return sendDetail(res, 403, *reason);
      try {
        action(req, res);
      } catch (const std::exception& e) {
        logError(std::string("automl: ") + e.what());
        sendDetail(res, 500, "The server could not do that.");
      }
    };
  };
  routes.get("/automl/status", guarded([this](const auto&, auto& res) { sendJson(res, 200, status()); }));
  routes.post("/automl/ingest", noBody, guarded([this](const auto&, auto& res) { startIngest(res); }));
  routes.post("/automl/optimize", noBody,
              guarded([this](const auto& req, auto& res) { startOptimize(req, res); }));
  routes.post("/automl/backup", noBody, guarded([this](const auto&, auto& res) { backUp(res); }));
}

Json AutomlModule::status() {
  const automl::TrackCounts counts = training_.counts();
  const auto best = log_.latestBest();
  Json answer = {{"ai_tracks", counts.ai},
                 {"human_tracks", counts.human},
                 {"trials", log_.trialCount()},
                 {"best_f1", best ? Json(best->f1) : Json(nullptr)},
                 {"best_params", best ? best->params : Json(nullptr)}};
  // Covers just the progress records. The counts above were read earlier, so one answer can pair
  // older counts with newer progress.
  std::lock_guard lock(progressMutex_);
  answer["ingest"] = ingest_.json();
  answer["optimize"] = optimize_.json();
  return answer;
}

void AutomlModule::startIngest(httplib::Response& res) {
  {
    // Test and mark happen under one lock, so of two simultaneous requests one queues a scan and
    // the other gets the 409.
    std::lock_guard lock(progressMutex_);
    if (ingest_.busy()) return sendDetail(res, 409, "A scan of the training folders is already under way.");
    ingest_ = {"queued", 0, 0, "Waiting to scan."};
  }
  worker_.submit([this] { runIngest(); });
  sendJson(res, 200,
           {{"status", "started"},
            {"message", "Scanning training_audio/ai/ and training_audio/human/ in the background."}});
}

void AutomlModule::runIngest() {
  change(ingest_, [](Progress& p) { p = {"running", 0, 0, "Scanning the training folders."}; });
  try {
    const automl::IngestReport report = training_.ingest(
        [this](int done, int total) {
          change(ingest_, [&](Progress& p) { p.done = done, p.total = total; });
        },
        stopping_);
    const std::string message = std::to_string(report.files) + " files: " + std::to_string(report.extracted) +
                                " analysed, " + std::to_string(report.cached) + " unchanged, " +
                                std::to_string(report.failed) + " unreadable, " +
                                std::to_string(report.removed) + " gone.";
    // Done and total keep the values of the last progress call.
    change(ingest_, [&](Progress& p) { p.state = "done", p.message = message; });
  } catch (const std::exception& e) {
    logError(std::string("automl ingest: ") + e.what());
    change(ingest_, [](Progress& p) { p.state = "failed", p.message = "The scan failed."; });
  }
}

void AutomlModule::startOptimize(const httplib::Request& req, httplib::Response& res) {
  const auto trials = trialCountOf(req);
  if (!trials) return sendDetail(res, 400, "n_trials must be a whole number from 1 to 500.");
  {
    std::lock_guard lock(progressMutex_);
    if (optimize_.busy()) return sendDetail(res, 409, "An optimisation is already running.");
    const automl::TrackCounts counts = training_.counts();
    // While a scan is queued or running, empty classes are let through: the scan is ahead on the
    // same worker and may still fill them. The tuning run counts again when its turn comes.
    if (!ingest_.busy() && (counts.ai == 0 || counts.human == 0))
      return sendDetail(res, 400,
                        "The training set needs AI-made and human tracks: add audio and scan first.");
    optimize_ = {"queued", 0, *trials, "Waiting to start."};
  }
  worker_.submit([this, n = *trials] { runOptimize(n); });
  sendJson(res, 200, {{"status", "started"}, {"n_trials", *trials}});
}

void AutomlModule::runOptimize(int trials) {
  change(optimize_, [&](Progress& p) { p = {"running", 0, trials, "Loading the training set."}; });
  try {
    const auto set = training_.load();
    const automl::TrackCounts counts = training_.counts();
    // Repeats the check from the request, which may have been skipped or be out of date by now.
    if (counts.ai == 0 || counts.human == 0) {
      change(optimize_, [](Progress& p) {
        p.state = "failed", p.message = "The training set needs AI-made and human tracks.";
      });
      return;
    }
    const fs::path folder = context_.dataFolder.root;
    // The search starts from the weights in the data folder, or from the built-in defaults when
    // none can be loaded.
    auto current = forensics::loadDetectorWeights(folder / forensics::kWeightsFileName);
    if (!current) current = forensics::DetectorWeights{};
    const std::int64_t run = log_.startRun();
    // With 40 trials on record the seed is 41, so runs that start from different counts search
    // with different seeds.
    const auto seed = static_cast<std::uint32_t>(log_.trialCount() + 1);
    const automl::TuningResult result = automl::tuneDetector(
        set, *current, trials, seed,
        [&](const automl::TuningProgress& trial) {
          // Logged trial by trial, so the finished ones stay on record even if the run is stopped
          // or the weights cannot be installed.
          log_.record(run, trial);
          change(optimize_, [&](Progress& p) {
            p.done = trial.trial,
            p.message = "Trial " + std::to_string(trial.trial) + " of " + std::to_string(trials);
          });
        },
        stopping_);
    // The request asked for at least one trial, so zero means the stop came before the first and
    // there is no best to install. A stop later on still installs the best so far.
    if (result.trials == 0) return;
    if (const Status installed = automl::installDetectorWeights(folder, result.best.weights); !installed) {
      logError("automl: " + installed.error());
      change(optimize_, [&](Progress& p) { p.state = "failed", p.message = installed.error(); });
      return;
    }
    char f1[32];
    std::snprintf(f1, sizeof f1, "%.3f", result.best.crossValidatedF1);
    change(optimize_, [&](Progress& p) {
      p.state = "done",
      p.message = std::string("Best cross-validated F1 ") + f1 + "; the detector uses its weights.";
    });
  } catch (const std::exception& e) {
    logError(std::string("automl optimize: ") + e.what());
    change(optimize_, [](Progress& p) { p.state = "failed", p.message = "The optimisation failed."; });
  }
}

void AutomlModule::backUp(httplib::Response& res) {
  // Held until the copy is written, because freshBackupPath picks a name by looking at which files
  // exist.
  std::lock_guard lock(backupMutex_);
  const fs::path folder = context_.dataFolder.root / kBackupFolder;
  ensurePrivateDirectory(folder);
  const fs::path file = freshBackupPath(folder);
  context_.db->backupTo(file);
  std::error_code error;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, error);
  const auto bytes = fs::file_size(file, error);
  // The path is given relative to the data folder, and a size that cannot be read is reported as
  // 0.
  sendJson(res, 200,
           {{"backup", (fs::path(kBackupFolder) / file.filename()).generic_string()},
            {"bytes", error ? 0 : bytes}});
}

}  // namespace tessaly::server
