#pragma once
// The feedback board's rules on posts as the backend returns them: one JSON
// object per post with "id", "category", "status" and the embedded list of
// its votes, "feedback_votes": [{"user_id": …}, …]. Plain functions, any
// thread.

#include <string>

#include "core/json/Json.h"

namespace tessaly {

// "bug" posts are bug reports; everything else is a feature request.
bool isBugReport(const Json& post);

// The grey status badge: the status in capitals with spaces for
// underscores ("in_progress" → "IN PROGRESS"); empty (no badge) for "open"
// and for a post without a status text.
std::string statusBadgeText(const Json& post);

// The number of votes embedded in the post.
int voteCount(const Json& post);
// Whether `userId` is among the post's voters.
bool hasVoted(const Json& post, const std::string& userId);

// The optimistic side of a vote toggle on the list shown: for the post whose
// "id" is `postId`, removes every vote of `userId` when `hadVoted`, else adds
// {"user_id": userId}. False when no post has that id.
bool applyVoteToggle(Json& posts, const std::string& postId, const std::string& userId, bool hadVoted);

}  // namespace tessaly
