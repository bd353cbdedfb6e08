// The /rest/v1 routes and their row rules against the real server.

#include <atomic>
#include <thread>

#include "BackendFixture.h"
#include "server/backend/Jwt.h"
#include "server/store/Clock.h"
#include "server/store/Database.h"

namespace tessaly::server::test {
namespace {

// Asks an insert to answer with the stored rows; without this header a successful insert has an
// empty body.
const httplib::Headers kReturnRows = {{"Prefer", "return=representation"}};
// Asks for one bare object instead of an array. The request then succeeds only when exactly one
// row results; none or several give 406.
const httplib::Headers kSingleObject = {{"Accept", "application/vnd.pgrst.object+json"}};

// Gives each test two signed-in users, so that a row rule can be tried both as the row's owner and
// as somebody else.
class RestTest : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    aliceId_ = createUser("alice@example.com", "alice-password");
    bobId_ = createUser("bob@example.com", "bob-password");
    // Signing in needs the account to exist, so both users are created first. The access tokens
    // are kept and passed as the token of later requests.
    alice_ = signIn("alice@example.com", "alice-password").accessToken;
    bob_ = signIn("bob@example.com", "bob-password").accessToken;
  }

  // Stores a post and returns its id. The token and the user id are separate arguments, but they
  // must belong to the same user or the insert is refused. ASSERT macros work only in functions
  // returning void, so a failure is recorded with EXPECT and an empty id is returned, with the
  // test still running.
  std::string addPost(const std::string& token, const std::string& userId, const std::string& title) {
    const Reply reply =
        post("/rest/v1/feedback_posts",
             {{"user_id", userId}, {"title", title}, {"description", "d"}, {"category", "bug"}}, token,
             kReturnRows);
    EXPECT_EQ(reply.status, 201) << reply.text;
    return reply.status == 201 ? reply.body[0]["id"].get<std::string>() : "";
  }

  // The names ending in Id_ hold user ids, which go into rows and filters; alice_ and bob_ hold
  // access tokens.
  std::string aliceId_, bobId_, alice_, bob_;
};

TEST_F(RestTest, InsertAnswersByPreferHeader) {
  // Leaves out description and status on purpose: the stored row must come back with null for the
  // first and "open" for the second.
  const Json row = {{"user_id", aliceId_}, {"title", "Crash on export"}, {"category", "bug"}};
  const Reply minimal = post("/rest/v1/feedback_posts", row, alice_);
  EXPECT_EQ(minimal.status, 201);
  EXPECT_EQ(minimal.text, "");

  const Reply rows = post("/rest/v1/feedback_posts", row, alice_, kReturnRows);
  ASSERT_EQ(rows.status, 201) << rows.text;
  ASSERT_TRUE(rows.body.is_array());
  ASSERT_EQ(rows.body.size(), 1u);
  EXPECT_EQ(rows.body[0]["title"], "Crash on export");
  EXPECT_EQ(rows.body[0]["status"], "open");
  EXPECT_EQ(rows.body[0]["description"], nullptr);
  // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters.
  EXPECT_EQ(rows.body[0]["id"].get<std::string>().size(), 36u);

  // An array with a columns= list, as client libraries send it.
  const Json batch =
      Json::array({{{"user_id", aliceId_}, {"title", "a"}}, {{"user_id", aliceId_}, {"title", "b"}}});
  // The columns list is percent-encoded: %22 is a double quote. Because select names only title,
  // the returned rows carry neither id nor user_id, and they must come back in the order of the
  // batch.
  const Reply many = post("/rest/v1/feedback_posts?columns=%22user_id%22,%22title%22&select=title", batch,
                          alice_, kReturnRows);
  ASSERT_EQ(many.status, 201) << many.text;
  EXPECT_EQ(many.body, Json::parse(R"([{"title":"a"},{"title":"b"}])"));

  // Two rows cannot come back as one object; neither is stored.
  httplib::Headers single = kReturnRows;
  // httplib::Headers is a multimap, so this adds Accept beside the copied Prefer header. Both are
  // needed: one asks for rows, the other for a single object.
  single.emplace("Accept", "application/vnd.pgrst.object+json");
  const Reply refused = post("/rest/v1/feedback_posts", batch, alice_, single);
  EXPECT_EQ(refused.status, 406);
  EXPECT_EQ(refused.body["code"], "PGRST116");
  // One row from the minimal insert, one from the second and two from the batch make 4. A refused
  // batch that was stored after all would make it 6.
  EXPECT_EQ(get("/rest/v1/feedback_posts", alice_).body.size(), 4u);
}

TEST_F(RestTest, SelectEmbedsVotesAndOrdersNewestFirst) {
  // The order of these two calls matters, since the query below sorts by created_at, latest first.
  const std::string older = addPost(alice_, aliceId_, "older");
  const std::string newer = addPost(bob_, bobId_, "newer");
  ASSERT_EQ(post("/rest/v1/feedback_votes", {{"post_id", older}, {"user_id", aliceId_}}, alice_).status, 201);
  ASSERT_EQ(post("/rest/v1/feedback_votes", {{"post_id", older}, {"user_id", bobId_}}, bob_).status, 201);

  const Reply board =
      get("/rest/v1/feedback_posts?select=*,feedback_votes(user_id)&order=created_at.desc.nullslast", alice_);
  ASSERT_EQ(board.status, 200) << board.text;
  ASSERT_EQ(board.body.size(), 2u);
  EXPECT_EQ(board.body[0]["id"], newer);
  // A post without votes still has the key, holding an empty array rather than null.
  EXPECT_EQ(board.body[0]["feedback_votes"], Json::array());
  EXPECT_EQ(board.body[1]["id"], older);
  // JSON arrays compare element by element in order, so Alice's vote, cast first, must also be
  // listed first.
  EXPECT_EQ(board.body[1]["feedback_votes"],
            Json::parse(R"([{"user_id":")" + aliceId_ + R"("},{"user_id":")" + bobId_ + R"("}])"));
  EXPECT_EQ(board.body[1]["title"], "older");
  EXPECT_EQ(board.body[1].size(), 8u);  // seven columns and the embedded votes
}

TEST_F(RestTest, OrderPlacesNullsWhereAsked) {
  // An ASSERT that fails in here leaves only the lambda, not the test, so the later inserts and
  // checks still run.
  auto addDescribed = [&](const Json& description) {
    ASSERT_EQ(post("/rest/v1/feedback_posts",
                   {{"user_id", aliceId_}, {"title", "t"}, {"description", description}}, alice_)
                  .status,
              201);
  };
  // Inserted as b, null, a, which is none of the four orders expected below, so an answer in plain
  // insertion order fails every check.
  addDescribed("b");
  addDescribed(nullptr);
  addDescribed("a");
  // Returns the rows as compact JSON text, so that one string comparison covers both the values
  // and their order.
  auto descriptions = [&](const std::string& order) {
    const Reply reply = get("/rest/v1/feedback_posts?select=description&order=" + order, alice_);
    EXPECT_EQ(reply.status, 200) << reply.text;
    return reply.body.dump();
  };
  EXPECT_EQ(descriptions("description.desc.nullslast"),
            R"([{"description":"b"},{"description":"a"},{"description":null}])");
  // With no nulls option the PostgreSQL default applies: null counts as larger than any value, so
  // it comes first when descending and last when ascending.
  EXPECT_EQ(descriptions("description.desc"),
            R"([{"description":null},{"description":"b"},{"description":"a"}])");
  EXPECT_EQ(descriptions("description.asc"),
            R"([{"description":"a"},{"description":"b"},{"description":null}])");
  EXPECT_EQ(descriptions("description.asc.nullsfirst"),
            R"([{"description":null},{"description":"a"},{"description":"b"}])");
}

TEST_F(RestTest, FiltersLimitAndSingleObject) {
  // The rows go straight into the database because the REST routes refuse inserts into this table,
  // even from a signed-in user.
  context().db->execute(
      "INSERT INTO license_agreements (version_number, title, content, created_at) VALUES "
      "(3, 'Terms 3', 'three', ?), (4, 'Terms 4', 'four', ?)",
      {isoNow(), isoNow()});
  // The limit has to apply after the sort: of versions 3 and 4 the single row left must be 4. No
  // user token is passed, so the table is readable without signing in.
  const Reply latest =
      get("/rest/v1/license_agreements?select=*&order=version_number.desc.nullslast&limit=1");
  ASSERT_EQ(latest.status, 200);
  ASSERT_EQ(latest.body.size(), 1u);
  EXPECT_EQ(latest.body[0]["version_number"], 4);

  // Both filters have to hold for a row to match, and %20 must be decoded to a space before the
  // title is compared.
  const Reply one =
      get("/rest/v1/license_agreements?version_number=eq.3&title=eq.Terms%203", "", kSingleObject);
  ASSERT_EQ(one.status, 200) << one.text;
  EXPECT_TRUE(one.body.is_object());
  EXPECT_EQ(one.body["content"], "three");

  // The first query matches no row and the second matches both, so too few and too many rows are
  // shown to end in the same error.
  for (const std::string query : {"version_number=eq.5", "select=title"}) {
    const Reply notOne = get("/rest/v1/license_agreements?" + query, "", kSingleObject);
    EXPECT_EQ(notOne.status, 406) << query;
    EXPECT_EQ(notOne.body["code"], "PGRST116") << query;
  }
  // The details text gives the number of rows found, which tells an empty result from an ambiguous
  // one although the code is the same.
  const Reply none = get("/rest/v1/license_agreements?version_number=eq.5", "", kSingleObject);
  EXPECT_EQ(none.body["details"], "The result contains 0 rows");
  EXPECT_EQ(none.body["hint"], nullptr);
}

// Shows two kinds of denial. A forbidden write is an error with code 42501, with status 403 for a
// signed-in user and 401 for the anon role. A forbidden read is no error: the hidden rows are
// simply left out of the answer.
TEST_F(RestTest, OwnRowRulesForAcceptancesAndPosts) {
  // Someone else's user id is refused; the anon role has no user id at all.
  const Json forBob = {{"user_id", bobId_}, {"agreement_version", 3}};
  const Reply asAlice = post("/rest/v1/user_eula_acceptances", forBob, alice_);
  EXPECT_EQ(asAlice.status, 403);
  EXPECT_EQ(asAlice.body["code"], "42501");
  EXPECT_EQ(asAlice.body["message"],
            "new row violates row-level security policy for table \"user_eula_acceptances\"");
  const Reply asAnon = post("/rest/v1/user_eula_acceptances", forBob);
  EXPECT_EQ(asAnon.status, 401);
  EXPECT_EQ(asAnon.body["code"], "42501");
  EXPECT_EQ(post("/rest/v1/feedback_posts", {{"user_id", bobId_}, {"title", "x"}}, alice_).body["code"],
            "42501");

  // The very body refused for Alice is accepted from Bob, so the refusals above came from who was
  // asking and not from the data.
  ASSERT_EQ(post("/rest/v1/user_eula_acceptances", forBob, bob_).status, 201);
  const std::string lookup =
      "/rest/v1/user_eula_acceptances?user_id=eq." + bobId_ + "&agreement_version=eq.3";
  EXPECT_EQ(get(lookup, bob_).body.size(), 1u);
  // The row exists, as Bob's lookup has just shown, but Alice gets an empty array, the same answer
  // as for a row that was never stored.
  EXPECT_EQ(get(lookup, alice_).body, Json::array());
  EXPECT_EQ(get("/rest/v1/user_eula_acceptances?user_id=eq." + bobId_ + "&agreement_version=eq.4", bob_).body,
            Json::array());

  // Posts are for signed-in users only, and their status is the maintainers'.
  addPost(alice_, aliceId_, "visible");
  EXPECT_EQ(get("/rest/v1/feedback_posts", bob_).body.size(), 1u);
  EXPECT_EQ(get("/rest/v1/feedback_posts").body, Json::array());
  // The user id is Alice's own, so only the status field can cause the refusal. Posts that leave
  // it out are accepted.
  const Reply status =
      post("/rest/v1/feedback_posts", {{"user_id", aliceId_}, {"title", "x"}, {"status", "done"}}, alice_);
  EXPECT_EQ(status.status, 403);
  EXPECT_EQ(status.body["code"], "42501");
}

TEST_F(RestTest, VotesAreOnePerUserAndOnlyOwnVotesCanBeRemoved) {
  const std::string postId = addPost(alice_, aliceId_, "vote on me");
  const Json aliceVote = {{"post_id", postId}, {"user_id", aliceId_}};
  ASSERT_EQ(post("/rest/v1/feedback_votes", aliceVote, alice_).status, 201);
  // The same post and user a second time breaks the uniqueness rule; 23505 is PostgreSQL's code
  // for a unique violation.
  const Reply duplicate = post("/rest/v1/feedback_votes", aliceVote, alice_);
  EXPECT_EQ(duplicate.status, 409);
  EXPECT_EQ(duplicate.body["code"], "23505");

  // The post id is a well-formed UUID that belongs to no post, so it passes the format check and
  // fails as a foreign key violation, 23503. A malformed id would give 22P02 instead.
  const Reply orphan =
      post("/rest/v1/feedback_votes",
           {{"post_id", "00000000-0000-4000-8000-000000000000"}, {"user_id", aliceId_}}, alice_);
  EXPECT_EQ(orphan.status, 409);
  EXPECT_EQ(orphan.body["code"], "23503");

  // Nobody votes in another's name; the anon role neither votes nor sees votes.
  const Reply forBob = post("/rest/v1/feedback_votes", {{"post_id", postId}, {"user_id", bobId_}}, alice_);
  EXPECT_EQ(forBob.status, 403);
  EXPECT_EQ(forBob.body["code"], "42501");
  EXPECT_EQ(post("/rest/v1/feedback_votes", aliceVote).status, 401);
  EXPECT_EQ(get("/rest/v1/feedback_votes").body, Json::array());
  EXPECT_EQ(get("/rest/v1/feedback_votes", bob_).body.size(), 1u);  // Bob sees Alice's vote

  const std::string aliceVotePath =
      "/rest/v1/feedback_votes?post_id=eq." + postId + "&user_id=eq." + aliceId_;
  // A delete that matches nothing also answers 204, so the status alone proves little. The count
  // taken after both attempts shows that Alice's vote is still there.
  EXPECT_EQ(del(aliceVotePath, bob_).status, 204);  // matches nothing for Bob
  EXPECT_EQ(del(aliceVotePath).status, 204);        // nor for the anon role
  EXPECT_EQ(get("/rest/v1/feedback_votes", alice_).body.size(), 1u);
  EXPECT_EQ(del(aliceVotePath, alice_).status, 204);
  EXPECT_EQ(get("/rest/v1/feedback_votes", alice_).body, Json::array());
  // Removing the vote has to free the pair of post and user; if the row were only hidden, this
  // would be a duplicate with 409.
  EXPECT_EQ(post("/rest/v1/feedback_votes", aliceVote, alice_).status, 201);  // and vote again
}

TEST_F(RestTest, LogsAreWriteOnlyAndPublishedTablesReadOnly) {
  // A line without a user id is what the anon role may write. A line that names a user is accepted
  // only with that user's own token, as the copy with Alice's id shows.
  const Json anonLine = {{"user_id", nullptr},
                         {"platform", "linux"},
                         {"layer", "client"},
                         {"severity", "INFO"},
                         {"message", "started"}};
  EXPECT_EQ(post("/rest/v1/system_logs", anonLine).status, 201);
  Json ownLine = anonLine;
  ownLine["user_id"] = aliceId_;
  EXPECT_EQ(post("/rest/v1/system_logs", ownLine, alice_).status, 201);
  EXPECT_EQ(post("/rest/v1/system_logs", ownLine, bob_).status, 403);
  EXPECT_EQ(post("/rest/v1/system_logs", anonLine, alice_, kReturnRows).status, 403);  // cannot read back
  EXPECT_EQ(get("/rest/v1/system_logs", alice_).body, Json::array());
  // Counted in the database, since the REST route shows no log rows to anyone here. One anon line
  // and one of Alice's make 2, so the two requests refused with 403 stored nothing.
  EXPECT_EQ(context().db->query("SELECT user_id FROM system_logs").size(), 2u);

  const Reply terms = post("/rest/v1/license_agreements", {{"version_number", 9}}, alice_);
  EXPECT_EQ(terms.status, 403);
  EXPECT_EQ(terms.body["code"], "42501");
  context().db->execute("INSERT INTO app_content (key, content, updated_at) VALUES ('about_me', 'Hi', ?)",
                        {isoNow()});
  // The delete answers 204 although it may not remove anything; the read that follows proves that
  // the row survived.
  EXPECT_EQ(del("/rest/v1/app_content?key=eq.about_me", alice_).status, 204);
  const Reply about = get("/rest/v1/app_content?select=content&key=eq.about_me", "", kSingleObject);
  EXPECT_EQ(about.body, Json::parse(R"({"content":"Hi"})"));
}

// Six threads write logs, read the board and vote at the same time. Workers with an even number
// act as Alice and those with an odd number as Bob, so three threads share each account and
// compete for its one vote.
TEST_F(RestTest, ConcurrentWritersAllLand) {
  const std::string postId = addPost(alice_, aliceId_, "busy");
  // The threads only count their failures here, and the test thread checks the total once they
  // have all finished.
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    // The loop variable is copied because it changes while the thread runs. Everything else is
    // captured by reference, which holds only because the threads are joined before those locals
    // go out of scope.
    writers.emplace_back([&, w] {
      // Each writer has its own client, so the requests really overlap at the server instead of
      // queueing for one connection.
      httplib::Client client("127.0.0.1", app_->port());
      const httplib::Headers headers = {{"apikey", anonKey()},
                                        {"Authorization", "Bearer " + (w % 2 ? bob_ : alice_)}};
      const std::string userId = w % 2 ? bobId_ : aliceId_;
      for (int i = 0; i < 15; ++i) {
        const Json line = {{"user_id", userId}, {"message", std::to_string(w) + "/" + std::to_string(i)}};
        auto log = client.Post("/rest/v1/system_logs", headers, line.dump(), "application/json");
        // A request that got no response yields an empty result, so this is tested before the
        // status is read.
        if (!log || log->status != 201) ++failures;
        auto board = client.Get("/rest/v1/feedback_posts?select=*,feedback_votes(user_id)", headers);
        if (!board || board->status != 200) ++failures;
      }
      // Both users race to vote: each lands once, the rest are duplicates.
      const Json vote = {{"post_id", postId}, {"user_id", userId}};
      auto voted = client.Post("/rest/v1/feedback_votes", headers, vote.dump(), "application/json");
      // For each user one of three threads gets 201 and the other two get 409, so both count as
      // success. The final count of votes tells whether exactly one landed.
      if (!voted || (voted->status != 201 && voted->status != 409)) ++failures;
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  // 6 writers with 15 lines each make 90, so a lost or doubled write shows up here.
  EXPECT_EQ(context().db->query("SELECT 1 FROM system_logs").size(), 90u);
  // One vote for each of the two users, however the race went.
  EXPECT_EQ(get("/rest/v1/feedback_votes", alice_).body.size(), 2u);
}

// One malformed or unsupported request and the answer it must get.
struct BadRequestCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  const char* method;
  const char* path;
  // May contain the word ALICE, which the test replaces with the real user id. Empty means that no
  // content is sent.
  const char* body;
  int status;
  // The value expected under "code" in the error object, which is finer than the status: many
  // cases share 400.
  const char* code;
};

// Takes set-up and users from RestTest and the case from WithParamInterface, so SetUp runs again
// for each case.
class RestBadInputTest : public RestTest, public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(RestBadInputTest, AnswersWithAnErrorObject) {
  const BadRequestCase& c = GetParam();
  std::string path = c.path;
  // The user id is known only after SetUp, while the table is a constant, hence the placeholder.
  // Only the first occurrence is replaced, and 5 is the length of the word ALICE.
  const auto mark = path.find("ALICE");
  if (mark != std::string::npos) path.replace(mark, 5, aliceId_);
  std::string body = c.body;
  if (const auto at = body.find("ALICE"); at != std::string::npos) body.replace(at, 5, aliceId_);
  const Reply reply = request(c.method, path, body, alice_);
  EXPECT_EQ(reply.status, c.status) << reply.text;
  EXPECT_EQ(reply.body["code"], c.code) << reply.text;
  EXPECT_TRUE(reply.body.contains("message")) << reply.text;
}

// Codes starting with PGRST belong to the REST layer, and the five-character ones are PostgreSQL
// error codes. The two cases with SQL in a name expect the same code as a plain unknown table or
// column. In MismatchedKeys the second object lacks user_id, which is refused as a bad body before
// any row rule counts. A required column gives 23502 whether it is left out or set to null.
const BadRequestCase kBadRequests[] = {
    {"UnknownTable", "GET", "/rest/v1/users", "", 404, "PGRST205"},
    {"SqlInTableName", "GET", "/rest/v1/feedback_posts;DROP%20TABLE%20users", "", 404, "PGRST205"},
    {"UnknownColumnInSelect", "GET", "/rest/v1/feedback_posts?select=password_hash", "", 400, "42703"},
    {"SqlInSelect", "GET", "/rest/v1/feedback_posts?select=id%20FROM%20users--", "", 400, "42703"},
    {"UnknownFilterColumn", "GET", "/rest/v1/feedback_posts?nope=eq.1", "", 400, "42703"},
    {"UnsupportedOperator", "GET", "/rest/v1/feedback_posts?title=like.x", "", 400, "PGRST100"},
    {"BadOrder", "GET", "/rest/v1/feedback_posts?order=title.sideways", "", 400, "PGRST100"},
    {"BadLimit", "GET", "/rest/v1/feedback_posts?limit=-1", "", 400, "PGRST100"},
    {"UnknownEmbed", "GET", "/rest/v1/feedback_posts?select=*,system_logs(*)", "", 400, "PGRST200"},
    {"UnbalancedSelect", "GET", "/rest/v1/feedback_posts?select=feedback_votes(user_id", "", 400, "PGRST100"},
    {"IntegerFilterNotANumber", "GET", "/rest/v1/license_agreements?version_number=eq.x", "", 400, "22P02"},
    {"UuidFilterNotAUuid", "DELETE", "/rest/v1/feedback_votes?post_id=eq.1", "", 400, "22P02"},
    {"MalformedJson", "POST", "/rest/v1/feedback_posts", "{\"title\":", 400, "PGRST102"},
    {"EmptyBody", "POST", "/rest/v1/feedback_posts", "", 400, "PGRST102"},
    {"ScalarBody", "POST", "/rest/v1/feedback_posts", "42", 400, "PGRST102"},
    {"MismatchedKeys", "POST", "/rest/v1/feedback_posts",
     R"([{"user_id":"ALICE","title":"a"},{"title":"b"}])", 400, "PGRST102"},
    {"UnknownColumnInBody", "POST", "/rest/v1/feedback_posts", R"({"user_id":"ALICE","nope":1})", 400,
     "PGRST204"},
    {"WrongTypeText", "POST", "/rest/v1/feedback_posts", R"({"user_id":"ALICE","title":{"a":1}})", 400,
     "22P02"},
    {"WrongTypeInteger", "POST", "/rest/v1/user_eula_acceptances",
     R"({"user_id":"ALICE","agreement_version":"three"})", 400, "22P02"},
    {"MissingRequired", "POST", "/rest/v1/feedback_posts", R"({"user_id":"ALICE"})", 400, "23502"},
    {"NullForRequired", "POST", "/rest/v1/feedback_posts", R"({"user_id":"ALICE","title":null})", 400,
     "23502"},
    {"UpdateNotOffered", "PATCH", "/rest/v1/feedback_posts?id=eq.x", R"({"status":"done"})", 405, "PGRST117"},
};

// Uses the case name as suffix instead of an index, so a failure reads
// Cases/RestBadInputTest.AnswersWithAnErrorObject/BadLimit.
INSTANTIATE_TEST_SUITE_P(Cases, RestBadInputTest, ::testing::ValuesIn(kBadRequests),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds valid JSON of the given depth: 3 gives [[[]]]. Only the depth can therefore be the reason
// for a refusal by the parser.
std::string nestedArrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A few hundred kilobytes of brackets once overflowed the stack of the whole
// server; the anon key is enough to send them.
TEST_F(RestTest, DeeplyNestedBodiesAreRefusedAndTheServerStaysUp) {
  // The first case parses and then fails because an array is no text value, giving 22P02. The
  // deeper ones fail as bad JSON, with PGRST102 on the REST route and bad_json on the sign-in
  // route, so both entry points are covered.
  const struct {
    std::string path;
    std::string body;
    int status;
    std::string code;
  } cases[] = {
      {"/rest/v1/system_logs", R"({"message":)" + nestedArrays(200) + "}", 400,
       "22P02"},  // deep, not too deep
      {"/rest/v1/system_logs", R"({"message":)" + nestedArrays(70000) + "}", 400, "PGRST102"},
      {"/rest/v1/system_logs", nestedArrays(70000), 400, "PGRST102"},
      {"/auth/v1/token?grant_type=password", R"({"email":)" + nestedArrays(20000) + "}", 400, "bad_json"},
  };
  for (const auto& c : cases) {
    const Reply reply = request("POST", c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.path << " " << reply.text;
    EXPECT_EQ(reply.body["code"], c.code) << c.path << " " << reply.text;
  }
  const Reply refused = request("POST", "/rest/v1/system_logs", nestedArrays(70000));
  // Dumping the details lets the search work whatever JSON type they have.
  EXPECT_NE(refused.body["details"].dump().find("256"), std::string::npos) << refused.text;
  // An ordinary request after the deep ones shows that the server still answers.
  EXPECT_EQ(get("/rest/v1/feedback_posts", alice_).status, 200);
}

TEST_F(RestTest, OversizeBodiesAndBadTokensAreRefused) {
  // The title alone is 2,097,152 characters, and the body is sent whole.
  const std::string huge = R"({"title":")" + std::string(2 * 1024 * 1024, 'x') + "\"}";
  EXPECT_EQ(request("POST", "/rest/v1/system_logs", huge, alice_).status, 413);
  // An absurd declared length is refused before any of the body is awaited.
  const std::string answer =
      rawExchange("POST /rest/v1/system_logs HTTP/1.1\r\nHost: x\r\napikey: " + anonKey() +
                  "\r\nContent-Length: 40000000\r\n\r\n{");
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // status line. Just one byte of the declared 40,000,000 is sent, so the answer must rest on the
  // headers.
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
  EXPECT_NE(answer.find("PGRST413"), std::string::npos) << answer;

  // Two hours ago. With 3600 added the first token ran out an hour ago, and as it is signed with
  // the server's own secret, only its age can be refused.
  const std::int64_t past = nowSeconds() - 7200;
  const std::string expired = signJwt({{"sub", aliceId_},
                                       {"role", "authenticated"},
                                       {"session_id", "s"},
                                       {"iat", past},
                                       {"exp", past + 3600}},
                                      context().secrets.jwtSecret);
  EXPECT_EQ(get("/rest/v1/feedback_posts", expired).body["code"], "PGRST303");
  // Its expiry is 99999 - 7200 = 92799 seconds ahead, more than a day, so the wrong secret is the
  // only ground for refusal.
  const std::string forged = signJwt({{"sub", aliceId_},
                                      {"role", "authenticated"},
                                      {"session_id", "s"},
                                      {"iat", past},
                                      {"exp", past + 99999}},
                                     "not-the-secret");
  const Reply refused = get("/rest/v1/feedback_posts", forged);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body["code"], "PGRST301");
  EXPECT_EQ(request("GET", "/rest/v1/feedback_posts", "", alice_, {}, "-").status, 401);
}

}  // namespace
}  // namespace tessaly::server::test
