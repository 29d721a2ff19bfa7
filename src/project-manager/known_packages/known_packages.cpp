/*
 * Recognises which known package a material's shader comes from and turns the matches into
 * warnings for the user. A material's text is reduced to one shader GUID, looked up in the
 * constant table of packages, and the hits are then counted per row and weighed against the
 * installed versions. A second group of functions reads repository listings cached on disk and
 * picks the highest release of a version line. Both halves meet in major_minor_of_version, which
 * cuts a version down to the "major.minor" text that the table uses. Nothing here keeps mutable
 * state between calls.
 */
#include "project-manager/known_packages/known_packages.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "common/fs_safe.hpp"
#include "common/unicode.hpp"
#include "project-manager/vpm_backend/fnv1a64.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"

namespace kiv::project_manager {

namespace {

// ---- Evidence lists ------------------------------------------------------

constexpr std::string_view kVelantu8_1[] = {
    "034460dc851505a42baca2ba6514f9f0", "24edb77705ad65a49afb831f72747592", "5ca92f1e9fc35504aba297fd1acd62df",
    "784867d15973a4847b1a6048d42c1565", "c0aca4001823bf74e8a9538b3075bf56", "d0091594032d90d46b8d5eaeaf065a17"};

constexpr std::string_view kVelantu9_0[] = {
    "23f6705aff8bf964c87bfb3dd66ab345", "68d4032c05798c44eafe02f272e6895c", "aa7e588ee69e46f429e3daa4b3068311",
    "bdbac715113578048ab7114aa3379a1d", "fc2c2d7b9ec11d34785997ccbb86f496"};

constexpr std::string_view kVelantu9_1[] = {
    "18de0e547c911de4e804ceaaa97a0b26", "3eefd743f727e99419fa501e889c4998", "7845a1ca48a75804c8925b2bd5680f7f",
    "7bca35b6e5a09ee4cbdff5cc54a9bd49", "cef5dc16b30fdbb46b08ab424d41d1c0"};

constexpr std::string_view kVelantu9_2[] = {
    "00a679886ff24e74585a2a9d37b3c8d7", "104003ab15a9f7a47b6ef0597225e771", "1b58d372fe360874a8fb767d53f955b0",
    "3210d19aa4851e148b6848177a017f02", "73da03e2cd0afa940968d9c487e2474d"};

constexpr std::string_view kVelantu9_3[] = {
    "21e56665a7e45184b9013fb9e4f7bc96", "47c3851517c96c84aae06d328a2581f6", "9444ce77bf4418748b1e8591b9d97f85",
    "a6839ad792f95aa41a941c7317aa1fe1", "d141019541e4e44479fbd71ad42a2cf6", "e99d2df55dac44a4c921122fe7cf6ba7",
    "eda2412ac7ab2db45a47a521f6d7d8a6"};

// The lists per version line share no GUID with one another, so a GUID from them points to exactly
// one line. Keep it so when adding entries, or the choice falls to the order of kVelantuVersioned.
constexpr std::string_view kVelantu10_0[] = {
    "997f84ffc30f9ca439a796739ced421c", "9ea5d2df175e6f84785d5fffd69809a5", "a19e06d869c537d4391955e43f631173",
    "aaeaef15081a5154eac3e71b584c5472", "b357c1b1407f3ad4eba47df501cc613c", "e9f30272e2d12c945851329f504df73d",
    "fa7f9dc5d41366249bd0098f22c3c1cd"};

// Contains each GUID of the 8.1 to 9.3 lists above plus others found in none of them, so a GUID
// from here does not by itself tell the version line.
constexpr std::string_view kVelantuRelease9_3_64[] = {
    "00a679886ff24e74585a2a9d37b3c8d7", "034460dc851505a42baca2ba6514f9f0", "0b436e0db169bde429124bf491f28cef",
    "104003ab15a9f7a47b6ef0597225e771", "1513582543e8f6c44b1981e8689f7a52", "18de0e547c911de4e804ceaaa97a0b26",
    "1b58d372fe360874a8fb767d53f955b0", "2038a9b2a9e7ca94298fee3c196b252b", "21e56665a7e45184b9013fb9e4f7bc96",
    "231d95ff7213dd74f82af136b256fb32", "23f6705aff8bf964c87bfb3dd66ab345", "245e67c21ccaa9a43ad7e84d1c7bb5fc",
    "24edb77705ad65a49afb831f72747592", "3210d19aa4851e148b6848177a017f02", "3eefd743f727e99419fa501e889c4998",
    "47c3851517c96c84aae06d328a2581f6", "5ab467a3a3d657b40836c4493ff3e51d", "5ca92f1e9fc35504aba297fd1acd62df",
    "68d4032c05798c44eafe02f272e6895c", "71129bd3774e04d48827a25fc98d45a7", "73da03e2cd0afa940968d9c487e2474d",
    "7845a1ca48a75804c8925b2bd5680f7f", "784867d15973a4847b1a6048d42c1565", "7bca35b6e5a09ee4cbdff5cc54a9bd49",
    "8a38f752c293b5548b674637c2a6f99a", "917b37092bae034459c28c00a3a19b54", "9444ce77bf4418748b1e8591b9d97f85",
    "94a63a84353e517488db284dc8fab0ca", "9cdbe9241ea4aaa48944028272700834", "a49dd2fba12886c499261512c6eaaa80",
    "a6839ad792f95aa41a941c7317aa1fe1", "aa7e588ee69e46f429e3daa4b3068311", "add1d40d10695a24b9e91e172ccb9525",
    "bdbac715113578048ab7114aa3379a1d", "c0aca4001823bf74e8a9538b3075bf56", "c933bce24d9d90747a5def016febd042",
    "cef5dc16b30fdbb46b08ab424d41d1c0", "d0091594032d90d46b8d5eaeaf065a17", "d141019541e4e44479fbd71ad42a2cf6",
    "e99d2df55dac44a4c921122fe7cf6ba7", "eda2412ac7ab2db45a47a521f6d7d8a6", "fc2c2d7b9ec11d34785997ccbb86f496"};

// Contains the whole 9.3 and 10.0 lists but none of the GUIDs listed for 8.1 to 9.2.
constexpr std::string_view kVelantuRelease10_0_27[] = {
    "21e56665a7e45184b9013fb9e4f7bc96", "245e67c21ccaa9a43ad7e84d1c7bb5fc", "47c3851517c96c84aae06d328a2581f6",
    "5ab467a3a3d657b40836c4493ff3e51d", "71129bd3774e04d48827a25fc98d45a7", "7345a7d6c2580fc45b5bef355eeea70a",
    "9444ce77bf4418748b1e8591b9d97f85", "997f84ffc30f9ca439a796739ced421c", "9ea5d2df175e6f84785d5fffd69809a5",
    "a19e06d869c537d4391955e43f631173", "a49dd2fba12886c499261512c6eaaa80", "a6839ad792f95aa41a941c7317aa1fe1",
    "aaeaef15081a5154eac3e71b584c5472", "add1d40d10695a24b9e91e172ccb9525", "b357c1b1407f3ad4eba47df501cc613c",
    "d141019541e4e44479fbd71ad42a2cf6", "e99d2df55dac44a4c921122fe7cf6ba7", "e9f30272e2d12c945851329f504df73d",
    "eda2412ac7ab2db45a47a521f6d7d8a6", "fa7f9dc5d41366249bd0098f22c3c1cd"};

// Lookups compare text exactly and scan from front to back, so entries must be 32 lower-case hex
// digits, while their order has no effect on the result.
constexpr std::string_view kUnlitWfShaders[] = {
    "0299954f2a9b0994f8c9587945948766", "06e9294a93df4474cac2f4157b5e1d1d", "0733cfc88032e8d4eafce250263c497c",
    "0a7a6cdca16a38548a5d81aca8d4e3ba", "0b53cf0bcd0f9db4fa9d1297d255d06d", "0c20402a658b66444a95461b76f367b2",
    "1332d868874e61e44b48c1f59bf4bd11", "1435581bcf13e7a47b5bf5636f8d8252", "15212414cba0c7a4aac92d94a4ae8750",
    "152ebc8c9a60c0e43820c71a0f0dfbb6", "17124f35e2c0c5244a712e8654a994f9", "188bb4cd384ba624892e50b5b35f7297",
    "21f6eaa1dd1f25c4cb29a42c4ff5d98f", "2210f95a2274e9d4faf8a14dac933fdb", "28e73745c5d1e464a876038f875501b4",
    "2cf66b0706c40744baab089297afa895", "2d294f328149d944eb0899b452ff879c", "2dafe14658b486b4bb44869606d30d67",
    "2efe527cfcbf0e1408b67463225f552f", "3276a740671679f44b1141523bf73e33", "3bde56820d1aece41bd22966876a061c",
    "3c07b964e541eef45bc195a029b878b3", "45e1aee78764bec499e99106c330f95a", "46e58649f5c3de74a9f578af4e6d30b5",
    "4ba701b07ccc81e4aae7f053bf332eab", "4bd76f6599a5b8e4d88d81300fb74c37", "4e4be4aab63a2bd4fbcea2390ae92fdf",
    "4eef00f52cc21b04e9e34e4caefa6bbf", "5498b01615002d948bea7542f55e0c07", "5523e041d29d259439fa14bd131f5c82",
    "58bb80b63bec29d4384e105c53ca6970", "58ccf9c912b226146a25726b8a1f04db", "5c1fc3340b9976949b12562190be5db0",
    "5c54a3a3c81772549819db795008c986", "64bf3ca653a7b274fab3e8a87016bfb0", "660abd485057f4740ac9050f7ab3237d",
    "6bf04fb5e50a2de4dbf06063f8592ab0", "7240817400475dd41b084e32b1264d6f", "747bf283d686334469fb662b2fc4a5c2",
    "78d2e3fa0b8eb674aa9cf9e048f79c93", "7be712530731fbd44ae755f12dbc6d07", "871fd7a51a8ea3e4980c3fe7b8347619",
    "8bc13844fa3debd40aa4cd72fdc3900b", "8c7888a4ac175584f81e0b6e7d4af5a7", "90cac9ec3b2a7524eb99b36ab87f25f1",
    "92675e22926880147a67c25086c3bb70", "9350854c6e88f3f4eb873d2f94ff3328", "94ee7f8988740fd4887f8b1ce41f0c1c",
    "98bb3de5d5444094aa041a65f8a85708", "9d5847e3fa0700f4dab38227bf565df2", "a220e3e0675cc3f4f817a485688788d6",
    "a3641cf3b665bec468ac868660864d64", "a3678756e883b9349ac22fce33313139", "a3777cac8e82d944bba542a87aa5368c",
    "a5ae7f40ac53e274ea0bc1262e1f6895", "aab16a18215b5e2488031de410fda510", "ab4eb87c406a22f46887cf72178e2685",
    "ad88000744b4fb241835ba6ec106caf4", "af3422dc9372a89449a9f44d409d9714", "af51615040dcdad4cb01c29ea34dbb03",
    "bd20e788383cdb943b829f230eb1c5ec", "c0f75d3ed420fd144a74722588d3bc21", "c6e2e8e77eaf9bb4b82f757fe9b823f0",
    "c7e5995223250464cac205689e058693", "ccf60bd2b8af3e94ebc1a310962dac61", "cda050f4096b1df478fdc6fcc89586c7",
    "d01a5c313ada49e488b2ef8c6b00f56d", "d1e7b0a18e221a1409ad59065ec157e4", "d242cb83664caae4f957030870dd801d",
    "d279a88eda1ae0e4c89e92539639eb16", "d52eb08feafe8de4386757d285f9c26a", "dd3a683002b3a6f43bdb6c97bd0985c1",
    "dfb821bc7afadc14591e4338a8ec865f", "e0b93fdad2eeedf42baccbc0975cdd1d", "e4b04fed7c539d84887123c0beeffaca",
    "e7263331a8ee0a04aa4a271fc1fef104", "ec023985bf0f3f44bb6fe6bf962c2c69", "f19f31eb9bfd5154ba2c1a41c54a908b",
    "f3f80636c64e389498b3b19e2ee218da", "f5d5b7934ab1854418baf5042b0f7453", "fb639668f92376a4786d635258ae96da",
    "fc2c3716646379d47809d35f53238f82", "fcbd21eca211262498a416d29e6b050e", "ffa6a9ecd57d50a4db625f7ed4fabeeb"};

// Matches on these are counted like others but never lead to a warning, because their row is
// marked Included.
constexpr std::string_view kVrchatBaseShaders[] = {
    "051a0ed2f2aedd741aa8186ae92f97e0", "e765db0afa7ecfc44ade2e4e2491f65a"};

// Searched for as plain text anywhere in the material, so a marker must be distinctive enough not
// to turn up in materials of other shaders.
constexpr std::string_view kLilToonMarkers[] = {"_lilToonVersion"};
constexpr std::string_view kLilToonFolders[] = {"Assets\\lilToon"};
constexpr std::string_view kVelantuFolders[] = {"Assets\\_VelantuShaders"};
constexpr std::string_view kUnlitWfFolders[] = {"Assets\\Unlit_WF_ShaderSuite"};

// Ordered from oldest to newest, because collect_known_package_guid_matches walks it from the end
// and takes the first list that holds the GUID. The keys must have the exact "major.minor" form,
// since they are compared as text with the result of major_minor_of_version: "10" would never
// equal "10.0".
constexpr VersionedGuids kVelantuVersioned[] = {
    {"8.1", kVelantu8_1}, {"9.0", kVelantu9_0}, {"9.1", kVelantu9_1},
    {"9.2", kVelantu9_2}, {"9.3", kVelantu9_3}, {"10.0", kVelantu10_0},
};
// Keyed by the full release number, unlike the table above, so these keys do not compare equal to
// a "major.minor" line.
constexpr VersionedGuids kVelantuReleases[] = {
    {"9.3.64", kVelantuRelease9_3_64},
    {"10.0.27", kVelantuRelease10_0_27},
};

// ---- The table -------------------------------------------------------------

// Addresses of each publisher. Rows 4 and 5 share a listing and a homepage
// (row 5's licence is its homepage); rows 7 and 8 are served by the official
// repository and share a licence; rows 9 and 10 share a listing.
constexpr std::string_view kVelantuListing = "https://vpm.velantu.com/index.json";
constexpr std::string_view kVelantuHomepage = "https://velantu.com/shaders/";
constexpr std::string_view kVrchatLicense = "https://hello.vrchat.com/legal";
constexpr std::string_view kOsmireListing = "https://vpm.osmire.dev/vpm.json";

// The position in this table, counted from 0, is the index a match carries. It also settles ties,
// as the first matching row wins, and sets the order of the warnings. A row with neither markers
// nor shader GUIDs, such as the one for Modular Avatar, can never be matched from a material. The
// spans point at the constant arrays above, which live as long as the program.
constexpr KnownPackage kRows[] = {
    {.package_id = "mistel42.vrcft.templates",
     .display_name = "Tobrin's VRCFT Templates",
     .repository_url = "https://mistel42.github.io/vrcft-templates/index.json",
     .homepage = "https://github.com/mistel42/vrcft-templates",
     .license_name = "MIT",
     .license_url = "https://github.com/mistel42/vrcft-templates/blob/main/LICENSE",
     .reviewed_on = "2026-10-20",
     .handling = PackageHandling::Manual},
    {.package_id = "net.pawlygon.vrc-facetracking",
     .display_name = "Pawlygon Face Tracking",
     .repository_url = "https://vpm.pawlygon.net/vpm.json",
     .homepage = "https://pawlygon.net/",
     .license_name = "MIT",
     .license_url = "https://github.com/pawlygon/vrc-facetracking/blob/main/LICENSE",
     .reviewed_on = "2026-10-20",
     .handling = PackageHandling::Manual},
    {.package_id = "com.vrcfury.vrcfury",
     .display_name = "VRCFury",
     .repository_url = "https://vcc.vrcfury.com/",
     .homepage = "https://vrcfury.com/",
     .license_name = "Source-available; direct end-user download required for commercial use",
     .license_url = "https://vrcfury.com/license",
     .reviewed_on = "2026-10-20",
     .handling = PackageHandling::Manual},
    {.package_id = "jp.kerupa.liltoon",
     .display_name = "lilToon",
     .repository_url = "https://kerupa.github.io/vpm-repos/vpm.json",
     .homepage = "https://kerupa.jp/liltoon/",
     .license_name = "MIT",
     .license_url = "https://github.com/kerupa/liltoon/blob/master/LICENSE",
     .reviewed_on = "2026-10-18",
     .material_markers = kLilToonMarkers,
     .legacy_folders = kLilToonFolders,
     .handling = PackageHandling::Automatic,
     .guid_evidence = false},
    {.package_id = "com.velantu.toon",
     .display_name = "Velantu Toon Shader",
     .repository_url = kVelantuListing,
     .homepage = kVelantuHomepage,
     .license_name = "MIT",
     .license_url = "https://github.com/velantu/toon-shader/blob/main/LICENSE",
     .reviewed_on = "2026-10-18",
     .versioned_shader_guids = kVelantuVersioned,
     .release_guid_sets = kVelantuReleases,
     .legacy_folders = kVelantuFolders,
     .handling = PackageHandling::Automatic},
    {.package_id = "com.velantu.pro",
     .display_name = "Velantu Pro",
     .repository_url = kVelantuListing,
     .homepage = kVelantuHomepage,
     .license_name = "Proprietary/EULA",
     .license_url = kVelantuHomepage,
     .reviewed_on = "2026-10-18",
     .handling = PackageHandling::Manual},
    {.package_id = "jp.drovanel.unlitwf",
     .display_name = "UnlitWF Shader",
     .repository_url = "https://drovanel.github.io/vpm/index.json",
     .homepage = "https://drovanel.jp/unlitwf/",
     .license_name = "Zlib",
     .license_url = "https://github.com/drovanel/unlitwf/blob/master/LICENSE",
     .reviewed_on = "2026-10-18",
     .shader_guids = kUnlitWfShaders,
     .legacy_folders = kUnlitWfFolders,
     .handling = PackageHandling::Automatic},
    {.package_id = "com.vrchat.base",
     .display_name = "VRChat Toon Standard",
     .repository_url = kOfficialIndexUrl,
     .homepage = "https://creators.vrchat.com/sdk/",
     .license_name = "Proprietary/EULA",
     .license_url = kVrchatLicense,
     .reviewed_on = "2026-10-18",
     .shader_guids = kVrchatBaseShaders,
     .handling = PackageHandling::Included},
    {.package_id = "com.vrchat.avatars",
     .display_name = "VRChat SDK - Avatars",
     .repository_url = kOfficialIndexUrl,
     .homepage = "https://creators.vrchat.com/sdk/",
     .license_name = "Proprietary/EULA",
     .license_url = kVrchatLicense,
     .reviewed_on = "2026-10-18",
     .handling = PackageHandling::Automatic},
    {.package_id = "osmire.dev.modular-avatar",
     .display_name = "Modular Avatar",
     .repository_url = kOsmireListing,
     .homepage = "https://modular-avatar.osmire.dev/",
     .license_name = "MIT",
     .license_url = "https://github.com/osmire/modular-avatar/blob/main/LICENSE.md",
     .reviewed_on = "2026-10-18",
     .handling = PackageHandling::Automatic},
    {.package_id = "osmire.dev.ndmf",
     .display_name = "Non-Destructive Modular Framework",
     .repository_url = kOsmireListing,
     .homepage = "https://ndmf.osmire.dev/",
     .license_name = "MIT",
     .license_url = "https://github.com/osmire/ndmf/blob/main/LICENSE",
     .reviewed_on = "2026-10-18",
     .handling = PackageHandling::Automatic},
    {.package_id = "com.belvor9.avatar-optimizer",
     .display_name = "QVO: Avatar Optimizer",
     .repository_url = "https://vpm.belvor9.com/vpm.json",
     .homepage = "https://vpm.belvor9.com/avatar-optimizer/",
     .license_name = "MIT",
     .license_url = "https://github.com/belvor9/avatar-optimizer/blob/master/LICENSE",
     .reviewed_on = "2026-11-11",
     .handling = PackageHandling::Automatic},
};
// Adding or removing a row stops the build here, a reminder that the row numbers named in comments
// and held as indexes shift with it.
static_assert(std::size(kRows) == 12);

// Upper bound of 67,108,864 bytes given to the file read, so that a huge cached listing is not
// loaded into memory.
constexpr std::uint64_t kMaxListingBytes = 64ull * 1024 * 1024;

// A linear search, which is why the lists need not be sorted; an empty list gives false.
bool contains(std::span<const std::string_view> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A fixed ASCII set that ignores the locale. Unlike std::isspace it is also well defined for the
// negative char values that UTF-8 bytes may have.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The result is a view into the argument and is valid only as long as that text; a blank input
// gives an empty view.
std::string_view known_packages_trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Upper-case digits fail here, so callers must lower-case the text first.
bool is_guid(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The GUID of the first "m_Shader:" line; that line ends the scan.
std::optional<std::string> shader_guid_of(std::string_view text) {
  // For "  m_Shader: {fileID: 1, guid: ABC, type: 3}" the steps below cut the indent, take what
  // follows "guid:" and stop at the comma, which leaves "ABC" to be lower-cased. That is then
  // refused, because it has 3 characters and not 32. The colon belongs to the key, so a line
  // starting with "m_ShaderKeywords:" is passed over.
  constexpr std::string_view kShader = "m_Shader:";
  constexpr std::string_view kGuid = "guid:";
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Without a newline this is the last line, and emptying the text ends the loop. Otherwise the
    // text always shrinks by at least the newline, so the loop cannot hang on blank lines.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view body = line;
    while (!body.empty() && is_space(body.front())) body.remove_prefix(1);
    if (body.substr(0, kShader.size()) != kShader) continue;
    std::string_view rest = body.substr(kShader.size());
    auto at = rest.find(kGuid);
    // A shader line without a GUID settles the answer as nothing; later lines are not tried.
    if (at == std::string_view::npos) return std::nullopt;
    rest = rest.substr(at + kGuid.size());
    // Stops at a second "guid:" on the same line, so only the first value is considered. When
    // there is none, find returns npos and the whole rest is kept.
    rest = rest.substr(0, rest.find(kGuid));
    rest = rest.substr(0, rest.find_first_of("},"));
    std::string guid(known_packages_trim(rest));
    // The tables hold lower-case GUIDs and are compared byte by byte, so an upper-case GUID would
    // otherwise be missed.
    for (char& c : guid) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!is_guid(guid)) return std::nullopt;
    return guid;
  }
  return std::nullopt;
}

// Looks in the plain list and in the lists per version line, but not in release_guid_sets: a GUID
// found only there does not make the row match.
bool row_lists_guid(const KnownPackage& row, std::string_view guid) {
  if (contains(row.shader_guids, guid)) return true;
  return std::any_of(row.versioned_shader_guids.begin(), row.versioned_shader_guids.end(),
                     [&](const VersionedGuids& v) { return contains(v.guids, guid); });
}

// Starts with a space so that it can follow the package name directly, and is empty when no
// version is known. One entry gives " 9.3", three give " 10.0, 9.2 and 9.3". The set sorts as
// text, which is why 10.0 comes before 9.2.
std::string version_part(const std::set<std::string>& versions) {
  std::vector<std::string> v(versions.begin(), versions.end());
  if (v.empty()) return "";
  if (v.size() == 1) return " " + v[0];
  std::string out = " ";
  for (std::size_t i = 0; i + 1 < v.size(); ++i) {
    if (i) out += ", ";
    out += v[i];
  }
  return out + " and " + v.back();
}

// Dot parts as unsigned numbers (empty or not a number: 0).
std::vector<std::uint64_t> numeric_parts(std::string_view key) {
  // "10.0.27" becomes {10, 0, 27} and "9.3." becomes {9, 3, 0}. An empty key still gives one part,
  // {0}, because the part is stored before the loop tests for the end.
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  for (;;) {
    auto dot = key.find('.', start);
    std::string_view part = key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first non-digit and still reports success, so the end pointer has to
    // be checked too: "27b" counts as 0 and not as 27. A number too large for 64 bits also becomes
    // 0.
    if (ec != std::errc() || ptr != part.data() + part.size()) n = 0;
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Stricter than numeric_parts: an empty piece, trailing characters or a value beyond 64 bits gives
// nothing instead of 0, so the caller can reject the whole version.
std::optional<std::uint64_t> parse_u64_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
  return n;
}

}  // namespace

std::span<const KnownPackage> known_package_rows() { return kRows; }

// The index refers to the built-in table. A match found over a different span of rows has to be
// resolved in that span, not here. An index of 12 or more goes to fatal before the array is read.
const KnownPackage& known_package_at(std::size_t index) {
  if (index >= std::size(kRows)) fatal("known package index out of range");
  return kRows[index];
}

// Two full passes over the rows: markers first, GUIDs second. A material that contains a marker
// therefore belongs to the marker's row even if its GUID is listed in another. Such a match may
// carry no GUID at all, so callers must test shader_guid before using it. The index is the
// position in the given rows.
std::optional<KnownPackageMatch> scan_meta_guids_for_known_packages(std::span<const KnownPackage> rows,
                                                                    std::string_view material) {
  const std::string text = common::to_utf8_lossy(material);
  const std::optional<std::string> guid = shader_guid_of(text);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::string_view marker : rows[i].material_markers) {
      if (text.find(marker) != std::string::npos) return KnownPackageMatch{guid, i};
    }
  }
  // Markers have had their chance by now, so without a GUID there is nothing left to compare.
  if (!guid) return std::nullopt;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (row_lists_guid(rows[i], *guid)) return KnownPackageMatch{guid, i};
  }
  return std::nullopt;
}

// Gives at most one warning per row, in row order. A null `installed` is treated like an empty
// map: each matched Automatic row then counts as not installed. The map is looked up by package id
// and holds version texts.
std::vector<orchestrator::Diagnostic> collect_known_package_guid_matches(
    std::span<const KnownPackage> rows, const std::vector<std::string>& materials,
    const std::map<std::string, std::string>* installed) {
  // Ordered maps keyed by row index, so the warnings come out in table order whatever the order of
  // the materials. A material passed twice is counted twice.
  std::map<std::size_t, std::size_t> counts;
  std::map<std::size_t, std::set<std::string>> versions;
  for (const std::string& material : materials) {
    auto match = scan_meta_guids_for_known_packages(rows, material);
    if (!match) continue;
    // Counted before the GUID is looked at, so a material known only by its marker still adds to
    // the number in the warning.
    ++counts[match->index];
    if (!match->shader_guid) continue;
    const auto& lists = rows[match->index].versioned_shader_guids;
    // From the newest list to the oldest, stopping at the first hit, so each material adds at most
    // one version line. A GUID in no list adds none, and the count stays without a version.
    for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
      if (contains(it->guids, *match->shader_guid)) {
        versions[match->index].insert(std::string(it->version));
        break;
      }
    }
  }

  std::vector<orchestrator::Diagnostic> out;
  for (const auto& [index, count] : counts) {
    const KnownPackage& row = rows[index];
    // Adds an empty set when no version was recorded for the row, which later prints as no version
    // text.
    const auto& counted = versions[index];
    bool needed = false;
    // Included rows never warn and Manual rows warn even when `installed` names the package. Only
    // Automatic rows depend on the installed version.
    switch (row.handling) {
      case PackageHandling::Included: needed = false; break;
      case PackageHandling::Manual: needed = true; break;
      case PackageHandling::Automatic: {
        const std::string* installed_version = nullptr;
        if (installed) {
          auto it = installed->find(std::string(row.package_id));
          if (it != installed->end()) installed_version = &it->second;
        }
        if (!installed_version) {
          // The package is absent, so its materials need it whatever their version.
          needed = true;
        } else if (row.versioned_shader_guids.empty()) {
          // Without version lists any installed version is accepted as good enough.
          needed = false;
        } else {
          // With "9.3.64" installed the line is "9.3", and the warning is dropped only if the
          // materials' versions are exactly {"9.3"}. Materials from both 9.2 and 9.3 still warn,
          // as do 9.3 materials with "10.0.27" installed. An installed "9.4.1" warns too, because
          // 9.4 is not in the lists, and so does a version without a dot.
          auto line = major_minor_of_version(*installed_version);
          const bool listed = line && std::any_of(row.versioned_shader_guids.begin(), row.versioned_shader_guids.end(),
                                                  [&](const VersionedGuids& v) { return v.version == *line; });
          needed = !(listed && counted.size() == 1 && *counted.begin() == *line);
        }
        break;
      }
    }
    if (!needed) continue;
    // One material reads "1 material needs Velantu Toon Shader 9.3"; three from two lines read "3
    // materials need Velantu Toon Shader 9.2 and 9.3". The noun and the verb take their "s" in
    // opposite cases, hence the two mirrored conditions.
    out.push_back(orchestrator::Diagnostic{
        kPackageGuideCode, orchestrator::DiagnosticSeverity::Warning,
        fmt::format("{} material{} need{} {}{}; get it from {}.", count, count == 1 ? "" : "s",
                    count == 1 ? "s" : "", row.display_name, version_part(counted), row.homepage)});
  }
  return out;
}

// Being required is not enough: the row must be Automatic and recognisable in materials by marker
// or GUID. Modular Avatar is thus refused even when required, for lack of evidence, while lilToon
// passes through its marker. The row with the id kAvatarOptimizerPackageId is excused from the
// evidence but must still be in `required`.
bool is_avatar_optimizer_dependency(const KnownPackage& row, const std::set<std::string>& required) {
  if (row.handling != PackageHandling::Automatic) return false;
  const bool has_evidence = !row.material_markers.empty() || !row.shader_guids.empty() ||
                            !row.versioned_shader_guids.empty() || row.package_id == kAvatarOptimizerPackageId;
  return has_evidence && required.count(std::string(row.package_id)) > 0;
}

// The file name is a hash of the URL text, so the URL must be spelled exactly as it was when the
// cache was written; one slash more leads to another file. A file that cannot be read and one that
// cannot be parsed both give nothing.
std::optional<json::Value> read_cached_repository_listing(const std::filesystem::path& environment,
                                                          std::string_view repository_url) {
  const auto path = environment / "Repos" / (format_fnv1a64_hex(repository_url) + ".json");
  auto text = common::read_file_bounded(path, kMaxListingBytes);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  if (parsed->is_object()) {
    // The listing may sit under a "repo" key or be the top level itself; both forms are returned
    // in the same shape. Valid JSON that is not an object is returned as it is, so callers must
    // check the type.
    auto repo = parsed->find("repo");
    if (repo != parsed->end()) return json::Value(*repo);
  }
  return std::move(parsed).value();
}

// Walks packages, then the package id, then versions, and gives nothing as soon as a step is
// absent or not an object. A package with an empty versions object does give a value, an empty
// one.
std::optional<json::Value> read_cached_package_versions(const std::filesystem::path& environment,
                                                        std::string_view repository_url,
                                                        std::string_view package_id) {
  auto listing = read_cached_repository_listing(environment, repository_url);
  if (!listing || !listing->is_object()) return std::nullopt;
  auto packages = listing->find("packages");
  if (packages == listing->end() || !packages->is_object()) return std::nullopt;
  auto package = packages->find(std::string(package_id));
  if (package == packages->end() || !package->is_object()) return std::nullopt;
  auto versions = package->find("versions");
  if (versions == package->end() || !versions->is_object()) return std::nullopt;
  // The listing is a local copy about to be dropped, so its versions can be moved out instead of
  // copied.
  return json::Value(std::move(*versions));
}

// For the line "9.3" and the keys "9.3.9", "9.3.64", "9.3.70-beta" and "10.0.27" the answer is
// "9.3.64": the beta is skipped, 10.0 is another line, and 64 beats 9 as a number although "9.3.9"
// is greater as text. Nothing is returned when there is no usable cache or no key fits.
std::optional<std::string> list_cached_repo_package_versions(const std::filesystem::path& environment,
                                                             std::string_view repository_url,
                                                             std::string_view package_id,
                                                             std::string_view major_minor) {
  const auto versions = read_cached_package_versions(environment, repository_url, package_id);
  if (!versions) return std::nullopt;

  std::optional<std::string> best;
  std::vector<std::uint64_t> best_parts;
  for (auto it = versions->begin(); it != versions->end(); ++it) {
    const std::string& key = it.key();
    // Any hyphen rules a key out, even one that stands after a "+".
    if (key.find('-') != std::string::npos) continue;
    auto line = major_minor_of_version(key);
    if (!line || *line != major_minor) continue;
    auto parts = numeric_parts(key);
    // Lexicographic over the parts; a key whose parts run out first is smaller.
    if (!best || !(parts < best_parts)) {
      // Keys with equal parts, such as "9.3.7" and "9.3.07", also arrive here, so the later one in
      // iteration order wins.
      best = key;
      best_parts = std::move(parts);
    }
  }
  return best;
}

// "10.0.27" gives "10.0", "9.3" is returned whole because there is no second dot to cut at, and
// "9" gives nothing. The parts are not checked to be numbers, and "9.3-beta" keeps its suffix, so
// it will not equal "9.3".
std::optional<std::string> major_minor_of_version(std::string_view version) {
  auto first = version.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = version.find('.', first + 1);
  return std::string(version.substr(0, second));
}

std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> parse_release_version_without_prerelease(
    std::string_view version) {
  // Build metadata goes first so that a hyphen inside it is not taken for a prerelease:
  // "1.2.3+a-b" gives {1, 2, 3}, while "1.2.3-rc" gives nothing.
  version = version.substr(0, version.find('+'));
  if (version.find('-') != std::string_view::npos) return std::nullopt;
  auto first = version.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = version.find('.', first + 1);
  if (second == std::string_view::npos || version.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  auto major = parse_u64_piece(version.substr(0, first));
  auto minor = parse_u64_piece(version.substr(first + 1, second - first - 1));
  auto patch = parse_u64_piece(version.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  // Tuples compare from the left, so callers can order two results directly by major, minor and
  // patch.
  return std::tuple{*major, *minor, *patch};
}

}  // namespace kiv::project_manager
