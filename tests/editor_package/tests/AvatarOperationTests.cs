using System.Linq;
using Kiv.Editor.Bridge;
using osmire.dev.modular_avatar.core;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Tests
{
    internal static class AvatarOperationTests
    {
        private sealed class Picks
        {
            public GameObject Avatar, AvatarArmature, Outfit, OutfitArmature;
        }

        private static Picks Scene()
        {
            var picks = new Picks { Avatar = Commands.Root("Avatar") };
            picks.AvatarArmature = Commands.Child(picks.Avatar, "Armature");
            picks.Outfit = Commands.Root("Dress");
            picks.OutfitArmature = Commands.Child(picks.Outfit, "Armature");
            return picks;
        }

        private static BridgeCommand For(string operation, Picks picks, bool dryRun, string id = "av-1")
        {
            var command = dryRun ? Commands.Make(operation, true, 4, id) : Commands.Real(operation, 4, id);
            command.payload.avatarGlobalObjectId = Commands.Id(picks.Avatar);
            command.payload.avatarArmatureGlobalObjectId = Commands.Id(picks.AvatarArmature);
            command.payload.outfitGlobalObjectId = Commands.Id(picks.Outfit);
            command.payload.outfitArmatureGlobalObjectId = Commands.Id(picks.OutfitArmature);
            return command;
        }

        [Test]
        private static void IdentifyAndInstallOutfit(TempProject p)
        {
            var picks = Scene();
            var identified = Commands.Run(For("identify_assets", picks, true));
            Commands.Expect(identified, "succeeded", "selection.identified");
            Check.Equal("已确认 Avatar 与 Dress。", identified.diagnostics[0].message);
            Check.Equal("Dress", identified.data.outfitName);

            var dry = Commands.Run(For("install_outfit", picks, true, "inst-d"));
            Commands.Expect(dry, "succeeded", "outfit.dry_run");
            Check.True(picks.Outfit.transform.parent == null, "dry run changes nothing");

            var result = Commands.Run(For("install_outfit", picks, false, "inst-1"));
            Commands.Expect(result, "succeeded", "outfit.installed");
            Check.True(picks.Outfit.transform.parent == picks.Avatar.transform, "attached");
            Check.Seq(new[] { "Avatar/Dress" }, result.changedPaths);
            Check.True(picks.OutfitArmature.GetComponent<ModularAvatarMergeArmature>().mergeTarget != null, "merge target set");
            Check.Seq(new[] { "SetTransformParent:KIV: attach outfit", "AddComponent:ModularAvatarMergeArmature", "RecordObject:KIV: configure Merge Armature" }, Undo.StubCalls);

            // Already below the avatar: not re-parented, still configured.
            Undo.StubCalls.Clear();
            var again = Commands.Run(For("install_outfit", picks, false, "inst-2"));
            Commands.Expect(again, "succeeded", "outfit.installed");
            Check.Seq(new[] { "RecordObject:KIV: configure Merge Armature" }, Undo.StubCalls);
            Check.Equal(1, picks.OutfitArmature.GetComponents<ModularAvatarMergeArmature>().Length, "one merge component");

            var inverted = Scene();
            inverted.Avatar.transform.SetParent(inverted.Outfit.transform, false);
            Commands.Expect(Commands.Run(For("install_outfit", inverted, true, "inst-3")), "rejected", "outfit.invalid_hierarchy");
            var same = For("install_outfit", inverted, true, "inst-4");
            same.payload.avatarGlobalObjectId = same.payload.outfitGlobalObjectId;
            Commands.Expect(Commands.Run(same), "rejected", "outfit.invalid_hierarchy");
            var gone = For("install_outfit", picks, true, "inst-5");
            gone.payload.outfitArmatureGlobalObjectId = "GlobalObjectId_V1-2-" + new string('1', 32) + "-5-0";
            Commands.Expect(Commands.Run(gone), "rejected", "outfit.selection_incomplete");
        }

        [Test]
        private static void ToggleIsNamedTrimmedAndReused(TempProject p)
        {
            var picks = Scene();
            picks.Outfit.transform.SetParent(picks.Avatar.transform, false);
            picks.Avatar.SetActive(false);
            var command = For("create_toggle", picks, false, "tg-1");
            command.payload.toggleName = "  Dress On ";
            var result = Commands.Run(command);
            Commands.Expect(result, "succeeded", "toggle.created");
            var toggle = picks.Avatar.transform.GetChild(2).gameObject;
            Check.Equal("KIV Toggle - Dress On", toggle.name);
            Check.Seq(new[] { "Avatar/KIV Toggle - Dress On" }, result.changedPaths);
            var item = toggle.GetComponent<ModularAvatarMenuItem>();
            Check.Equal("Dress On", item.label);
            Check.Equal(PortableControlType.Toggle, item.PortableControl.Type);
            Check.Equal(1, item.PortableControl.Value);
            Check.Equal(true, item.isDefault, "the outfit's own flag, though its parent is inactive");
            Check.True(toggle.GetComponent<ModularAvatarMenuInstaller>() != null, "menu installer");
            Check.Equal(1, toggle.GetComponent<ModularAvatarObjectToggle>().Objects.Count);
            Check.True(Undo.StubCalls.Contains("RegisterCreatedObjectUndo:KIV: create outfit toggle") && Undo.StubCalls.Contains("SetTransformParent:KIV: parent outfit toggle")
                && Undo.StubCalls.Contains("RecordObject:KIV: configure menu item") && Undo.StubCalls.Contains("RecordObject:KIV: configure object toggle"), string.Join("|", Undo.StubCalls));

            picks.Outfit.SetActive(false);
            var second = For("create_toggle", picks, false, "tg-2");
            second.payload.toggleName = "Dress On";
            Commands.Expect(Commands.Run(second), "succeeded", "toggle.created");
            Check.Equal(3, picks.Avatar.transform.childCount, "the toggle object is reused");
            Check.Equal(false, item.isDefault, "default follows the flag again");
            Check.Equal(1, toggle.GetComponent<ModularAvatarObjectToggle>().Objects.Count, "object list replaced");
            Check.Equal(1, toggle.GetComponents<ModularAvatarMenuItem>().Length, "one menu item");

            var blank = For("create_toggle", picks, true, "tg-3");
            blank.payload.toggleName = " ";
            Commands.Expect(Commands.Run(blank), "rejected", "toggle.name_required");
            var dry = For("create_toggle", picks, true, "tg-4");
            dry.payload.toggleName = "Other";
            Commands.Expect(Commands.Run(dry), "succeeded", "toggle.dry_run");
            Check.Equal(3, picks.Avatar.transform.childCount, "dry run creates nothing");
        }

        [Test]
        private static void ValidateAvatarChecksInOrder(TempProject p)
        {
            var picks = Scene();
            var gone = For("validate_avatar", picks, true);
            gone.payload.outfitArmatureGlobalObjectId = "";
            Commands.Expect(Commands.Run(gone), "rejected", "validation.selection_incomplete");
            Commands.Expect(Commands.Run(For("validate_avatar", picks, true)), "rejected", "validation.outfit_not_attached");
            picks.Outfit.transform.SetParent(picks.Avatar.transform, false);
            Commands.Expect(Commands.Run(For("validate_avatar", picks, true)), "rejected", "validation.merge_missing");
            picks.OutfitArmature.AddComponent<ModularAvatarMergeArmature>();
            Commands.Expect(Commands.Run(For("validate_avatar", picks, true)), "succeeded", "validation.passed");
        }

        private static GameObject Loaded(int renderers, int slots, uint indices)
        {
            var avatar = Commands.Root("Avatar");
            for (var i = 0; i < renderers; i++)
            {
                var holder = Commands.Child(avatar, "M" + i);
                holder.SetActive(i % 2 == 0);
                var smr = holder.AddComponent<SkinnedMeshRenderer>();
                smr.sharedMaterials = Enumerable.Range(0, i == 0 ? slots : 0).Select(_ => new Material()).ToArray();
                smr.bones = new Transform[2];
                if (i == 0)
                {
                    smr.sharedMesh = new Mesh();
                    smr.sharedMesh.StubSetIndexCounts(indices / 2, indices - indices / 2);
                }
            }
            return avatar;
        }

        [Test]
        private static void PerformanceThresholds(TempProject p)
        {
            var cases = new[]
            {
                new { Renderers = 8, Slots = 16, Indices = 210000u, Expected = 0 },
                new { Renderers = 9, Slots = 17, Indices = 210003u, Expected = 3 },
                new { Renderers = 1, Slots = 17, Indices = 3u, Expected = 1 },
            };
            var round = 0;
            foreach (var c in cases)
            {
                UnityEngine.SceneManagement.SceneManager.StubReset();
                UnityEngine.SceneManagement.SceneManager.StubOpenScene("Assets/Scenes/Main.unity");
                var avatar = Loaded(c.Renderers, c.Slots, c.Indices);
                var command = Commands.Make("analyze_performance", true, 1, "perf-" + round++);
                command.payload.avatarGlobalObjectId = Commands.Id(avatar);
                var result = Commands.Run(command);
                Commands.Expect(result, "succeeded", "performance.estimated");
                Check.Equal(c.Renderers, result.data.skinnedMeshRenderers, "inactive renderers count");
                Check.Equal(c.Slots, result.data.materialSlots);
                Check.Equal((int)(c.Indices / 3), result.data.triangles);
                Check.Equal(c.Renderers * 2, result.data.bones);
                Check.Equal(c.Expected, result.data.recommendations.Count, "recommendations for " + c.Renderers);
            }
            var missing = Commands.Make("analyze_performance", true, 1, "perf-x");
            Commands.Expect(Commands.Run(missing), "rejected", "performance.avatar_not_found");
            var huge = new Mesh();
            huge.StubSetIndexCounts(uint.MaxValue, uint.MaxValue, uint.MaxValue, uint.MaxValue);
            Check.Equal(int.MaxValue, BridgeCommandProcessor.TriangleCount(huge), "capped");
            Check.Equal(0, BridgeCommandProcessor.TriangleCount(null));
        }

        private static BridgeCommand Inspect(string operation, GameObject avatar, string id)
        {
            var command = Commands.Make(operation, true, 3, id);
            command.payload.avatarGlobalObjectId = Commands.Id(avatar);
            return command;
        }

        [Test]
        private static void ReferenceInspection(TempProject p)
        {
            var avatar = Commands.Root("Avatar");
            var body = Commands.Child(avatar, "Body").AddComponent<SkinnedMeshRenderer>();
            body.sharedMesh = new Mesh();
            body.sharedMaterials = new[] { new Material() };
            var clean = Commands.Run(Inspect("inspect_avatar_references", avatar, "ref-1"));
            Commands.Expect(clean, "succeeded", "references.clean");
            Check.Equal(1, clean.diagnostics.Count);

            var hidden = Commands.Child(avatar, "Hidden");
            hidden.SetActive(false);
            var broken = hidden.AddComponent<SkinnedMeshRenderer>();
            broken.sharedMaterials = new Material[] { null, new Material(), null };
            hidden.StubAddMissingScript();
            Commands.Child(hidden, "Deeper").StubAddMissingScript();
            var found = Commands.Run(Inspect("inspect_avatar_references", avatar, "ref-2"));
            Commands.Expect(found, "succeeded", "references.missing_mesh");
            Check.Seq(new[] { "references.missing_mesh", "references.missing_material", "references.missing_material", "references.missing_script", "references.missing_script" },
                found.diagnostics.Select(d => d.code));
            Check.Equal("SkinnedMeshRenderer「Hidden」的网格引用丢失。", found.diagnostics[0].message);
            Check.Equal("Renderer「Hidden」材质槽 0 引用丢失。", found.diagnostics[1].message);
            Check.Equal("Renderer「Hidden」材质槽 2 引用丢失。", found.diagnostics[2].message);
            var missing = Commands.Make("inspect_avatar_references", true, 3, "ref-3");
            Commands.Expect(Commands.Run(missing), "rejected", "validation.avatar_not_found");
        }

        [Test]
        private static void LightingInspection(TempProject p)
        {
            var avatar = Commands.Root("Avatar");
            var empty = Commands.Run(Inspect("inspect_lighting", avatar, "li-1"));
            Commands.Expect(empty, "succeeded", "lighting.clean");
            Check.Equal("场景无光源；观察到 0 个反射探针。本操作报告观察事实，不是官方光照评级。", empty.diagnostics[0].message);

            var lights = Commands.Root("Lights");
            lights.SetActive(false);
            Commands.Child(lights, "Sun").AddComponent<Light>().lightmapBakeType = LightmapBakeType.Baked;
            Commands.Child(lights, "Probe").AddComponent<ReflectionProbe>();
            var baked = Commands.Run(Inspect("inspect_lighting", avatar, "li-2"));
            Commands.Expect(baked, "succeeded", "lighting.baked_only");
            Check.Equal("场景 1 个光源均为纯烘焙；另观察到 1 个反射探针。本操作报告观察事实，不是官方光照评级。", baked.diagnostics[0].message);

            Commands.Child(lights, "Lamp").AddComponent<Light>().lightmapBakeType = LightmapBakeType.Mixed;
            var mixed = Commands.Run(Inspect("inspect_lighting", avatar, "li-3"));
            Commands.Expect(mixed, "succeeded", "lighting.realtime_lights_present");
            Check.Equal("warning", mixed.diagnostics[0].severity);
            Check.Equal(1, mixed.diagnostics.Count);
            Check.True(mixed.diagnostics[0].message.StartsWith("场景存在 1 个非纯烘焙光源（实时/混合）"), mixed.diagnostics[0].message);
        }

        [Test]
        private static void UploadReadinessWithoutTheSdk(TempProject p)
        {
            var avatar = Commands.Root("Avatar");
            EditorUserBuildSettings.activeBuildTarget = BuildTarget.Android;
            var result = Commands.Run(Inspect("inspect_upload_readiness", avatar, "up-1"));
            Commands.Expect(result, "succeeded", "upload_readiness.sdk_absent");
            Check.Equal("warning", result.diagnostics[0].severity);
            Check.Equal("upload_readiness.build_target", result.diagnostics[1].code);
            Check.Equal("活动构建目标：Android。", result.diagnostics[1].message);
            EditorUserBuildSettings.activeBuildTarget = BuildTarget.StandaloneWindows64;
        }

        [Test(NeedsSdk = true)]
        private static void UploadReadinessWithTheSdk(TempProject p)
        {
            var avatar = Commands.Root("Avatar");
            var codes = new System.Collections.Generic.List<string>();
            codes.Add(Commands.Codes(Commands.Run(Inspect("inspect_upload_readiness", avatar, "up-1"))));
            avatar.AddComponent(BridgeCommandProcessor.FindType(BridgeCommandProcessor.AvatarDescriptorTypeName));
            codes.Add(Commands.Codes(Commands.Run(Inspect("inspect_upload_readiness", avatar, "up-2"))));
            avatar.AddComponent(BridgeCommandProcessor.FindType("VRC.Core.PipelineManager"));
            codes.Add(Commands.Codes(Commands.Run(Inspect("inspect_upload_readiness", avatar, "up-3"))));
            Check.Seq(new[]
            {
                "upload_readiness.descriptor_missing,upload_readiness.build_target",
                "upload_readiness.pipeline_missing,upload_readiness.build_target",
                "upload_readiness.clean,upload_readiness.build_target",
            }, codes);
        }
    }
}
