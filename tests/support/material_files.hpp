// Unity material files for the lighting tests, as the Editor serialises
// them: a YAML header, the material block and its float properties as
// "    - <name>: <value>" lines. A lilToon material carries
// "_lilToonVersion" among its floats; any limit may be left out, written
// twice, or given raw text.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kiv::test {

struct MaterialFile {
  std::string name = "Material";
  std::optional<std::string> min = "0.05";  // _LightMinLimit; none: no line
  std::optional<std::string> max = "1";     // _LightMaxLimit; none: no line
  bool liltoon = true;                      // writes "_lilToonVersion"
  bool duplicate_min = false;               // a second _LightMinLimit line
  std::string line_end = "\n";

  MaterialFile& limits(std::string min_value, std::string max_value) {
    min = std::move(min_value);
    max = std::move(max_value);
    return *this;
  }

  std::string text() const {
    const std::string& n = line_end;
    std::string out = "%YAML 1.1" + n + "%TAG !u! tag:unity3d.com,2011:" + n + "--- !u!21 &2100000" + n +
                      "Material:" + n + "  serializedVersion: 8" + n + "  m_Name: " + name + n +
                      "  m_Shader: {fileID: 4800000, guid: 0123456789abcdef0123456789abcdef, type: 3}" + n +
                      "  m_SavedProperties:" + n + "    serializedVersion: 3" + n + "    m_Floats:" + n +
                      "    - _Cutoff: 0.5" + n;
    if (max) out += "    - _LightMaxLimit: " + *max + n;
    if (min) out += "    - _LightMinLimit: " + *min + n;
    if (min && duplicate_min) out += "    - _LightMinLimit: " + *min + n;
    if (liltoon) out += "    - _lilToonVersion: 44" + n;
    out += "    m_Colors:" + n + "    - _Color: {r: 1, g: 1, b: 1, a: 1}" + n;
    return out;
  }
};

// A lilToon material with the given limits.
inline std::string liltoon_material_text(std::string min, std::string max) {
  return MaterialFile{}.limits(std::move(min), std::move(max)).text();
}

}  // namespace kiv::test
