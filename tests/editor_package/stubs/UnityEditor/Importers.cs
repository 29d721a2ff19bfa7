// The editor stand-in's assets beyond prefabs and scenes: what the asset
// database loads from a project's files, and the importers behind them.
//
// - Pictures (.png, .jpg, .tga, .psd, .exr, .hdr) load as Texture2D, or as a
//   Cubemap when their importer says so. Their TextureImporter keeps its
//   settings on one line of the .meta file, "kivStubTextureImporter: " and a
//   JSON object: "textureType", "sRGBTexture", "mipmapEnabled", "filterMode",
//   "textureShape", "maxTextureSize" (numbers as the enums' values),
//   "automatic" (platform name to the format name of the automatic setting),
//   "platforms" (list of {"name", "overridden", "maxTextureSize", "format"},
//   formats by name), and "sourceWidth"/"sourceHeight" for a picture that is
//   no PNG (a PNG's size comes from its header). SaveAndReimport writes it
//   back.
// - Materials (.mat) are read from Unity's material text: the shader of the
//   "m_Shader" GUID (a .shader file of the project, named by its Shader
//   "..." line; Unity's built-in GUID gives "Standard"; anything else, or no
//   such line, gives the error shader) and the textures of "m_Texture" GUIDs
//   under their property names.
// - Scripts (.cs) load as MonoScript; the class is the first class the text
//   declares, in its namespace, among the loaded assemblies.
// - Other stand-in asset files, {"kivStub": "asset", "type": <full type
//   name>, "fields": {...}}, load as an object of that type with those
//   public fields or properties (Mesh, AnimatorController, the SDK's
//   expression parameters, a Texture2D of "width", "height" and "mipChain").
using System;
using System.Collections;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Text;
using System.Text.RegularExpressions;
using UnityEngine;
using Object = UnityEngine.Object;

namespace UnityEditor
{
    public static partial class AssetDatabase
    {
        public const string StubBuiltinExtraGuid = "0000000000000000f000000000000000";
        private static readonly string[] PictureExtensions = { ".png", ".jpg", ".jpeg", ".tga", ".psd", ".exr", ".hdr" };

        public static bool StubIsPicture(string assetPath)
        {
            return PictureExtensions.Any(e => assetPath.EndsWith(e, StringComparison.OrdinalIgnoreCase));
        }

        // The asset of a file that is no prefab; null for a file the stand-in
        // has no form for.
        private static Object StubLoadAsset(string assetPath, string full)
        {
            var name = Path.GetFileNameWithoutExtension(assetPath);
            if (!File.Exists(full)) return null;
            if (assetPath.EndsWith(".mat", StringComparison.OrdinalIgnoreCase))
            {
                return StubReadMaterial(File.ReadAllText(full), name);
            }
            if (StubIsPicture(assetPath))
            {
                var importer = (TextureImporter)AssetImporter.GetAtPath(assetPath);
                int width, height;
                importer.GetSourceTextureWidthAndHeight(out width, out height);
                Texture texture = importer.textureShape == TextureImporterShape.TextureCube
                    ? (Texture)new Cubemap(height, TextureFormat.RGBA32, importer.mipmapEnabled)
                    : new Texture2D(width, height, TextureFormat.RGBA32, importer.mipmapEnabled);
                texture.name = name;
                return texture;
            }
            if (assetPath.EndsWith(".cs", StringComparison.OrdinalIgnoreCase))
            {
                return new MonoScript { name = name, StubText = File.ReadAllText(full) };
            }
            var text = File.ReadAllText(full);
            if (!StubAssetFile.IsStubText(text)) return null;
            var asset = StubAssetFile.ReadAsset(text);
            if (asset != null) asset.name = name;
            return asset;
        }

        private static Material StubReadMaterial(string text, string name)
        {
            var material = new Material { name = name, shader = Shader.Find(Shader.StubErrorShader) };
            string property = null;
            foreach (var raw in text.Split('\n'))
            {
                var line = raw.Trim();
                var guid = Regex.Match(line, @"guid: ([0-9a-f]{32})");
                if (line.StartsWith("m_Shader:", StringComparison.Ordinal) && guid.Success)
                {
                    material.shader = StubShaderOf(guid.Groups[1].Value);
                }
                else if (line.StartsWith("- ", StringComparison.Ordinal) && line.EndsWith(":", StringComparison.Ordinal))
                {
                    property = line.Substring(2, line.Length - 3);
                }
                else if (line.StartsWith("m_Texture:", StringComparison.Ordinal) && property != null && guid.Success)
                {
                    var texture = LoadMainAssetAtPath(GUIDToAssetPath(guid.Groups[1].Value)) as Texture;
                    if (texture != null) material.SetTexture(property, texture);
                }
            }
            return material;
        }

        private static Shader StubShaderOf(string guid)
        {
            if (guid == StubBuiltinExtraGuid) return Shader.Find("Standard");
            var path = GUIDToAssetPath(guid);
            if (path.EndsWith(".shader", StringComparison.Ordinal))
            {
                var declared = Regex.Match(File.ReadAllText(Full(path)), "Shader \"([^\"]+)\"");
                if (declared.Success) return Shader.Find(declared.Groups[1].Value);
            }
            return Shader.Find(Shader.StubErrorShader);
        }

        // What an asset uses that its dependencies include: a material's
        // shader and textures.
        public static IEnumerable<Object> StubUsedBy(Object asset)
        {
            var material = asset as Material;
            if (material == null) yield break;
            if (material.shader != null) yield return material.shader;
            foreach (var property in material.GetTexturePropertyNames())
            {
                var texture = material.GetTexture(property);
                if (texture != null) yield return texture;
            }
        }

        // The path of the asset whose .meta file holds the GUID; "" when none
        // does.
        public static string GUIDToAssetPath(string guid)
        {
            if (string.IsNullOrEmpty(guid)) return "";
            foreach (var top in new[] { "Assets", "Packages" })
            {
                var folder = Full(top);
                if (!Directory.Exists(folder)) continue;
                foreach (var meta in Directory.GetFiles(folder, "*.meta", SearchOption.AllDirectories))
                {
                    if (File.ReadAllLines(meta).Any(l => l == "guid: " + guid))
                    {
                        var asset = meta.Substring(0, meta.Length - ".meta".Length);
                        return asset.Substring(Root.Length + 1).Replace('\\', '/');
                    }
                }
            }
            return "";
        }

        public static bool IsMainAsset(Object obj)
        {
            return !ReferenceEquals(obj, null) && loaded.Values.Any(o => ReferenceEquals(o, obj));
        }

        // The GUID of the asset's file and the asset's local id in it: an
        // object of a prefab keeps its own; a main asset has Unity's id for
        // its kind.
        public static bool TryGetGUIDAndLocalFileIdentifier(Object obj, out string guid, out long localId)
        {
            guid = AssetPathToGUID(GetAssetPath(obj));
            localId = 0;
            if (guid.Length == 0) return false;
            if (obj.StubLocalId != 0) localId = obj.StubLocalId;
            else if (obj is Texture2D) localId = 2800000;
            else if (obj is Cubemap) localId = 8900000;
            else if (obj is Material) localId = 2100000;
            else if (obj is Mesh) localId = 4300000;
            else localId = 11400000;
            return true;
        }
    }

    public static partial class StubAssetFile
    {
        public const string AssetKind = "asset";

        // The object of an asset file {"kivStub": "asset", "type", "fields"};
        // null when its type is not loaded.
        public static Object ReadAsset(string text)
        {
            var document = JsonUtility.StubParse(text) as Dictionary<string, object>;
            if (document == null || !AssetKind.Equals(Member(document, "kivStub"))) return null;
            var type = FindType(Text(document, "type") ?? "");
            if (type == null || !typeof(Object).IsAssignableFrom(type)) return null;
            var fields = Fields(document);
            Object asset;
            if (type == typeof(Texture2D))
            {
                Func<string, int> number = key => Member(fields, key) is double ? (int)(double)Member(fields, key) : 1;
                asset = new Texture2D(number("width"), number("height"), TextureFormat.RGBA32, true.Equals(Member(fields, "mipChain")));
                return asset;
            }
            asset = (Object)Activator.CreateInstance(type, true);
            var reader = new Reader();
            foreach (var member in fields)
            {
                var field = type.GetField(member.Key, BindingFlags.Public | BindingFlags.Instance);
                if (field != null)
                {
                    field.SetValue(asset, Decode(reader, member.Value, field.FieldType, 0));
                    continue;
                }
                var property = type.GetProperty(member.Key, BindingFlags.Public | BindingFlags.Instance);
                if (property != null && property.CanWrite)
                {
                    property.SetValue(asset, Decode(reader, member.Value, property.PropertyType, 0), null);
                }
            }
            return asset;
        }
    }

    public class AssetImporter : Object
    {
        public string assetPath { get; internal set; }

        // The importer of an asset: a TextureImporter for a picture, a plain
        // one for any other file; null when there is no such asset.
        public static AssetImporter GetAtPath(string path)
        {
            if (string.IsNullOrEmpty(path) || !File.Exists(AssetDatabase.StubFullPath(path))) return null;
            var importer = AssetDatabase.StubIsPicture(path) ? TextureImporter.StubRead(path) : new AssetImporter();
            importer.assetPath = path;
            return importer;
        }

        public void SaveAndReimport() { StubWrite(); }

        internal virtual void StubWrite() { }
    }

    public enum TextureImporterType
    {
        Default = 0, NormalMap = 1, GUI = 2, Cookie = 4, Lightmap = 6, Cursor = 7, Sprite = 8, SingleChannel = 10,
        DirectionalLightmap = 11, Shadowmask = 12
    }

    public enum TextureImporterShape { Texture2D = 1, TextureCube = 2, Texture2DArray = 4, Texture3D = 8 }

    public enum TextureImporterFormat
    {
        Automatic = -1, Alpha8 = 1, ARGB16 = 2, RGB24 = 3, RGBA32 = 4, ARGB32 = 5, RGB16 = 7, R16 = 9, DXT1 = 10,
        DXT5 = 12, RGBA16 = 13, RHalf = 15, RGHalf = 16, RGBAHalf = 17, RFloat = 18, RGFloat = 19, RGBAFloat = 20,
        RGB9E5 = 22, BC6H = 24, BC7 = 25, BC4 = 26, BC5 = 27, DXT1Crunched = 28, DXT5Crunched = 29, ETC_RGB4 = 34,
        EAC_R = 41, EAC_R_SIGNED = 42, EAC_RG = 43, EAC_RG_SIGNED = 44, ETC2_RGB4 = 45,
        ETC2_RGB4_PUNCHTHROUGH_ALPHA = 46, ETC2_RGBA8 = 47, ASTC_4x4 = 48, ASTC_5x5 = 49, ASTC_6x6 = 50,
        ASTC_8x8 = 51, ASTC_10x10 = 52, ASTC_12x12 = 53, R8 = 63, ETC_RGB4Crunched = 64, ETC2_RGBA8Crunched = 65,
        ASTC_HDR_4x4 = 66, RG16 = 74, RGBA64 = 94
    }

    public sealed class TextureImporterPlatformSettings
    {
        public string name = "";
        public bool overridden;
        public int maxTextureSize = 2048;
        public TextureImporterFormat format = TextureImporterFormat.Automatic;
    }

    public sealed class TextureImporter : AssetImporter
    {
        public const string StubMetaKey = "kivStubTextureImporter: ";

        public TextureImporterType textureType = TextureImporterType.Default;
        public bool sRGBTexture = true;
        public bool mipmapEnabled = true;
        public FilterMode filterMode = FilterMode.Bilinear;
        public TextureImporterShape textureShape = TextureImporterShape.Texture2D;
        public int maxTextureSize = 2048;

        private readonly Dictionary<string, TextureImporterFormat> automatic = new Dictionary<string, TextureImporterFormat>
        {
            { "Standalone", TextureImporterFormat.DXT5 }, { "Android", TextureImporterFormat.ASTC_6x6 },
        };
        private readonly List<TextureImporterPlatformSettings> platforms = new List<TextureImporterPlatformSettings>();
        private int sourceWidth;
        private int sourceHeight;

        public TextureImporterPlatformSettings GetPlatformTextureSettings(string platform)
        {
            var found = platforms.FirstOrDefault(p => p.name == platform);
            return new TextureImporterPlatformSettings
            {
                name = platform,
                overridden = found != null && found.overridden,
                maxTextureSize = found != null ? found.maxTextureSize : maxTextureSize,
                format = found != null ? found.format : TextureImporterFormat.Automatic,
            };
        }

        public void SetPlatformTextureSettings(TextureImporterPlatformSettings platformSettings)
        {
            platforms.RemoveAll(p => p.name == platformSettings.name);
            platforms.Add(new TextureImporterPlatformSettings
            {
                name = platformSettings.name,
                overridden = platformSettings.overridden,
                maxTextureSize = platformSettings.maxTextureSize,
                format = platformSettings.format,
            });
        }

        public TextureImporterFormat GetAutomaticFormat(string platform)
        {
            TextureImporterFormat format;
            return automatic.TryGetValue(platform, out format) ? format : TextureImporterFormat.RGBA32;
        }

        public void GetSourceTextureWidthAndHeight(out int width, out int height)
        {
            width = sourceWidth;
            height = sourceHeight;
        }

        internal static TextureImporter StubRead(string path)
        {
            var importer = new TextureImporter();
            var full = AssetDatabase.StubFullPath(path);
            var header = new byte[24];
            using (var file = File.OpenRead(full))
            {
                if (file.Read(header, 0, 24) == 24 && header[1] == 'P' && header[2] == 'N' && header[3] == 'G')
                {
                    importer.sourceWidth = (header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19];
                    importer.sourceHeight = (header[20] << 24) | (header[21] << 16) | (header[22] << 8) | header[23];
                }
            }
            var meta = full + ".meta";
            var line = File.Exists(meta) ? File.ReadAllLines(meta).FirstOrDefault(l => l.StartsWith(StubMetaKey, StringComparison.Ordinal)) : null;
            var record = line == null ? null : JsonUtility.StubParse(line.Substring(StubMetaKey.Length)) as Dictionary<string, object>;
            if (record == null) return importer;
            Func<string, double?> number = key =>
            {
                object value;
                return record.TryGetValue(key, out value) && value is double ? (double?)value : null;
            };
            Func<string, bool?> flag = key =>
            {
                object value;
                return record.TryGetValue(key, out value) && value is bool ? (bool?)value : null;
            };
            importer.textureType = (TextureImporterType)(int)(number("textureType") ?? 0);
            importer.sRGBTexture = flag("sRGBTexture") ?? true;
            importer.mipmapEnabled = flag("mipmapEnabled") ?? true;
            importer.filterMode = (FilterMode)(int)(number("filterMode") ?? 1);
            importer.textureShape = (TextureImporterShape)(int)(number("textureShape") ?? 1);
            importer.maxTextureSize = (int)(number("maxTextureSize") ?? 2048);
            if (number("sourceWidth") != null) importer.sourceWidth = (int)number("sourceWidth").Value;
            if (number("sourceHeight") != null) importer.sourceHeight = (int)number("sourceHeight").Value;
            object automatic;
            if (record.TryGetValue("automatic", out automatic) && automatic is Dictionary<string, object>)
            {
                foreach (var entry in (Dictionary<string, object>)automatic)
                {
                    importer.automatic[entry.Key] = FormatNamed(entry.Value as string);
                }
            }
            object platforms;
            if (record.TryGetValue("platforms", out platforms) && platforms is List<object>)
            {
                foreach (var item in ((List<object>)platforms).OfType<Dictionary<string, object>>())
                {
                    object name, overridden, size, format;
                    item.TryGetValue("name", out name);
                    item.TryGetValue("overridden", out overridden);
                    item.TryGetValue("maxTextureSize", out size);
                    item.TryGetValue("format", out format);
                    importer.SetPlatformTextureSettings(new TextureImporterPlatformSettings
                    {
                        name = name as string ?? "",
                        overridden = true.Equals(overridden),
                        maxTextureSize = size is double ? (int)(double)size : 2048,
                        format = FormatNamed(format as string),
                    });
                }
            }
            return importer;
        }

        private static TextureImporterFormat FormatNamed(string name)
        {
            TextureImporterFormat format;
            return name != null && Enum.TryParse(name, out format) ? format : TextureImporterFormat.Automatic;
        }

        // Writes the settings back into the .meta file's stand-in line.
        internal override void StubWrite()
        {
            var text = new StringBuilder();
            text.Append("{\"textureType\":").Append((int)textureType)
                .Append(",\"sRGBTexture\":").Append(sRGBTexture ? "true" : "false")
                .Append(",\"mipmapEnabled\":").Append(mipmapEnabled ? "true" : "false")
                .Append(",\"filterMode\":").Append((int)filterMode)
                .Append(",\"textureShape\":").Append((int)textureShape)
                .Append(",\"maxTextureSize\":").Append(maxTextureSize)
                .Append(",\"sourceWidth\":").Append(sourceWidth)
                .Append(",\"sourceHeight\":").Append(sourceHeight)
                .Append(",\"automatic\":{")
                .Append(string.Join(",", automatic.Select(a => "\"" + a.Key + "\":\"" + a.Value + "\"")))
                .Append("},\"platforms\":[")
                .Append(string.Join(",", platforms.Select(p => "{\"name\":\"" + p.name + "\",\"overridden\":"
                    + (p.overridden ? "true" : "false") + ",\"maxTextureSize\":" + p.maxTextureSize.ToString(CultureInfo.InvariantCulture)
                    + ",\"format\":\"" + p.format + "\"}")))
                .Append("]}");
            var meta = AssetDatabase.StubFullPath(assetPath) + ".meta";
            var lines = File.Exists(meta) ? File.ReadAllLines(meta).Where(l => !l.StartsWith(StubMetaKey, StringComparison.Ordinal)).ToList()
                : new List<string> { "fileFormatVersion: 2" };
            lines.Add(StubMetaKey + text);
            File.WriteAllText(meta, string.Join("\n", lines) + "\n");
        }
    }

    public class MonoScript : Object
    {
        public string StubText = "";

        // The first class the script declares, in its namespace.
        public Type GetClass()
        {
            var space = Regex.Match(StubText, @"\bnamespace\s+([\w.]+)");
            var declared = Regex.Match(StubText, @"\bclass\s+(\w+)");
            if (!declared.Success) return null;
            var fullName = (space.Success ? space.Groups[1].Value + "." : "") + declared.Groups[1].Value;
            return StubAssetFile.FindType(fullName);
        }
    }

    public sealed class MenuCommand
    {
        public Object context;
        public int userData;

        public MenuCommand(Object inContext) { context = inContext; }
        public MenuCommand(Object inContext, int inUserData) { context = inContext; userData = inUserData; }
    }

    public static class TypeCache
    {
        public sealed class MethodCollection : ReadOnlyCollection<MethodInfo>
        {
            public MethodCollection(IList<MethodInfo> methods) : base(methods) { }
        }

        private static readonly Dictionary<Type, KeyValuePair<int, MethodCollection>> cache =
            new Dictionary<Type, KeyValuePair<int, MethodCollection>>();

        // The methods of every loaded assembly that carry the attribute,
        // looked up again when an assembly was loaded since.
        public static MethodCollection GetMethodsWithAttribute<T>() where T : Attribute
        {
            var assemblies = AppDomain.CurrentDomain.GetAssemblies();
            KeyValuePair<int, MethodCollection> cached;
            if (cache.TryGetValue(typeof(T), out cached) && cached.Key == assemblies.Length) return cached.Value;
            var found = new List<MethodInfo>();
            foreach (var assembly in assemblies)
            {
                Type[] types;
                try { types = assembly.GetTypes(); }
                catch (ReflectionTypeLoadException) { continue; }
                foreach (var type in types)
                {
                    foreach (var method in type.GetMethods(BindingFlags.Static | BindingFlags.Instance | BindingFlags.Public
                        | BindingFlags.NonPublic | BindingFlags.DeclaredOnly))
                    {
                        if (method.GetCustomAttributes(typeof(T), false).Length > 0) found.Add(method);
                    }
                }
            }
            var collection = new MethodCollection(found);
            cache[typeof(T)] = new KeyValuePair<int, MethodCollection>(assemblies.Length, collection);
            return collection;
        }
    }
}

namespace UnityEditor.Animations
{
    public class AnimatorController : RuntimeAnimatorController
    {
        public AnimatorControllerParameter[] parameters = new AnimatorControllerParameter[0];
    }
}
