#pragma once
// One rhythm request from its form parts to its JSON answer: the parts are
// decoded by their content (whatever their file names say), the grid is
// found, and the answer is {"status": "success", "bar_lines": [s…],
// "tempo_map": [{"time", "bpm", "time_sig", "beat_unit"}…]}. Each tempo
// segment's "time" is one of the bar lines, to the same millisecond.
// Audio that cannot be decoded, is too long or holds no beat is answered
// {"status": "error", "message": …}. Pure function, any thread.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "core/util/Result.h"

namespace tessaly::server::rhythm {

// Longer audio is refused: the analysis holds it whole in memory.
inline constexpr double kMaxRhythmSeconds = 15.0 * 60.0;

struct RhythmForm {
  std::string_view drums, bass, helper;  // encoded audio; bass and helper may be empty
  std::string_view overridesJson;        // "user_overrides_json"; may be empty
};

// An error (a sentence for the client) only when the form itself is wrong:
// no drum part, or overrides that are not JSON.
Result<nlohmann::ordered_json> answerRhythmForm(const RhythmForm& form);

}  // namespace tessaly::server::rhythm
