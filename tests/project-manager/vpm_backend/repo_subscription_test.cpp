/*
 * Drives subscribe_vpm_repository through its whole sequence: parse and normalise the URL, compare
 * it with the saved subscriptions, download the listing, apply the library guard, save the
 * settings, and finally take the new id off the disabled list. The order matters to callers,
 * because an early refusal costs no request and a failure in the last step comes after the
 * subscription has been saved. Replies are set on a fake HTTP client, and results are read back
 * from the settings on disk.
 */
#include <gtest/gtest.h>

#include "project-manager/vpm/settings.hpp"
#include "project-manager/vpm/user_repositories.hpp"
#include "project-manager/vpm_backend/backend_fixture.hpp"
#include "project-manager/vpm_backend/fnv1a64.hpp"
#include "project-manager/vpm_backend/repo_state.hpp"

namespace kiv::project_manager {
namespace repo_subscription_test {

using testing_support::listing_text;
using testing_support::reason_of;
using test_support::FakeHttpClient;
using test_support::read_text;
using test_support::write_text;

class RepoSubscription : public testing_support::BackendTest {
 protected:
  // Sets a one-package listing as the reply for this exact URL; passing nullopt as id gives a
  // listing that names none.
  void serve(const std::string& url, std::optional<std::string> id) {
    http->on(url, FakeHttpClient::ok(listing_text(std::move(id), {{"com.example.pkg", "1.0.0"}})));
  }
  // Loads from disk on each call, so the tests see what was really saved rather than state held in
  // memory.
  std::vector<vpm::UserRepo> repos() {
    auto settings = vpm::load_vpm_settings(home());
    EXPECT_TRUE(settings);
    return settings->user_repos;
  }
  void expect_refused(const Result<void, AppErrorV1>& r, const char* code, const std::string& reason) {
    // A fatal check inside a helper leaves only the helper, so the calling test carries on with
    // its next refusal.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().correlation_id, "corr-vpm-repo-write");
    EXPECT_EQ(reason_of(r.error()), reason);
  }
};

TEST_F(RepoSubscription, AddsTheRepositoryWithoutWritingItsCache) {
  serve("https://vpm.example.com/vpm.json", "com.example.repo");
  // The reply is set under the normalised address only, so success also shows that the download
  // uses it: scheme and host in lowercase and the default port 443 dropped.
  ASSERT_TRUE(subscribe_vpm_repository(backend, "HTTPS://VPM.Example.com:443/vpm.json", "Example"));
  auto list = repos();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].url, "https://vpm.example.com/vpm.json");
  EXPECT_EQ(list[0].name, "Example");
  EXPECT_EQ(list[0].id, "com.example.repo");
  // The file name is the hash of the normalised URL, so different spellings of one address lead to
  // the same cache path.
  const auto cache = home() / "Repos" / (format_fnv1a64_hex("https://vpm.example.com/vpm.json") + ".json");
  EXPECT_EQ(list[0].local_path, cache.string());
  EXPECT_FALSE(std::filesystem::exists(cache));
  // No state file existed, so enabling the new id had nothing to change and created no folder.
  EXPECT_FALSE(std::filesystem::exists(home() / ".kiv"));
  ASSERT_EQ(http->request_count(), 1u);
  EXPECT_TRUE(http->requests()[0].headers.empty());

  // Listed as not cached until a refresh writes the cache.
  auto listed = load_vpm_catalog(backend);
  ASSERT_TRUE(listed);
  EXPECT_FALSE((*listed)[0].cached);
}

TEST_F(RepoSubscription, ChecksInOrderAndStopsAtTheFirstRefusal) {
  serve("https://vpm.example.com/vpm.json", "com.example.repo");
  ASSERT_TRUE(subscribe_vpm_repository(backend, "https://vpm.example.com/vpm.json", "First"));
  // Baseline for showing that none of the refusals in the first steps sends a request.
  const std::size_t after_first = http->request_count();

  // 1. The text must parse, 1b. as an https URL; nothing is fetched.
  expect_refused(subscribe_vpm_repository(backend, "vpm.example.com/vpm.json", "x"), "kiv.vpm.repo_invalid",
                 "url does not parse: relative URL without a base");
  // An http URL parses and is then refused by the https rule, while file is already refused by the
  // parser, hence the two different reasons.
  expect_refused(subscribe_vpm_repository(backend, "http://vpm.example.com/other.json", "x"),
                 "kiv.vpm.repo_invalid", "only https repository URLs can be subscribed");
  expect_refused(subscribe_vpm_repository(backend, "file:///etc/passwd", "x"), "kiv.vpm.repo_invalid",
                 "url does not parse: unsupported URL scheme \"file\" (only http and https are handled)");
  // 4. Same normalised URL (scheme and host case): refused before any download.
  expect_refused(subscribe_vpm_repository(backend, "HTTPS://VPM.EXAMPLE.COM/vpm.json", "x"), "kiv.vpm.repo_invalid",
                 "a repository with this url is already subscribed");
  EXPECT_EQ(http->request_count(), after_first);

  // 5. Download failures.
  expect_refused(subscribe_vpm_repository(backend, "https://missing.example.com/", "x"),
                 "kiv.vpm.repo_fetch_failed",
                 "fetching the remote repository manifest: error sending request for https://missing.example.com/: "
                 "no route");
  // 204 is a success status without a document, so it has a reason of its own instead of an HTTP
  // status error.
  FakeHttpClient::Reply no_content;
  no_content.status = 204;
  http->on("https://empty.example.com/", no_content);
  expect_refused(subscribe_vpm_repository(backend, "https://empty.example.com/", "x"), "kiv.vpm.repo_fetch_failed",
                 "the remote manifest fetch returned no content");
  FakeHttpClient::Reply not_found;
  not_found.status = 404;
  http->on("https://gone.example.com/", not_found);
  expect_refused(subscribe_vpm_repository(backend, "https://gone.example.com/", "x"), "kiv.vpm.repo_fetch_failed",
                 "fetching the remote repository manifest: HTTP status 404 (client error) for https://gone.example.com/");

  // 6. The guard: a path differing in case passes step 4 but its id is taken;
  // the built-in addresses and ids are refused unless ignored.
  serve("https://vpm.example.com/VPM.json", "com.example.repo");
  serve(vpm::kOfficialRepositoryUrl, "com.vrchat.repos.official");
  // The mirror's address is not a built-in one, so this refusal has to come from the curated id
  // found in the downloaded listing.
  serve("https://mirror.example.com/curated.json", "com.vrchat.repos.curated");
  const std::string guard = "the library guard refused this subscription (official/curated or duplicate id)";
  expect_refused(subscribe_vpm_repository(backend, "https://vpm.example.com/VPM.json", "x"), "kiv.vpm.repo_invalid",
                 guard);
  expect_refused(subscribe_vpm_repository(backend, vpm::kOfficialRepositoryUrl, "x"), "kiv.vpm.repo_invalid", guard);
  expect_refused(subscribe_vpm_repository(backend, "https://mirror.example.com/curated.json", "x"),
                 "kiv.vpm.repo_invalid", guard);
  // Of all the attempts so far only the first was saved; no refusal left a partial entry behind.
  EXPECT_EQ(repos().size(), 1u);

  auto settings = vpm::load_vpm_settings(home());
  settings->ignore_official_repository = true;
  // The flag has to be saved because the subscription loads its settings from the home folder.
  // With it set, the official address refused above is accepted.
  ASSERT_TRUE(vpm::save_vpm_settings(*settings, home()));
  ASSERT_TRUE(subscribe_vpm_repository(backend, vpm::kOfficialRepositoryUrl, "Official"));
  EXPECT_EQ(repos().size(), 2u);
}

TEST_F(RepoSubscription, EnablesTheNewIdAndKeepsTheSubscriptionWhenThatFails) {
  // A repository without an id gets its normalised URL as id, and that id
  // leaves the disabled list.
  serve("https://noid.example.com/", std::nullopt);
  write_text(repo_state_path(home()),
             R"({"schemaVersion":1,"disabledRepoIds":["https://noid.example.com/","com.other"]})");
  // Normalising lowers the host and adds the root slash, which gives exactly the id listed as
  // disabled above.
  ASSERT_TRUE(subscribe_vpm_repository(backend, "https://NOID.example.com", ""));
  auto list = repos();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "https://noid.example.com/");
  EXPECT_EQ(list[0].name, "");
  // Only the new repository's id is removed; the other disabled id stays.
  EXPECT_EQ(read_text(repo_state_path(home())), render_repo_state({"com.other"}));

  // A state file that cannot be read fails the subscription after it was saved.
  serve("https://second.example.com/", "com.second");
  write_text(repo_state_path(home()), R"({"schemaVersion":3,"disabledRepoIds":[]})");
  auto failed = subscribe_vpm_repository(backend, "https://second.example.com/", "Second");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.vpm.repo_write_failed");
  EXPECT_EQ(reason_of(failed.error()),
            "reading the KIV repository state file: unsupported state schema version 3 (expected 1)");
  // The second subscription is kept although the call reported an error, as the settings are saved
  // before the state file is touched.
  EXPECT_EQ(repos().size(), 2u);
  // Calling again therefore does not finish the job: it stops at the duplicate check and never
  // reaches the state file.
  expect_refused(subscribe_vpm_repository(backend, "https://second.example.com/", "Second"), "kiv.vpm.repo_invalid",
                 "a repository with this url is already subscribed");
}

TEST_F(RepoSubscription, UnreadableSettingsStopBeforeTheDownload) {
  // Valid JSON but an array instead of an object, so loading the settings fails before anything is
  // downloaded.
  write_text(home() / "settings.json", "[1]");
  auto r = subscribe_vpm_repository(backend, "https://vpm.example.com/", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "kiv.vpm.repo_write_failed");
  EXPECT_EQ(reason_of(r.error()).rfind("loading isolated VPM settings: ", 0), 0u);
  EXPECT_EQ(http->request_count(), 0u);
}

}  // namespace
}  // namespace kiv::project_manager
