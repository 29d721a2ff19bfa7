using System.Collections.Generic;
using System.IO;
using System.Linq;
using Kiv.Editor.Bridge;
using osmire.dev.modular_avatar.core;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Tests
{
    // yox_assemble: a new base, a target rebuilt in place, a copy under a
    // new key, the switches and groups, the fits, and the baseline after.
    internal static class AssemblyTests
    {
        private static readonly string Coat = Assemblies.Outfit("s2", "merge_armature", "", "Coat", true,
            ", \"saved\": false, \"group\": \"Looks\", \"fit\": {\"objects\": ["
            + "{\"path\": \"\", \"localPosition\": {\"x\": 0, \"y\": 0.01, \"z\": 0}, \"localRotation\": {\"x\": 0, \"y\": 0, \"z\": 0, \"w\": 1}, \"localScale\": {\"x\": 1, \"y\": 1, \"z\": 1}},"
            + "{\"path\": \"Button#2\", \"localPosition\": {\"x\": 0.1, \"y\": 0, \"z\": 0}, \"localRotation\": {\"x\": 0, \"y\": 0, \"z\": 0, \"w\": 1}, \"localScale\": {\"x\": 1, \"y\": 1, \"z\": 1}},"
            + "{\"path\": \"Armature/Gone\", \"localPosition\": {\"x\": 0, \"y\": 0, \"z\": 0}, \"localRotation\": {\"x\": 0, \"y\": 0, \"z\": 0, \"w\": 1}, \"localScale\": {\"x\": 1, \"y\": 1, \"z\": 1}}]}");
        private static readonly string Hat = Assemblies.Outfit("s3", "attach_to_bone", "Head", " Hat ", false, ", \"group\": \"Looks\"");
        private static readonly string Scarf = Assemblies.Outfit("s4", "attach_to_bone", "Spine", "", true);

        private static YoxObject Observed(YoxObject data)
        {
            return (YoxObject)data.Get("observedSelection");
        }

        private static ModularAvatarMenuItem Item(string switchId)
        {
            return Assemblies.Resolve(switchId).GetComponent<ModularAvatarMenuItem>();
        }

        [Test]
        private static void NewBaseBindsEveryOutfitWithItsSwitchAndFit(TempProject p)
        {
            Assemblies.Prepare(p);
            p.Write(YoxFits.ReportFile, "{}");
            var data = WorkScenes.Data(Assemblies.Run(Assemblies.Assemble(p, new[] { Coat, Hat, Scarf })));
            Check.Equal("[{\"sourceId\": \"s2\",\"paths\": [\"Armature/Gone\"]}]", WorkScenes.Json(data.Get("fitSkipped")), "unresolved fit path");
            Check.True(!p.Exists(YoxFits.ReportFile), "the report of the old baseline is gone");

            // Another Editor process sees the request again, field for field.
            WorkScenes.Reopen();
            data = WorkScenes.Data(Assemblies.Run(Assemblies.Command(p, "yox_inspect", "null")));
            Check.Equal("{\"avatarPrefab\": \"Assets/Mika/Mika.prefab\",\"outfits\": ["
                + "{\"sourceId\": \"s2\",\"prefabPath\": \"Assets/Coat/Coat.prefab\",\"mode\": \"merge_armature\",\"bone\": \"\","
                + "\"toggleName\": \"Coat\",\"active\": true,\"saved\": false,\"group\": \"Looks\"},"
                + "{\"sourceId\": \"s3\",\"prefabPath\": \"Assets/Hat/Hat.prefab\",\"mode\": \"attach_to_bone\",\"bone\": \"Head\","
                + "\"toggleName\": \" Hat \",\"active\": false,\"saved\": true,\"group\": \"Looks\"},"
                + "{\"sourceId\": \"s4\",\"prefabPath\": \"Assets/Scarf/Scarf.prefab\",\"mode\": \"attach_to_bone\",\"bone\": \"Spine\","
                + "\"toggleName\": \"\",\"active\": true,\"saved\": true,\"group\": \"\"}]}",
                WorkScenes.Json(Observed(data)), "observed selection");
            Check.Equal("[\"s1\",\"s2\",\"s3\",\"s4\",\"s5\"]", WorkScenes.Json(data.Get("usedSourceIds")),
                "the Avatar's, the outfits' and the coat material's sources");

            var record = YoxOwnership.Load(WorkScenes.RunId);
            var avatar = Assemblies.Resolve((string)data.Get("avatarGlobalObjectId"));
            Check.Equal(record.Avatars.Single().GlobalObjectId, (string)data.Get("avatarGlobalObjectId"), "owned Avatar");
            Check.Seq(new[] { "s2", "s3", "s4" }, record.Outfits.Select(o => o.SourceId), "outfits in selection order");
            Check.Equal(YoxOwnership.OwnerKey("", "s3"), record.Outfits[1].OwnerKey, "owner key");
            Check.Equal("", record.Outfits[2].SwitchGlobalObjectId, "no switch for a blank name");

            var coat = Assemblies.Resolve(record.Outfits[0].InstanceGlobalObjectId);
            Check.True(coat.transform.parent == avatar.transform, "the coat sits on the Avatar");
            var merge = coat.GetComponentsInChildren<ModularAvatarMergeArmature>(true).Single();
            Check.Equal("Armature/Hips", merge.mergeTarget.referencePath, "merged into the Avatar's Hips");
            var hat = Assemblies.Resolve(record.Outfits[1].InstanceGlobalObjectId);
            Check.Equal("Head", hat.transform.parent.name, "the hat on its bone");
            Check.True(!hat.activeSelf, "hidden by default");
            Check.Equal(0.01f, coat.transform.localPosition.y, "fitted root");
            Check.Equal(0.1f, YoxFits.Resolve(coat.transform, "Button#2").localPosition.x, "fitted second button");
            Check.Equal(0f, YoxFits.Resolve(coat.transform, "Button#1").localPosition.x, "first button untouched");

            var coatSwitch = Item(record.Outfits[0].SwitchGlobalObjectId);
            var hatSwitch = Item(record.Outfits[1].SwitchGlobalObjectId);
            Check.Equal("KIV Toggle - Hat", hatSwitch.gameObject.name, "switch object named by the trimmed label");
            Check.True(coatSwitch.isDefault && !coatSwitch.isSaved && !hatSwitch.isDefault && hatSwitch.isSaved, "defaults and saving");
            Check.Seq(new[] { 1, 2 }, new[] { coatSwitch.PortableControl.Value, hatSwitch.PortableControl.Value }, "group numbered in list order");
            Check.Equal("KIV/Group/Looks", hatSwitch.PortableControl.Parameter, "group parameter");

            // The baseline: the garments in selection order, each root first
            // and then depth-first, the fitted values as the floats' doubles.
            var baseline = (YoxObject)YoxJson.Parse(p.Read(YoxFits.BaselineFile));
            var garments = Assemblies.Objects(baseline.Get("garments"));
            Check.Seq(new[] { "s2", "s3", "s4" }, garments.Select(g => (string)g.Get("sourceId")), "garments");
            Check.Seq(new[] { "", "Armature", "Armature/Hips", "CoatMesh", "Button#1", "Button#2" },
                Assemblies.Objects(garments[0].Get("objects")).Select(o => (string)o.Get("path")), "coat objects");
            Check.True(p.Read(YoxFits.BaselineFile).Contains("\"y\": 0.009999999776482582"), "the float's exact double, shortest");
            Check.True(!p.Exists(".kiv/yox-fit-baseline.pending"), "written through a pending file");
        }

        [Test]
        private static void BindingsThatCannotBeMadeAreRefusedBeforeTheSceneChanges(TempProject p)
        {
            Assemblies.Prepare(p);
            var cases = new Dictionary<string, string>
            {
                { Assemblies.Outfit("s2", "attach_to_bone", "Head", "", true), "Outfit s2 has a skinned mesh and cannot be attached to a bone." },
                { Assemblies.Outfit("s3", "attach_to_bone", "Tail", "", true), "The avatar has no humanoid bone Tail for outfit s3." },
                { Assemblies.Outfit("s3", "glue", "Head", "", true), "Outfit s3 of the assembly is malformed." },
                { Assemblies.Outfit("s3", "attach_to_bone", "Head", "", true, ", \"saved\": \"no\""), "Outfit s3 of the assembly is malformed." },
                { Assemblies.Outfit("s4", "merge_armature", "", "", true), "The outfit prefab Assets/Scarf/Scarf.prefab has no armature to merge." },
                { Assemblies.Outfit("s3", "attach_to_bone", "Head", "", true).Replace("Hat/Hat", "Scarf/Scarf"),
                    "The outfit prefab Assets/Scarf/Scarf.prefab is not among the prepared assets of source s3." },
            };
            var before = File.ReadAllBytes(p.Path_(YoxWorkScene.ScenePath));
            foreach (var c in cases)
            {
                Check.Equal(c.Value, Assemblies.Failure(Assemblies.Run(Assemblies.Assemble(p, new[] { c.Key }))), c.Value);
                Check.Equal(0, SceneManager.GetActiveScene().GetRootGameObjects().Length, "nothing left in the scene: " + c.Value);
            }
            Check.Equal("The assembly names outfit source s3 twice.",
                Assemblies.Failure(Assemblies.Run(Assemblies.Assemble(p, new[] { Hat, Hat }))), "one outfit per source");
            Check.Equal("The assembly target is not an Avatar this line owns.", Assemblies.Failure(Assemblies.Run(
                Assemblies.Assemble(p, new[] { Hat }, Assemblies.Target("GlobalObjectId_V1-2-x", null, "s3")))), "no owned Avatar");
            Check.Equal("The assembly target writes source s2, which the selection does not hold.", Assemblies.Failure(Assemblies.Run(
                Assemblies.Assemble(p, new[] { Hat }, Assemblies.Target("g", null, "s2")))), "write outside the selection");
            Check.Seq(before, File.ReadAllBytes(p.Path_(YoxWorkScene.ScenePath)), "scene file unchanged");
            Check.True(!p.Exists(YoxOwnership.FilePath) && !p.Exists(YoxFits.BaselineFile), "no record, no baseline");
        }

        [Test]
        private static void TargetRebindsOnlyWrittenSourcesAndDropsTheOthers(TempProject p)
        {
            Assemblies.Prepare(p);
            WorkScenes.Data(Assemblies.Run(Assemblies.Assemble(p, new[] { Coat, Hat, Scarf })));
            var first = YoxOwnership.Load(WorkScenes.RunId);
            var avatarId = first.Avatars.Single().GlobalObjectId;
            WorkScenes.Reopen();

            // The hat gets another label (written again), the scarf leaves
            // the selection, the coat stays as it is, listed last.
            var cap = Hat.Replace(" Hat ", "Cap");
            var data = WorkScenes.Data(Assemblies.Run(Assemblies.Assemble(p, new[] { cap, Coat }, Assemblies.Target(avatarId, null, "s3"))));
            Check.Equal((object)avatarId, data.Get("avatarGlobalObjectId"), "the same Avatar");
            var record = YoxOwnership.Load(WorkScenes.RunId);
            Check.Seq(new[] { "s3", "s2" }, record.Outfits.Select(o => o.SourceId), "record in selection order");
            Check.Equal(first.Outfits[0].InstanceGlobalObjectId, record.Outfits[1].InstanceGlobalObjectId, "the coat kept");
            Check.Equal(first.Outfits[0].SwitchGlobalObjectId, record.Outfits[1].SwitchGlobalObjectId, "its switch kept");
            Check.True(record.Outfits[0].InstanceGlobalObjectId != first.Outfits[1].InstanceGlobalObjectId, "the hat bound anew");
            foreach (var gone in new[] { first.Outfits[1].InstanceGlobalObjectId, first.Outfits[1].SwitchGlobalObjectId, first.Outfits[2].InstanceGlobalObjectId })
            {
                GameObject found;
                Check.True(!BridgeCommandProcessor.TryResolve(gone, out found), "deleted " + gone);
            }
            Check.Equal("Cap", Item(record.Outfits[0].SwitchGlobalObjectId).label, "new label");
            Check.Seq(new[] { 2, 1 }, new[] { Item(record.Outfits[1].SwitchGlobalObjectId), Item(record.Outfits[0].SwitchGlobalObjectId) }
                .Select(i => i.PortableControl.Value), "the group numbered again in the new order");
            Check.Equal(2, ((List<object>)Observed(data).Get("outfits")).Count, "two outfits observed");

            // The kept coat's garment stays ahead of the new hat's; the
            // scarf's is gone.
            var garments = Assemblies.Objects(((YoxObject)YoxJson.Parse(p.Read(YoxFits.BaselineFile))).Get("garments"));
            Check.Seq(new[] { "s2", "s3" }, garments.Select(g => (string)g.Get("sourceId")), "kept garment first");
        }

        // The earlier baseline is read before anything changes: one that
        // cannot be read refuses the assembly and leaves the scene, the
        // record and the baseline as they were.
        [Test]
        private static void ABaselineThatCannotBeReadRefusesATargetedAssembly(TempProject p)
        {
            Assemblies.Prepare(p);
            WorkScenes.Data(Assemblies.Run(Assemblies.Assemble(p, new[] { Coat, Hat })));
            var avatarId = YoxOwnership.Load(WorkScenes.RunId).Avatars.Single().GlobalObjectId;
            WorkScenes.Reopen();
            p.Write(YoxFits.BaselineFile, "{\"runId\": ");
            var scene = File.ReadAllBytes(p.Path_(YoxWorkScene.ScenePath));
            var record = p.Read(YoxOwnership.FilePath);
            var result = Assemblies.Run(Assemblies.Assemble(p, new[] { Hat }, Assemblies.Target(avatarId, null, "s3")));
            Check.Equal("failed", result.Status, "status");
            Check.True(result.Diagnostics[0].message.StartsWith(YoxFits.BaselineFile + " cannot be read: it is not JSON"),
                result.Diagnostics[0].message);
            Check.Seq(scene, File.ReadAllBytes(p.Path_(YoxWorkScene.ScenePath)), "scene unchanged");
            Check.Equal(record, p.Read(YoxOwnership.FilePath), "record unchanged");
            Check.Equal("{\"runId\": ", p.Read(YoxFits.BaselineFile), "baseline unchanged");
        }

        [Test]
        private static void NewAvatarKeyMakesACopyOfTheTarget(TempProject p)
        {
            Assemblies.Prepare(p);
            WorkScenes.Data(Assemblies.Run(Assemblies.Assemble(p, new[] { Coat, Hat })));
            var first = YoxOwnership.Load(WorkScenes.RunId);
            var baseId = first.Avatars.Single().GlobalObjectId;
            var head = Assemblies.Resolve(baseId).GetComponent<Animator>().GetBoneTransform(HumanBodyBones.Head);
            head.localScale = new Vector3(1.5f, 1.5f, 1.5f);
            EditorSceneManager.SaveScene(SceneManager.GetActiveScene());
            WorkScenes.Reopen();

            var data = WorkScenes.Data(Assemblies.Run(Assemblies.Assemble(p, new[] { Hat }, Assemblies.Target(baseId, "recipe-0123456789abcdef01234567", "s3"))));
            var copyId = (string)data.Get("avatarGlobalObjectId");
            Check.True(copyId != baseId, "another Avatar");
            var record = YoxOwnership.Load(WorkScenes.RunId);
            Check.Seq(new[] { baseId, copyId }, record.Avatars.Select(a => a.GlobalObjectId), "both owned");
            Check.Seq(new[] { false, true }, record.Avatars.Select(a => a.ActiveTarget), "the copy is the target");
            Check.Equal("recipe-0123456789abcdef01234567/" + YoxOwnership.OwnerKey("", "s3"), record.Outfits.Last().OwnerKey, "keyed owner");
            Check.Equal(3, record.Outfits.Count, "the base keeps its outfits");
            var copy = Assemblies.Resolve(copyId);
            Check.Equal(WorkScenes.AvatarPrefab, YoxSceneObservation.PrefabPathOf(copy), "an instance of the Avatar prefab");
            Check.Equal(1.5f, copy.GetComponent<Animator>().GetBoneTransform(HumanBodyBones.Head).localScale.x, "the base's override");
            Check.Seq(new[] { "Armature", "Body", "KIV Toggle - Hat" }, Enumerable.Range(0, copy.transform.childCount)
                .Select(i => copy.transform.GetChild(i).name), "the hat's switch, no copy of the base's outfits");
            var avatars = Assemblies.Objects(data.Get("avatars"));
            Check.Equal("recipe-0123456789abcdef01234567", (string)avatars[1].Get("avatarKey"), "key observed");
            Check.Equal(1, ((List<object>)Observed(data).Get("outfits")).Count, "the copy's selection");
        }
    }
}
