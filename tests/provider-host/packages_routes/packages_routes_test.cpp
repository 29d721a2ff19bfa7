// The "packages." routes through the real frame loop: the order of the
// checks, the error answers, and the query documents with their key orders.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider-host/packages_routes/packages_fixture.hpp"

namespace packages_routes_test {

using kiv::json::Value;
using kiv::test::FakePackagesBackend;
using kiv::test::kProject;
using kiv::test::PackagesHost;
using kiv::test::text;

// A made-up folder, absolute on the running system ("/" keeps it JSON-safe).
const std::string kFolder = kiv::test::absolute_test_path("C:/p");

// Builds the whole error answer as text, so comparing it with `text(payload)` checks the key order
// and the absence of extra members, not just the code. With id "u1" the text holds
// "requestId":"u1" and "correlationId":"corr-u1". The arguments are pasted in unescaped, so they
// must not need JSON escaping.
std::string error_envelope(const std::string& id, const std::string& code, const std::string& key,
                           const std::string& category) {
  // "recoverable":true and "retryable":false are fixed here, and no "params" member is written. An
  // error that carries a reason therefore cannot be compared through this helper.
  return R"({"contractVersion":"0.1","requestId":")" + id +
         R"(","ok":false,"error":{"contractVersion":"0.1","code":")" + code + R"(","category":")" +
         category + R"(","messageKey":")" + key +
         R"(","recoverable":true,"retryable":false,"correlationId":"corr-)" + id + R"("}})";
}

// The default is one package whose version is null. The "version" key has to be present even then:
// the "element without version" case below is refused, while null passes and reaches the backend
// as "any", recorded as `@*`.
Value install_params(Value packages = Value::array({Value{{"packageId", "com.a"}, {"version", nullptr}}})) {
  return Value{{"projectPath", kProject}, {"packages", std::move(packages)}};
}
// Valid as it stands for a preview only. An apply also needs a non-empty "confirmedDigest", which
// the tests add through `with`.
Value remove_params() {
  return Value{{"projectPath", kProject}, {"packageIds", Value::array({"com.a"})}};
}
// Takes the parameters by value, so the caller's object stays as it was. An existing key is
// replaced and a missing one is added, and calls can be nested to change two keys at once.
Value with(Value params, const char* key, Value value) {
  params[key] = std::move(value);
  return params;
}

// The list mixes valid parameters, a bare 42, an unknown method and an empty method name. All get
// the same answer, which shows that the missing backend is noticed before the name or the
// parameters are looked at.
TEST(PackagesRouter, WithoutBackendEveryMethodIsUnavailable) {
  PackagesHost h({.backend = false});
  const std::vector<std::pair<std::string, Value>> requests = {
      {"packages.listRepos", Value::object()},
      {"packages.applyInstall", Value(42)},
      {"packages.noSuchMethod", Value::object()},
      {"packages.", Value::object()},
  };
  // The id can be reused because `answer` waits for each response before the next request goes
  // out.
  for (const auto& [method, params] : requests) {
    const Value payload = h.answer("u1", method, Value{{"params", params}});
    EXPECT_EQ(text(payload), error_envelope("u1", "kiv.packages.unavailable",
                                            "errors.packages.unavailable", "unavailable"))
        << method;
  }
  // The fixture creates its fake backend even when it is not attached to the host state, so its
  // call list can still be read here.
  EXPECT_TRUE(h.backend->calls().empty());
}

// Method names match exactly: a different letter case or an empty rest after the dot counts as
// unknown. The code then belongs to the provider as a whole, not to the packages family.
TEST(PackagesRouter, UnknownNamesWithBackend) {
  PackagesHost h;
  for (const char* method : {"packages.ListRepos", "packages.listrepos", "packages.", "packages.bogus"}) {
    const Value payload = h.answer("m1", method, Value{{"params", Value::object()}});
    EXPECT_EQ(text(payload), error_envelope("m1", "kiv.provider.unknown_method",
                                            "errors.provider.unknownMethod", "validation"))
        << method;
  }
}

// One request and the code it must be answered with. `setup` changes the
// backend before the host serves the request.
struct CheckCase {
  // Shown by SCOPED_TRACE, so a failure names the row it came from.
  const char* name;
  const char* method;
  std::optional<Value> params;  // none: the payload has no "params"
  // Null means the request must succeed; otherwise this is the exact error code expected.
  const char* code;
  // False builds the host without a packages context, which is how the rows tell routes that need
  // one from routes that do not.
  bool context = true;
  std::function<void(FakePackagesBackend&)> setup = nullptr;
};

// Resets the three capability groups to their default values, which the tests below rely on being
// off, and then clears the four single flags in one chained assignment. A new capability in the
// fake has to be switched off here too, or CapabilityMissingCallsNoOperation stops covering it.
void no_capabilities(FakePackagesBackend& b) {
  b.project_caps = {};
  b.set_caps = {};
  b.lifecycle_caps = {};
  b.queries = b.registering = b.repo_catalog_offered = b.templates = false;
}

// Each row breaks one rule, or two at once to show which check wins. Together they fix the order:
// the packages context where a route needs it, then the parameters, then the project's
// registration, then the capability probe. For example, "unregistered project" also turns the
// install flag off, yet must be answered with project_not_found.
TEST(PackagesRouter, ChecksInTheirOrder) {
  const char* kInvalid = "kiv.packages.invalid_params";
  // The same code that a host without a backend gives; here it stands for a missing packages
  // context.
  const char* kUnavailable = "kiv.packages.unavailable";
  const char* kNotFound = "kiv.project.project_not_found";
  const char* kMissing = "kiv.vpm.capability_missing";
  const Value repo{{"repoId", "r1"}};
  // Rows fill the members by position: name, method, parameters, code, context, setup. A row that
  // needs a setup must therefore also spell out the context flag before it.
  const std::vector<CheckCase> cases = {
      // "params" shape
      {"empty object", "packages.listRepos", Value::object(), nullptr},
      {"a member", "packages.listRepos", Value{{"x", 1}}, kInvalid},
      {"an array", "packages.listRepos", Value::array(), kInvalid},
      {"no params", "packages.listRepos", std::nullopt, kInvalid},
      {"null params", "packages.listTemplates", Value(), kInvalid},
      {"templates member", "packages.listTemplates", Value{{"x", 1}}, kInvalid},
      // the packages context comes first where a route needs it
      {"no context, bad params", "packages.listInstalled", Value(1), kUnavailable, false},
      {"no context, command", "packages.enableRepo", repo, kUnavailable, false},
      {"no context, preview", "packages.previewRemove", remove_params(), kUnavailable, false},
      {"no context, listRepos", "packages.listRepos", Value::object(), nullptr, false},
      {"no context, repoCatalog", "packages.repoCatalog", Value{{"repoId", nullptr}, {"packageIds", nullptr}},
       nullptr, false},
      {"no context, templates", "packages.listTemplates", Value::object(), nullptr, false},
      // repository catalog parameters
      {"catalog ids empty", "packages.repoCatalog", Value{{"repoId", nullptr}, {"packageIds", Value::array()}}, kInvalid},
      {"catalog ids repeated", "packages.repoCatalog",
       Value{{"repoId", "r"}, {"packageIds", Value::array({"a", "a"})}}, kInvalid},
      {"catalog ids key missing", "packages.repoCatalog", Value{{"repoId", nullptr}}, kInvalid},
      {"catalog repo empty", "packages.repoCatalog", Value{{"repoId", ""}, {"packageIds", nullptr}}, kInvalid},
      {"catalog id not text", "packages.repoCatalog", Value{{"repoId", nullptr}, {"packageIds", Value::array({1})}},
       kInvalid},
      // text parameters
      {"repoId plus a member", "packages.removeRepo", Value{{"repoId", "r1"}, {"x", 1}}, kInvalid},
      {"repoId empty", "packages.enableRepo", Value{{"repoId", ""}}, kInvalid},
      {"repoId number", "packages.disableRepo", Value{{"repoId", 5}}, kInvalid},
      {"repoId null", "packages.refreshRepo", Value{{"repoId", nullptr}}, kInvalid},
      {"projectPath plus a member", "packages.listInstalled", Value{{"projectPath", kProject}, {"x", 1}}, kInvalid},
      {"catalog without packageId", "packages.packageCatalog", Value{{"projectPath", kProject}}, kInvalid},
      {"addLocalRepo without name", "packages.addLocalRepo", Value{{"path", kFolder}}, kInvalid},
      {"packageRoot not text", "packages.registerLocalPackage", Value{{"packageRoot", true}}, kInvalid},
      // createProject's template rule
      {"template missing", "packages.createProject", Value{{"parent", kFolder}, {"name", "n"}}, kInvalid},
      {"template empty", "packages.createProject", Value{{"parent", kFolder}, {"name", "n"}, {"template", ""}}, kInvalid},
      {"template null", "packages.createProject", Value{{"parent", kFolder}, {"name", "n"}, {"template", nullptr}},
       nullptr},
      // package lists
      {"preview with digest", "packages.previewInstall", with(install_params(), "confirmedDigest", "d"), kInvalid},
      {"remove preview with digest", "packages.previewRemove", with(remove_params(), "confirmedDigest", "d"),
       kInvalid},
      {"apply without digest", "packages.applyRemove", remove_params(), kInvalid},
      {"apply digest empty", "packages.applyInstall", with(install_params(), "confirmedDigest", ""), kInvalid},
      {"ids empty", "packages.previewRemove", with(remove_params(), "packageIds", Value::array()), kInvalid},
      {"ids repeated", "packages.previewRemove", with(remove_params(), "packageIds", Value::array({"a", "a"})),
       kInvalid},
      {"same package twice", "packages.previewInstall",
       install_params(Value::array({Value{{"packageId", "com.a"}, {"version", "1.0.0"}},
                                    Value{{"packageId", "com.a"}, {"version", "2.0.0"}}})),
       kInvalid},
      {"element without version", "packages.previewInstall",
       install_params(Value::array({Value{{"packageId", "com.a"}}})), kInvalid},
      {"element with a third key", "packages.previewInstall",
       install_params(Value::array({Value{{"packageId", "com.a"}, {"version", nullptr}, {"x", 1}}})), kInvalid},
      {"version empty", "packages.previewInstall",
       install_params(Value::array({Value{{"packageId", "com.a"}, {"version", ""}}})), kInvalid},
      {"unknown key", "packages.previewRemove", with(remove_params(), "extra", 1), kInvalid},
      {"packages empty", "packages.previewInstall", install_params(Value::array()), kInvalid},
      // the project check, byte for byte, before the probe
      {"unregistered project", "packages.previewInstall", with(install_params(), "projectPath", kiv::test::absolute_test_path("C:\\Nope")),
       kNotFound, true, [](FakePackagesBackend& b) { b.project_caps.install = false; }},
      {"trailing backslash", "packages.listInstalled", Value{{"projectPath", kProject + "/"}},
       kNotFound},
      {"other case", "packages.packageCatalog", Value{{"projectPath", kiv::test::absolute_test_path("c:\\projects\\avatar")}, {"packageId", "a"}},
       kNotFound},
      {"apply on unregistered", "packages.applyRemove",
       with(with(remove_params(), "projectPath", kFolder), "confirmedDigest", "d"), kNotFound},
      {"registered, flag off", "packages.listInstalled", Value{{"projectPath", kProject}}, kMissing, true,
       [](FakePackagesBackend& b) { b.project_caps.list_installed = false; }},
      // invalid parameters win over a missing capability
      {"invalid before probe", "packages.enableRepo", Value{{"repoId", ""}}, kInvalid, true, no_capabilities},
      {"invalid before probe (catalog)", "packages.repoCatalog", Value::object(), kInvalid, true, no_capabilities},
  };
  // Every row gets its own host and task database, so the recorded calls checked at the end belong
  // to that row alone.
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    PackagesHost h({.context = c.context});
    // Runs after the host is built but before the request is sent. The fixture's backend is the
    // very object the host state holds, so the change is seen when the request is served.
    if (c.setup) c.setup(*h.backend);
    // Keeps two cases apart: without a value the payload has no "params" key at all, whereas an
    // empty `Value()` sends the key with null. Both must be refused.
    const Value extra = c.params ? Value{{"params", *c.params}} : Value::object();
    const Value payload = h.answer("c1", c.method, extra);
    // Success rows check only the "ok" flag. The checks after this read the "error" member, so the
    // row ends here.
    if (c.code == nullptr) {
      EXPECT_EQ(payload["ok"], true) << text(payload);
      continue;
    }
    EXPECT_EQ(payload["error"]["code"], c.code) << text(payload);
    // These faults are answered without details; the refusals that do carry a reason are tested
    // separately below.
    EXPECT_FALSE(payload["error"].contains("params"));
    // Only invalid parameters must leave the backend wholly untouched. A capability_missing
    // answer, by contrast, depends on asking the backend first. The comparison goes through
    // std::string because comparing two `const char*` would compare addresses.
    if (std::string(c.code) == kInvalid) {
      // The streamed message is evaluated only when the expectation fails, so `front()` is never
      // called on an empty list.
      EXPECT_TRUE(h.backend->calls().empty()) << "a probe or operation ran: " << h.backend->calls().front();
    }
  }
  // An empty name or URL is refused with its reason; every other fault of
  // theirs is the task's to tell.
  const std::vector<std::tuple<const char*, Value, const char*>> empty = {
      {"packages.addRemoteRepo", Value{{"url", "https://x/"}, {"name", ""}}, "\"name\" is empty"},
      {"packages.addRemoteRepo", Value{{"url", ""}, {"name", "R"}}, "\"url\" is empty"},
      {"packages.addLocalRepo", Value{{"path", kFolder}, {"name", ""}}, "\"name\" is empty"},
      {"packages.createProject", Value{{"parent", kFolder}, {"name", ""}, {"template", nullptr}},
       "the project name is refused: the name is empty"},
  };
  // The reason text is part of the contract here, and it differs by route: the repository methods
  // name the empty key, while createProject words it as a refused project name.
  for (const auto& [method, params, reason] : empty) {
    SCOPED_TRACE(reason);
    PackagesHost h;
    const Value payload = h.answer("c1", method, Value{{"params", params}});
    EXPECT_EQ(payload["error"]["code"], kInvalid) << text(payload);
    EXPECT_EQ(payload["error"]["params"]["reason"], reason) << text(payload);
    // The refusal comes before any probe, so no task is needed to find the empty value.
    EXPECT_TRUE(h.backend->calls().empty());
  }
}

// Every method with valid parameters against a backend that offers nothing.
TEST(PackagesRouter, CapabilityMissingCallsNoOperation) {
  const Value repo{{"repoId", "r1"}};
  // The parameters must all be valid and the project registered, because those checks come before
  // the probe. A slip in one of them would give invalid_params or project_not_found and hide the
  // answer this test is after.
  const std::vector<std::pair<const char*, Value>> requests = {
      {"packages.listRepos", Value::object()},
      {"packages.listInstalled", Value{{"projectPath", kProject}}},
      {"packages.packageCatalog", Value{{"projectPath", kProject}, {"packageId", "com.a"}}},
      {"packages.repoCatalog", Value{{"repoId", nullptr}, {"packageIds", nullptr}}},
      {"packages.listTemplates", Value::object()},
      {"packages.previewInstall", install_params()},
      {"packages.previewRemove", remove_params()},
      {"packages.applyInstall", with(install_params(), "confirmedDigest", "d")},
      {"packages.applyRemove", with(remove_params(), "confirmedDigest", "d")},
      {"packages.removeRepo", repo},
      {"packages.registerLocalPackage", Value{{"packageRoot", kFolder}}},
      {"packages.enableRepo", repo},
      {"packages.disableRepo", repo},
      {"packages.refreshRepo", repo},
      {"packages.addRemoteRepo", Value{{"url", "https://example.org/index.json"}, {"name", "n"}}},
      {"packages.addLocalRepo", Value{{"path", kFolder}, {"name", "n"}}},
      {"packages.createProject", Value{{"parent", kFolder}, {"name", "n"}, {"template", nullptr}}},
  };
  // One host serves the whole list, so its recorded calls add up and can be checked once after the
  // loop.
  PackagesHost h;
  no_capabilities(*h.backend);
  for (const auto& [method, params] : requests) {
    const Value payload = h.ask(method, params);
    EXPECT_EQ(payload["error"]["code"], "kiv.vpm.capability_missing") << method;
    EXPECT_EQ(payload["error"]["category"], "unavailable") << method;
  }
  // The fake records an operation with its arguments in parentheses, such as `repo_catalog(r1
  // [b,a])`. An entry without "(" is taken as a probe, and probes are allowed here.
  for (const std::string& call : h.backend->calls()) {
    EXPECT_EQ(call.find('('), std::string::npos) << "operation called: " << call;
  }
  // The commands in the list would otherwise run as tasks. An empty snapshot list shows that they
  // are refused before a task is created, not by a task that fails later.
  EXPECT_TRUE(kiv::orchestrator::list_task_snapshots_sorted(*h.runtime).empty());
}

// Each flag guards only its own methods.
TEST(PackagesRouter, ProbeFlagsGuardTheirMethods) {
  // Neighbouring flags are set to opposite values, so a route that reads the wrong flag of its
  // group changes an answer below.
  PackagesHost h;
  // On for enabling and off for disabling: enableRepo must pass while disableRepo is refused.
  h.backend->lifecycle_caps = {true, false, true};
  // The reverse pattern for adding repositories: remote is refused and local passes.
  h.backend->set_caps = {false, true, true};
  h.backend->project_caps = {false, true, false, false};
  // For a command "ok" means only that it was accepted; the outcome of its task is not awaited in
  // this test.
  EXPECT_EQ(h.ask("packages.enableRepo", Value{{"repoId", "r"}})["ok"], true);
  EXPECT_EQ(h.ask("packages.disableRepo", Value{{"repoId", "r"}})["error"]["code"], "kiv.vpm.capability_missing");
  EXPECT_EQ(h.ask("packages.addRemoteRepo", Value{{"url", "u"}, {"name", "n"}})["error"]["code"],
            "kiv.vpm.capability_missing");
  EXPECT_EQ(h.ask("packages.addLocalRepo", Value{{"path", kFolder}, {"name", "n"}})["ok"], true);
  EXPECT_EQ(h.ask("packages.previewInstall", install_params())["ok"], true);
  EXPECT_EQ(h.ask("packages.listInstalled", Value{{"projectPath", kProject}})["error"]["code"],
            "kiv.vpm.capability_missing");
  EXPECT_EQ(h.ask("packages.createProject", Value{{"parent", kFolder}, {"name", "n"}, {"template", nullptr}})["error"]
                 ["code"],
            "kiv.vpm.capability_missing");
}

// The same method answers in two document forms, and the backend's `repos_v2` flag picks between
// them. The texts are compared whole because readers may depend on the key order and on missing
// values being written as null.
TEST(PackageQueries, RepositoryListingsInBothForms) {
  PackagesHost h;
  h.backend->repos = {{"r1", "One", std::nullopt, "/cache/r1", true}};
  Value payload = h.answer("q1", "packages.listRepos", Value{{"params", Value::object()}});
  EXPECT_EQ(text(payload["value"]),
            R"({"schemaVersion":"0.1","operation":"packages.listRepos","result":{"repos":[{"repoId":"r1",)"
            R"("name":"One","url":null,"localPath":"/cache/r1","cached":true}],)"
            R"("schemaVersion":"kiv.packages-repos/v0.1"}})");
  // Switched on a running host, so the form has to be chosen per request and not once at start-up.
  h.backend->repos_v2 = true;
  // A repository known by its URL alone. Its four optional fields are mostly empty, and each empty
  // one must appear as null instead of being dropped; the newer form also adds "enabled".
  h.backend->repos2 = {{std::nullopt, std::nullopt, "https://x/", std::nullopt, false, false}};
  payload = h.ask("packages.listRepos", Value::object());
  EXPECT_EQ(text(payload["value"]["result"]),
            R"({"repos":[{"repoId":null,"name":null,"url":"https://x/","localPath":null,"cached":false,)"
            R"("enabled":false}],"schemaVersion":"kiv.packages-repos/v0.2"})");
  // An empty list must stay an empty array, not become null or vanish.
  h.backend->repos2.clear();
  EXPECT_EQ(text(h.ask("packages.listRepos", Value::object())["value"]["result"]["repos"]), "[]");
}

// Follows one package through the older and newer installed listings, then both kinds of catalog.
// The order of the steps matters, since the call count near the end relies on exactly one earlier
// query in the older catalog form.
TEST(PackageQueries, InstalledListingsAndCatalogs) {
  PackagesHost h;
  h.backend->installed = {{"com.a", "1.0.0", {"com.b"}}};
  EXPECT_EQ(text(h.ask("packages.listInstalled", Value{{"projectPath", kProject}})["value"]["result"]),
            R"({"projectPath":"C:\\Projects\\Avatar","packages":[{"packageId":"com.a","version":"1.0.0",)"
            R"("dependencies":["com.b"]}],"schemaVersion":"kiv.packages-installed/v0.1"})");
  // The newer form moves "projectPath" behind the package list and adds "cacheSourced", so the two
  // texts are not simple extensions of each other.
  h.backend->installed_v2 = true;
  // An unknown latest version leaves "updateAvailable" null, which is a different answer from
  // false.
  h.backend->installed2 = {{{"com.a", "1.0.0", {}, std::nullopt, std::nullopt}}, true};
  EXPECT_EQ(text(h.ask("packages.listInstalled", Value{{"projectPath", kProject}})["value"]["result"]),
            R"({"packages":[{"packageId":"com.a","version":"1.0.0","dependencies":[],"latestVersion":null,)"
            R"("updateAvailable":null}],"cacheSourced":true,"projectPath":"C:\\Projects\\Avatar",)"
            R"("schemaVersion":"kiv.packages-installed/v0.2"})");
  EXPECT_TRUE(h.backend->called("list_installed_v2(" + kProject + ")"));

  h.backend->catalog = {kProject, "com.a", std::nullopt, kiv::project_manager::CatalogSource::Local, true,
                        std::nullopt, {{"1.0.0", false, std::nullopt}}};
  const Value catalog_params{{"projectPath", kProject}, {"packageId", "com.a"}};
  EXPECT_EQ(text(h.ask("packages.packageCatalog", catalog_params)["value"]["result"]),
            R"({"projectPath":"C:\\Projects\\Avatar","packageId":"com.a","displayName":null,"source":"local",)"
            R"("installed":true,"updateAvailable":null,"versions":[{"version":"1.0.0","yanked":false,)"
            R"("compatible":null}],"schemaVersion":"kiv.packages-catalog/v0.1"})");
  // The newer form's failure is answered as it is, not retried in the older form.
  h.backend->catalog_v2 = true;
  // Failures are keyed by the fake's operation name, so only the newer catalog operation fails;
  // the older one would still succeed if it were tried.
  h.backend->failures["package_catalog_v2"] = FakePackagesBackend::error("kiv.vpm.repo_not_found",
                                                                        kiv::orchestrator::ErrorCategory::Validation);
  // Uses `answer` with a fixed id, because the expected envelope contains that id; `ask` makes up
  // its own.
  const Value failed = h.answer("f1", "packages.packageCatalog", Value{{"params", catalog_params}});
  EXPECT_EQ(text(failed), error_envelope("f1", "kiv.vpm.repo_not_found", "errors.fake.kiv.vpm.repo_not_found",
                                         "validation"));
  // `rfind(..., 0) == 0` tests for a prefix. The open parenthesis in it keeps
  // `package_catalog_v2(` out of the count. The single match is the successful query above; a
  // fallback after the failure would make it two.
  int older = 0;
  for (const auto& call : h.backend->calls()) older += call.rfind("package_catalog(", 0) == 0;
  EXPECT_EQ(older, 1);

  h.backend->repo_catalog_answer = {{{"r1", std::nullopt, true, {{"com.a", "A", std::nullopt, "2.0.0", 3}}}}, false};
  EXPECT_EQ(text(h.ask("packages.repoCatalog", Value{{"repoId", nullptr}, {"packageIds", nullptr}})["value"]["result"]),
            R"({"repos":[{"repoId":"r1","name":null,"cached":true,"packages":[{"packageId":"com.a",)"
            R"("displayName":"A","description":null,"latestVersion":"2.0.0","versionCount":3}]}],)"
            R"("cacheSourced":false,"schemaVersion":"kiv.packages-repo-catalog/v0.1"})");
  // A null repoId asks for all repositories, and null packageIds reach the backend as an empty
  // list. An empty array sent by the client is refused instead, as the checks above show.
  EXPECT_TRUE(h.backend->called("repo_catalog(<all> [])"));
  // The ids are passed on in the order given, not sorted; the answer itself is of no interest
  // here.
  h.ask("packages.repoCatalog", Value{{"repoId", "r1"}, {"packageIds", Value::array({"b", "a"})}});
  EXPECT_TRUE(h.backend->called("repo_catalog(r1 [b,a])"));
}

// Covers the remaining queries. Here the template result writes its "schemaVersion" before the
// list, unlike the repository results.
TEST(PackageQueries, TemplatesAndPreviews) {
  PackagesHost h;
  h.backend->template_list = {{"avatar", "Avatar"}};
  EXPECT_EQ(text(h.ask("packages.listTemplates", Value::object())["value"]),
            R"({"schemaVersion":"0.1","operation":"packages.listTemplates","result":{)"
            R"("schemaVersion":"kiv.packages-templates/v0.1","templates":[{"id":"avatar","name":"Avatar"}]}})");

  h.backend->preview.items = {{kiv::project_manager::ChangeKind::Install, "com.a", "1.0.0", std::nullopt}};
  h.backend->preview.digest = "0123456789abcdef";
  const Value install = h.ask(
      "packages.previewInstall",
      install_params(Value::array({Value{{"packageId", "com.b"}, {"version", "2.0.0"}},
                                   Value{{"packageId", "com.a"}, {"version", nullptr}}})));
  // An install preview is labelled 0.2 in both the outer document and the result, while the remove
  // preview below stays at 0.1. The backend's plan comes first, then the members added around it.
  EXPECT_EQ(text(install["value"]),
            R"({"schemaVersion":"0.2","operation":"packages.previewInstall","result":{"items":[{"kind":"install",)"
            R"("packageId":"com.a","version":"1.0.0","reason":null}],"conflicts":[],"removeLegacyFiles":[],)"
            R"("removeLegacyFolders":[],"destructive":false,"digest":"0123456789abcdef",)"
            R"("schemaVersion":"kiv.packages-ops/v0.2","kind":"plan","projectPath":"C:\\Projects\\Avatar"}})");
  EXPECT_TRUE(h.backend->called("preview_install(" + kProject + " com.b@2.0.0,com.a@*)"));

  // Both previews return this same scripted plan, so it is cleared before the removal. The empty
  // plan must still list all its arrays and an empty digest.
  h.backend->preview = {};
  const Value remove = h.ask("packages.previewRemove", remove_params());
  EXPECT_EQ(text(remove["value"]),
            R"({"schemaVersion":"0.1","operation":"packages.previewRemove","result":{"items":[],"conflicts":[],)"
            R"("removeLegacyFiles":[],"removeLegacyFolders":[],"destructive":false,"digest":"",)"
            R"("schemaVersion":"kiv.packages-ops/v0.1","kind":"plan","projectPath":"C:\\Projects\\Avatar"}})");
}

// Some backend codes are replaced by codes of the packages family, and which ones depends on the
// method. `package_not_installed` becomes `package_not_found` for a removal but passes unchanged
// for an install; `preview_failed` works the other way round.
TEST(PackageQueries, PreviewErrorRewrites) {
  struct Case {
    const char* method;
    // The fake's name for the operation, used as the key of its scripted failure.
    const char* operation;
    const char* backend_code;
    const char* code;
    const char* key;
  };
  // The last row adds ".x" to a code that is otherwise rewritten. It must pass unchanged, so codes
  // are matched whole and not by their beginning.
  const Case cases[] = {
      {"packages.previewInstall", "preview_install", "kiv.vpm.no_matching_package", "kiv.packages.package_not_found",
       "errors.packages.packageNotFound"},
      {"packages.previewInstall", "preview_install", "kiv.vpm.preview_failed", "kiv.packages.preview_failed",
       "errors.packages.previewFailed"},
      {"packages.previewInstall", "preview_install", "kiv.vpm.package_not_installed", "kiv.vpm.package_not_installed",
       "errors.fake.kiv.vpm.package_not_installed"},
      {"packages.previewRemove", "preview_remove", "kiv.vpm.package_not_installed", "kiv.packages.package_not_found",
       "errors.packages.packageNotFound"},
      {"packages.previewRemove", "preview_remove", "kiv.vpm.preview_failed", "kiv.vpm.preview_failed",
       "errors.fake.kiv.vpm.preview_failed"},
      {"packages.previewRemove", "preview_remove", "kiv.vpm.package_not_installed.x", "kiv.vpm.package_not_installed.x",
       "errors.fake.kiv.vpm.package_not_installed.x"},
  };
  for (const Case& c : cases) {
    PackagesHost h;
    h.backend->failures[c.operation] =
        FakePackagesBackend::error(c.backend_code, kiv::orchestrator::ErrorCategory::Dependency);
    // Compares the text through std::string; the method decides which parameter shape is valid.
    const bool install = std::string(c.method) == "packages.previewInstall";
    const Value payload =
        h.answer("p1", c.method, Value{{"params", install ? install_params() : remove_params()}});
    // The category stays "dependency" even when code and message key are replaced.
    EXPECT_EQ(text(payload), error_envelope("p1", c.code, c.key, "dependency")) << c.method << " " << c.backend_code;
  }
}

}  // namespace
