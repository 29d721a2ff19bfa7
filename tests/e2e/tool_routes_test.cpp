// The "tools." methods of the provider binary: requests are checked in full
// before any session is consulted, with each pair's own codes.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "e2e/serving_provider.hpp"

namespace tool_routes_e2e_test {

using kiv::json::Value;
using kiv::test::request;
using kiv::test::ServingProvider;

TEST_F(ServingProvider, ToolMethodsCheckTheirRequests) {
  const struct {
    const char* method;
    const char* extra;
    const char* code;
  } cases[] = {
      // A Steam tool's id on the installer pair.
      {"tools.actInstaller", R"(,"kind":"command","commandId":"c-1","params":{"toolId":"vrcft","action":"start"})",
       "kiv.installer_tool.invalid_params"},
      {"tools.observeConnection", R"(,"kind":"query","params":{"toolId":"slimevr"})",
       "kiv.external_tool.invalid_params"},
      {"tools.observeConnection", R"(,"kind":"query","params":{"toolId":"vrcft","x":1})",
       "kiv.external_tool.invalid_params"},
  };
  int n = 0;
  for (const auto& c : cases) {
    send(request("t" + std::to_string(++n), c.method, c.extra));
    const Value frame = next_frame();
    EXPECT_EQ(frame["payload"]["ok"], false) << c.method;
    EXPECT_EQ(frame["payload"]["error"]["code"], c.code) << c.extra;
    EXPECT_EQ(frame["payload"]["error"]["category"], "validation") << c.extra;
    EXPECT_EQ(frame["payload"]["error"]["messageKey"], "errors.externalTool.unavailable") << c.extra;
  }
  expect_exit(0);
}

}  // namespace tool_routes_e2e_test
