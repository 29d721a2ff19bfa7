using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The texture memory of the owned active Avatar ("textureMemory"): every
    // texture it depends on, measured once with the PC (Standalone) and once
    // with the Android import settings, sorted by asset path and name, with
    // the total and its rank. A power-of-two texture is sized as imported:
    // its source size halved until it fits the platform's maximum size.
    internal static class YoxTextureMemory
    {
        public const string Pc = "pc";
        public const string Android = "android";
        public const int MaxTextures = 2048;
        private const long MiB = 1048576;

        private struct BlockFormat
        {
            public readonly int BytesPerBlock;
            public readonly int BlockEdge;

            public BlockFormat(int bytesPerBlock, int blockEdge)
            {
                BytesPerBlock = bytesPerBlock;
                BlockEdge = blockEdge;
            }
        }

        // The formats an estimate knows, by Unity's texture format name;
        // crunched formats take the size of their block format once decoded.
        private static readonly Dictionary<string, BlockFormat> Formats = new Dictionary<string, BlockFormat>(StringComparer.Ordinal)
        {
            { "Alpha8", new BlockFormat(1, 1) }, { "R8", new BlockFormat(1, 1) },
            { "R16", new BlockFormat(2, 1) }, { "RG16", new BlockFormat(2, 1) },
            { "RHalf", new BlockFormat(2, 1) }, { "RGB16", new BlockFormat(2, 1) },
            { "RGBA16", new BlockFormat(2, 1) }, { "ARGB16", new BlockFormat(2, 1) },
            { "RGB24", new BlockFormat(3, 1) }, { "RGBA32", new BlockFormat(4, 1) },
            { "ARGB32", new BlockFormat(4, 1) }, { "BGRA32", new BlockFormat(4, 1) },
            { "RFloat", new BlockFormat(4, 1) }, { "RGHalf", new BlockFormat(4, 1) },
            { "RGFloat", new BlockFormat(8, 1) }, { "RGBAHalf", new BlockFormat(8, 1) },
            { "RGBAFloat", new BlockFormat(16, 1) }, { "DXT1", new BlockFormat(8, 4) },
            { "DXT1Crunched", new BlockFormat(8, 4) }, { "DXT5", new BlockFormat(16, 4) },
            { "DXT5Crunched", new BlockFormat(16, 4) }, { "BC4", new BlockFormat(8, 4) },
            { "BC5", new BlockFormat(16, 4) }, { "BC6H", new BlockFormat(16, 4) },
            { "BC7", new BlockFormat(16, 4) }, { "ETC_RGB4", new BlockFormat(8, 4) },
            { "ETC_RGB4Crunched", new BlockFormat(8, 4) }, { "ETC2_RGB", new BlockFormat(8, 4) },
            { "ETC2_RGBA1", new BlockFormat(8, 4) }, { "ETC2_RGBA8", new BlockFormat(16, 4) },
            { "ETC2_RGBA8Crunched", new BlockFormat(16, 4) }, { "EAC_R", new BlockFormat(8, 4) },
            { "EAC_R_SIGNED", new BlockFormat(8, 4) }, { "EAC_RG", new BlockFormat(16, 4) },
            { "EAC_RG_SIGNED", new BlockFormat(16, 4) }, { "ASTC_4x4", new BlockFormat(16, 4) },
            { "ASTC_RGB_4x4", new BlockFormat(16, 4) }, { "ASTC_RGBA_4x4", new BlockFormat(16, 4) },
            { "ASTC_5x5", new BlockFormat(16, 5) }, { "ASTC_6x6", new BlockFormat(16, 6) },
            { "ASTC_8x8", new BlockFormat(16, 8) }, { "ASTC_10x10", new BlockFormat(16, 10) },
            { "ASTC_12x12", new BlockFormat(16, 12) },
        };

        // Importer format names whose texture format is named otherwise.
        private static readonly Dictionary<string, string> ImporterFormatNames = new Dictionary<string, string>(StringComparer.Ordinal)
        {
            { "ETC2_RGB4", "ETC2_RGB" }, { "ETC2_RGB4_PUNCHTHROUGH_ALPHA", "ETC2_RGBA1" },
        };

        // Formats whose values are half or full floats or high dynamic range.
        private static readonly string[] SpecializedFormats =
            { "RHalf", "RGHalf", "RGBAHalf", "RFloat", "RGFloat", "RGBAFloat", "BC6H", "RGB9E5" };

        // excellent, good, medium, poor
        private static readonly long[] PcBudgets = { 40 * MiB, 75 * MiB, 110 * MiB, 150 * MiB };
        private static readonly long[] AndroidBudgets = { 10 * MiB, 18 * MiB, 25 * MiB, 40 * MiB };
        private static readonly string[] Ranks = { "excellent", "good", "medium", "poor" };

        // The estimated GPU memory of a texture: per level, the blocks
        // covering it (partial blocks whole) times the bytes of a block and
        // the faces; with mipmaps, every level down to 1 x 1. Null for a
        // side outside 1 to 16384, faces other than 1 or 6, or a format the
        // table does not know.
        public static long? Estimate(long width, long height, bool mipmap, string format, int faces)
        {
            BlockFormat block;
            if (width < 1 || height < 1 || width > 16384 || height > 16384 || (faces != 1 && faces != 6)
                || format == null || !Formats.TryGetValue(format, out block))
            {
                return null;
            }
            long perBlock = (long)faces * block.BytesPerBlock;
            long edge = block.BlockEdge;
            Func<long, long, long> level = (w, h) => perBlock * ((w + edge - 1) / edge) * ((h + edge - 1) / edge);
            if (!mipmap)
            {
                return level(width, height);
            }
            long total = 0;
            while (true)
            {
                total += level(width, height);
                if (width == 1 && height == 1)
                {
                    return total;
                }
                width = Math.Max(1, width / 2);
                height = Math.Max(1, height / 2);
            }
        }

        public static string RankOf(long total, string platform)
        {
            var budgets = platform == Pc ? PcBudgets : AndroidBudgets;
            for (var i = 0; i < budgets.Length; i++)
            {
                if (total <= budgets[i])
                {
                    return Ranks[i];
                }
            }
            return "very_poor";
        }

        private static string ImporterPlatform(string platform)
        {
            return platform == Pc ? "Standalone" : "Android";
        }

        // The block format the plan may propose on a platform.
        public static string BlockFormatOf(string platform)
        {
            return platform == Pc ? "BC7" : "ASTC_4x4";
        }

        // The texture format name of an importer format.
        private static string FormatName(TextureImporterFormat format)
        {
            var name = format.ToString();
            string renamed;
            return ImporterFormatNames.TryGetValue(name, out renamed) ? renamed : name;
        }

        private static bool IsPowerOfTwo(long value)
        {
            return value > 0 && (value & (value - 1)) == 0;
        }

        // The textures an object depends on (through its hierarchy's
        // components and the assets they use), each once.
        public static List<Texture> TexturesOf(UnityEngine.Object root)
        {
            var seen = new HashSet<Texture>();
            var textures = new List<Texture>();
            foreach (var texture in EditorUtility.CollectDependencies(new[] { root }).OfType<Texture>())
            {
                if (texture != null && seen.Add(texture))
                {
                    textures.Add(texture);
                }
            }
            return textures;
        }

        // The textures of the scene's other Avatars: objects carrying the
        // SDK's descriptor and the owned Avatars, besides the active one.
        public static HashSet<Texture> TexturesOfOtherAvatars(YoxSceneObservation scene)
        {
            var others = new List<GameObject>();
            var descriptor = YoxExternalNames.FindType(BridgeCommandProcessor.AvatarDescriptorTypeName);
            for (var i = 0; descriptor != null && i < UnityEngine.SceneManagement.SceneManager.sceneCount; i++)
            {
                var loaded = UnityEngine.SceneManagement.SceneManager.GetSceneAt(i);
                if (!loaded.isLoaded) continue;
                foreach (var root in loaded.GetRootGameObjects())
                {
                    others.AddRange(root.GetComponentsInChildren<Component>(true)
                        .Where(c => descriptor.IsInstanceOfType(c)).Select(c => c.gameObject));
                }
            }
            foreach (var owned in scene.Ownership == null ? new List<YoxOwnership.OwnedAvatar>() : scene.Ownership.Avatars)
            {
                GameObject avatar;
                if (BridgeCommandProcessor.TryResolve(owned.GlobalObjectId, out avatar))
                {
                    others.Add(avatar);
                }
            }
            var shared = new HashSet<Texture>();
            foreach (var other in others.Distinct())
            {
                if (other == scene.ActiveAvatar) continue;
                shared.UnionWith(TexturesOf(other));
            }
            return shared;
        }

        // One texture as measured on one platform.
        public sealed class Measured
        {
            public Texture Texture;
            public string Id = "";
            public string Path = "";
            public long Width;
            public long Height;
            public string Format = "Unknown";
            public bool Mipmap;
            public int Faces = 1;
            public long Bytes;
            public bool Known;
            public long MaxSize;
            public bool Editable;
            public string Reason = "";
            // The importer's format setting that imports to Format.
            public TextureImporterFormat ImporterFormat = TextureImporterFormat.Automatic;

            public YoxObject Record()
            {
                var record = new YoxObject();
                record.Set("id", Id);
                record.Set("path", Path);
                record.Set("width", Width);
                record.Set("height", Height);
                record.Set("format", Format);
                record.Set("mipmap", Mipmap);
                record.Set("faces", (long)Faces);
                record.Set("estimatedBytes", Bytes);
                record.Set("known", Known);
                record.Set("maxSize", MaxSize);
                record.Set("editable", Editable);
                record.Set("reason", Reason);
                return record;
            }
        }

        // `texture` on `platform`; `shared` holds the textures other Avatars
        // of the scene use (none: no texture is shared).
        public static Measured Measure(Texture texture, string platform, ISet<Texture> shared)
        {
            var measured = new Measured { Texture = texture, Path = AssetDatabase.GetAssetPath(texture) ?? "" };
            string guid;
            long localId;
            measured.Id = AssetDatabase.TryGetGUIDAndLocalFileIdentifier(texture, out guid, out localId) && guid.Length == 32
                ? guid + ":" + localId : "generated:" + texture.GetInstanceID();
            var importer = measured.Path.Length == 0 ? null : AssetImporter.GetAtPath(measured.Path) as TextureImporter;
            if (importer != null)
            {
                var settings = importer.GetPlatformTextureSettings(ImporterPlatform(platform));
                measured.MaxSize = settings.overridden ? settings.maxTextureSize : importer.maxTextureSize;
                measured.ImporterFormat = settings.overridden && settings.format != TextureImporterFormat.Automatic
                    ? settings.format : importer.GetAutomaticFormat(ImporterPlatform(platform));
                measured.Format = FormatName(measured.ImporterFormat);
                int width, height;
                importer.GetSourceTextureWidthAndHeight(out width, out height);
                measured.Width = width;
                measured.Height = height;
                measured.Mipmap = importer.mipmapEnabled;
                measured.Faces = importer.textureShape == TextureImporterShape.TextureCube ? 6 : 1;
                if (IsPowerOfTwo(measured.Width) && IsPowerOfTwo(measured.Height) && measured.MaxSize > 0)
                {
                    while (measured.Width > measured.MaxSize || measured.Height > measured.MaxSize)
                    {
                        measured.Width = Math.Max(1, measured.Width / 2);
                        measured.Height = Math.Max(1, measured.Height / 2);
                    }
                }
            }
            else
            {
                measured.Width = texture.width;
                measured.Height = texture.height;
                measured.Mipmap = texture.mipmapCount > 1;
                measured.Faces = texture is Cubemap ? 6 : 1;
                var texture2D = texture as Texture2D;
                var cubemap = texture as Cubemap;
                measured.Format = texture2D != null ? texture2D.format.ToString() : cubemap != null ? cubemap.format.ToString() : "Unknown";
            }
            var estimate = Estimate(measured.Width, measured.Height, measured.Mipmap, measured.Format, measured.Faces);
            measured.Known = estimate != null;
            measured.Bytes = estimate ?? 0;
            measured.Reason = ReasonOf(measured, importer, shared);
            measured.Editable = measured.Known && measured.Reason.Length == 0;
            return measured;
        }

        // Why the analysis may not propose new import settings for the
        // texture; "" when it may.
        private static string ReasonOf(Measured measured, TextureImporter importer, ISet<Texture> shared)
        {
            if (!(measured.Texture is Texture2D)
                || (importer != null && importer.textureShape != TextureImporterShape.Texture2D))
            {
                return "unsupported_texture";
            }
            if (!IsWritableProjectFile(measured.Path) || !AssetDatabase.IsMainAsset(measured.Texture))
            {
                return "read_only_texture";
            }
            if (importer == null)
            {
                return "no_texture_importer";
            }
            if (shared != null && shared.Contains(measured.Texture))
            {
                return "shared_with_other_avatar";
            }
            var extension = System.IO.Path.GetExtension(measured.Path).ToLowerInvariant();
            if (importer.textureType != TextureImporterType.Default || !importer.sRGBTexture
                || importer.filterMode == FilterMode.Point || SpecializedFormats.Contains(measured.Format)
                || measured.Format.Contains("HDR") || extension == ".exr" || extension == ".hdr")
            {
                return "specialized_texture";
            }
            int width, height;
            importer.GetSourceTextureWidthAndHeight(out width, out height);
            if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))
            {
                return "non_power_of_two";
            }
            return measured.Known ? "" : "unsupported_format";
        }

        // A regular, writable file below the work project's Assets folder,
        // reached through no link.
        private static bool IsWritableProjectFile(string path)
        {
            if (!YoxMeasure.IsProjectAssetPath(path) || path.EndsWith(".meta", StringComparison.OrdinalIgnoreCase))
            {
                return false;
            }
            try
            {
                var file = new FileInfo(YoxFiles.Full(path));
                if (!file.Exists || (file.Attributes & (FileAttributes.ReparsePoint | FileAttributes.ReadOnly)) != 0)
                {
                    return false;
                }
                var root = System.IO.Path.GetFullPath(BridgeCommandProcessor.ProjectRoot());
                for (var folder = file.Directory; folder != null && folder.FullName.Length > root.Length; folder = folder.Parent)
                {
                    if ((folder.Attributes & FileAttributes.ReparsePoint) != 0)
                    {
                        return false;
                    }
                }
                return true;
            }
            catch (Exception)
            {
                return false;
            }
        }

        public static YoxObject Report(List<Measured> textures, string platform)
        {
            long total = 0;
            var complete = true;
            foreach (var texture in textures)
            {
                total = unchecked(total + texture.Bytes);
                complete &= texture.Known;
            }
            var report = new YoxObject();
            report.Set("platform", platform);
            report.Set("textures", textures.Select(t => (object)t.Record()).ToList());
            report.Set("totalBytes", total);
            report.Set("complete", complete);
            report.Set("rank", complete ? RankOf(total, platform) : "unknown");
            return report;
        }

        // The PC and the Android report of the owned active Avatar; none
        // (an empty list) when it depends on more textures than a report
        // holds.
        public static List<object> Reports(YoxSceneObservation scene)
        {
            var textures = TexturesOf(scene.ActiveAvatar);
            if (textures.Count > MaxTextures)
            {
                return new List<object>();
            }
            var shared = TexturesOfOtherAvatars(scene);
            var reports = new List<object>();
            foreach (var platform in new[] { Pc, Android })
            {
                var measured = textures.Select(t => Measure(t, platform, shared))
                    .OrderBy(m => m.Path, StringComparer.Ordinal)
                    .ThenBy(m => m.Texture.name ?? "", StringComparer.Ordinal)
                    .ToList();
                reports.Add(Report(measured, platform));
            }
            return reports;
        }

        // Sets the texture's maximum size and format on the platform and
        // reimports it; null, or why it could not.
        public static string Import(Measured current, string platform, int maxSize, string format)
        {
            var importer = AssetImporter.GetAtPath(current.Path) as TextureImporter;
            if (importer == null)
            {
                return "Texture " + current.Path + " has no texture importer.";
            }
            var target = format == current.Format ? current.ImporterFormat
                : (TextureImporterFormat)Enum.Parse(typeof(TextureImporterFormat), BlockFormatOf(platform));
            var settings = importer.GetPlatformTextureSettings(ImporterPlatform(platform));
            settings.overridden = true;
            settings.maxTextureSize = maxSize;
            settings.format = target;
            importer.SetPlatformTextureSettings(settings);
            importer.SaveAndReimport();
            return null;
        }
    }
}
