using System.IO;
using System.Linq;
using Kiv.Editor.Bridge;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Tests
{
    internal static class PackageOperationTests
    {
        private static BridgeCommand Materialize(Packages package, string id = "mat")
        {
            var command = Commands.Real("materialize_extracted_package", 1, id);
            command.payload.sourcePackagePath = package.Folder;
            command.payload.manifestSha256 = package.ManifestDigest;
            return command;
        }

        [Test]
        private static void MaterializeCopiesVerifiedAssetsAndSkipsUnsafePaths(TempProject p)
        {
            var package = Packages.Extracted(p, "pkg",
                ("g1", "Assets\\Dress\\Dress.prefab\n00", "prefab"),
                ("g2", "  Assets/Dress/Tex.png  ", "png"),
                ("g3", "Assets/Dress", null),
                ("g4", "ProjectSettings/ProjectVersion.txt", "evil"),
                ("g5", "Assets/../outside.txt", "evil"),
                ("g6", "Packages/com.example.lib/Runtime/a.asset", "lib"));
            Directory.CreateDirectory(Path.Combine(package.Folder, "no-pathname"));
            var manifest = File.ReadAllText(Path.Combine(package.Folder, "manifest.sha256"));
            // Upper-case hex in the manifest and in the expected digest still match.
            var upper = manifest.Split('\n').Where(l => l.Length > 0).Select(l => l.Substring(0, 7) + l.Substring(7, 64).ToUpperInvariant() + l.Substring(71));
            package = Packages.Seal(package.Folder, string.Join("\n", upper) + "\ngarbage line\n  g1/asset\n");
            var command = Materialize(package);
            command.payload.manifestSha256 = package.ManifestDigest.ToUpperInvariant().Replace("SHA256:", "sha256:");
            var result = Commands.Run(command);
            Commands.Expect(result, "succeeded", "package.import_debug");
            var expected = new[] { "Assets/Dress", "Assets/Dress/Dress.prefab", "Assets/Dress/Tex.png", "Packages/com.example.lib/Runtime/a.asset" };
            Check.Seq(expected, result.changedPaths);
            Check.Seq(expected, result.data.importedAssetPaths);
            Check.Equal("prefab", p.Read("Assets/Dress/Dress.prefab"));
            Check.Equal("guid: g1\n", p.Read("Assets/Dress/Dress.prefab.meta"));
            Check.True(!p.Exists("ProjectSettings") && !p.Exists("outside.txt"), "unsafe targets skipped");
            Check.True(result.diagnostics[0].message.StartsWith("beforeAssets="), result.diagnostics[0].message);
            Check.True(result.diagnostics[0].message.EndsWith(" imported=4"), result.diagnostics[0].message);
            Check.Equal("package.imported", result.diagnostics[1].code);
            Check.Equal("Unity Package 已完成受控导入。", result.diagnostics[1].message);
        }

        [Test]
        private static void MaterializeRefusals(TempProject p)
        {
            var package = Packages.Extracted(p, "pkg", ("g1", "Assets/A.txt", "one"));
            var missing = Materialize(package);
            missing.payload.sourcePackagePath = p.Path_("nothing-here");
            Commands.Expect(Commands.Run(missing), "rejected", "package.source_missing");
            var drift = Materialize(package);
            drift.payload.manifestSha256 = "sha256:" + new string('0', 64);
            var drifted = Commands.Run(drift);
            Commands.Expect(drifted, "rejected", "package.manifest_drift");
            Check.Equal("解包清单自身摘要不符，解包内容可能在检查后被替换。", drifted.diagnostics[0].message);
            var blank = Materialize(package);
            blank.payload.manifestSha256 = "";
            Commands.Expect(Commands.Run(blank), "rejected", "package.manifest_drift");
            File.Delete(Path.Combine(package.Folder, "manifest.sha256"));
            Commands.Expect(Commands.Run(Materialize(package)), "rejected", "package.manifest_missing");
            Check.True(!p.Exists("Assets/A.txt"), "nothing copied");
        }

        [Test]
        private static void MaterializeFailsOnAnUnlistedFileAndKeepsEarlierCopies(TempProject p)
        {
            var package = Packages.Extracted(p, "pkg", ("a1", "Assets/A.txt", "one"), ("b2", "Assets/B.txt", "two"));
            var lines = File.ReadAllLines(Path.Combine(package.Folder, "manifest.sha256")).Where(l => !l.EndsWith("b2/asset"));
            package = Packages.Seal(package.Folder, string.Join("\n", lines) + "\n");
            var result = Commands.Run(Materialize(package));
            Commands.Expect(result, "failed", "bridge.unhandled");
            Check.True(result.diagnostics[0].message.Contains("解包文件不在清单中，key=b2/asset"), result.diagnostics[0].message);
            // Folder order on disk decides what was copied first; a1 sorts
            // before b2 on the usual file systems but is not guaranteed.
            Check.True(!p.Exists("Assets/B.txt"), "the unlisted file is not copied");
        }

        [Test]
        private static void MaterializeDryRunStopsAfterTheChecks(TempProject p)
        {
            var package = Packages.Extracted(p, "pkg", ("g1", "Assets/A.txt", "one"));
            var command = Materialize(package);
            command.dryRun = true;
            var result = Commands.Run(command);
            Commands.Expect(result, "succeeded", "package.import_ready");
            Check.True(!p.Exists("Assets/A.txt"), "nothing copied in a dry run");
        }

        [Test]
        private static void ImportUnityPackageChecksAndImports(TempProject p)
        {
            var source = p.Write("in/Dress.UnityPackage", "tarball");
            var command = Commands.Real("import_unity_package", 1, "imp");
            command.payload.sourcePackagePath = source;
            command.payload.sourcePackageSha256 = BridgeCommandProcessor.FileSha256(source).ToUpperInvariant();
            var cases = new[]
            {
                new { Path = "", Digest = command.payload.sourcePackageSha256, Code = "package.source_missing" },
                new { Path = "in/Dress.UnityPackage", Digest = command.payload.sourcePackageSha256, Code = "package.source_missing" },
                new { Path = p.Write("in/Dress.zip", "x"), Digest = command.payload.sourcePackageSha256, Code = "package.source_type_invalid" },
                new { Path = source, Digest = "", Code = "package.source_drift" },
                new { Path = source, Digest = "sha256:" + new string('1', 64), Code = "package.source_drift" },
            };
            foreach (var c in cases)
            {
                var refused = Commands.Make("import_unity_package", true, 1, "imp-r");
                refused.payload.sourcePackagePath = c.Path;
                refused.payload.sourcePackageSha256 = c.Digest;
                Commands.Expect(Commands.Run(refused), "rejected", c.Code);
            }
            var dry = Commands.Make("import_unity_package", true, 1, "imp-d");
            dry.payload = command.payload;
            Commands.Expect(Commands.Run(dry), "succeeded", "package.import_ready");
            Check.Equal(0, AssetDatabase.StubImportedPackages.Count, "dry run imports nothing");
            var result = Commands.Run(command);
            Commands.Expect(result, "succeeded", "package.import_debug");
            Check.Seq(new[] { source }, AssetDatabase.StubImportedPackages);
            Check.True(result.diagnostics[0].message.EndsWith(" imported=0"), "the batch importer imports nothing");
        }

        private static BridgeCommand Vpm(TempProject p, string id = "vpm")
        {
            p.Write(".kiv/staging.json", "  token-1\n");
            var command = Commands.Real("create_local_vpm_package", 1, id);
            command.payload.packageId = "com.kiv.local.dress";
            command.payload.packageDisplayName = "Dress";
            command.payload.packageVersion = "0.1.0";
            command.payload.stagingToken = "token-1";
            return command;
        }

        [Test]
        private static void VpmPackageIdentityAndStagingChecks(TempProject p)
        {
            var ids = new[] { new { Id = "abc", Ok = true }, new { Id = "ab", Ok = false }, new { Id = "Abc", Ok = false },
                new { Id = "-abc", Ok = false }, new { Id = "a" + new string('b', 127), Ok = true }, new { Id = "a" + new string('b', 128), Ok = false } };
            foreach (var c in ids)
            {
                var command = Vpm(p, "vpm-" + c.Id.Length + c.Id.Substring(0, 2));
                command.dryRun = true;
                command.payload.packageId = c.Id;
                Commands.Expect(Commands.Run(command), c.Ok ? "succeeded" : "rejected", c.Ok ? "vpm.creation_ready" : "vpm.manifest_invalid");
            }
            var noVersion = Vpm(p);
            noVersion.payload.packageVersion = " ";
            Commands.Expect(Commands.Run(noVersion), "rejected", "vpm.manifest_invalid");
            foreach (var token in new[] { "", "token-2", "token-1 x" })
            {
                var command = Vpm(p);
                command.payload.stagingToken = token;
                var refused = Commands.Run(command);
                Commands.Expect(refused, "rejected", "vpm.staging_required");
                Check.Equal("该操作只允许在 KIV 暂存项目中执行。", refused.diagnostics[0].message);
            }
            var unmarked = Vpm(p);
            File.Delete(p.Path_(".kiv/staging.json"));
            Commands.Expect(Commands.Run(unmarked), "rejected", "vpm.staging_required");
            var dry = Vpm(p);
            dry.dryRun = true;
            var ready = Commands.Run(dry);
            Check.Equal("Packages/com.kiv.local.dress", ready.data.packageRoot);
            Check.True(!p.Exists("Packages"), "dry run creates nothing");
        }

        [Test]
        private static void VpmPackageMovesAssetsAndWritesItsManifest(TempProject p)
        {
            p.Write("Assets/Dress/Dress.prefab", "prefab");
            p.Write("Assets/Dress.meta", "m");
            p.Write("Assets/editor/Tool.cs", "tool");
            p.Write("Assets/readme.txt", "r");
            p.Write("Assets/readme.txt.META", "m");
            var command = Vpm(p);
            command.payload.packageDisplayName = "Ribbon \"Deluxe\"\\ ドレス\nsecond\r\tline\u0001";
            command.payload.packageDependencies.Add(new BridgePackageDependency { packageId = "osmire.dev.modular-avatar", version = ">=1.13.0 \"x\"" });
            command.payload.packageDependencies.Add(new BridgePackageDependency { packageId = "com.vrchat.avatars", version = "3.10.x" });
            var result = Commands.Run(command);
            Commands.Expect(result, "succeeded", "vpm.package_created");
            const string root = "Packages/com.kiv.local.dress";
            Check.Seq(new[] { root + "/Runtime/Dress", root + "/Runtime/Scenes", root + "/Editor", root + "/Runtime/readme.txt", root + "/package.json" },
                result.changedPaths);
            Check.Equal(root, result.data.packageRoot);
            Check.Equal("prefab", p.Read(root + "/Runtime/Dress/Dress.prefab"));
            Check.Equal("tool", p.Read(root + "/Editor/Tool.cs"));
            Check.True(p.Exists("Assets/Dress.meta") && p.Exists("Assets/readme.txt.META"), "top-level .meta files stay");
            Check.Equal("{\n" +
                "  \"name\": \"com.kiv.local.dress\",\n" +
                "  \"displayName\": \"Ribbon \\\"Deluxe\\\"\\\\ ドレス\\nsecond\\r\\u0009line\\u0001\",\n" +
                "  \"version\": \"0.1.0\",\n" +
                "  \"unity\": \"2022.3\",\n" +
                "  \"vpmDependencies\": {\"com.vrchat.avatars\":\"3.10.x\",\"osmire.dev.modular-avatar\":\">=1.13.0 \\\"x\\\"\"}\n" +
                "}\n", p.Read(root + "/package.json"));

            var again = Vpm(p, "vpm-2");
            Commands.Expect(Commands.Run(again), "rejected", "vpm.package_root_exists");
        }

        [Test]
        private static void ValidateAssetPathsLoadsEveryPath(TempProject p)
        {
            p.Write("Assets/B.prefab", "b");
            p.Write("Packages/com.x/A.asset", "a");
            foreach (var bad in new[] { new string[0], new[] { "Assets/B.prefab", " " }, new[] { "ProjectSettings/x" } })
            {
                var command = Commands.Make("validate_asset_paths", true, 1);
                command.payload.expectedAssetPaths.AddRange(bad);
                Commands.Expect(Commands.Run(command), "rejected", "validation.asset_paths_invalid");
            }
            var missing = Commands.Make("validate_asset_paths", true, 1);
            missing.payload.expectedAssetPaths.AddRange(new[] { "Assets/Z.prefab", "Assets/B.prefab", "Assets/Y.mat" });
            var refused = Commands.Run(missing);
            Commands.Expect(refused, "rejected", "validation.asset_load_failed");
            Check.Equal("validation.missing_assets", refused.diagnostics[1].code);
            Check.Equal("error", refused.diagnostics[1].severity);
            Check.Equal("missing: Assets/Z.prefab; Assets/Y.mat", refused.diagnostics[1].message);
            var ok = Commands.Make("validate_asset_paths", true, 1);
            ok.payload.expectedAssetPaths.AddRange(new[] { "Packages/com.x/A.asset", "Assets/B.prefab" });
            var passed = Commands.Run(ok);
            Commands.Expect(passed, "succeeded", "validation.minimum_structure_passed");
            Check.Seq(new[] { "Assets/B.prefab", "Packages/com.x/A.asset" }, passed.data.loadedAssetPaths);
        }
    }
}
