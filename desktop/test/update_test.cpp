// Background updates: the minisign verifier, release versions, the updater against a real HTTP server
// on loopback, the update task and shell_install_update on a windowless application.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "commands/update.h"
#include "desktop/config.h"
#include "desktop/dispatcher.h"
#include "update/minisign.h"
#include "update/pending_update.h"
#include "update/update_task.h"
#include "update/updater.h"
#include "update/version.h"
#include "update_fixtures.h"
#include "webshell/app.h"

namespace vesket::desktop {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::HttpServer;
using testing::MinisignKey;
using testing::Reply;

// A good signature yields its trusted comment; each row alters one piece and expects one exact
// error text.
TEST(Minisign, VerifiesBothAlgorithmsAndRefusesEveryAlteration) {
  MinisignKey key, other;
  const auto package = bytes_of("the package");
  const auto pub = update::parse_public_key(key.public_key_file());
  ASSERT_TRUE(pub) << pub.error();
  const std::string good = key.sign(package, "timestamp:1 version:0.2.0");

  // Parse errors and verify errors come back through the same std::expected, so a row can expect
  // either kind.
  auto check = [&](const std::string& signature_text, const testing::Bytes& bytes) -> std::expected<std::string, std::string> {
    auto signature = update::parse_signature(signature_text);
    if (!signature) return std::unexpected(signature.error());
    return update::verify(*pub, *signature, bytes);
  };
  EXPECT_EQ(check(good, package), "timestamp:1 version:0.2.0");
  // The "Ed" form signs the package itself rather than its digest.
  EXPECT_EQ(check(key.sign(package, "legacy", false), package), "legacy");

  // Replaces the line at a zero-based index: 1 is the base64 signature, 2 the trusted comment, 3
  // the global signature; each line gets its newline back.
  auto lines = [&](std::string text, int index, std::string replacement) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) parts.push_back(l);
    parts[static_cast<std::size_t>(index)] = replacement;
    std::string out;
    for (auto& p : parts) out += p + "\n";
    return out;
  };
  auto flipped = package;
  // Flipping the lowest bit of the first byte changes the package by a single bit.
  flipped[0] ^= 1;
  struct Row {
    const char* name;
    std::string signature;
    testing::Bytes package;
    const char* error;
  };
  // three-lines cuts good just before the newline that ends its third line, which drops the global
  // signature line.
  const Row rows[] = {
      {"flipped-byte", good, flipped, "the package signature does not verify"},
      {"other-key", other.sign(package, "version:0.2.0"), package,
       "the package was signed with another key than the update public key"},
      {"tampered-comment", lines(good, 2, "trusted comment: timestamp:1 version:9.9.9"), package,
       "the trusted comment's signature does not verify"},
      {"garbage-base64", lines(good, 1, "!!!!"), package, "the package signature is not a minisign signature"},
      {"padding-garbage", lines(good, 3, "AAAA===="), package, "the package signature is not a minisign signature"},
      {"three-lines", good.substr(0, good.rfind('\n', good.size() - 2)), package,
       "the package signature is not a minisign signature"},
      {"empty", "", package, "the package signature is not a minisign signature"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = check(row.signature, row.package);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.error);
  }
  // An unknown algorithm: "EX".
  auto raw = update::decode_base64(lines(good, 1, "").empty() ? "" : [&] {
    // Returns the second line of good, which holds the base64 algorithm, key id and signature.
    std::istringstream in(good);
    std::string l;
    std::getline(in, l);
    std::getline(in, l);
    return l;
  }());
  ASSERT_TRUE(raw);
  (*raw)[1] = 'X';
  // Only the algorithm's second byte is replaced, so the line still decodes to the right length
  // and the failure can only come from the algorithm.
  auto odd = check(lines(good, 1, update::encode_base64(*raw)), package);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "the package signature uses an unsupported algorithm");
}

// The key is accepted both as a whole file and as its base64 line alone.
TEST(Minisign, PublicKeyAsFileOrBareLine) {
  MinisignKey key;
  const std::string file = key.public_key_file();
  // For a file "A\nB\n", this takes B: it starts after the first newline and is two characters
  // shorter than the rest of the text, which drops the final newline.
  const std::string line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
  auto a = update::parse_public_key(file);
  auto b = update::parse_public_key(line);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->key, b->key);
  EXPECT_FALSE(update::parse_public_key("untrusted comment: x\n"));
  // Dropping the first four base64 characters leaves a line that no longer decodes to a key.
  EXPECT_FALSE(update::parse_public_key(line.substr(4)));
}

TEST(Version, OrderFollowsSemver) {
  // The list covers the semver precedence rules: a pre-release sorts below its release, numeric
  // identifiers compare as numbers (2 < 11), and a numeric identifier sorts below an alphanumeric
  // one.
  const char* ascending[] = {"0.1.0", "0.1.1-alpha", "0.1.1-alpha.1", "0.1.1-alpha.beta", "0.1.1-beta.2",
                             "0.1.1-beta.11", "0.1.1-rc.1", "0.1.1", "0.2.0", "1.0.0", "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(ascending[i]);
    auto a = update::Version::parse(ascending[i]);
    auto b = update::Version::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(*a, *b);
  }
  // Build metadata after "+" takes no part in the comparison.
  EXPECT_EQ(*update::Version::parse("1.2.3+build.7"), *update::Version::parse("1.2.3"));
  // The rejected forms include missing or extra parts, leading zeros, a "v" prefix and empty
  // pre-release identifiers.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(update::Version::parse(bad));
  }
}

TEST(SignedVersion, ReadsExactlyOneVersionItem) {
  // The version is read from the item spelled exactly "version:"; a repeated item or a longer name
  // such as "myversion:" gives no version.
  EXPECT_EQ(update::signed_version("timestamp:1 file:vesket version:0.2.0"), "0.2.0");
  EXPECT_EQ(update::signed_version("version:1.0.0"), "1.0.0");
  EXPECT_EQ(update::signed_version("timestamp:1 file:vesket"), std::nullopt);
  EXPECT_EQ(update::signed_version("version:1.0.0 version:2.0.0"), std::nullopt);
  EXPECT_EQ(update::signed_version("myversion:1.0.0"), std::nullopt);
}

// A release server: a description at /release.json and the package at /package.
struct ReleaseServer {
  MinisignKey key;
  HttpServer server;
  testing::Bytes package = bytes_of("#!new executable bytes\n");

  // extra is merged over the defaults, so a test can replace endpoints or add headers and
  // maxPackageBytes.
  nlohmann::json section(nlohmann::json extra = nlohmann::json::object()) const {
    nlohmann::json s = {{"endpoints", {server.url("/release.json")}}, {"pubkey", key.public_key_file()}};
    s.update(extra);
    return s;
  }
  // signed_as can differ from the announced version, to test replays; package_path can point the
  // description's url away from /package, where the package is still served.
  void publish(const std::string& version, const std::string& signed_as, std::string package_path = "/package") {
    server.route("/package", Reply{200, std::string(package.begin(), package.end())});
    nlohmann::json release = {{"version", version},
                              {"url", server.url(package_path)},
                              {"signature", key.sign(package, "timestamp:1700000000 file:vesket version:" + signed_as)},
                              {"notes", "fixes"}};
    server.route("/release.json", Reply{200, release.dump()});
  }
};

// Failure throws with the error text, so a bad section shows up in the test output.
update::Updater make_updater(const nlohmann::json& section, const std::string& running = "0.1.0") {
  auto updater = update::Updater::create(section, running);
  if (!updater) throw std::runtime_error(updater.error());
  return std::move(*updater);
}

TEST(Updater, ChecksDownloadsAndVerifiesANewerRelease) {
  ReleaseServer release;
  release.publish("0.2.0", "0.2.0");
  auto updater = make_updater(release.section({{"headers", {{"X-Channel", "stable"}}}}));
  auto found = updater.check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.2.0");
  auto package = updater.download(**found);
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(*package, release.package);
  EXPECT_TRUE(updater.verify(**found, *package));

  auto requests = release.server.requests();
  // The check and the download are one request each, in that order.
  ASSERT_EQ(requests.size(), 2u);
  // The description is asked for as JSON and the package as octet-stream, and the configured
  // header reaches the download.
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
  EXPECT_EQ(requests[1].path, "/package");
  EXPECT_EQ(requests[1].headers["accept"], "application/octet-stream");
  EXPECT_EQ(requests[1].headers["x-channel"], "stable");

  // A configured Accept header is kept as it is.
  auto own_accept = make_updater(release.section({{"headers", {{"accept", "application/x-vesket"}}}}));
  // The check's result is reused; only the download is made with the second updater.
  ASSERT_TRUE(own_accept.download(**found));
  EXPECT_EQ(release.server.requests().back().headers["accept"], "application/x-vesket");
}

TEST(Updater, NothingToInstallForNoContentTheSameOrAnOlderVersion) {
  ReleaseServer release;
  release.server.route("/release.json", Reply{204, ""});
  auto found = make_updater(release.section()).check();
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  // 0.1.0-rc.1 is a pre-release of the running 0.1.0 and so ranks below it.
  for (const char* version : {"0.1.0", "0.0.9", "0.1.0-rc.1"}) {
    SCOPED_TRACE(version);
    release.publish(version, version);
    auto older = make_updater(release.section()).check();
    ASSERT_TRUE(older) << older.error();
    EXPECT_FALSE(*older);
  }
  // Nothing is downloaded in any of these cases.
  for (const auto& r : release.server.requests()) EXPECT_EQ(r.path, "/release.json");
}

TEST(Updater, CheckFailuresAndTheNextEndpoint) {
  ReleaseServer release;
  release.publish("0.2.0", "0.2.0");
  // The first endpoint fails, the second answers.
  auto section = release.section({{"endpoints", {release.server.url("/gone.json"), release.server.url("/release.json")}}});
  // Endpoints are tried in order: the 404 from /gone.json is passed over for the next endpoint.
  auto found = make_updater(section).check();
  ASSERT_TRUE(found && *found);

  auto failed = make_updater(release.section({{"endpoints", {release.server.url("/gone.json")}}})).check();
  ASSERT_FALSE(failed);
  // With no endpoint left, the last failure is reported.
  EXPECT_EQ(failed.error(), "the update endpoint answered with status: 404");

  // The package url is checked during check, before any download.
  release.server.route("/bad.json", Reply{200, R"({"version":"0.2.0","url":"ftp://x/y","signature":"s"})"});
  auto bad = make_updater(release.section({{"endpoints", {release.server.url("/bad.json")}}})).check();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the release description has a package url that is not https: ftp://x/y");

  // A plain-http endpoint beyond the loopback interface is refused without a request.
  auto remote = make_updater(release.section({{"endpoints", {"http://updates.invalid/r.json"}}})).check();
  // The error comes without a request being made, since only the loopback interface may be fetched
  // over http.
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error(), "refusing to fetch http://updates.invalid/r.json: only https is allowed");
}

TEST(Updater, SettingsAreChecked) {
  MinisignKey key;
  struct Row {
    const char* name;
    nlohmann::json section;
    const char* error;
  };
  const Row rows[] = {
      {"null", nullptr, "the updater section is not an object"},
      {"no-endpoints", {{"pubkey", key.public_key_file()}}, "the updater section has no endpoints"},
      {"no-key", {{"endpoints", {"https://x/r.json"}}}, "the updater section has no pubkey"},
      {"bad-key", {{"endpoints", {"https://x/r.json"}}, {"pubkey", "RWQ"}}, "the update public key is not a minisign public key"},
      {"zero-cap", {{"endpoints", {"https://x/r.json"}}, {"pubkey", key.public_key_file()}, {"maxPackageBytes", 0}},
       "the updater section has a maxPackageBytes that is not a positive whole number"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto updater = update::Updater::create(row.section, "0.1.0");
    ASSERT_FALSE(updater);
    EXPECT_EQ(updater.error(), row.error);
  }
}

TEST(Updater, DownloadFailuresAndTheSizeCap) {
  ReleaseServer release;
  release.publish("0.2.0", "0.2.0");
  // The Update fields are, in order, the version, the package url and the signature text.
  const update::Update update{"0.2.0", release.server.url("/missing"), ""};
  auto missing = make_updater(release.section()).download(update);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Download request failed with status: 404");

  // 1 KiB allowed: a larger announced length is refused before its body is read, and a chunked body
  // is cut off as soon as it outgrows the cap.
  const std::string big(4096, 'x');
  // /big announces 4096 bytes in its Content-Length, and /big-chunked sends 300000 bytes without a
  // length.
  release.server.route("/big", Reply{200, big});
  release.server.route("/big-chunked", Reply{200, std::string(300000, 'y'), true});
  auto capped = make_updater(release.section({{"maxPackageBytes", 1024}}));
  for (const char* path : {"/big", "/big-chunked"}) {
    SCOPED_TRACE(path);
    auto result = capped.download({"0.2.0", release.server.url(path), ""});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the download is larger than the limit of 1024 bytes");
  }
  // A cap equal to the size is accepted, so the limit includes its own value.
  auto exact = make_updater(release.section({{"maxPackageBytes", big.size()}})).download({"0.2.0", release.server.url("/big"), ""});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), big.size());
}

TEST(Updater, TheSignedVersionMustMatchAndBeNewer) {
  ReleaseServer release;
  auto updater = make_updater(release.section());
  auto signature = [&](const std::string& comment) { return release.key.sign(release.package, comment); };
  struct Row {
    const char* name;
    update::Update update;
    const char* error;
  };
  // Each row changes the announced version or the signed comment while keeping a valid signature
  // over the same package.
  const Row rows[] = {
      // An old signed package offered again under a newer version number.
      {"replayed", {"0.3.0", "", signature("version:0.1.0")}, "the package is signed as version 0.1.0, not 0.3.0"},
      {"no-version", {"0.2.0", "", signature("timestamp:1 file:vesket")}, "the signature's trusted comment names no version"},
      {"not-newer", {"0.1.0", "", signature("version:0.1.0")}, "version 0.1.0 is not newer than the running version 0.1.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto verified = updater.verify(row.update, release.package);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), row.error);
  }
  // The call is accepted only when the signed version matches the announced one and is newer than
  // 0.1.0.
  EXPECT_TRUE(updater.verify({"0.2.0", "", signature("version:0.2.0")}, release.package));
}

TEST(ReplaceExecutable, WritesAnExecutableFileOverTheTarget) {
  // The process id keeps parallel test runs out of each other's directories.
  const fs::path dir = fs::temp_directory_path() / ("vesket-replace-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path target = dir / "app";
  std::ofstream(target) << "old";
  ASSERT_TRUE(update::replace_executable(target, bytes_of("new bytes")));
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new bytes");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // Only the permission bits are compared, and they must be 0755.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // The directory holds only the target, so nothing written on the way to it remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left

  // The parent directory does not exist, so nothing can be written next to the target.
  auto failed = update::replace_executable(dir / "gone" / "app", bytes_of("x"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("cannot install the update: cannot create a file in ")) << failed.error();
  fs::remove_all(dir);
}

// The update task and shell_install_update on a windowless application: the task stores what it
// verified; the announcement then fails for want of a window "main", which it reports.
class UpdateTaskTest : public ::testing::Test {
 protected:
  // PendingUpdate is managed before the build, so the task and the command find it as app state;
  // the updater section replaces the one the configuration built.
  webshell::App build(nlohmann::json section) {
    webshell::Builder builder;
    builder.manage(std::make_shared<PendingUpdate>());
    webshell::Config config = build_config({});
    config.facilities["updater"] = std::move(section);
    auto app = builder.build(std::move(config));
    if (!app) throw std::runtime_error(app.error().message);
    return std::move(*app);
  }
  // The task reports failures only on stderr, so the captured text is what the tests compare.
  std::string run_task(const webshell::App& app) {
    ::testing::internal::CaptureStderr();
    update_task(app.handle());
    return ::testing::internal::GetCapturedStderr();
  }
  nlohmann::ordered_json install(const webshell::App& app) {
    webshell::InvokeCall call;
    call.command = "shell_install_update";
    call.args = nlohmann::json::object();
    nlohmann::ordered_json answer;
    // The responder keeps the answer value and ignores its flag.
    call.responder = webshell::Responder([&](bool, nlohmann::ordered_json value) { answer = std::move(value); });
    Context context{app.handle(), nullptr};
    EXPECT_TRUE(dispatch(context, call));
    return answer;
  }
  ReleaseServer release;
};

TEST_F(UpdateTaskTest, AVerifiedUpdateIsKept) {
  release.publish("0.2.0", "0.2.0");
  auto app = build(release.section());
  // The package was verified and stored before the announcement failed, so the failure is the
  // missing window.
  EXPECT_EQ(run_task(app), "update check failed: no window labelled main\n");
  EXPECT_EQ(app.handle().try_state<PendingUpdate>()->version(), "0.2.0");
}

// Each row publishes, builds a new app and runs the task once; failures write one stderr line,
// while no-content and older write nothing.
TEST_F(UpdateTaskTest, FailuresWriteOneLineAndKeepNothing) {
  struct Row {
    const char* name;
    std::function<void()> publish;
    const char* line;
  };
  const Row rows[] = {
      {"404", [&] { release.publish("0.2.0", "0.2.0", "/missing"); },
       "update check failed: Download request failed with status: 404\n"},
      {"bad-signature",
       [&] {
         release.publish("0.2.0", "0.2.0");
         // Only the served copy is altered; flipping the byte back keeps release.package intact
         // for the signatures of later rows.
         release.package[0] ^= 1;
         release.server.route("/package", Reply{200, std::string(release.package.begin(), release.package.end())});
         release.package[0] ^= 1;
       },
       "update check failed: the package signature does not verify\n"},
      {"replayed-version", [&] { release.publish("0.3.0", "0.1.0"); },
       "update check failed: the package is signed as version 0.1.0, not 0.3.0\n"},
      {"no-content", [&] { release.server.route("/release.json", Reply{204, ""}); }, ""},
      {"older", [&] { release.publish("0.0.1", "0.0.1"); }, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.publish();
    auto app = build(release.section());
    EXPECT_EQ(run_task(app), row.line);
    EXPECT_EQ(app.handle().try_state<PendingUpdate>()->version(), std::nullopt);
  }
  // The older row left 0.0.1 published, so 0.2.0 is published again; routes are read at request
  // time, so publishing after the build still counts.
  auto oversized = build(release.section({{"maxPackageBytes", 4}}));
  release.publish("0.2.0", "0.2.0");
  EXPECT_EQ(run_task(oversized), "update check failed: the download is larger than the limit of 4 bytes\n");
}

TEST_F(UpdateTaskTest, InstallAnswersNoPendingUpdateAndDropsAPackageThatNoLongerVerifies) {
  auto app = build(release.section());
  EXPECT_EQ(install(app).dump(), R"({"code":"no_pending_update","message":"no update is waiting to be installed"})");
  // A stored package whose bytes changed since it was verified is refused and dropped.
  auto bytes = release.package;
  // The appended byte changes the bytes after signing, and store takes them without checking.
  bytes.push_back('!');
  app.handle().try_state<PendingUpdate>()->store({"0.2.0", "", release.key.sign(release.package, "version:0.2.0")}, bytes);
  // Install verifies the stored package again, refuses it and drops it, so the next call finds
  // nothing waiting.
  EXPECT_EQ(install(app).dump(), R"({"code":"updater","message":"the package signature does not verify"})");
  EXPECT_EQ(install(app).dump(), R"({"code":"no_pending_update","message":"no update is waiting to be installed"})");
}

// take empties the store; restore leaves a newer store in place and only refills an empty one.
TEST(PendingUpdateState, RestoreKeepsANewerStore) {
  PendingUpdate pending;
  pending.store({"0.2.0", "", ""}, {1});
  auto taken = pending.take();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(pending.take());
  pending.store({"0.3.0", "", ""}, {2});
  pending.restore(std::move(*taken));
  EXPECT_EQ(pending.version(), "0.3.0");
  (void)pending.take();
  pending.restore({{"0.2.0", "", ""}, {1}});
  EXPECT_EQ(pending.version(), "0.2.0");
}

}  // namespace
}  // namespace vesket::desktop
