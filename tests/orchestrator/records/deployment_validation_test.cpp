// The checks of a deployment intent: the rule order for purposes and tools,
// and the editor location rules.
#include "orchestrator/records/deployment_validation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace deployment_validation_test {

using namespace kiv::orchestrator;
using P = DeploymentPurpose;
using T = OfficialToolId;

// The lists and the root vary from case to case, while the last two members stay fixed at true and
// empty. The default root is one the location rule accepts, so a refusal in a case that names no
// root of its own comes from the lists.
DeploymentIntent intent(std::vector<P> purposes, std::vector<T> tools = {}, std::vector<T> reinstall = {},
                        std::string root = "C:\\Unity") {
  return DeploymentIntent{std::move(purposes), std::move(tools), std::move(reinstall), std::move(root), true,
                          std::nullopt};
}

// Folds both outcomes into one string, so a table row needs a single expected text: "ok" or the
// error code.
std::string verdict(const DeploymentIntent& i) {
  auto r = validate_deployment_intent(i);
  return r ? std::string("ok") : std::string(r.error());
}

// An intent needs at least one purpose or tool, no list may repeat an entry, and a reinstall entry
// must also be among the tools: tools {Vrcx} with reinstall {Vrct} is refused.
TEST(DeploymentValidation, PurposesAndTools) {
  const std::string bad = "kiv.deployment.invalid_intent";
  const std::pair<DeploymentIntent, std::string> cases[] = {
      {intent({P::DesktopPlay}), "ok"},
      {intent({}, {T::Vrcx}), "ok"},
      {intent({}), bad},
      {intent({P::DesktopPlay, P::PicoPcvr, P::PcAvatar, P::QuestAvatar}, {T::Slimevr, T::Vrct, T::Vrcx, T::Vrcs},
              {T::Vrcs}),
       "ok"},
      {intent({P::DesktopPlay, P::PicoPcvr, P::PcAvatar, P::QuestAvatar, P::PcAvatar}), bad},
      {intent({}, {T::Slimevr, T::Vrct, T::Vrcx, T::Vrcs, T::Vrcs}), bad},
      {intent({P::PcAvatar, P::PcAvatar}), bad},
      {intent({P::PcAvatar}, {T::Vrcx, T::Vrcx}), bad},
      {intent({P::PcAvatar}, {T::Vrcx}, {T::Vrcx, T::Vrcx}), bad},
      {intent({}, {T::Vrcx}, {T::Vrct}), bad},
      // The intent rules come before the location rule.
      {intent({P::PcAvatar, P::PcAvatar}, {}, {}, "C:\\"), bad},
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) EXPECT_EQ(verdict(cases[n].first), cases[n].second) << "case " << n;
}

TEST(DeploymentValidation, EditorRoot) {
  // Near misses of the refusals below: "console" and "conx.txt" only begin like the device name
  // con, "com10" has one digit too many, and U+00B4 is an accent, not a superscript digit.
  const char* accepted[] = {"C:\\U", "D:/Editors/Unity", "z:\\a b\\c.d", "C:\\console", "C:\\com10",
                            "C:\\lpt\u00B4", "C:\\conx.txt", "C:\\Programme\\Ünity"};
  for (const char* root : accepted) EXPECT_EQ(verdict(intent({P::PcAvatar}, {}, {}, root)), "ok") << root;

  // 3 + 238 = 241 characters. The first 240 are accepted here and the whole string is refused
  // below, which pins the limit at 240.
  const std::string long_root = "C:\\" + std::string(238, 'a');
  EXPECT_EQ(verdict(intent({P::PcAvatar}, {}, {}, long_root.substr(0, 240))), "ok");

  // Device names are refused in either letter case, before an extension and in the middle of a
  // path, and superscript digits count like plain ones after com and lpt.
  const std::string refused[] = {
      "C:\\", long_root, "1:\\Unity", "C;\\Unity", "C:Unity", "\\\\server\\share",
      "C:\\Unity\\", "C:\\Unity\\\\Editors", "C:\\Unity.", "C:\\Unity ", "C:\\con", "C:\\Tools\\nul.txt",
      "C:\\lpt9\\x", "C:\\COM\u00B9", "C:\\lpt0", "C:\\COM0", "C:\\LPT\u00B2.txt", "C:\\conout$",
      "C:\\CONIN$.log", "C:\\a:b", "C:\\a|b", "C:\\a<b",
      "C:\\a\"b", "C:\\a*b", "C:\\a?b", "C:\\a>b", "C:\\a\tb", "C:\\a\x7f" "b", "C:\\a\u0085b", "C:\\a\u009fb"};
  for (const auto& root : refused) {
    EXPECT_EQ(verdict(intent({P::PcAvatar}, {}, {}, root)), "kiv.deployment.invalid_location") << root;
  }
  // U+00A0 is past the control range.
  EXPECT_EQ(verdict(intent({P::PcAvatar}, {}, {}, "C:\\a\u00A0b")), "ok");
}

}  // namespace
