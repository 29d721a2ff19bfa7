using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Security.Cryptography;
using System.Text;
using System.Text.RegularExpressions;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;
using osmire.dev.modular_avatar.core;

namespace Kiv.Editor.Bridge
{
    // The editor-side gate of every core bridge command: envelope and Editor
    // version checks, replay of a stored receipt, the stale-project check,
    // dispatch to the operation, saving, and the receipt of a succeeded
    // changing command. Also the helpers the operations share.
    internal static class BridgeCommandProcessor
    {
        public const string SupportedEditorVersion = "2022.3.22f1";

        private sealed class OperationInfo
        {
            public bool Mutating;
            public int FromVersion;
            public Func<BridgeCommand, BridgeResult> Run;
        }

        private static readonly Dictionary<string, OperationInfo> Operations = new Dictionary<string, OperationInfo>
        {
            { "inspect_project", Op(false, 1, InspectProject) },
            { "import_unity_package", Op(true, 1, ImportUnityPackage) },
            { "materialize_extracted_package", Op(true, 1, MaterializeExtractedPackage) },
            { "create_local_vpm_package", Op(true, 1, CreateLocalVpmPackage) },
            { "validate_asset_paths", Op(false, 1, ValidateAssetPaths) },
            { "identify_assets", Op(false, 1, IdentifyAssets) },
            { "install_outfit", Op(true, 1, InstallOutfit) },
            { "create_toggle", Op(true, 1, CreateToggle) },
            { "validate_avatar", Op(false, 1, ValidateAvatar) },
            { "analyze_performance", Op(false, 1, AnalyzePerformance) },
            { "execute_production_job", Op(true, 2, ExecuteProductionJob) },
            { "restore_project", Op(true, 2, RestoreProject) },
            { "inspect_avatar_references", Op(false, 3, InspectAvatarReferences) },
            { "inspect_lighting", Op(false, 3, InspectLighting) },
            { "inspect_upload_readiness", Op(false, 3, InspectUploadReadiness) },
            { "build_preview", Op(true, 4, BridgePreviewBake.Bake) },
        };

        private static readonly Regex CommandIdPattern = new Regex("^[A-Za-z0-9_-]{1,128}$");

        private static OperationInfo Op(bool mutating, int fromVersion, Func<BridgeCommand, BridgeResult> run)
        {
            return new OperationInfo { Mutating = mutating, FromVersion = fromVersion, Run = run };
        }

        public static BridgeResult Process(BridgeCommand command)
        {
            return Process(command, Application.unityVersion);
        }

        public static BridgeResult Process(BridgeCommand command, string editorVersion)
        {
            if (command == null || command.schemaVersion != 4)
            {
                return ProcessCore(command, editorVersion);
            }
            BridgeResult result;
            try
            {
                result = ProcessCore(command, editorVersion);
            }
            catch (Exception e)
            {
                result = BridgeResult.Fail(command, "bridge.unhandled", e.GetType().Name + "：" + e.Message);
            }
            NormalizeVersion4(command, result);
            return result;
        }

        // Every result of a version 4 command carries version 4, the
        // operation and the dry-run flag.
        internal static void NormalizeVersion4(BridgeCommand command, BridgeResult result)
        {
            result.schemaVersion = 4;
            result.operation = command.operation;
            if (result.data == null)
            {
                result.data = new BridgeData();
            }
            result.data.dryRun = command.dryRun;
            var payload = command.payload ?? new BridgePayload();
            if (command.operation == "execute_production_job" && string.IsNullOrEmpty(result.data.planHash))
            {
                result.data.planHash = payload.planHash;
            }
            if (command.operation == "restore_project" && string.IsNullOrEmpty(result.data.restoredFrom))
            {
                result.data.restoredFrom = payload.snapshotId;
            }
        }

        private static BridgeResult CheckEnvelope(BridgeCommand command)
        {
            const string unsupported = "bridge.unsupported_schema";
            if (command == null)
            {
                return BridgeResult.Reject(null, "bridge.invalid_json", "命令 JSON 无法解析。");
            }
            var version = command.schemaVersion;
            var operation = command.operation ?? "";
            if (version < 1 || version > 4)
            {
                return BridgeResult.Reject(command, unsupported, "不支持该协议版本。");
            }
            if (version == 1 && (operation == "execute_production_job" || operation == "restore_project"))
            {
                return BridgeResult.Reject(command, unsupported, "生产作业与恢复操作需要协议 v2。");
            }
            if (version < 3 && (operation == "inspect_avatar_references" || operation == "inspect_lighting"
                || operation == "inspect_upload_readiness"))
            {
                return BridgeResult.Reject(command, unsupported, "检查读面操作需要协议 v3。");
            }
            if (version < 4 && operation == "build_preview")
            {
                return BridgeResult.Reject(command, unsupported, "烘焙预览操作需要协议 v4。");
            }
            if (string.IsNullOrWhiteSpace(command.commandId) || !CommandIdPattern.IsMatch(command.commandId))
            {
                return BridgeResult.Reject(command, "bridge.command_id_required", "命令 ID 无效。");
            }
            if (string.IsNullOrWhiteSpace(command.projectId))
            {
                return BridgeResult.Reject(command, "bridge.project_id_required", "命令缺少项目 ID。");
            }
            if (command.payload == null)
            {
                return BridgeResult.Reject(command, "bridge.payload_required", "命令缺少参数。");
            }
            OperationInfo info;
            if (!Operations.TryGetValue(operation, out info))
            {
                return BridgeResult.Reject(command, "bridge.operation_not_allowed", "该操作不在允许列表中。");
            }
            if (!info.Mutating && !command.dryRun)
            {
                return BridgeResult.Reject(command, "bridge.dry_run_required", "只读命令必须使用 dry-run 模式。");
            }
            if (info.Mutating && !command.dryRun && string.IsNullOrWhiteSpace(command.expectedProjectFingerprint))
            {
                return BridgeResult.Reject(command, "bridge.fingerprint_required", "修改项目之前必须提供项目指纹。");
            }
            return null;
        }

        private static BridgeResult ProcessCore(BridgeCommand command, string editorVersion)
        {
            var refused = CheckEnvelope(command);
            if (refused != null)
            {
                return refused;
            }
            if (editorVersion != SupportedEditorVersion)
            {
                var actual = string.IsNullOrWhiteSpace(editorVersion) ? "unknown" : editorVersion;
                return BridgeResult.Reject(command, "bridge.editor_version_unsupported",
                    "当前 Unity Editor 版本为 " + actual + "；Unity Bridge v1 仅支持 " + SupportedEditorVersion + "。");
            }

            var info = Operations[command.operation];
            var receiptPath = ReceiptPath(command.commandId);
            var commandFingerprint = CommandFingerprint(command);
            if (info.Mutating && File.Exists(receiptPath))
            {
                var stored = ReadReceipt(receiptPath);
                if (stored != null && stored.commandId == command.commandId && stored.status == BridgeResult.Succeeded)
                {
                    if (stored.data == null || stored.data.commandFingerprint != commandFingerprint)
                    {
                        return BridgeResult.Reject(command, "bridge.command_id_conflict",
                            "相同 commandId 已绑定到不同请求，请重新规划。");
                    }
                    stored.diagnostics.Add(BridgeDiagnostic.Info("bridge.idempotent_replay",
                        "相同 commandId 已完成；返回既有结果，未重复执行副作用。"));
                    return stored;
                }
            }

            try
            {
                var before = ProjectFingerprint.Compute();
                if (!string.IsNullOrWhiteSpace(command.expectedProjectFingerprint)
                    && command.expectedProjectFingerprint != before)
                {
                    return BridgeResult.Reject(command, "bridge.stale_project",
                        "Unity 项目已经发生变化，请重新检查后再执行。");
                }

                var result = info.Run(command);

                // A dry run changes nothing, so it saves nothing either: the
                // user's unsaved scene stays unsaved.
                if (result.status == BridgeResult.Succeeded && info.Mutating && !command.dryRun
                    && command.operation != "build_preview" && !SaveProject())
                {
                    result = BridgeResult.Fail(command, "bridge.scene_save_failed",
                        "Unity 场景无法保存，本次操作未记录为成功。");
                }

                if (result.data == null)
                {
                    result.data = new BridgeData();
                }
                result.data.projectFingerprint = ProjectFingerprint.Compute();

                if (result.status == BridgeResult.Succeeded && info.Mutating)
                {
                    result.data.commandFingerprint = commandFingerprint;
                    WriteReceipt(receiptPath, result);
                }
                return result;
            }
            catch (Exception e)
            {
                return BridgeResult.Fail(command, "bridge.unhandled",
                    e.GetType().Name + "：" + e.Message + " @ " + FirstStackLine(e));
            }
        }

        private static string FirstStackLine(Exception e)
        {
            var trace = e.StackTrace ?? "";
            var end = trace.IndexOfAny(new[] { '\r', '\n' });
            return (end < 0 ? trace : trace.Substring(0, end)).Trim();
        }

        private static bool SaveProject()
        {
            AssetDatabase.SaveAssets();
            var scene = SceneManager.GetActiveScene();
            if (!scene.IsValid() || !scene.isDirty)
            {
                return true;
            }
            return !string.IsNullOrEmpty(scene.path) && EditorSceneManager.SaveScene(scene);
        }

        private static string ReceiptPath(string commandId)
        {
            return Path.Combine(ProjectRoot(), ".kiv", "bridge", "completed", commandId + ".json");
        }

        private static BridgeResult ReadReceipt(string path)
        {
            var text = File.ReadAllText(path, Encoding.UTF8);
            try
            {
                return JsonUtility.FromJson<BridgeResult>(text);
            }
            catch (ArgumentException)
            {
                return null;
            }
        }

        // The first succeeded receipt of a command id is final: a receipt
        // that appeared meanwhile is kept and the new text dropped.
        private static void WriteReceipt(string path, BridgeResult result)
        {
            AtomicFile.WriteText(path, BridgeResultJson.Serialize(result), path + ".tmp", true);
        }

        internal static string CommandFingerprint(BridgeCommand command)
        {
            return "sha256:" + Sha256Hex(Encoding.UTF8.GetBytes(JsonUtility.ToJson(command)));
        }

        // ---- Helpers shared by the operations ----

        public static string ProjectRoot()
        {
            return Path.GetFullPath(Path.Combine(Application.dataPath, ".."));
        }

        internal static string Sha256Hex(byte[] bytes)
        {
            using (var sha = SHA256.Create())
            {
                return Hex(sha.ComputeHash(bytes));
            }
        }

        private static string Hex(byte[] hash)
        {
            var text = new StringBuilder(hash.Length * 2);
            foreach (var b in hash)
            {
                text.Append(b.ToString("x2", CultureInfo.InvariantCulture));
            }
            return text.ToString();
        }

        public static string FileSha256(string path)
        {
            using (var sha = SHA256.Create())
            using (var stream = File.OpenRead(path))
            {
                return "sha256:" + Hex(sha.ComputeHash(stream));
            }
        }

        private static bool DigestMatches(string actual, string expected)
        {
            return !string.IsNullOrWhiteSpace(expected) && string.Equals(actual, expected, StringComparison.OrdinalIgnoreCase);
        }

        public static bool TryResolve(string globalObjectId, out GameObject found)
        {
            found = null;
            if (string.IsNullOrWhiteSpace(globalObjectId))
            {
                return false;
            }
            GlobalObjectId parsed;
            if (GlobalObjectId.TryParse(globalObjectId, out parsed))
            {
                var direct = GlobalObjectId.GlobalObjectIdentifierToObjectSlow(parsed) as GameObject;
                if (direct != null)
                {
                    found = direct;
                    return true;
                }
            }
            // Objects of unsaved scenes carry a zero scene GUID that the
            // lookup above refuses: compare the ids of every scene object.
            for (var i = 0; i < SceneManager.sceneCount; i++)
            {
                var scene = SceneManager.GetSceneAt(i);
                if (!scene.IsValid() || !scene.isLoaded)
                {
                    continue;
                }
                foreach (var root in scene.GetRootGameObjects())
                {
                    foreach (var transform in DepthFirst(root.transform))
                    {
                        if (GlobalObjectId.GetGlobalObjectIdSlow(transform.gameObject).ToString() == globalObjectId)
                        {
                            found = transform.gameObject;
                            return true;
                        }
                    }
                }
            }
            return false;
        }

        internal static IEnumerable<Transform> DepthFirst(Transform root)
        {
            yield return root;
            for (var i = 0; i < root.childCount; i++)
            {
                foreach (var below in DepthFirst(root.GetChild(i)))
                {
                    yield return below;
                }
            }
        }

        public static string HierarchyPath(GameObject gameObject)
        {
            var names = new List<string>();
            for (var t = gameObject.transform; t != null; t = t.parent)
            {
                names.Add(t.name);
            }
            names.Reverse();
            return string.Join("/", names.ToArray());
        }

        public static void MarkSceneDirty(Scene scene)
        {
            if (scene.IsValid())
            {
                EditorSceneManager.MarkSceneDirty(scene);
            }
        }

        public static T EnsureComponent<T>(GameObject gameObject) where T : Component
        {
            var existing = gameObject.GetComponent<T>();
            return existing != null ? existing : Undo.AddComponent<T>(gameObject);
        }

        public static int TriangleCount(Mesh mesh)
        {
            if (mesh == null)
            {
                return 0;
            }
            long indices = 0;
            for (var i = 0; i < mesh.subMeshCount; i++)
            {
                indices += mesh.GetIndexCount(i);
            }
            return (int)Math.Min(indices / 3, int.MaxValue);
        }

        public static Type FindType(params string[] fullNames)
        {
            foreach (var assembly in AppDomain.CurrentDomain.GetAssemblies())
            {
                foreach (var name in fullNames)
                {
                    Type type = null;
                    try
                    {
                        type = assembly.GetType(name, false);
                    }
                    catch (Exception)
                    {
                        // An assembly whose types cannot load is skipped.
                    }
                    if (type != null)
                    {
                        return type;
                    }
                }
            }
            return null;
        }

        // ---- Project and package operations ----

        private static BridgeResult InspectProject(BridgeCommand command)
        {
            var scene = SceneManager.GetActiveScene();
            if (!scene.IsValid() || !scene.isLoaded)
            {
                return BridgeResult.Reject(command, "project.no_scene", "请先打开包含 Avatar 的场景。");
            }
            return BridgeResult.Success(command).AddInfo("project.ready", "Unity 项目和当前场景可以读取。");
        }

        private static BridgeResult ImportUnityPackage(BridgeCommand command)
        {
            var source = command.payload.sourcePackagePath;
            if (string.IsNullOrWhiteSpace(source) || !Path.IsPathRooted(source) || !File.Exists(source))
            {
                return BridgeResult.Reject(command, "package.source_missing", "找不到待导入的 Unity Package。");
            }
            if (!string.Equals(Path.GetExtension(source), ".unitypackage", StringComparison.OrdinalIgnoreCase))
            {
                return BridgeResult.Reject(command, "package.source_type_invalid", "来源文件不是 .unitypackage。");
            }
            if (!DigestMatches(FileSha256(source), command.payload.sourcePackageSha256))
            {
                return BridgeResult.Reject(command, "package.source_drift", "来源包摘要已变化，请重新检查。");
            }
            if (command.dryRun)
            {
                return BridgeResult.Success(command).AddInfo("package.import_ready", "来源包可读取，尚未导入。");
            }
            var before = new HashSet<string>(AssetDatabase.GetAllAssetPaths(), StringComparer.Ordinal);
            AssetDatabase.ImportPackage(source, false);
            AssetDatabase.Refresh(ImportAssetOptions.ForceSynchronousImport);
            var after = AssetDatabase.GetAllAssetPaths();
            var imported = after.Where(p => p.StartsWith("Assets/", StringComparison.Ordinal) && !before.Contains(p)).ToList();
            imported.Sort(StringComparer.Ordinal);
            return Imported(command, imported, before.Count, after.Length);
        }

        private static BridgeResult Imported(BridgeCommand command, List<string> imported, int before, int after)
        {
            var result = BridgeResult.Success(command);
            result.changedPaths.AddRange(imported);
            result.data.importedAssetPaths.AddRange(imported);
            result.AddInfo("package.import_debug", string.Format(CultureInfo.InvariantCulture,
                "beforeAssets={0} afterAssets={1} imported={2}", before, after, imported.Count));
            return result.AddInfo("package.imported", "Unity Package 已完成受控导入。");
        }

        private static BridgeResult MaterializeExtractedPackage(BridgeCommand command)
        {
            var folder = command.payload.sourcePackagePath;
            if (string.IsNullOrWhiteSpace(folder) || !Directory.Exists(folder))
            {
                return BridgeResult.Reject(command, "package.source_missing", "找不到待物化的解包目录。");
            }
            var manifestPath = Path.Combine(folder, "manifest.sha256");
            if (!File.Exists(manifestPath))
            {
                return BridgeResult.Reject(command, "package.manifest_missing", "解包目录缺少 manifest.sha256。");
            }
            // The manifest lives in the same writable folder as the files it
            // describes: trust its lines only once its own digest matches.
            if (!DigestMatches(FileSha256(manifestPath), command.payload.manifestSha256))
            {
                return BridgeResult.Reject(command, "package.manifest_drift",
                    "解包清单自身摘要不符，解包内容可能在检查后被替换。");
            }
            if (command.dryRun)
            {
                return BridgeResult.Success(command).AddInfo("package.import_ready", "来源包可读取，尚未导入。");
            }
            var manifest = ReadManifest(manifestPath);
            var before = AssetDatabase.GetAllAssetPaths().Length;
            var root = ProjectRoot();
            var imported = new List<string>();
            foreach (var entry in Directory.GetDirectories(folder))
            {
                var pathnameFile = Path.Combine(entry, "pathname");
                if (!File.Exists(pathnameFile))
                {
                    continue;
                }
                var projectPath = ProjectPathOf(File.ReadAllText(pathnameFile, Encoding.UTF8));
                if (projectPath == null)
                {
                    continue;
                }
                var target = Path.Combine(root, projectPath);
                var entryName = Path.GetFileName(entry);
                var asset = Path.Combine(entry, "asset");
                if (File.Exists(asset))
                {
                    VerifyAgainstManifest(manifest, entryName + "/asset", asset);
                    Directory.CreateDirectory(Path.GetDirectoryName(target));
                    File.Copy(asset, target, true);
                }
                else
                {
                    Directory.CreateDirectory(target);
                }
                var meta = Path.Combine(entry, "asset.meta");
                if (File.Exists(meta))
                {
                    VerifyAgainstManifest(manifest, entryName + "/asset.meta", meta);
                    File.Copy(meta, target + ".meta", true);
                }
                imported.Add(projectPath);
            }
            imported.Sort(StringComparer.Ordinal);
            AssetDatabase.Refresh(ImportAssetOptions.ForceSynchronousImport);
            return Imported(command, imported, before, AssetDatabase.GetAllAssetPaths().Length);
        }

        // The project path a `pathname` file names, or null when it would
        // leave Assets/ and Packages/. Some exporters add a second line: the
        // path ends at the first line break.
        internal static string ProjectPathOf(string pathnameText)
        {
            var text = pathnameText.Trim();
            var lineBreak = text.IndexOfAny(new[] { '\r', '\n' });
            if (lineBreak >= 0)
            {
                text = text.Substring(0, lineBreak);
            }
            var path = text.Replace('\\', '/');
            if (!path.StartsWith("Assets/", StringComparison.Ordinal) && !path.StartsWith("Packages/", StringComparison.Ordinal))
            {
                return null;
            }
            return path.Split('/').Any(part => part == "..") ? null : path;
        }

        internal static Dictionary<string, string> ReadManifest(string manifestPath)
        {
            var digests = new Dictionary<string, string>(StringComparer.Ordinal);
            foreach (var line in File.ReadAllLines(manifestPath, Encoding.UTF8))
            {
                var separator = line.IndexOf("  ", StringComparison.Ordinal);
                if (separator < 1)
                {
                    continue;
                }
                digests[line.Substring(separator + 2)] = line.Substring(0, separator);
            }
            return digests;
        }

        private static void VerifyAgainstManifest(Dictionary<string, string> manifest, string key, string file)
        {
            string expected;
            if (!manifest.TryGetValue(key, out expected))
            {
                throw new InvalidDataException("解包文件不在清单中，key=" + key);
            }
            if (!string.Equals(expected, FileSha256(file), StringComparison.OrdinalIgnoreCase))
            {
                throw new InvalidDataException("摘要不一致，key=" + key);
            }
        }

        private static readonly Regex PackageIdPattern = new Regex("^[a-z0-9][a-z0-9._-]{2,127}$");

        private static BridgeResult CreateLocalVpmPackage(BridgeCommand command)
        {
            var payload = command.payload;
            if (payload.packageId == null || !PackageIdPattern.IsMatch(payload.packageId)
                || string.IsNullOrWhiteSpace(payload.packageDisplayName) || string.IsNullOrWhiteSpace(payload.packageVersion))
            {
                return BridgeResult.Reject(command, "vpm.manifest_invalid", "本地 VPM 包身份或版本无效。");
            }
            var root = ProjectRoot();
            var marker = Path.Combine(root, ".kiv", "staging.json");
            if (string.IsNullOrWhiteSpace(payload.stagingToken) || !File.Exists(marker)
                || File.ReadAllText(marker, Encoding.UTF8).Trim() != payload.stagingToken)
            {
                return BridgeResult.Reject(command, "vpm.staging_required", "该操作只允许在 KIV 暂存项目中执行。");
            }
            var packageRoot = "Packages/" + payload.packageId;
            if (AssetDatabase.IsValidFolder(packageRoot))
            {
                return BridgeResult.Reject(command, "vpm.package_root_exists", "目标本地包目录已经存在。");
            }
            if (command.dryRun)
            {
                var ready = BridgeResult.Success(command);
                ready.data.packageRoot = packageRoot;
                return ready.AddInfo("vpm.creation_ready", "暂存项目可转换为本地 VPM 包。");
            }

            var packageFolder = Path.Combine(root, "Packages", payload.packageId);
            Directory.CreateDirectory(Path.Combine(packageFolder, "Runtime"));
            var assets = Path.Combine(root, "Assets");
            var entries = Directory.GetFileSystemEntries(assets).OrderBy(p => p, StringComparer.Ordinal).ToList();
            var folders = entries.Where(Directory.Exists).ToList();
            var files = entries.Where(p => !Directory.Exists(p) && !p.EndsWith(".meta", StringComparison.OrdinalIgnoreCase)).ToList();
            var changed = new List<string>();
            // The asset database cannot move assets between Assets and a
            // package folder, so the moves happen on the file system.
            foreach (var folder in folders)
            {
                var name = Path.GetFileName(folder);
                var isEditor = string.Equals(name, "Editor", StringComparison.OrdinalIgnoreCase);
                var relative = isEditor ? packageRoot + "/Editor" : packageRoot + "/Runtime/" + name;
                MoveEntry(folder, Path.Combine(root, relative), true);
                changed.Add(relative);
            }
            foreach (var file in files)
            {
                var relative = packageRoot + "/Runtime/" + Path.GetFileName(file);
                MoveEntry(file, Path.Combine(root, relative), false);
                changed.Add(relative);
            }
            File.WriteAllText(Path.Combine(packageFolder, "package.json"), LocalPackageManifest(payload), new UTF8Encoding(false));
            AssetDatabase.Refresh(ImportAssetOptions.ForceSynchronousImport);

            var result = BridgeResult.Success(command);
            result.changedPaths.AddRange(changed);
            result.changedPaths.Add(packageRoot + "/package.json");
            result.data.packageRoot = packageRoot;
            return result.AddInfo("vpm.package_created", "已生成 local-reusable VPM 包。");
        }

        private static void MoveEntry(string source, string target, bool folder)
        {
            if (folder ? !Directory.Exists(source) : !File.Exists(source))
            {
                throw new IOException("source entry missing: " + source);
            }
            if (folder)
            {
                Directory.Move(source, target);
            }
            else
            {
                File.Move(source, target);
            }
        }

        internal static string LocalPackageManifest(BridgePayload payload)
        {
            var dependencies = (payload.packageDependencies ?? new List<BridgePackageDependency>())
                .Where(d => d != null)
                .OrderBy(d => d.packageId ?? "", StringComparer.Ordinal)
                .Select(d => JsonWriter.Quote(d.packageId) + ":" + JsonWriter.Quote(d.version));
            var text = new StringBuilder();
            text.Append("{\n");
            text.Append("  \"name\": ").Append(JsonWriter.Quote(payload.packageId)).Append(",\n");
            text.Append("  \"displayName\": ").Append(JsonWriter.Quote(payload.packageDisplayName)).Append(",\n");
            text.Append("  \"version\": ").Append(JsonWriter.Quote(payload.packageVersion)).Append(",\n");
            text.Append("  \"unity\": \"2022.3\",\n");
            text.Append("  \"vpmDependencies\": {").Append(string.Join(",", dependencies.ToArray())).Append("}\n");
            text.Append("}\n");
            return text.ToString();
        }

        private static BridgeResult ValidateAssetPaths(BridgeCommand command)
        {
            var paths = command.payload.expectedAssetPaths ?? new List<string>();
            if (paths.Count == 0 || paths.Any(p => string.IsNullOrWhiteSpace(p)
                || !(p.StartsWith("Assets/", StringComparison.Ordinal) || p.StartsWith("Packages/", StringComparison.Ordinal))))
            {
                return BridgeResult.Reject(command, "validation.asset_paths_invalid", "最小结构验证缺少有效素材路径。");
            }
            var missing = paths.Where(p => AssetDatabase.LoadMainAssetAtPath(p) == null).ToList();
            if (missing.Count > 0)
            {
                var refused = BridgeResult.Reject(command, "validation.asset_load_failed",
                    "至少一个计划素材无法由 AssetDatabase 加载。");
                refused.diagnostics.Add(BridgeDiagnostic.Error("validation.missing_assets",
                    "missing: " + string.Join("; ", missing.ToArray())));
                return refused;
            }
            var result = BridgeResult.Success(command);
            result.data.loadedAssetPaths.AddRange(paths.OrderBy(p => p, StringComparer.Ordinal));
            return result.AddInfo("validation.minimum_structure_passed",
                "计划素材可由 AssetDatabase 加载；该结果不代表 Avatar 或衣装语义正确。");
        }
        // ---- Avatar operations and inspections ----

        private static BridgeResult IdentifyAssets(BridgeCommand command)
        {
            GameObject avatar, outfit;
            if (!TryResolve(command.payload.avatarGlobalObjectId, out avatar) || !TryResolve(command.payload.outfitGlobalObjectId, out outfit))
            {
                return BridgeResult.Reject(command, "selection.not_found", "找不到已选择的 Avatar 或衣装，请重新选择。");
            }
            var result = BridgeResult.Success(command);
            result.data.avatarName = avatar.name;
            result.data.outfitName = outfit.name;
            return result.AddInfo("selection.identified", "已确认 " + avatar.name + " 与 " + outfit.name + "。");
        }

        private static BridgeResult InstallOutfit(BridgeCommand command)
        {
            var payload = command.payload;
            GameObject avatar, avatarArmature, outfit, outfitArmature;
            if (!TryResolve(payload.avatarGlobalObjectId, out avatar) || !TryResolve(payload.avatarArmatureGlobalObjectId, out avatarArmature)
                || !TryResolve(payload.outfitGlobalObjectId, out outfit) || !TryResolve(payload.outfitArmatureGlobalObjectId, out outfitArmature))
            {
                return BridgeResult.Reject(command, "outfit.selection_incomplete", "Avatar、衣装或 Armature 选择已失效。");
            }
            if (avatar.transform.IsChildOf(outfit.transform))
            {
                return BridgeResult.Reject(command, "outfit.invalid_hierarchy", "衣装不能是 Avatar 的父对象。");
            }
            if (command.dryRun)
            {
                return BridgeResult.Success(command).AddInfo("outfit.dry_run", "衣装安装检查通过，尚未修改项目。");
            }
            if (!outfit.transform.IsChildOf(avatar.transform))
            {
                Undo.SetTransformParent(outfit.transform, avatar.transform, "KIV: attach outfit");
            }
            ConfigureMergeArmature(outfitArmature, avatarArmature);
            MarkSceneDirty(avatar.scene);
            var result = BridgeResult.Success(command);
            result.changedPaths.Add(HierarchyPath(outfit));
            return result.AddInfo("outfit.installed", "已创建并配置 MA Merge Armature。");
        }

        // The outfit armature's Merge Armature (added when absent), merging
        // it into the avatar armature.
        internal static void ConfigureMergeArmature(GameObject outfitArmature, GameObject avatarArmature)
        {
            var merge = EnsureComponent<ModularAvatarMergeArmature>(outfitArmature);
            Undo.RecordObject(merge, "KIV: configure Merge Armature");
            merge.mergeTarget = new AvatarObjectReference(avatarArmature);
            merge.InferPrefixSuffix();
            EditorUtility.SetDirty(merge);
        }

        private static BridgeResult CreateToggle(BridgeCommand command)
        {
            GameObject avatar, outfit;
            if (!TryResolve(command.payload.avatarGlobalObjectId, out avatar) || !TryResolve(command.payload.outfitGlobalObjectId, out outfit))
            {
                return BridgeResult.Reject(command, "toggle.selection_incomplete", "Avatar 或衣装选择已失效。");
            }
            if (string.IsNullOrWhiteSpace(command.payload.toggleName))
            {
                return BridgeResult.Reject(command, "toggle.name_required", "请输入衣装开关名称。");
            }
            if (command.dryRun)
            {
                return BridgeResult.Success(command).AddInfo("toggle.dry_run", "开关创建检查通过，尚未修改项目。");
            }
            var label = command.payload.toggleName.Trim();
            var objectName = "KIV Toggle - " + label;
            // An existing toggle is reused, so repeating the command updates it.
            var toggleObject = Children(avatar.transform).Select(t => t.gameObject).FirstOrDefault(g => g.name == objectName);
            if (toggleObject == null)
            {
                toggleObject = new GameObject(objectName);
                Undo.RegisterCreatedObjectUndo(toggleObject, "KIV: create outfit toggle");
                Undo.SetTransformParent(toggleObject.transform, avatar.transform, "KIV: parent outfit toggle");
            }
            ConfigureOutfitToggle(toggleObject, outfit, label);
            MarkSceneDirty(avatar.scene);
            var result = BridgeResult.Success(command);
            result.changedPaths.Add(HierarchyPath(toggleObject));
            return result.AddInfo("toggle.created", "已创建 MA 菜单项和衣装开关。");
        }

        // Makes `toggleObject` the menu switch of `outfit`: a menu installer,
        // a toggle menu item labelled `label`, on by default when the outfit
        // is active itself, and an object toggle that shows the outfit.
        internal static ModularAvatarMenuItem ConfigureOutfitToggle(GameObject toggleObject, GameObject outfit, string label)
        {
            EnsureComponent<ModularAvatarMenuInstaller>(toggleObject);
            var item = EnsureComponent<ModularAvatarMenuItem>(toggleObject);
            Undo.RecordObject(item, "KIV: configure menu item");
            item.label = label;
            if (item.PortableControl == null)
            {
                item.PortableControl = new PortableControl();
            }
            item.PortableControl.Type = PortableControlType.Toggle;
            item.PortableControl.Value = 1;
            item.isDefault = outfit.activeSelf;
            var toggle = EnsureComponent<ModularAvatarObjectToggle>(toggleObject);
            Undo.RecordObject(toggle, "KIV: configure object toggle");
            toggle.Objects = new List<ToggledObject> { new ToggledObject { Object = new AvatarObjectReference(outfit), Active = true } };
            EditorUtility.SetDirty(item);
            EditorUtility.SetDirty(toggle);
            return item;
        }

        private static BridgeResult ValidateAvatar(BridgeCommand command)
        {
            GameObject avatar, outfit, outfitArmature;
            if (!TryResolve(command.payload.avatarGlobalObjectId, out avatar) || !TryResolve(command.payload.outfitGlobalObjectId, out outfit)
                || !TryResolve(command.payload.outfitArmatureGlobalObjectId, out outfitArmature))
            {
                return BridgeResult.Reject(command, "validation.selection_incomplete", "验证对象已经失效。");
            }
            if (outfit == avatar || !outfit.transform.IsChildOf(avatar.transform))
            {
                return BridgeResult.Reject(command, "validation.outfit_not_attached", "衣装尚未放入 Avatar 层级。");
            }
            if (outfitArmature.GetComponent<ModularAvatarMergeArmature>() == null)
            {
                return BridgeResult.Reject(command, "validation.merge_missing", "衣装 Armature 缺少 MA Merge Armature。");
            }
            return BridgeResult.Success(command).AddInfo("validation.passed", "衣装层级、Merge Armature 和选择引用检查通过。");
        }

        // The local load estimate over every skinned mesh renderer below the
        // avatar, inactive ones included.
        internal static void FillAvatarStatistics(GameObject avatar, BridgeData data)
        {
            var renderers = avatar.GetComponentsInChildren<SkinnedMeshRenderer>(true);
            data.avatarName = avatar.name;
            data.basis = "local_estimate";
            data.skinnedMeshRenderers = renderers.Length;
            long slots = 0, bones = 0, triangles = 0;
            foreach (var r in renderers)
            {
                slots += r.sharedMaterials == null ? 0 : r.sharedMaterials.Length;
                bones += r.bones == null ? 0 : r.bones.Length;
                triangles += TriangleCount(r.sharedMesh);
            }
            data.materialSlots = (int)Math.Min(slots, int.MaxValue);
            data.bones = (int)Math.Min(bones, int.MaxValue);
            data.triangles = (int)Math.Min(triangles, int.MaxValue);
        }

        private static BridgeResult AnalyzePerformance(BridgeCommand command)
        {
            GameObject avatar;
            if (!TryResolve(command.payload.avatarGlobalObjectId, out avatar))
            {
                return BridgeResult.Reject(command, "performance.avatar_not_found", "找不到要分析的 Avatar。");
            }
            var result = BridgeResult.Success(command);
            var data = result.data;
            FillAvatarStatistics(avatar, data);
            if (data.triangles > 70000)
            {
                data.recommendations.Add("三角面较多，建议检查衣装遮挡区域与 LOD/网格合并方案。");
            }
            if (data.materialSlots > 16)
            {
                data.recommendations.Add("材质槽较多，建议合并可共用贴图和材质的部件。");
            }
            if (data.skinnedMeshRenderers > 8)
            {
                data.recommendations.Add("Skinned Mesh Renderer 较多，可评估 Avatar Optimizer 的合并功能。");
            }
            return result.AddInfo("performance.estimated", "已生成本地结构估算；这不是 VRChat 官方性能等级。");
        }

        private static BridgeResult InspectAvatarReferences(BridgeCommand command)
        {
            GameObject avatar;
            if (!TryResolve(command.payload.avatarGlobalObjectId, out avatar))
            {
                return BridgeResult.Reject(command, "validation.avatar_not_found", "找不到要检查的 Avatar。");
            }
            var result = BridgeResult.Success(command);
            foreach (var renderer in avatar.GetComponentsInChildren<Renderer>(true))
            {
                var skinned = renderer as SkinnedMeshRenderer;
                if (skinned != null && skinned.sharedMesh == null)
                {
                    result.diagnostics.Add(BridgeDiagnostic.Error("references.missing_mesh",
                        "SkinnedMeshRenderer「" + renderer.name + "」的网格引用丢失。"));
                }
                var materials = renderer.sharedMaterials ?? new Material[0];
                for (var slot = 0; slot < materials.Length; slot++)
                {
                    if (materials[slot] == null)
                    {
                        result.diagnostics.Add(BridgeDiagnostic.Error("references.missing_material",
                            "Renderer「" + renderer.name + "」材质槽 " + slot.ToString(CultureInfo.InvariantCulture) + " 引用丢失。"));
                    }
                }
            }
            foreach (var t in DepthFirst(avatar.transform))
            {
                foreach (var component in t.gameObject.GetComponents<Component>())
                {
                    if (component == null)
                    {
                        result.diagnostics.Add(BridgeDiagnostic.Error("references.missing_script",
                            "层级中存在脚本缺失的组件（m_Script 空引用）。"));
                    }
                }
            }
            if (result.diagnostics.Count == 0)
            {
                result.AddInfo("references.clean", "Avatar 层级内网格、材质槽与脚本引用完整。");
            }
            return result;
        }

        private static BridgeResult InspectLighting(BridgeCommand command)
        {
            GameObject avatar;
            if (!TryResolve(command.payload.avatarGlobalObjectId, out avatar))
            {
                return BridgeResult.Reject(command, "validation.avatar_not_found", "找不到要检查的 Avatar。");
            }
            var scene = avatar.scene.IsValid() ? avatar.scene : SceneManager.GetActiveScene();
            if (!scene.IsValid())
            {
                return BridgeResult.Reject(command, "lighting.scene_invalid", "没有可检查的有效场景。");
            }
            int baked = 0, realtime = 0, probes = 0;
            foreach (var root in scene.GetRootGameObjects())
            {
                foreach (var light in root.GetComponentsInChildren<Light>(true))
                {
                    if (light.lightmapBakeType == LightmapBakeType.Baked)
                    {
                        baked++;
                    }
                    else
                    {
                        realtime++;
                    }
                }
                probes += root.GetComponentsInChildren<ReflectionProbe>(true).Length;
            }
            const string note = "本操作报告观察事实，不是官方光照评级。";
            var result = BridgeResult.Success(command);
            if (realtime > 0)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("lighting.realtime_lights_present",
                    "场景存在 " + realtime + " 个非纯烘焙光源（实时/混合）；光照烘焙状态可能影响观感一致性。" + note));
            }
            else if (baked > 0)
            {
                result.AddInfo("lighting.baked_only", "场景 " + baked + " 个光源均为纯烘焙；另观察到 " + probes + " 个反射探针。" + note);
            }
            else
            {
                result.AddInfo("lighting.clean", "场景无光源；观察到 " + probes + " 个反射探针。" + note);
            }
            return result;
        }

        private static BridgeResult InspectUploadReadiness(BridgeCommand command)
        {
            GameObject avatar;
            if (!TryResolve(command.payload.avatarGlobalObjectId, out avatar))
            {
                return BridgeResult.Reject(command, "validation.avatar_not_found", "找不到要检查的 Avatar。");
            }
            var result = BridgeResult.Success(command);
            var descriptor = FindType(AvatarDescriptorTypeName);
            if (descriptor == null)
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("upload_readiness.sdk_absent",
                    "本项目未检测到 VRChat Avatar SDK 前置组件；上传前置未就绪。这是前置观察，不是官方 SDK 判定。"));
            }
            else if (avatar.GetComponent(descriptor) == null)
            {
                result.diagnostics.Add(BridgeDiagnostic.Error("upload_readiness.descriptor_missing", "Avatar 上缺少 VRCAvatarDescriptor 组件。"));
            }
            else if (!avatar.GetComponents<Component>().Any(c => c != null && c.GetType().Name == "PipelineManager"))
            {
                result.diagnostics.Add(BridgeDiagnostic.Warning("upload_readiness.pipeline_missing",
                    "Avatar 上缺少 PipelineManager 组件（SDK 上传管道前置）。"));
            }
            else
            {
                result.AddInfo("upload_readiness.clean", "Avatar Descriptor 与 PipelineManager 前置组件在位。这是前置观察，不是官方 SDK 判定。");
            }
            return result.AddInfo("upload_readiness.build_target", "活动构建目标：" + EditorUserBuildSettings.activeBuildTarget + "。");
        }

        internal const string AvatarDescriptorTypeName = "VRC.SDK3.Avatars.Components.VRCAvatarDescriptor";

        // ---- Production job and restore ----

        private static readonly string[] TrackedFolders = { "Assets", "Packages", "ProjectSettings" };

        // What one plan job ended with.
        internal sealed class JobOutcome
        {
            public bool Ok;
            public string InstanceGlobalObjectId = "";
            public string Code = "";
            public string Message = "";
            public readonly List<string> ChangedPaths = new List<string>();

            public static JobOutcome Success() { return new JobOutcome { Ok = true }; }

            public static JobOutcome Failure(string code, string message)
            {
                return new JobOutcome { Code = code, Message = message };
            }
        }

        private static BridgeResult Receipt(BridgeCommand command)
        {
            return new BridgeResult
            {
                schemaVersion = command.schemaVersion,
                commandId = command.commandId,
                operation = command.operation,
                status = BridgeResult.Succeeded,
            };
        }

        private static BridgeResult ExecuteProductionJob(BridgeCommand command)
        {
            var payload = command.payload;
            if (string.IsNullOrWhiteSpace(payload.planHash) || string.IsNullOrWhiteSpace(payload.planSchemaVersion)
                || string.IsNullOrWhiteSpace(payload.planRef))
            {
                return BridgeResult.Reject(command, "bridge.payload_required", "execute_production_job 需要 planHash、planSchemaVersion 与 planRef。");
            }
            if (payload.planSchemaVersion != "0.3")
            {
                return BridgeResult.Reject(command, "plan_schema_version_unsupported",
                    "计划 schemaVersion " + payload.planSchemaVersion + " 不在支持集合内。");
            }
            var root = ProjectRoot();
            var planPath = Path.GetFullPath(Path.Combine(root, payload.planRef.Replace('\\', '/')));
            var bridgeFolder = Path.GetFullPath(Path.Combine(root, ".kiv", "bridge"));
            if (!BridgeEntryPoint.IsInside(planPath, bridgeFolder) || !File.Exists(planPath))
            {
                return BridgeResult.Reject(command, "plan_ref_missing", "计划文件在 job 目录中不存在或越出 job 目录。");
            }
            // The editor never takes the back end's word that the file is the approved plan.
            if (!DigestMatches(FileSha256(planPath), payload.planHash))
            {
                return BridgeResult.Reject(command, "plan_hash_mismatch", "计划文件哈希与 planHash 不一致，拒绝执行。");
            }
            BridgePlanDocument plan;
            try
            {
                plan = JsonUtility.FromJson<BridgePlanDocument>(File.ReadAllText(planPath, Encoding.UTF8));
            }
            catch (Exception e)
            {
                return BridgeResult.Reject(command, "plan_unreadable", "计划文件无法解析：" + e.Message);
            }
            if (plan == null || plan.jobs == null)
            {
                return BridgeResult.Reject(command, "plan_unreadable", "计划文件缺少作业序列。");
            }
            if (plan.jobs.Count == 0)
            {
                return BridgeResult.Reject(command, "plan_empty", "计划不含任何作业。");
            }

            var result = Receipt(command);
            result.data.dryRun = command.dryRun;
            result.data.replayed = false;
            result.data.planHash = payload.planHash;
            foreach (var job in plan.jobs)
            {
                result.data.steps.Add(new BridgeStep
                {
                    kind = job == null ? "" : job.kind,
                    status = "pending",
                    resolvedSource = job == null ? null : job.resolvedSource,
                });
            }
            if (command.dryRun)
            {
                result.data.projectFingerprint = ProjectFingerprint.Compute();
                return result;
            }

            result.data.projectFingerprintBefore = ProjectFingerprint.Compute();
            string problem;
            var snapshotId = SnapshotStore.Create(out problem);
            if (snapshotId == null)
            {
                return BridgeResult.Reject(command, "snapshot_failed", problem);
            }
            result.data.snapshotId = snapshotId;

            for (var i = 0; i < plan.jobs.Count; i++)
            {
                var job = plan.jobs[i] ?? new BridgePlanJob();
                JobOutcome outcome;
                try
                {
                    outcome = RunJob(job, plan, command);
                }
                catch (Exception e)
                {
                    // The snapshot exists and the project may be half
                    // changed: fail this step like any other, so the result
                    // still names the snapshot to restore.
                    outcome = JobOutcome.Failure("bridge.unhandled", e.GetType().Name + "：" + e.Message);
                }
                result.changedPaths.AddRange(outcome.ChangedPaths);
                if (!outcome.Ok)
                {
                    result.data.steps[i].status = "failed";
                    result.status = BridgeResult.Failed;
                    result.diagnostics.Add(BridgeDiagnostic.Error(outcome.Code,
                        "作业 " + job.jobId + "（" + job.kind + "）：" + outcome.Message + "；序列已中断，未执行后续作业。"));
                    break;
                }
                result.data.steps[i].status = "executed";
                if (!string.IsNullOrEmpty(outcome.InstanceGlobalObjectId) && string.IsNullOrEmpty(result.data.instanceGlobalObjectId))
                {
                    result.data.instanceGlobalObjectId = outcome.InstanceGlobalObjectId;
                }
            }

            AssetDatabase.SaveAssets();
            result.data.projectFingerprint = ProjectFingerprint.Compute();
            return result;
        }

        private static JobOutcome RunJob(BridgePlanJob job, BridgePlanDocument plan, BridgeCommand command)
        {
            switch (job.kind)
            {
                case "install_modular_asset": return InstallModularAsset(job, plan, command);
                case "attach_to_bone": return AttachToBone(job, plan);
                case "exclude_object": return ExcludeObject(job);
                case "set_object_active": return SetObjectActive(job);
                default:
                    return JobOutcome.Failure("job_kind_unknown", "作业 " + job.jobId + " 的 kind「" + job.kind + "」不在计划词表内。");
            }
        }

        internal static JobOutcome InstallModularAsset(BridgePlanJob job, BridgePlanDocument plan, BridgeCommand command)
        {
            if (string.IsNullOrWhiteSpace(job.sourcePackagePath) || string.IsNullOrWhiteSpace(job.manifestSha256))
            {
                return JobOutcome.Failure("source_not_staged", "来源物未由 provider 物化到 job 目录（缺 sourcePackagePath/manifestSha256）。");
            }
            var derived = new BridgeCommand
            {
                schemaVersion = command.schemaVersion,
                commandId = command.commandId,
                operation = "materialize_extracted_package",
                projectId = command.projectId,
                dryRun = false,
                payload = new BridgePayload { sourcePackagePath = job.sourcePackagePath, manifestSha256 = job.manifestSha256 },
            };
            var imported = MaterializeExtractedPackage(derived);
            if (imported.status != BridgeResult.Succeeded)
            {
                var error = imported.diagnostics.FirstOrDefault(d => d.severity == "error");
                return error != null ? JobOutcome.Failure(error.code, error.message)
                    : JobOutcome.Failure("source_import_failed", "来源物物化未成功。");
            }
            var outcome = new JobOutcome();
            outcome.ChangedPaths.AddRange(imported.data.importedAssetPaths);
            var prefabPath = imported.data.importedAssetPaths.FirstOrDefault(
                p => p.EndsWith(".prefab", StringComparison.OrdinalIgnoreCase));
            if (prefabPath == null)
            {
                return Failed(outcome, "instance_prefab_missing", "来源物内容已入项目，但未找到可实例化的 prefab 根。");
            }
            var prefab = AssetDatabase.LoadAssetAtPath<GameObject>(prefabPath);
            if (prefab == null)
            {
                return Failed(outcome, "instance_prefab_missing", "prefab 无法由 AssetDatabase 加载。");
            }
            var instance = PrefabUtility.InstantiatePrefab(prefab, SceneManager.GetActiveScene()) as GameObject;
            if (instance == null)
            {
                return Failed(outcome, "instance_failed", "prefab 实例化失败。");
            }
            // Later jobs find the instance by this name.
            if (!string.IsNullOrWhiteSpace(job.assetId))
            {
                instance.name = job.assetId;
            }
            outcome.Ok = true;
            outcome.InstanceGlobalObjectId = GlobalObjectId.GetGlobalObjectIdSlow(instance).ToString();
            return outcome;
        }

        private static JobOutcome Failed(JobOutcome outcome, string code, string message)
        {
            outcome.Code = code;
            outcome.Message = message;
            return outcome;
        }

        internal static JobOutcome AttachToBone(BridgePlanJob job, BridgePlanDocument plan)
        {
            var target = FindByName(job.selectorId);
            if (target == null)
            {
                return JobOutcome.Failure("selector_unresolved", "挂载对象 selectorId「" + job.selectorId + "」无解（场景中无同名对象）。");
            }
            GameObject avatar = null;
            var avatarName = plan.target == null ? "" : plan.target.avatarInstanceId;
            if (!string.IsNullOrWhiteSpace(avatarName))
            {
                avatar = FindByName(avatarName);
            }
            if (avatar == null)
            {
                avatar = ActiveSceneRoots().FirstOrDefault(r =>
                {
                    var a = r.GetComponent<Animator>();
                    return a != null && a.isHuman;
                });
            }
            var animator = avatar == null ? null : avatar.GetComponent<Animator>();
            if (animator == null)
            {
                return JobOutcome.Failure("avatar_not_found", "目标 Avatar 实例不存在或缺少 Animator。");
            }
            var boneName = Enum.GetNames(typeof(HumanBodyBones))
                .FirstOrDefault(n => string.Equals(n, (job.bone ?? "").Trim(), StringComparison.OrdinalIgnoreCase));
            Transform bone = null;
            if (boneName != null)
            {
                var value = (HumanBodyBones)Enum.Parse(typeof(HumanBodyBones), boneName);
                if (value != HumanBodyBones.LastBone)
                {
                    bone = animator.GetBoneTransform(value);
                }
            }
            if (bone == null)
            {
                return JobOutcome.Failure("bone_not_in_humanoid_mapping", "骨骼「" + job.bone + "」不在 Avatar 的 humanoid 映射内。");
            }
            var placement = job.localTransform ?? new BridgeLocalTransform();
            target.transform.SetParent(bone, false);
            target.transform.localPosition = new Vector3(placement.px, placement.py, placement.pz);
            target.transform.localRotation = new Quaternion(placement.qx, placement.qy, placement.qz, placement.qw);
            target.transform.localScale = new Vector3(placement.sx, placement.sy, placement.sz);
            return JobOutcome.Success();
        }

        internal static JobOutcome ExcludeObject(BridgePlanJob job)
        {
            var target = FindBySelector(job.selector);
            if (target == null)
            {
                return JobOutcome.Failure("selector_unresolved", "排除对象 selector 无解（目录条目不可达且 pathHint 无命中）。");
            }
            var marker = FindType("VRC.SDKVRCStripe.VRCMetaObject", "VRC.SDK3A.VRCMetaObject", "VRC.SDKBase.VRCMetaObject");
            if (marker == null)
            {
                return JobOutcome.Failure("exclude_marker_unavailable", "VRCMetaObject 类型未找到（VRCSDK 未在当前项目加载）；对象已定位但未被修改。");
            }
            var property = marker.GetProperty("excluded", BindingFlags.Public | BindingFlags.Instance);
            var field = property == null ? marker.GetField("excluded", BindingFlags.Public | BindingFlags.Instance) : null;
            if (property == null && field == null)
            {
                return JobOutcome.Failure("exclude_marker_unavailable", "VRCMetaObject 上找不到 excluded 成员（SDK 版本差异）；对象已定位但未被修改。");
            }
            var component = target.GetComponent(marker) ?? target.AddComponent(marker);
            if (property != null)
            {
                property.SetValue(component, true, null);
            }
            else
            {
                field.SetValue(component, true);
            }
            return JobOutcome.Success();
        }

        internal static JobOutcome SetObjectActive(BridgePlanJob job)
        {
            var target = FindBySelector(job.selector);
            if (target == null)
            {
                return JobOutcome.Failure("selector_unresolved", "对象 selector 无解。");
            }
            target.SetActive(job.active);
            return target.activeSelf == job.active ? JobOutcome.Success()
                : JobOutcome.Failure("active_state_mismatch", "激活态未按目标生效。");
        }

        private static GameObject[] ActiveSceneRoots()
        {
            var scene = SceneManager.GetActiveScene();
            return scene.IsValid() && scene.isLoaded ? scene.GetRootGameObjects() : new GameObject[0];
        }

        // The first object of that name in the active scene, level by level:
        // all roots first, then their children. Inactive objects count.
        internal static GameObject FindByName(string name)
        {
            if (string.IsNullOrWhiteSpace(name))
            {
                return null;
            }
            var level = ActiveSceneRoots().Select(r => r.transform).ToList();
            while (level.Count > 0)
            {
                var hit = level.FirstOrDefault(t => t.gameObject.name == name);
                if (hit != null)
                {
                    return hit.gameObject;
                }
                level = level.SelectMany(Children).ToList();
            }
            return null;
        }

        private static IEnumerable<Transform> Children(Transform t)
        {
            for (var i = 0; i < t.childCount; i++)
            {
                yield return t.GetChild(i);
            }
        }

        // `start` itself when it has the name, else its first descendant of
        // that name in breadth-first order.
        private static GameObject FindInSubtree(Transform start, string name)
        {
            var queue = new Queue<Transform>();
            queue.Enqueue(start);
            while (queue.Count > 0)
            {
                var t = queue.Dequeue();
                if (t.gameObject.name == name)
                {
                    return t.gameObject;
                }
                foreach (var child in Children(t))
                {
                    queue.Enqueue(child);
                }
            }
            return null;
        }

        internal static GameObject FindBySelector(BridgeObjectSelector selector)
        {
            if (selector == null)
            {
                return null;
            }
            if (selector.pathHint != null && selector.pathHint.Count > 0)
            {
                GameObject current = null;
                foreach (var name in selector.pathHint)
                {
                    GameObject match = null;
                    if (current == null)
                    {
                        foreach (var root in ActiveSceneRoots())
                        {
                            match = FindInSubtree(root.transform, name);
                            if (match != null)
                            {
                                break;
                            }
                        }
                    }
                    else
                    {
                        match = FindInSubtree(current.transform, name);
                    }
                    if (match == null)
                    {
                        return null;
                    }
                    current = match;
                }
                return current;
            }
            // A catalog entry alone names nothing here: the catalog lives in
            // the back end's library.
            return string.IsNullOrWhiteSpace(selector.selectorId) ? null : FindByName(selector.selectorId);
        }

        private static BridgeResult RestoreProject(BridgeCommand command)
        {
            var id = command.payload.snapshotId;
            if (string.IsNullOrWhiteSpace(id))
            {
                return BridgeResult.Reject(command, "bridge.payload_required", "restore_project 需要 snapshotId。");
            }
            if (SnapshotStore.Check(id) != null)
            {
                return BridgeResult.Fail(command, "restore_failed", "恢复点不存在或已被清理：" + id);
            }
            if (!command.dryRun)
            {
                var problem = SnapshotStore.Restore(id);
                if (problem != null)
                {
                    return BridgeResult.Fail(command, "restore_failed", "恢复失败：" + problem);
                }
                AssetDatabase.Refresh(ImportAssetOptions.ForceSynchronousImport);
            }
            var result = Receipt(command);
            if (!command.dryRun)
            {
                result.changedPaths.AddRange(new[] { "Assets/", "Packages/", "ProjectSettings/" });
            }
            result.data.restoredFrom = id;
            result.data.replayed = false;
            result.data.projectFingerprint = ProjectFingerprint.Compute();
            return result;
        }

        // Copies of the tracked folders under .kiv/bridge/snapshots/<id>.
        internal static class SnapshotStore
        {
            public static string Folder()
            {
                return Path.Combine(ProjectRoot(), ".kiv", "bridge", "snapshots");
            }

            // The new snapshot's id, or null with the problem text.
            public static string Create(out string problem)
            {
                problem = null;
                try
                {
                    var id = NewSnapshotId();
                    var folder = Path.Combine(Folder(), id);
                    Directory.CreateDirectory(folder);
                    foreach (var tracked in TrackedFolders)
                    {
                        var source = Path.Combine(ProjectRoot(), tracked);
                        if (Directory.Exists(source))
                        {
                            CopyFolder(source, Path.Combine(folder, tracked));
                        }
                    }
                    File.WriteAllText(Path.Combine(folder, "snapshot.meta"),
                        "{\"snapshotId\":" + JsonWriter.Quote(id) + ",\"phase\":\"pre_job\"}", new UTF8Encoding(false));
                    return id;
                }
                catch (Exception e)
                {
                    problem = "快照创建失败：" + e.Message;
                    return null;
                }
            }

            // Null when `id` names one existing folder directly below the
            // snapshot root, else the problem.
            public static string Check(string id)
            {
                if (string.IsNullOrWhiteSpace(id) || id == "." || id == ".." || id.IndexOfAny(new[] { '/', '\\', ':' }) >= 0
                    || id.IndexOfAny(Path.GetInvalidFileNameChars()) >= 0)
                {
                    return "invalid snapshot id";
                }
                return Directory.Exists(Path.Combine(Folder(), id)) ? null : "missing snapshot";
            }

            public static string Restore(string id)
            {
                var snapshot = Path.Combine(Folder(), id);
                var replaced = Path.Combine(Folder(), id + ".replaced");
                try
                {
                    foreach (var tracked in TrackedFolders)
                    {
                        var saved = Path.Combine(snapshot, tracked);
                        if (!Directory.Exists(saved))
                        {
                            continue;
                        }
                        var live = Path.Combine(ProjectRoot(), tracked);
                        if (Directory.Exists(live))
                        {
                            var keep = Path.Combine(replaced, tracked);
                            FolderTree.Delete(keep);
                            Directory.CreateDirectory(replaced);
                            Directory.Move(live, keep);
                        }
                        CopyFolder(saved, live);
                    }
                    return null;
                }
                catch (Exception e)
                {
                    return e.Message;
                }
            }
        }

        internal static void CopyFolder(string source, string target)
        {
            Directory.CreateDirectory(target);
            foreach (var file in Directory.GetFiles(source))
            {
                File.Copy(file, Path.Combine(target, Path.GetFileName(file)), true);
            }
            foreach (var folder in Directory.GetDirectories(source))
            {
                CopyFolder(folder, Path.Combine(target, Path.GetFileName(folder)));
            }
        }

        // A UUID version 7: 48 bits of Unix milliseconds, then ten random
        // bytes from a cryptographic generator with the version and variant bits.
        internal static string NewSnapshotId()
        {
            return FormatUuidV7(DateTimeOffset.UtcNow.ToUnixTimeMilliseconds(), RandomBytes(10));
        }

        private static byte[] RandomBytes(int count)
        {
            var bytes = new byte[count];
            using (var generator = RandomNumberGenerator.Create())
            {
                generator.GetBytes(bytes);
            }
            return bytes;
        }

        internal static string FormatUuidV7(long unixMilliseconds, byte[] random)
        {
            var bytes = new byte[16];
            for (var i = 0; i < 6; i++)
            {
                bytes[i] = (byte)(unixMilliseconds >> (8 * (5 - i)));
            }
            bytes[6] = (byte)(0x70 | (random[0] & 0x0F));
            bytes[7] = random[1];
            bytes[8] = (byte)(0x80 | (random[2] & 0x3F));
            Array.Copy(random, 3, bytes, 9, 7);
            var hex = Hex(bytes);
            return hex.Substring(0, 8) + "-" + hex.Substring(8, 4) + "-" + hex.Substring(12, 4) + "-"
                + hex.Substring(16, 4) + "-" + hex.Substring(20, 12);
        }
    }
}
