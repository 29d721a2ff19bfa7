using System;
using System.Collections;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Text;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The face-tracking facts of a production result ("faceTracking"): the
    // blend-shape vocabularies of the owned active Avatar's skinned meshes,
    // the face-tracking parameters of its animator controllers and
    // expression parameters, the components of face-tracking tools, the
    // synced bits of its own expression parameters, and the creator menus
    // of the line's imported scripts that could apply a face-tracking patch.
    // Without an owned Avatar the state stays "no_avatar"; the replay marker
    // and the menus are read either way.
    internal static class YoxFaceTracking
    {
        public const string NoAvatar = "no_avatar";
        public const string MarkerFile = "ProjectSettings/KIV.FaceTracking.json";
        public const int MaxMeshes = 128;
        public const int MaxRendererChars = 1024;
        public const int MaxBlendShapes = 65536;
        public const int MaxParameters = 1024;
        public const int MaxComponents = 64;
        public const int MaxNameChars = 256;
        public const int MaxMenus = 64;
        public const int MaxSourceIdChars = 100;
        public const int MaxScriptPathChars = 1024;
        public const int MaxMenuPathChars = 400;
        public const long MaxSyncedBits = 65536;

        // The 52 blend-shape locations of ARKit face tracking, in ordinal
        // order.
        public static readonly string[] Arkit52 =
        {
            "browDownLeft", "browDownRight", "browInnerUp", "browOuterUpLeft", "browOuterUpRight", "cheekPuff",
            "cheekSquintLeft", "cheekSquintRight", "eyeBlinkLeft", "eyeBlinkRight", "eyeLookDownLeft",
            "eyeLookDownRight", "eyeLookInLeft", "eyeLookInRight", "eyeLookOutLeft", "eyeLookOutRight",
            "eyeLookUpLeft", "eyeLookUpRight", "eyeSquintLeft", "eyeSquintRight", "eyeWideLeft", "eyeWideRight",
            "jawForward", "jawLeft", "jawOpen", "jawRight", "mouthClose", "mouthDimpleLeft", "mouthDimpleRight",
            "mouthFrownLeft", "mouthFrownRight", "mouthFunnel", "mouthLeft", "mouthLowerDownLeft",
            "mouthLowerDownRight", "mouthPressLeft", "mouthPressRight", "mouthPucker", "mouthRight",
            "mouthRollLower", "mouthRollUpper", "mouthShrugLower", "mouthShrugUpper", "mouthSmileLeft",
            "mouthSmileRight", "mouthStretchLeft", "mouthStretchRight", "mouthUpperUpLeft", "mouthUpperUpRight",
            "noseSneerLeft", "noseSneerRight", "tongueOut",
        };

        public static readonly string[] UnifiedCore12 =
        {
            "EyeClosedLeft", "EyeClosedRight", "EyeSquintLeft", "EyeSquintRight", "EyeWideLeft", "EyeWideRight",
            "JawOpen", "JawLeft", "JawRight", "JawForward", "MouthClosed", "TongueOut",
        };

        public static readonly string[] SranipalCore12 =
        {
            "Eye_Left_Blink", "Eye_Right_Blink", "Eye_Left_Wide", "Eye_Right_Wide", "Jaw_Open", "Jaw_Left",
            "Jaw_Right", "Jaw_Forward", "Mouth_Ape_Shape", "Mouth_Pout", "Tongue_LongStep1", "Tongue_LongStep2",
        };

        private static readonly KeyValuePair<string, string[]>[] Vocabularies =
        {
            new KeyValuePair<string, string[]>("arkit52-v1", Arkit52),
            new KeyValuePair<string, string[]>("unified-core12-v1", UnifiedCore12),
            new KeyValuePair<string, string[]>("sranipal-core12-v1", SranipalCore12),
        };

        private static readonly string[] TrackingFlags = { "FacialExpressionsDisabled", "EyeTrackingActive", "LipTrackingActive" };

        // Menu roots of Unity and the SDK, never a creator's patch.
        private static readonly string[] NativeMenuRoots =
            { "File", "Edit", "Assets", "GameObject", "Component", "Window", "Help", "CONTEXT", "VRChat SDK" };

        public static YoxObject Observe(YoxSceneObservation scene, YoxObject plan)
        {
            var state = NoAvatar;
            var truncated = false;
            var meshes = new List<object>();
            var parameters = new List<object>();
            var components = new List<object>();
            var observed = false;
            long bits = 0;
            var avatar = scene == null ? null : scene.ActiveAvatar;
            if (avatar != null)
            {
                var partial = false;
                meshes = Meshes(avatar, ref truncated, ref partial);
                observed = SyncedBits(avatar, out bits);
                parameters = Bounded(ParameterNames(avatar).Where(IsTrackingName), MaxParameters, ref truncated);
                components = Bounded(avatar.GetComponentsInChildren<Component>(true)
                    .Where(c => c != null).Select(c => c.GetType().FullName).Where(IsToolComponent), MaxComponents, ref truncated);
                state = partial ? "partial" : "observed";
            }
            var menus = PatchMenus(plan);
            if (menus.Count > MaxMenus)
            {
                menus = menus.Take(MaxMenus).ToList();
                truncated = true;
            }
            if (truncated && state == "observed")
            {
                state = "partial";
            }
            var facts = new YoxObject();
            facts.Set("schemaVersion", "0.1");
            facts.Set("evidence", "unity_source");
            facts.Set("observedAt", DateTime.UtcNow.ToString("yyyy-MM-dd'T'HH:mm:ss.fffffff'Z'", CultureInfo.InvariantCulture));
            facts.Set("state", state);
            facts.Set("runtime", "unknown");
            facts.Set("builtParameterBudget", "unknown");
            facts.Set("truncated", truncated);
            facts.Set("manualReplayRequired", File.Exists(Path.Combine(BridgeCommandProcessor.ProjectRoot(), MarkerFile)));
            facts.Set("expressionParametersObserved", observed);
            facts.Set("sourceSyncedParameterBits", observed ? bits : 0L);
            facts.Set("meshes", meshes);
            facts.Set("parameters", parameters);
            facts.Set("components", components);
            facts.Set("patchMenus", menus.Select(m => (object)m.Record()).ToList());
            return facts;
        }

        // One entry per skinned renderer: its path, blend-shape count and the
        // vocabularies' names among its blend shapes. A renderer without a
        // mesh makes the facts partial; one beyond a bound is left out.
        private static List<object> Meshes(GameObject avatar, ref bool truncated, ref bool partial)
        {
            var meshes = new List<object>();
            foreach (var renderer in avatar.GetComponentsInChildren<SkinnedMeshRenderer>(true))
            {
                if (meshes.Count >= MaxMeshes)
                {
                    truncated = true;
                    break;
                }
                var path = YoxMeasure.RelativePath(avatar.transform, renderer.transform);
                var mesh = renderer.sharedMesh;
                var count = mesh == null ? 0 : mesh.blendShapeCount;
                if (!YoxMeasure.IsPath(path, MaxRendererChars) || count > MaxBlendShapes)
                {
                    truncated = true;
                    continue;
                }
                partial |= mesh == null;
                var names = new HashSet<string>(StringComparer.Ordinal);
                for (var i = 0; i < count; i++)
                {
                    names.Add(mesh.GetBlendShapeName(i));
                }
                var profiles = new List<object>();
                foreach (var vocabulary in Vocabularies)
                {
                    var profile = new YoxObject();
                    profile.Set("id", vocabulary.Key);
                    profile.Set("referenceCount", (long)vocabulary.Value.Length);
                    profile.Set("matched", vocabulary.Value.Where(names.Contains).Select(n => (object)n).ToList());
                    profiles.Add(profile);
                }
                var entry = new YoxObject();
                entry.Set("renderer", path);
                entry.Set("blendShapeCount", (long)count);
                entry.Set("missingMesh", mesh == null);
                entry.Set("profiles", profiles);
                meshes.Add(entry);
            }
            return meshes;
        }

        // The synced bits of the descriptor's expression parameters (1 per
        // synced Bool, 8 per synced Int or Float); false when the asset is
        // missing, a named entry lacks its sync flag or has another type, or
        // the sum passes 65536. Entries without a name are skipped.
        private static bool SyncedBits(GameObject avatar, out long bits)
        {
            bits = 0;
            var entries = ExpressionParameterEntries(avatar);
            if (entries == null)
            {
                return false;
            }
            foreach (var entry in entries)
            {
                var name = YoxMeasure.Member(entry, YoxExternalNames.ExpressionParameterName) as string;
                if (string.IsNullOrEmpty(name))
                {
                    continue;
                }
                var synced = YoxMeasure.Member(entry, YoxExternalNames.ExpressionParameterSynced);
                var cost = YoxParameterBudget.BitsOf(YoxMeasure.Member(entry, YoxExternalNames.ExpressionParameterType));
                if (!(synced is bool) || cost == 0)
                {
                    bits = 0;
                    return false;
                }
                if ((bool)synced)
                {
                    bits += cost;
                }
                if (bits > MaxSyncedBits)
                {
                    bits = 0;
                    return false;
                }
            }
            return true;
        }

        private static IEnumerable ExpressionParameterEntries(GameObject avatar)
        {
            var descriptor = Descriptor(avatar);
            var asset = YoxMeasure.Member(descriptor, YoxExternalNames.ExpressionParameters) as UnityEngine.Object;
            return asset == null ? null : YoxMeasure.Member(asset, YoxExternalNames.ExpressionParameterList) as IEnumerable;
        }

        private static Component Descriptor(GameObject avatar)
        {
            return avatar.GetComponents<Component>()
                .FirstOrDefault(c => c != null && c.GetType().FullName == BridgeCommandProcessor.AvatarDescriptorTypeName);
        }

        // The parameter names of the Avatar's animator controllers (its
        // Animators, Modular Avatar's merge-animator components and the
        // descriptor's playable layers) and of its expression parameters.
        private static IEnumerable<string> ParameterNames(GameObject avatar)
        {
            var controllers = new List<object>();
            controllers.AddRange(avatar.GetComponentsInChildren<Animator>(true).Select(a => (object)a.runtimeAnimatorController));
            var merge = YoxExternalNames.FindType(YoxExternalNames.MergeAnimatorType);
            if (merge != null)
            {
                controllers.AddRange(avatar.GetComponentsInChildren<Component>(true).Where(c => merge.IsInstanceOfType(c))
                    .Select(c => YoxMeasure.Member(c, YoxExternalNames.MergeAnimatorController)));
            }
            var descriptor = Descriptor(avatar);
            foreach (var member in YoxExternalNames.PlayableLayers)
            {
                foreach (var layer in YoxMeasure.Member(descriptor, member) as IEnumerable ?? new object[0])
                {
                    controllers.Add(YoxMeasure.Member(layer, YoxExternalNames.PlayableLayerController));
                }
            }
            foreach (var controller in controllers.OfType<UnityEditor.Animations.AnimatorController>())
            {
                foreach (var parameter in controller.parameters ?? new AnimatorControllerParameter[0])
                {
                    if (parameter != null) yield return parameter.name;
                }
            }
            foreach (var entry in ExpressionParameterEntries(avatar) ?? new object[0])
            {
                var name = YoxMeasure.Member(entry, YoxExternalNames.ExpressionParameterName) as string;
                if (name != null) yield return name;
            }
        }

        // A name of face tracking: OSC face-tracking paths and flags, and
        // the vocabularies' blend-shape names.
        public static bool IsTrackingName(string name)
        {
            return name != null && (name.Contains("/v2/") || name.StartsWith("FT/", StringComparison.Ordinal)
                || name.StartsWith("VRCFT/", StringComparison.Ordinal) || TrackingFlags.Contains(name)
                || Vocabularies.Any(v => v.Value.Contains(name)));
        }

        // Modular Avatar's components and those of face-tracking tools.
        private static bool IsToolComponent(string typeName)
        {
            return typeName != null && (typeName.StartsWith(YoxExternalNames.ModularAvatarNamespace, StringComparison.Ordinal)
                || typeName.StartsWith("VF.", StringComparison.Ordinal) || typeName.StartsWith("Pawlygon.", StringComparison.Ordinal)
                || typeName.IndexOf("VRCFury", StringComparison.OrdinalIgnoreCase) >= 0);
        }

        // Distinct names in ordinal order, up to `limit`; a name too long or
        // with a control character is left out. Either sets `truncated`.
        private static List<object> Bounded(IEnumerable<string> names, int limit, ref bool truncated)
        {
            var kept = new SortedSet<string>(StringComparer.Ordinal);
            foreach (var name in names)
            {
                if (!YoxMeasure.IsName(name, MaxNameChars))
                {
                    truncated = true;
                    continue;
                }
                kept.Add(name);
            }
            if (kept.Count > limit)
            {
                truncated = true;
            }
            return kept.Take(limit).Select(n => (object)n).ToList();
        }

        // A creator's menu command that could apply a face-tracking patch.
        public sealed class Menu
        {
            public string Id;
            public string SourceId;
            public string ScriptPath;
            public string MenuPath;

            public YoxObject Record()
            {
                var record = new YoxObject();
                record.Set("id", Id);
                record.Set("sourceId", SourceId);
                record.Set("scriptPath", ScriptPath);
                record.Set("menuPath", MenuPath);
                return record;
            }
        }

        // The menus the scripts of the plan's sources register, sorted by
        // id: a menu path registered exactly once among all editor menu
        // items, by a static method taking no argument or a menu command,
        // whose form a creator's menu may have; a path two sources offer is
        // dropped.
        public static List<Menu> PatchMenus(YoxObject plan)
        {
            var registered = new Dictionary<string, int>(StringComparer.Ordinal);
            foreach (var method in TypeCache.GetMethodsWithAttribute<MenuItem>())
            {
                foreach (MenuItem item in method.GetCustomAttributes(typeof(MenuItem), false))
                {
                    if (item.validate || item.menuItem == null) continue;
                    int count;
                    registered.TryGetValue(item.menuItem, out count);
                    registered[item.menuItem] = count + 1;
                }
            }
            var offered = new Dictionary<string, List<Menu>>(StringComparer.Ordinal);
            foreach (var element in plan == null ? new List<object>() : plan.Get("sources") as List<object> ?? new List<object>())
            {
                var source = element as YoxObject;
                var sourceId = YoxObject.TextOf(source, "sourceId");
                if (!YoxMeasure.IsName(sourceId, MaxSourceIdChars)) continue;
                foreach (var scriptPath in (source.Get("assetPaths") as List<object> ?? new List<object>()).OfType<string>())
                {
                    if (!IsScriptPath(scriptPath)) continue;
                    var script = AssetDatabase.LoadAssetAtPath<MonoScript>(scriptPath);
                    var type = script == null ? null : script.GetClass();
                    if (type == null) continue;
                    foreach (var method in type.GetMethods(BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.DeclaredOnly))
                    {
                        var arguments = method.GetParameters();
                        if (arguments.Length > 1 || (arguments.Length == 1 && arguments[0].ParameterType != typeof(MenuCommand))) continue;
                        foreach (MenuItem item in method.GetCustomAttributes(typeof(MenuItem), false))
                        {
                            int count;
                            if (item.validate || !IsCreatorMenuPath(item.menuItem)
                                || !registered.TryGetValue(item.menuItem, out count) || count != 1) continue;
                            List<Menu> offers;
                            if (!offered.TryGetValue(item.menuItem, out offers))
                            {
                                offered[item.menuItem] = offers = new List<Menu>();
                            }
                            if (offers.Any(o => o.SourceId == sourceId && o.ScriptPath == scriptPath)) continue;
                            offers.Add(new Menu
                            {
                                Id = BridgeCommandProcessor.Sha256Hex(Encoding.UTF8.GetBytes(sourceId + "\n" + scriptPath + "\n" + item.menuItem)),
                                SourceId = sourceId,
                                ScriptPath = scriptPath,
                                MenuPath = item.menuItem,
                            });
                        }
                    }
                }
            }
            return offered.Values.Where(o => o.Select(m => m.SourceId).Distinct().Count() == 1).Select(o => o[0])
                .OrderBy(m => m.Id, StringComparer.Ordinal).ToList();
        }

        // A project script: below "Assets/", ".cs" in any case, no control
        // character, ':' or '\', and no empty, "." or ".." segment.
        public static bool IsScriptPath(string path)
        {
            return path != null && path.StartsWith("Assets/", StringComparison.Ordinal)
                && path.EndsWith(".cs", StringComparison.OrdinalIgnoreCase) && YoxFiles.CodePoints(path) <= MaxScriptPathChars
                && !YoxFiles.HasControl(path) && path.IndexOf(':') < 0 && path.IndexOf('\\') < 0
                && path.Split('/').All(s => s.Length > 0 && s != "." && s != "..");
        }

        // At least two segments, none empty, at most 400 characters, no
        // control character, no hotkey ('%', '#', '&' or " _") and no native
        // root.
        public static bool IsCreatorMenuPath(string path)
        {
            if (path == null || YoxFiles.CodePoints(path) > MaxMenuPathChars || YoxFiles.HasControl(path)
                || path.IndexOfAny(new[] { '%', '#', '&' }) >= 0 || path.Contains(" _"))
            {
                return false;
            }
            var segments = path.Split('/');
            return segments.Length >= 2 && segments.All(s => s.Length > 0) && !NativeMenuRoots.Contains(segments[0]);
        }
    }
}
