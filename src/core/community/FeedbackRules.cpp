/*
 * Reads and edits feedback posts held as raw JSON, treating missing or oddly typed fields as empty
 * instead of failing. Checking for a vote and removing one use the same match on the user, so both
 * agree on whose vote it is.
 */
#include "core/community/FeedbackRules.h"

#include <algorithm>
#include <cctype>

namespace tessaly {
namespace {

// The pointer leads into `post` and holds only while that stays unchanged; null means no usable
// list.
const Json* votesOf(const Json& post) {
  if (!post.is_object()) return nullptr;
  const auto votes = post.find("feedback_votes");
  return votes != post.end() && votes->is_array() ? &*votes : nullptr;
}

bool isVoteBy(const Json& vote, const std::string& userId) {
  if (!vote.is_object()) return false;
  const auto voter = vote.find("user_id");
  return voter != vote.end() && voter->is_string() && voter->get<std::string>() == userId;
}

}  // namespace

bool isBugReport(const Json& post) {
  const auto category = post.find("category");
  return category != post.end() && category->is_string() && category->get<std::string>() == "bug";
}

std::string statusBadgeText(const Json& post) {
  const auto status = post.find("status");
  if (status == post.end() || !status->is_string()) return {};
  std::string text = status->get<std::string>();
  // Compared before the capitals are made, so only the exact "open" hides the badge.
  if (text == "open") return {};
  for (char& c : text) c = c == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

int voteCount(const Json& post) {
  const Json* votes = votesOf(post);
  return votes ? static_cast<int>(votes->size()) : 0;
}

bool hasVoted(const Json& post, const std::string& userId) {
  const Json* votes = votesOf(post);
  return votes &&
         std::any_of(votes->begin(), votes->end(), [&](const Json& vote) { return isVoteBy(vote, userId); });
}

bool applyVoteToggle(Json& posts, const std::string& postId, const std::string& userId, bool hadVoted) {
  if (!posts.is_array()) return false;
  for (Json& post : posts) {
    // A post without an id yields null here, which equals no text id.
    if (!post.is_object() || post.value("id", Json()) != Json(postId)) continue;
    Json& votes = post["feedback_votes"];
    // The [] above creates a null entry when the key is missing; this makes it a list.
    if (!votes.is_array()) votes = Json::array();
    if (hadVoted) {
      Json kept = Json::array();
      for (const Json& vote : votes)
        if (!isVoteBy(vote, userId)) kept.push_back(vote);
      votes = std::move(kept);
    } else {
      votes.push_back(Json{{"user_id", userId}});
    }
    return true;
  }
  return false;
}

}  // namespace tessaly
