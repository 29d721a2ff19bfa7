/*
 * Runs refresh_vpm_repository against a fake HTTP client and checks both ends of the work: the
 * request that was sent and the cache file left on disk. A test first writes settings.json, and
 * often a cache file, sets a canned reply for the URL, and only then calls the refresh, which
 * reads both files from disk. The settings entry and the cache file can each supply the address
 * and the headers, and the cases pin which one wins. The result is a new cache file, a success
 * with refreshed false when nothing new was stored, or an error that leaves the old file in place.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "project-manager/vpm_backend/backend_fixture.hpp"
#include "support/file_system_traits.hpp"
#include "support/json_path.hpp"

namespace kiv::project_manager {
namespace repo_refresh_test {

using testing_support::listing_text;
using testing_support::reason_of;
using test_support::FakeHttpClient;
using test_support::json_path;
using test_support::read_text;
using test_support::write_text;

class RepoRefresh : public testing_support::BackendTest {
 protected:
  const std::string url = "https://vpm.example.com/vpm.json";
  // entry() falls back to this path, so entries built without an explicit path share one cache
  // file.
  std::filesystem::path cache() const { return home() / "Repos" / "repo.json"; }

  // Settings with the given user repository entries (JSON objects).
  void entries(const std::vector<std::string>& objects) {
    std::string text = R"({"userRepos":[)";
    // The comma goes before every element except the first, so two entries give [A,B] and an empty
    // list still gives a valid empty array.
    for (std::size_t i = 0; i < objects.size(); ++i) text += (i ? "," : "") + objects[i];
    write_text(home() / "settings.json", text + "]}");
  }
  // The id and url are pasted between quotes unescaped, so callers must pass text that needs no
  // JSON escaping, and headers must already be JSON. A missing url leaves the member out
  // altogether rather than writing null.
  std::string entry(const std::string& id, std::optional<std::string> entry_url, const std::string& headers = "{}",
                    std::optional<std::filesystem::path> path = std::nullopt) {
    std::string e = R"({"localPath":)" + json_path(path.value_or(cache())) + R"(,"id":")" + id + "\"";
    if (entry_url) e += R"(,"url":")" + *entry_url + "\"";
    return e + R"(,"headers":)" + headers + "}";
  }
  // The list is kept in a member so that the returned reference outlives this call. The next call
  // reassigns the list, so references from an earlier call must not be used after it. At least one
  // request must have been made, because back() on an empty vector is undefined.
  const platform::HttpRequest& last_request() {
    requests_ = http->requests();
    return requests_.back();
  }
  // The name is compared exactly, including case, and the first match wins. An absent header gives
  // nullopt, which stays distinct from one sent with an empty value.
  static std::optional<std::string> header(const platform::HttpRequest& r, const std::string& name) {
    for (const auto& h : r.headers) {
      if (h.name == name) return h.value;
    }
    return std::nullopt;
  }
  std::vector<platform::HttpRequest> requests_;
};

TEST_F(RepoRefresh, UnknownIdIsNotFoundWithoutAnyRequest) {
  entries({entry("com.example.repo", url)});
  auto r = refresh_vpm_repository(backend, "com.example.other");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "kiv.vpm.repo_not_found");
  EXPECT_EQ(r.error().category, ErrorCategory::Validation);
  EXPECT_EQ(std::get<std::string>(r.error().params->at("repoId")), "com.example.other");
  // The id is looked up before any network use, so an unknown one costs no request and creates no
  // cache file.
  EXPECT_EQ(http->request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(cache()));
}

TEST_F(RepoRefresh, FirstDownloadWritesTheCacheWithHeadersAndEtag) {
  // Both entries carry the same id but differ in url, headers and path, so choosing the wrong one
  // would show in the recorded request.
  entries({entry("com.example.repo", url, R"({"Authorization":"Bearer t"})"),
           entry("com.example.repo", "https://second.example.com/", "{}", home() / "Repos" / "second.json")});
  http->on(url, FakeHttpClient::ok(listing_text("com.example.repo", {{"com.example.pkg", "1.0.0"}}), "\"e1\""));
  auto r = refresh_vpm_repository(backend, "com.example.repo");
  ASSERT_TRUE(r) << reason_of(r.error());
  EXPECT_TRUE(r->refreshed);
  const auto& request = last_request();
  EXPECT_EQ(request.url, url);  // the first entry with the id
  EXPECT_EQ(header(request, "Authorization"), "Bearer t");
  // There is no cache file yet, hence no stored ETag to make the request conditional.
  EXPECT_FALSE(header(request, "If-None-Match"));

  const std::string text = read_text(cache());
  ASSERT_FALSE(text.empty());
  // Together with the next check this requires exactly one newline at the end of the file.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
  EXPECT_EQ(text.substr(0, 12), "{\n  \"repo\": ");
  auto doc = json::parse(text);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"repo", "headers", "kiv"}));
  EXPECT_EQ(json::write_compact((*doc)["headers"]), R"({"Authorization":"Bearer t"})");
  // The ETag is stored with its own quotes, which is why they appear escaped inside the JSON
  // string.
  EXPECT_EQ(json::write_compact((*doc)["kiv"]), R"({"etag":"\"e1\""})");
  // The document as received: members in their order.
  EXPECT_EQ(json::write_compact((*doc)["repo"]),
            json::write_compact(*json::parse(listing_text("com.example.repo", {{"com.example.pkg", "1.0.0"}}))));
  if (test_support::kPosixFileModes) { EXPECT_EQ(test_support::file_mode(cache()), 0600u); }
}

TEST_F(RepoRefresh, SendsTheStoredEtagAndKeepsTheFileOnNotModified) {
  entries({entry("com.example.repo", url, R"({"X-Entry":"1"})")});
  const std::string listing = listing_text("com.example.repo", {{"com.example.pkg", "1.0.0"}});
  // The stored tag is a weak one, and both its W/ prefix and its quotes must come back unchanged
  // in If-None-Match.
  const std::string stored = R"({"repo":)" + listing + R"(,"headers":{"X-Cache":"2"},"kiv":{"etag":"W/\"e1\""}})";
  write_text(cache(), stored);
  FakeHttpClient::Reply not_modified;
  not_modified.status = 304;
  http->on(url, not_modified);
  auto r = refresh_vpm_repository(backend, "com.example.repo");
  ASSERT_TRUE(r) << reason_of(r.error());
  EXPECT_FALSE(r->refreshed);
  const auto& request = last_request();
  EXPECT_EQ(header(request, "If-None-Match"), "W/\"e1\"");
  // A valid cache file's headers are sent, not the entry's.
  EXPECT_EQ(header(request, "X-Cache"), "2");
  EXPECT_FALSE(header(request, "X-Entry"));
  // The stored text is compact while a refresh writes indented JSON, so equality here shows that
  // the file was not rewritten.
  EXPECT_EQ(read_text(cache()), stored);

  // A 200 without ETag rewrites the file without the metadata member.
  http->on(url, FakeHttpClient::ok(listing));
  r = refresh_vpm_repository(backend, "com.example.repo");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->refreshed);
  auto doc = json::parse(read_text(cache()));
  EXPECT_FALSE(doc->contains("kiv"));
  // The headers carried into the new file are again those of the old cache file, not X-Entry from
  // the settings.
  EXPECT_EQ(json::write_compact((*doc)["headers"]), R"({"X-Cache":"2"})");
}

TEST_F(RepoRefresh, WhatTheCacheFileDecides) {
  // The listing names its own url, so a valid cache can supply the address when the settings entry
  // has none.
  const std::string listing = listing_text("com.example.repo", {{"com.example.pkg", "1.0.0"}}, url);
  struct Case {
    const char* name;
    std::optional<std::string> cache;  // nullopt: no file
    bool entry_has_url;
    // Also the expected value of refreshed, since each request in this table is answered with a
    // 200.
    bool requested;
    std::optional<std::string> if_none_match;
    std::optional<std::string> sent_header;  // the X-From header sent
  };
  const std::string valid = R"({"repo":)" + listing + R"(,"headers":{"X-From":"cache"},"kiv":{"etag":"e"}})";
  // This record is valid but has no headers member. It still takes precedence over the entry, so
  // no X-From header is sent at all, and its empty etag counts as no etag.
  const std::string empty_etag = R"({"repo":)" + listing + R"(,"kiv":{"etag":""}})";
  // Here repo is an array instead of an object, which disqualifies the whole record: its etag "e"
  // is ignored and the entry's headers are used.
  const std::string invalid_record = R"({"repo":[],"kiv":{"etag":"e"}})";
  const Case cases[] = {
      {"no file, no url", std::nullopt, false, false, std::nullopt, std::nullopt},
      {"no file", std::nullopt, true, true, std::nullopt, "entry"},
      {"valid cache, no entry url", valid, false, true, "e", "cache"},
      {"empty etag", empty_etag, true, true, std::nullopt, std::nullopt},
      {"not a cache record", invalid_record, true, true, std::nullopt, "entry"},
      {"not a cache record, no url", invalid_record, false, false, std::nullopt, std::nullopt},
      {"not json", std::string("{"), true, true, std::nullopt, "entry"},
  };
  http->on(url, FakeHttpClient::ok(listing, "\"new\""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one cache path, so the file written by the previous case has to go before
    // the next one starts.
    std::filesystem::remove(cache());
    if (c.cache) write_text(cache(), *c.cache);
    entries({entry("com.example.repo", c.entry_has_url ? std::optional<std::string>(url) : std::nullopt,
                   R"({"X-From":"entry"})")});
    // The fake's request count keeps growing over the loop, so each case compares against its own
    // starting value.
    const std::size_t before = http->request_count();
    auto r = refresh_vpm_repository(backend, "com.example.repo");
    ASSERT_TRUE(r) << reason_of(r.error());
    EXPECT_EQ(r->refreshed, c.requested);
    ASSERT_EQ(http->request_count(), before + (c.requested ? 1 : 0));
    if (!c.requested) {
      // Without a request the file is neither created nor deleted: "no file, no url" stays without
      // one, and the invalid record stays where it was.
      EXPECT_EQ(std::filesystem::exists(cache()), c.cache.has_value());
      continue;
    }
    const auto& request = last_request();
    EXPECT_EQ(request.url, url);
    EXPECT_EQ(header(request, "If-None-Match"), c.if_none_match);
    EXPECT_EQ(header(request, "X-From"), c.sent_header);
    auto written = json::parse(read_text(cache()));
    ASSERT_TRUE(written);
    // The headers member is written only when there were headers to send, so the "empty etag" case
    // yields a file without it.
    EXPECT_EQ(written->contains("headers"), c.sent_header.has_value());
    EXPECT_EQ(json::write_compact((*written)["kiv"]), R"({"etag":"\"new\""})");
  }
}

TEST_F(RepoRefresh, FailedFetchLeavesTheCacheAndHidesHeaderValues) {
  entries({entry("com.example.repo", url, R"({"Authorization":"Bearer secret-token"})")});
  // Valid JSON but not a cache record, so the entry's headers are used and no ETag is sent.
  write_text(cache(), "{\"old\": true}");
  FakeHttpClient::Reply forbidden;
  forbidden.status = 403;
  http->on(url, forbidden);
  auto r = refresh_vpm_repository(backend, "com.example.repo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "kiv.vpm.repo_fetch_failed");
  // The reason is compared whole, which also proves that the Authorization value does not appear
  // in it.
  EXPECT_EQ(reason_of(r.error()),
            "refreshing the repository cache: HTTP status 403 (client error) for https://vpm.example.com/vpm.json");
  EXPECT_EQ(read_text(cache()), "{\"old\": true}");

  // A body that is not a repository document is a fetch failure too.
  http->on(url, FakeHttpClient::ok("[1,2]"));
  r = refresh_vpm_repository(backend, "com.example.repo");
  ASSERT_FALSE(r);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(reason_of(r.error()).rfind("refreshing the repository cache: invalid repository document from ", 0), 0u);
  // A 304 to a request that carried no ETag is not "not modified".
  FakeHttpClient::Reply not_modified;
  not_modified.status = 304;
  http->on(url, not_modified);
  r = refresh_vpm_repository(backend, "com.example.repo");
  ASSERT_FALSE(r);
  EXPECT_EQ(read_text(cache()), "{\"old\": true}");

  // A cache folder that cannot be created.
  entries({entry("com.example.repo", url, "{}", home() / "blocked" / "repo.json")});
  // A regular file now sits where the cache's parent folder should be, so creating that folder
  // must fail.
  write_text(home() / "blocked", "a file");
  http->on(url, FakeHttpClient::ok(listing_text("com.example.repo", {})));
  r = refresh_vpm_repository(backend, "com.example.repo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "kiv.vpm.repo_write_failed");
  EXPECT_EQ(reason_of(r.error()).rfind("creating the repository cache directory: ", 0), 0u);

  // Settings are read again on each refresh, so breaking the file between two calls is enough to
  // reach this error.
  write_text(home() / "settings.json", "{");
  r = refresh_vpm_repository(backend, "com.example.repo");
  ASSERT_FALSE(r);
  EXPECT_EQ(reason_of(r.error()).rfind("loading isolated VPM settings: ", 0), 0u);
}

}  // namespace
}  // namespace kiv::project_manager
