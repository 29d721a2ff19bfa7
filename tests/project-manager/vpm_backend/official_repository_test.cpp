/*
 * Checks that ensure_official_vpm_repository leaves a good cache of the official listing alone and
 * otherwise downloads and writes it, and that download_official_sdk_feed enforces its size limit
 * and reports failures. Replies come from the scripted HTTP client of the base fixture, so a test
 * first registers a reply, then calls the backend, then looks at the request count, the files
 * under the home folder or the error record. A listing that is refused must leave neither a cache
 * nor a source record behind.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "project-manager/vpm_backend/backend_fixture.hpp"

namespace kiv::project_manager {
namespace official_repository_test {

using testing_support::listing_text;
using testing_support::reason_of;
using test_support::FakeHttpClient;
using test_support::read_text;
using test_support::write_text;

// Adds the paths the backend writes below the home folder and a listing that passes as the
// official one: it has the official id and contains com.vrchat.avatars.
class OfficialRepository : public testing_support::BackendTest {
 protected:
  std::filesystem::path cache() const { return home() / "Repos" / "vrc-official.json"; }
  std::filesystem::path source_record() const { return home() / "kiv-sdk-source.json"; }
  static std::string official_listing() {
    return listing_text("com.vrchat.repos.official", {{"com.vrchat.base", "3.7.6"}, {"com.vrchat.avatars", "3.7.6"}},
                        "https://packages.vrchat.com/official?download");
  }
  // Wraps the listing in the {"repo": ...} envelope of a cache file. The text is compact, unlike
  // the pretty form the backend writes, so a rewrite of the cache would change its bytes.
  static std::string cache_of(const std::string& listing) { return R"({"repo":)" + listing + "}"; }
};

TEST_F(OfficialRepository, ValidCacheNeedsNothing) {
  write_text(cache(), cache_of(official_listing()));
  ASSERT_TRUE(ensure_official_vpm_repository(backend));
  EXPECT_EQ(http->request_count(), 0u);
  // Equal text shows that the compact file was not even rewritten in the pretty form. The source
  // record is missing as well, because it comes with a download.
  EXPECT_EQ(read_text(cache()), cache_of(official_listing()));
  EXPECT_FALSE(std::filesystem::exists(source_record()));
}

TEST_F(OfficialRepository, DownloadsAndWritesWhenTheCacheIsNotTheOfficialOne) {
  struct Case {
    const char* name;
    std::optional<std::string> cache;
  };
  // Each entry breaks one condition of a valid cache: the file exists, parses, has the exact id,
  // and lists com.vrchat.avatars. The last one has the right id but holds only com.vrchat.base.
  const Case cases[] = {
      {"missing Repos folder", std::nullopt},
      {"not json", std::string("{\"repo\":")},
      {"another id", cache_of(listing_text("com.vrchat.repos.curated", {{"com.vrchat.avatars", "3.7.6"}}))},
      {"id differs in case", cache_of(listing_text("COM.VRCHAT.REPOS.OFFICIAL", {{"com.vrchat.avatars", "3.7.6"}}))},
      {"no sentinel package", cache_of(listing_text("com.vrchat.repos.official", {{"com.vrchat.base", "3.7.6"}}))},
  };
  http->on(kOfficialIndexUrl, FakeHttpClient::ok(official_listing()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the valid cache written by the previous case would remain, and the "missing
    // Repos folder" case would depend on its place in the table.
    std::filesystem::remove_all(home());
    if (c.cache) write_text(cache(), *c.cache);
    const std::size_t before = http->request_count();
    ASSERT_TRUE(ensure_official_vpm_repository(backend));
    ASSERT_EQ(http->request_count(), before + 1);
    EXPECT_EQ(http->requests().back().timeout, std::chrono::milliseconds(30000));
    // The cache holds only "repo", pretty, without a final line feed.
    const std::string text = read_text(cache());
    auto parsed = json::parse(official_listing());
    json::Value expected = json::Value::object();
    // The expected value is built from the parsed listing, so the check covers content, key order
    // and layout of the pretty text at once.
    expected["repo"] = *parsed;
    EXPECT_EQ(text, json::write_pretty(expected));
    EXPECT_EQ(read_text(source_record()),
              R"({"schemaVersion":"0.1","fetchedFrom":"https://packages.vrchat.com/official?download",)"
              R"("repositoryId":"com.vrchat.repos.official"})");
    EXPECT_FALSE(std::filesystem::exists(home() / "Repos" / "vrc-official.pending"));
  }
  // Now valid: a second call does nothing.
  const std::size_t before = http->request_count();
  // The last case left a freshly written cache, which must now pass the same check that rejected
  // the one before it.
  ASSERT_TRUE(ensure_official_vpm_repository(backend));
  EXPECT_EQ(http->request_count(), before);
}

TEST_F(OfficialRepository, LeftoverPendingFileDoesNotDisturb) {
  write_text(home() / "Repos" / "vrc-official.pending", "half written");
  http->on(kOfficialIndexUrl, FakeHttpClient::ok(official_listing()));
  ASSERT_TRUE(ensure_official_vpm_repository(backend));
  // The stale text must neither block the write nor end up in the cache, and no pending file may
  // remain afterwards.
  EXPECT_TRUE(std::filesystem::exists(cache()));
  EXPECT_FALSE(std::filesystem::exists(home() / "Repos" / "vrc-official.pending"));
}

TEST_F(OfficialRepository, RefusesAnIndexThatIsNotTheOfficialOne) {
  struct Case {
    std::string body;
    std::string reason;  // prefix
  };
  const Case cases[] = {
      {listing_text("com.vrchat.repos.official", {{"com.vrchat.base", "3.7.6"}}),
       "official SDK feed identity/package set does not match"},
      {listing_text("com.example.fake", {{"com.vrchat.avatars", "3.7.6"}}),
       "official SDK feed identity/package set does not match"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Registers a new reply for the same URL on each pass, so the loop relies on the latest
    // registration being the one that answers.
    http->on(kOfficialIndexUrl, FakeHttpClient::ok(c.body));
    auto r = ensure_official_vpm_repository(backend);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "kiv.vpm.repo_fetch_failed");
    EXPECT_EQ(r.error().correlation_id, "corr-vpm-repo-write");
    // rfind with position 0 can match only at the start, which makes this a prefix test; the JSON
    // parser may add more text after its position.
    EXPECT_EQ(reason_of(r.error()).rfind(c.reason, 0), 0u) << reason_of(r.error());
    // Not even the folder is created, so the listing has to be checked before anything is written.
    EXPECT_FALSE(std::filesystem::exists(home() / "Repos"));
    EXPECT_FALSE(std::filesystem::exists(source_record()));
  }
}

TEST_F(OfficialRepository, FeedDownloadKeepsToTheMetadataBudget) {
  const std::string url = "https://feed.example.com/packages/index.json";
  // Exactly as long as the limit, so adding a single "x" gives the smallest body that must be
  // refused.
  const std::string budget(kSdkMetadataBudget, 'x');
  struct Case {
    const char* name;
    FakeHttpClient::Reply reply;
    std::optional<std::size_t> body_size;  // nullopt: refused with `reason`
    std::string reason;
  };
  // Builds a reply whose body arrives in the given pieces; the limit has to hold for their sum,
  // not for each piece.
  auto chunks = [](std::vector<std::string> parts, int status = 200) {
    FakeHttpClient::Reply r;
    r.status = status;
    r.chunks = std::move(parts);
    return r;
  };
  FakeHttpClient::Reply transport;
  // A transport error means no answer came and its reason gets the "loading SDK metadata: "
  // prefix; the body error below breaks off after "abc" and is reported without it.
  transport.error = platform::HttpError{platform::HttpErrorKind::Transport, 0, "operation timed out"};
  FakeHttpClient::Reply broken_body = chunks({"abc"});
  broken_body.error = platform::HttpError{platform::HttpErrorKind::Body, 0, "connection reset"};
  const Case cases[] = {
      {"exactly the budget", chunks({budget}), kSdkMetadataBudget, ""},
      {"the budget in pieces", chunks({budget.substr(0, 1000), budget.substr(1000)}), kSdkMetadataBudget, ""},
      {"one byte over in one chunk", chunks({budget + "x"}), std::nullopt,
       "official SDK feed exceeds the metadata budget"},
      {"one byte over in the last chunk", chunks({budget, "x"}), std::nullopt,
       "official SDK feed exceeds the metadata budget"},
      {"empty 200", chunks({}), 0u, ""},
      {"204 with a body", chunks({"kept"}, 204), 4u, ""},
      {"404", chunks({"missing"}, 404), std::nullopt,
       "HTTP status 404 (client error) for https://feed.example.com/packages/index.json"},
      {"no answer", transport, std::nullopt, "loading SDK metadata: operation timed out"},
      {"broken body", broken_body, std::nullopt, "connection reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http->on(url, c.reply);
    auto r = download_official_sdk_feed(backend, url);
    // A 204 counts as success and its four bytes are kept, and an empty 200 gives an empty body;
    // judging the content is not the download's task.
    if (c.body_size) {
      ASSERT_TRUE(r) << reason_of(r.error());
      EXPECT_EQ(r->size(), *c.body_size);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, "kiv.vpm.repo_fetch_failed");
      EXPECT_EQ(reason_of(r.error()), c.reason);
    }
  }
  // No reply is registered for this address: the refusal depends on the scheme alone, and its
  // reason names the URL.
  auto refused = download_official_sdk_feed(backend, "http://feed.example.com/packages/index.json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(reason_of(refused.error()),
            "loading SDK metadata: refusing to fetch http://feed.example.com/packages/index.json: "
            "only https URLs are fetched");
}

}  // namespace
}  // namespace kiv::project_manager
