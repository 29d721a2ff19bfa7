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
            var folder = Path.GetDirectoryName(path);
            if (string.IsNullOrEmpty(folder))
            {
                throw new IOException("回执路径缺少父目录。");
            }
            Directory.CreateDirectory(folder);
            var temporary = path + ".tmp";
            File.WriteAllText(temporary, BridgeResultJson.Serialize(result), new UTF8Encoding(false));
            if (File.Exists(path))
            {
                File.Delete(temporary);
            }
            else
            {
                File.Move(temporary, path);
            }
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
                .Select(d => ManifestText(d.packageId) + ":" + ManifestText(d.version));
            var text = new StringBuilder();
            text.Append("{\n");
            text.Append("  \"name\": ").Append(ManifestText(payload.packageId)).Append(",\n");
            text.Append("  \"displayName\": ").Append(ManifestText(payload.packageDisplayName)).Append(",\n");
            text.Append("  \"version\": ").Append(ManifestText(payload.packageVersion)).Append(",\n");
            text.Append("  \"unity\": \"2022.3\",\n");
            text.Append("  \"vpmDependencies\": {").Append(string.Join(",", dependencies.ToArray())).Append("}\n");
            text.Append("}\n");
            return text.ToString();
        }

        // Quoted JSON text. Besides backslash, quotation mark, CR and LF every
        // other control character is escaped too: the values come from
        // purchased files and must not make the manifest invalid JSON.
        private static string ManifestText(string value)
        {
            var text = new StringBuilder("\"");
            foreach (var c in value ?? "")
            {
                switch (c)
                {
                    case '\\': text.Append("\\\\"); break;
                    case '"': text.Append("\\\""); break;
                    case '\r': text.Append("\\r"); break;
                    case '\n': text.Append("\\n"); break;
                    default:
                        if (c < 0x20)
                        {
                            text.Append("\\u").Append(((int)c).ToString("x4", CultureInfo.InvariantCulture));
                        }
                        else
                        {
                            text.Append(c);
                        }
                        break;
                }
            }
            return text.Append('"').ToString();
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
        // ---- Avatar operations, inspections, production job and restore ----

        private static BridgeResult NotYetAvailable(BridgeCommand command)
        {
            throw new NotSupportedException(command.operation);
        }

        private static BridgeResult IdentifyAssets(BridgeCommand command) { return NotYetAvailable(command); }
        private static BridgeResult InstallOutfit(BridgeCommand command) { return NotYetAvailable(command); }
        private static BridgeResult CreateToggle(BridgeCommand command) { return NotYetAvailable(command); }
        private static BridgeResult ValidateAvatar(BridgeCommand command) { return NotYetAvailable(command); }
        private static BridgeResult AnalyzePerformance(BridgeCommand command) { return NotYetAvailable(command); }
        private static BridgeResult ExecuteProductionJob(BridgeCommand command) { return NotYetAvailable(command); }
        private static BridgeResult RestoreProject(BridgeCommand command) { return NotYetAvailable(command); }
        private static BridgeResult InspectAvatarReferences(BridgeCommand command) { return NotYetAvailable(command); }
        private static BridgeResult InspectLighting(BridgeCommand command) { return NotYetAvailable(command); }
        private static BridgeResult InspectUploadReadiness(BridgeCommand command) { return NotYetAvailable(command); }
    }

    // The project fingerprint: the active scene's saved state and its live
    // hierarchy, so a command planned against another state is refused.
    internal static class ProjectFingerprint
    {
        public static string Compute()
        {
            var scene = SceneManager.GetActiveScene();
            if (!scene.IsValid())
            {
                return "no-scene";
            }
            var text = new StringBuilder();
            text.Append(scene.path).Append('|');
            text.Append(string.IsNullOrEmpty(scene.path) ? "unsaved" : AssetDatabase.GetAssetDependencyHash(scene.path).ToString());
            foreach (var root in scene.GetRootGameObjects())
            {
                Describe(text, root.transform);
            }
            return "v1:" + BridgeCommandProcessor.Sha256Hex(Encoding.UTF8.GetBytes(text.ToString()));
        }

        private static void Describe(StringBuilder text, Transform transform)
        {
            var gameObject = transform.gameObject;
            text.Append('|').Append(transform.GetSiblingIndex().ToString(CultureInfo.InvariantCulture))
                .Append(':').Append(gameObject.name)
                .Append(':').Append(gameObject.activeSelf ? '1' : '0');
            foreach (var component in gameObject.GetComponents<Component>())
            {
                text.Append(':').Append(component == null ? "missing" : component.GetType().FullName);
            }
            for (var i = 0; i < transform.childCount; i++)
            {
                Describe(text, transform.GetChild(i));
            }
        }
    }
}
