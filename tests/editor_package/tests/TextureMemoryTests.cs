using System.Collections.Generic;
using System.IO;
using System.Linq;
using Kiv.Editor.Bridge;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Tests
{
    // The owned active Avatar's texture memory on both platforms, and the
    // import of reviewed changes to it.
    internal static class TextureMemoryTests
    {
        private const string Shader = "99999999999999999999999999999999";

        private static string Guid(char c) { return new string(c, 32); }

        // The line's Avatar wears a renderer with one material using the
        // textures of `guids`; another owned Avatar uses Other.png.
        private static void Wear(TempProject p, WorkScenes.Line line, params string[] guids)
        {
            Measurements.Material(p, "Assets/Mat/Body.mat", Guid('m'), Shader, guids);
            Measurements.Renderer(line.Avatar, "Skin", true, null, "Assets/Mat/Body.mat");
        }

        private static Dictionary<string, YoxObject> ByPath(YoxObject report)
        {
            return Measurements.List(report.Get("textures")).ToDictionary(t => (string)t.Get("path"));
        }

        [Test]
        private static void EveryTextureWithItsReasonOnBothPlatforms(TempProject p)
        {
            var line = WorkScenes.Assembled(p);
            Measurements.Picture(p, "Assets/Tex/Body.png", 1024, 1024, Guid('1'), Measurements.Importer(more:
                ", \"platforms\": [{\"name\": \"Android\", \"overridden\": true, \"maxTextureSize\": 512, \"format\": \"ASTC_4x4\"}]"));
            Measurements.Picture(p, "Assets/Tex/Npot.png", 1000, 1000, Guid('2'), Measurements.Importer());
            Measurements.Picture(p, "Assets/Tex/Normal.png", 512, 512, Guid('3'), Measurements.Importer(more: ", \"textureType\": 1"));
            Measurements.Asset(p, "Assets/Tex/Generated.asset", "UnityEngine.Texture2D", "{\"width\": 16, \"height\": 16}", Guid('4'));
            Measurements.Picture(p, "Assets/Tex/Sky.png", 256, 256, Guid('5'), Measurements.Importer(more: ", \"textureShape\": 2"));
            Measurements.Picture(p, "Assets/Tex/Odd.png", 64, 64, Guid('6'), Measurements.Importer("RGBA64"));
            Measurements.Picture(p, "Packages/com.creator/Tex/Shared.png", 64, 64, Guid('7'), Measurements.Importer());
            Measurements.Picture(p, "Assets/Tex/Other.png", 64, 64, Guid('8'), Measurements.Importer());
            Wear(p, line, Guid('1'), Guid('2'), Guid('3'), Guid('4'), Guid('5'), Guid('6'), Guid('7'), Guid('8'));
            // A second owned Avatar, not the active one, wears Other.png.
            var other = (GameObject)PrefabUtility.InstantiatePrefab(AssetDatabase.LoadAssetAtPath<GameObject>(WorkScenes.AvatarPrefab),
                UnityEngine.SceneManagement.SceneManager.GetActiveScene());
            Measurements.Material(p, "Assets/Mat/Other.mat", Guid('n'), Shader, Guid('8'));
            Measurements.Renderer(other, "Skin", true, null, "Assets/Mat/Other.mat");
            line.Ownership.Avatars.Add(new YoxOwnership.OwnedAvatar { GlobalObjectId = WorkScenes.Id(other), AvatarKey = "recipe-1" });
            line.Ownership.Save();
            Measurements.SaveAndReopen();

            var reports = Measurements.List(Measurements.Inspect(p).Get("textureMemory"));
            Check.Seq(new object[] { "pc", "android" }, reports.Select(r => r.Get("platform")), "platforms");
            var pc = ByPath(reports[0]);
            Check.Seq(new[] { "Assets/Tex/Body.png", "Assets/Tex/Generated.asset", "Assets/Tex/Normal.png", "Assets/Tex/Npot.png",
                "Assets/Tex/Odd.png", "Assets/Tex/Other.png", "Assets/Tex/Sky.png", "Packages/com.creator/Tex/Shared.png" },
                Measurements.List(reports[0].Get("textures")).Select(t => (string)t.Get("path")), "sorted by path");
            var reasons = new Dictionary<string, string>
            {
                { "Assets/Tex/Body.png", "" },
                { "Assets/Tex/Generated.asset", "no_texture_importer" },
                { "Assets/Tex/Normal.png", "specialized_texture" },
                { "Assets/Tex/Npot.png", "non_power_of_two" },
                { "Assets/Tex/Odd.png", "unsupported_format" },
                { "Assets/Tex/Other.png", "shared_with_other_avatar" },
                { "Assets/Tex/Sky.png", "unsupported_texture" },
                { "Packages/com.creator/Tex/Shared.png", "read_only_texture" },
            };
            foreach (var reason in reasons)
            {
                Check.Equal((object)reason.Value, pc[reason.Key].Get("reason"), reason.Key);
                Check.Equal((object)(reason.Value == ""), pc[reason.Key].Get("editable"), reason.Key + " editable");
            }
            Check.Equal("{\"id\": \"" + Guid('1') + ":2800000\",\"path\": \"Assets/Tex/Body.png\",\"width\": 1024,\"height\": 1024,"
                + "\"format\": \"BC7\",\"mipmap\": true,\"faces\": 1,\"estimatedBytes\": 1398128,\"known\": true,\"maxSize\": 2048,"
                + "\"editable\": true,\"reason\": \"\"}", WorkScenes.Json(pc["Assets/Tex/Body.png"]), "an editable texture");
            Check.Equal((object)6L, pc["Assets/Tex/Sky.png"].Get("faces"), "a cube map has six faces");
            Check.Equal((object)524448L, pc["Assets/Tex/Sky.png"].Get("estimatedBytes"), "cube map estimate");
            Check.Equal((object)"RGBA32", pc["Assets/Tex/Generated.asset"].Get("format"), "the texture's own format");
            Check.Equal("{\"format\": \"RGBA64\",\"known\": false,\"estimatedBytes\": 0}", Known(pc["Assets/Tex/Odd.png"]), "unknown format");
            Check.Equal((object)false, reports[0].Get("complete"), "incomplete");
            Check.Equal((object)"unknown", reports[0].Get("rank"), "no rank while incomplete");
            Check.Equal((object)pc.Values.Sum(t => (long)t.Get("estimatedBytes")), reports[0].Get("totalBytes"), "total");

            // Android's own settings: the override halves Body to 512.
            var android = ByPath(reports[1]);
            Check.Equal("{\"width\": 512,\"format\": \"ASTC_4x4\",\"estimatedBytes\": 349552,\"maxSize\": 512}",
                Sized(android["Assets/Tex/Body.png"]), "Android sizing");
            Check.Equal((object)1000L, android["Assets/Tex/Npot.png"].Get("width"), "no halving for a texture that is no power of two");
        }

        private static string Known(YoxObject texture)
        {
            var picked = new YoxObject();
            foreach (var key in new[] { "format", "known", "estimatedBytes" }) picked.Set(key, texture.Get(key));
            return WorkScenes.Json(picked);
        }

        private static string Sized(YoxObject texture)
        {
            var picked = new YoxObject();
            foreach (var key in new[] { "width", "format", "estimatedBytes", "maxSize" }) picked.Set(key, texture.Get(key));
            return WorkScenes.Json(picked);
        }

        [Test]
        private static void RanksAtTheBudgetEdges(TempProject p)
        {
            var line = WorkScenes.Assembled(p);
            // 4096 x 2560 RGBA32 without mipmaps: exactly 40 MiB.
            Measurements.Picture(p, "Assets/Tex/Big.png", 4096, 2560, Guid('1'),
                Measurements.Importer("RGBA32", "RGBA32", ", \"mipmapEnabled\": false, \"maxTextureSize\": 4096"));
            Measurements.Picture(p, "Assets/Tex/Dot.png", 1, 1, Guid('2'),
                Measurements.Importer("Alpha8", "Alpha8", ", \"mipmapEnabled\": false"));
            Wear(p, line, Guid('1'));
            Measurements.SaveAndReopen();
            var reports = Measurements.List(Measurements.Inspect(p).Get("textureMemory"));
            Check.Equal("41943040 excellent / 41943040 poor", Ranks(reports), "at the budgets");

            Measurements.Material(p, "Assets/Mat/Body.mat", Guid('m'), Shader, Guid('1'), Guid('2'));
            WorkScenes.Reopen();
            reports = Measurements.List(Measurements.Inspect(p).Get("textureMemory"));
            Check.Equal("41943041 good / 41943041 very_poor", Ranks(reports), "one byte more");
        }

        private static string Ranks(List<YoxObject> reports)
        {
            return string.Join(" / ", reports.Select(r => r.Get("totalBytes") + " " + r.Get("rank")));
        }

        private static string Change(string path, string platform, int maxSize, string format)
        {
            return "{\"path\": \"" + path + "\", \"platform\": \"" + platform + "\", \"maxSize\": " + maxSize
                + ", \"format\": \"" + format + "\"}";
        }

        [Test]
        private static void ReviewedChangesAreImportedAndRechecked(TempProject p)
        {
            var line = WorkScenes.Assembled(p);
            Measurements.Picture(p, "Assets/Tex/Body.png", 1024, 1024, Guid('1'), Measurements.Importer());
            Measurements.Picture(p, "Assets/Tex/Skin.png", 512, 512, Guid('2'), Measurements.Importer("RGBA32"));
            Measurements.Picture(p, "Assets/Tex/Npot.png", 1000, 1000, Guid('3'), Measurements.Importer());
            Wear(p, line, Guid('1'), Guid('2'), Guid('3'));
            Measurements.SaveAndReopen();
            var metaBefore = p.Read("Assets/Tex/Body.png.meta") + p.Read("Assets/Tex/Skin.png.meta");

            // One change outside the scope refuses the whole request first.
            var refusals = new[]
            {
                Change("Assets/Tex/Npot.png", "pc", 512, "BC7"),
                Change("Assets/Tex/Body.png", "pc", 4096, "BC7"),
                Change("Assets/Tex/Body.png", "pc", 256, "BC7"),
                Change("Assets/Tex/Body.png", "pc", 1000, "BC7"),
                Change("Assets/Tex/Body.png", "android", 512, "BC7"),
                Change("Assets/Tex/Gone.png", "pc", 512, "BC7"),
            };
            foreach (var refused in refusals)
            {
                var result = Measurements.Run(p, "yox_texture_import",
                    ",\n\"textureChanges\": [" + Change("Assets/Tex/Skin.png", "pc", 512, "BC7") + ", " + refused + "]");
                Check.Equal(YoxTextureImport.ScopeMessage, Measurements.Failure(result), refused);
                Check.Equal(metaBefore, p.Read("Assets/Tex/Body.png.meta") + p.Read("Assets/Tex/Skin.png.meta"),
                    "nothing written before " + refused);
            }

            var imported = Measurements.Run(p, "yox_texture_import", ",\n\"textureChanges\": ["
                + Change("Assets/Tex/Body.png", "pc", 512, "BC7") + ", " + Change("Assets/Tex/Skin.png", "pc", 512, "BC7") + "]");
            var data = WorkScenes.Data(imported);
            Check.Seq(new[] { "Assets/Tex/Body.png", "Assets/Tex/Skin.png" }, imported.ChangedPaths, "changed");
            var pc = ByPath(Measurements.Obj(data.Get("textureMemory"), 0));
            Check.Equal("{\"width\": 512,\"format\": \"BC7\",\"estimatedBytes\": 349552,\"maxSize\": 512}",
                Sized(pc["Assets/Tex/Body.png"]), "halved by the new maximum size");
            Check.Equal("{\"width\": 512,\"format\": \"BC7\",\"estimatedBytes\": 349552,\"maxSize\": 512}",
                Sized(pc["Assets/Tex/Skin.png"]), "the block format");
            var android = ByPath(Measurements.Obj(data.Get("textureMemory"), 1));
            Check.Equal((object)2048L, android["Assets/Tex/Body.png"].Get("maxSize"), "Android keeps its settings");
            Check.True(p.Read("Assets/Tex/Body.png.meta").Contains("\"name\":\"Standalone\",\"overridden\":true,\"maxTextureSize\":512,\"format\":\"BC7\""),
                "the importer kept the PC override");
        }
    }
}
