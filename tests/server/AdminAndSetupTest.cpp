// Administration commands, first-start secrets and the hand-over of the anon
// key to the workstation's settings file.

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "BackendFixture.h"
#include "core/settings/IniFile.h"
#include "server/admin/AdminCommands.h"
#include "server/backend/ClientSettings.h"
#include "server/backend/Jwt.h"
#include "server/http/ServerContext.h"
#include "server/store/Clock.h"

namespace tessaly::server::test {
namespace {

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// command reads it. Opening truncates, so a second call on the same path replaces the old text.
// The folder must already exist.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Copies the whole file, line ends included. A file that cannot be opened gives an empty string.
std::string readText(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs admin commands in-process on the fixture's own server context, so a test can change
// something with run() and then check the effect over HTTP with get(), post() and signIn().
class AdminTest : public BackendFixture {
 protected:
  // Runs a command with `password` as the typed password ("" = none typed).
  int run(const std::vector<std::string>& words, const std::string& password = "") {
    // Emptied before each command, so a check on out_ or err_ sees the last command's output only.
    out_.str({});
    err_.str({});
    // Takes the place of the password prompt and ignores the prompt text. Returning false tells
    // the command that nothing was typed. Capturing by reference works because the reader is used
    // only while run() is active.
    PasswordReader reader = [&](const std::string&, std::string& typed) {
      typed = password;
      return !password.empty();
    };
    return runAdminCommand(words, context(), reader, out_, err_);
  }
  std::ostringstream out_, err_;
};

// The account is added in mixed case and signed in to in lower case, so the case of an address
// must not matter. For the same reason the second add counts as a duplicate.
TEST_F(AdminTest, UserAddAndPasswdControlSignIn) {
  EXPECT_EQ(run({"user", "add", "Admin@Example.com"}, "admin-secret"), 0) << err_.str();
  signIn("admin@example.com", "admin-secret");
  EXPECT_NE(run({"user", "add", "admin@example.com"}, "other-secret"), 0);
  EXPECT_NE(err_.str().find("exists"), std::string::npos);
  EXPECT_NE(run({"user", "add", "bob@example.com"}, "12345"), 0);  // too short
  EXPECT_NE(run({"user", "add", "bob@example.com"}), 0);           // nothing typed
  EXPECT_NE(run({"user", "add", "not an address"}, "long-enough"), 0);

  // Also shows that the refused adds for bob left no account behind.
  EXPECT_EQ(run({"user", "list"}), 0);
  EXPECT_NE(out_.str().find("admin@example.com"), std::string::npos);
  EXPECT_EQ(out_.str().find("bob@"), std::string::npos);

  // This session has to be opened before the password changes, because its token is the one that
  // must stop working afterwards.
  const Session before = signIn("admin@example.com", "admin-secret");
  EXPECT_EQ(run({"user", "passwd", "admin@example.com"}, "changed-secret"), 0) << err_.str();
  signIn("admin@example.com", "changed-secret");
  EXPECT_EQ(get("/auth/v1/user", before.accessToken).status, 403);  // old sessions end
  EXPECT_NE(run({"user", "passwd", "nobody@example.com"}, "changed-secret"), 0);
}

TEST_F(AdminTest, PublishedTermsAndContentAreServed) {
  const auto terms = temp_->path() / "terms.md";
  writeText(terms, "# Terms\nBe kind.\n");
  EXPECT_EQ(run({"terms", "publish", terms.string(), "--version", "7", "--title", "Terms of Service"}), 0)
      << err_.str();
  // Three refusals: a version already taken, even under another title, a version that is no
  // number, and a file that does not exist.
  EXPECT_NE(run({"terms", "publish", terms.string(), "--version", "7", "--title", "Again"}), 0);
  EXPECT_NE(run({"terms", "publish", terms.string(), "--version", "seven", "--title", "T"}), 0);
  EXPECT_NE(
      run({"terms", "publish", (temp_->path() / "missing.md").string(), "--version", "8", "--title", "T"}),
      0);

  // The highest version comes first, so a row stored by the refused call for version 8 would show
  // up here instead of 7.
  const Reply latest = get("/rest/v1/license_agreements?order=version_number.desc&limit=1");
  ASSERT_EQ(latest.body.size(), 1u);
  EXPECT_EQ(latest.body[0]["version_number"], 7);
  EXPECT_EQ(latest.body[0]["title"], "Terms of Service");
  EXPECT_EQ(latest.body[0]["content"], "# Terms\nBe kind.\n");

  // Setting the same key twice must replace the row: the answer holds exactly one, with the second
  // text.
  const auto about = temp_->path() / "about.md";
  writeText(about, "first");
  EXPECT_EQ(run({"content", "set", "about_me", about.string()}), 0);
  writeText(about, "second");
  EXPECT_EQ(run({"content", "set", "about_me", about.string()}), 0);
  const Reply row = get("/rest/v1/app_content?select=content&key=eq.about_me");
  EXPECT_EQ(row.body, Json::parse(R"([{"content":"second"}])"));

  EXPECT_EQ(run({"anon-key"}), 0);
  // The key and a line end are the entire output, so a script can capture it without cutting
  // anything away.
  EXPECT_EQ(out_.str(), anonKey() + "\n");
  EXPECT_NE(run({"user", "remove", "x"}), 0);
}

// Clients never write a post's status; the person who runs the server does.
TEST_F(AdminTest, FeedbackStatusIsSetOnTheCommandLine) {
  const std::string userId = createUser("poster@example.com", "poster-password");
  const Session poster = signIn("poster@example.com", "poster-password");
  // The Prefer header makes the answer carry the inserted row, which is where the id for the
  // commands below comes from.
  const Reply added = post("/rest/v1/feedback_posts", {{"user_id", userId}, {"title", "Loop markers"}},
                           poster.accessToken, {{"Prefer", "return=representation"}});
  ASSERT_EQ(added.status, 201) << added.text;
  const std::string postId = added.body[0]["id"];

  EXPECT_EQ(run({"feedback", "list"}), 0);
  // The request sent neither a status nor a kind, so "open" and "feature" are the defaults of a
  // new post.
  EXPECT_NE(out_.str().find(postId + "  open  feature  0 votes  Loop markers"), std::string::npos)
      << out_.str();
  EXPECT_EQ(run({"feedback", "status", postId, "in_progress"}), 0) << err_.str();
  EXPECT_EQ(get("/rest/v1/feedback_posts?select=status", poster.accessToken).body,
            Json::parse(R"([{"status":"in_progress"}])"));
  // Exit code 2 means that the status word itself is refused. A proper word for a post that does
  // not exist gives 1.
  for (const std::string bad : {"In Progress", "done'; --", ""})
    EXPECT_EQ(run({"feedback", "status", postId, bad}), 2) << bad;
  EXPECT_EQ(run({"feedback", "status", "00000000-0000-4000-8000-000000000000", "done"}), 1);
}

TEST(ServerSecretsTest, GeneratedOnceOwnerOnlyAndKeptAcrossStarts) {
  TempDir temp;
  ServerOptions options;
  options.dataDir = temp.path() / "data";
  // Declared outside the block because it is compared after the first context is gone. Leaving the
  // block ends the first start, and opening the same folder again is the second.
  std::string firstKey;
  {
    auto context = openServerContext(options);
    EXPECT_TRUE(context->secretsCreated);
    firstKey = context->secrets.anonKey;
    // The anon key is itself a token signed with the server's JWT secret, so it must verify
    // against that secret and carry the role "anon".
    const JwtCheck key = verifyJwt(firstKey, context->secrets.jwtSecret, nowSeconds());
    ASSERT_EQ(key.status, JwtStatus::Valid);
    EXPECT_EQ(key.claims["role"], "anon");
    EXPECT_GT(firstKey.size(), 150u);
  }
  struct stat info {};
  ASSERT_EQ(::stat((temp.path() / "data" / "secrets.json").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone. The folder additionally needs the search bit, hence 0700.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((temp.path() / "data").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto again = openServerContext(options);
  EXPECT_FALSE(again->secretsCreated);
  EXPECT_EQ(again->secrets.anonKey, firstKey);

  TempDir other;
  options.dataDir = other.path();
  EXPECT_NE(openServerContext(options)->secrets.anonKey, firstKey);  // random, never built in
}

// The file is valid JSON, but the secret is a number instead of a string. Generating a new secret
// here would make tokens signed with the old one fail to verify, so opening must throw.
TEST(ServerSecretsTest, DamagedSecretsStopTheStartInsteadOfReplacingThem) {
  TempDir temp;
  writeText(temp.path() / "secrets.json", "{\"jwt_secret\": 5}");
  ServerOptions options;
  options.dataDir = temp.path();
  EXPECT_THROW(openServerContext(options), std::runtime_error);
}

TEST(ClientSettingsTest, KeyAndUrlsGoIntoTheWorkstationSettingsOnce) {
  TempDir temp;
  // Neither "config" nor "Tessaly" exists yet, so the call has to create the folders as well as
  // the file.
  const auto file = temp.path() / "config" / "Tessaly" / "tessaly.ini";
  const std::string url = "http://127.0.0.1:9999";
  EXPECT_EQ(offerAnonKeyToWorkstation(file, "key-one", url), ClientSettingsUpdate::Written);
  IniValues values = parseIni(readText(file));
  EXPECT_EQ(values["backend_anon_key"], "key-one");
  EXPECT_EQ(values["backend_url"], url);
  EXPECT_EQ(values["analysis_server_url"], url);
  EXPECT_EQ(values["crash_report_url"], url + "/crash");

  // Offering the same key again is reported as such. A different key never replaces the stored
  // one, and the URL offered with it is dropped too: the file still names port 9999, not port 1.
  EXPECT_EQ(offerAnonKeyToWorkstation(file, "key-one", url), ClientSettingsUpdate::AlreadyHasKey);
  EXPECT_EQ(offerAnonKeyToWorkstation(file, "key-two", "http://127.0.0.1:1"),
            ClientSettingsUpdate::HoldsOtherKey);
  EXPECT_EQ(parseIni(readText(file))["backend_url"], url);  // untouched
}

TEST(ClientSettingsTest, AnEmptyKeyIsFilledInAndTheRestOfTheFileKept) {
  TempDir temp;
  const auto file = temp.path() / "tessaly.ini";
  // The key is present but has no value, which counts as unset. A comment and settings on both
  // sides of it show whether the rest survives.
  writeText(file,
            "; my settings\nadmin_email = me@example.com\nbackend_anon_key =\nembedded_server = false\n");
  ::chmod(file.c_str(), 0640);
  EXPECT_EQ(offerAnonKeyToWorkstation(file, "the-key", "http://127.0.0.1:8765"),
            ClientSettingsUpdate::Written);
  const std::string text = readText(file);
  // rfind with position 0 tests for a prefix. The key must be filled in on its own line, with the
  // comment and the address still ahead of it, not appended at the end.
  EXPECT_EQ(text.rfind("; my settings\nadmin_email = me@example.com\nbackend_anon_key = the-key\n", 0), 0u)
      << text;
  EXPECT_EQ(parseIni(text)["embedded_server"], "false");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mode set before the call must survive the rewrite.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // A default-constructed iterator marks the end, so the distance counts the folder's entries: the
  // settings file and nothing else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);  // no temporary left
}

}  // namespace
}  // namespace tessaly::server::test
