#pragma once
// POST /analyze-rhythm: the bar lines and the tempo map of a song, answered
// in the request itself (no job). Multipart form: "drums_file" (required),
// "bass_file" and "helper_file" (optional), any audio format whatever the
// file names say, and "user_overrides_json" (a JSON list; an entry
// {"time_sig": n} fixes the meter). Public like the other analysis routes.
//
// Answers 200 with the answer of RhythmRequest.h (its "status" says whether
// a grid was found), 400 for a form that is not one, 413 beyond the body
// limit, 503 while as many analyses as the server runs at once are running.
//
// Threads: the handler runs on the HTTP pool and analyses there.

#include <atomic>
#include <cstddef>

#include "server/http/RouteModule.h"

namespace tessaly::server {

struct RhythmOptions {
  std::size_t maxBodyBytes = 256u * 1024 * 1024;  // the three parts together
  int maxConcurrent = 2;                          // analyses at once
};

class RhythmModule : public RouteModule {
 public:
  explicit RhythmModule(RhythmOptions options = {}) : options_(options) {}
  void registerRoutes(Routes& routes) override;

 private:
  RhythmOptions options_;
  std::atomic<int> running_{0};
};

}  // namespace tessaly::server
