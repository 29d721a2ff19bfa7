using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using Kiv.Editor.Bridge;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Tests
{
    // Assets of the measurement tests, in the stand-ins' file forms: PNG
    // pictures with their importer settings, materials in Unity's text form,
    // meshes and other assets of the stand-in's own form; renderers that use
    // them on a line's Avatar, and runs of the production entry point.
    internal static class Measurements
    {
        // A PNG's signature and header chunk of the size, and the .meta of
        // `guid` with the importer's record (see the stand-in's importers).
        public static void Picture(TempProject p, string path, int width, int height, string guid, string importer = "{}")
        {
            var header = new List<byte> { 0x89, (byte)'P', (byte)'N', (byte)'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13 };
            header.AddRange(Encoding.ASCII.GetBytes("IHDR"));
            header.AddRange(BigEndian(width));
            header.AddRange(BigEndian(height));
            header.AddRange(new byte[] { 8, 6, 0, 0, 0, 0, 0, 0, 0 });
            Directory.CreateDirectory(Path.GetDirectoryName(p.Path_(path)));
            File.WriteAllBytes(p.Path_(path), header.ToArray());
            p.Write(path + ".meta", "fileFormatVersion: 2\nguid: " + guid + "\n" + TextureImporter.StubMetaKey + importer + "\n");
        }

        private static IEnumerable<byte> BigEndian(int value)
        {
            return new[] { (byte)(value >> 24), (byte)(value >> 16), (byte)(value >> 8), (byte)value };
        }

        // An importer record whose automatic PC format is `pc`, with more
        // members when given.
        public static string Importer(string pc = "BC7", string android = "ASTC_6x6", string more = "")
        {
            return "{\"automatic\": {\"Standalone\": \"" + pc + "\", \"Android\": \"" + android + "\"}" + more + "}";
        }

        // A material in Unity's text form using the shader of `shaderGuid`
        // and one texture property per texture GUID.
        public static void Material(TempProject p, string path, string guid, string shaderGuid, params string[] textureGuids)
        {
            var text = new StringBuilder("%YAML 1.1\n--- !u!21 &2100000\nMaterial:\n  m_Name: " + Path.GetFileNameWithoutExtension(path) + "\n");
            text.Append("  m_Shader: {fileID: 4800000, guid: " + shaderGuid + ", type: 3}\n  m_SavedProperties:\n    m_TexEnvs:\n");
            for (var i = 0; i < textureGuids.Length; i++)
            {
                text.Append("    - _Tex" + i + ":\n        m_Texture: {fileID: 2800000, guid: " + textureGuids[i] + ", type: 3}\n");
            }
            text.Append("    m_Floats:\n    - _LightMinLimit: 0.05\n");
            p.Write(path, text.ToString());
            p.Write(path + ".meta", "fileFormatVersion: 2\nguid: " + guid + "\n");
        }

        // A shader file of the project named `name`.
        public static void Shader(TempProject p, string path, string guid, string name)
        {
            p.Write(path, "Shader \"" + name + "\" { }\n");
            p.Write(path + ".meta", "fileFormatVersion: 2\nguid: " + guid + "\n");
        }

        // An asset of the stand-in's own form.
        public static void Asset(TempProject p, string path, string type, string fields, string guid)
        {
            p.Write(path, "{\"kivStub\": \"asset\", \"type\": \"" + type + "\", \"fields\": " + fields + "}\n");
            p.Write(path + ".meta", "fileFormatVersion: 2\nguid: " + guid + "\n");
        }

        // A mesh asset: vertices with a position and a normal (24 bytes),
        // 16-bit indices, the submeshes' index counts and blend shapes.
        public static void Mesh(TempProject p, string path, int vertices, uint[] indexCounts, params string[] blendShapes)
        {
            var layout = "[{\"fields\": {\"attribute\": 0, \"format\": 0, \"dimension\": 3}},"
                + " {\"fields\": {\"attribute\": 1, \"format\": 0, \"dimension\": 3}}]";
            Asset(p, path, "UnityEngine.Mesh", "{\"StubVertexCount\": " + vertices + ", \"StubVertexLayout\": " + layout
                + ", \"StubSubMeshIndexCounts\": [" + string.Join(", ", indexCounts) + "], \"StubBlendShapes\": ["
                + string.Join(", ", blendShapes.Select(b => "\"" + b + "\"")) + "]}", new string('0', 24) + Hash(path));
        }

        private static string Hash(string text)
        {
            return BridgeCommandProcessor.Sha256Hex(Encoding.UTF8.GetBytes(text)).Substring(0, 8);
        }

        // A renderer object under `parent` drawing the mesh asset (none: no
        // mesh) with the material assets.
        public static Renderer Renderer(GameObject parent, string name, bool skinned, string mesh, params string[] materials)
        {
            var go = new GameObject(name);
            go.transform.SetParent(parent.transform);
            var loaded = mesh == null ? null : AssetDatabase.LoadAssetAtPath<UnityEngine.Mesh>(mesh);
            Renderer renderer;
            if (skinned)
            {
                var smr = go.AddComponent<SkinnedMeshRenderer>();
                smr.sharedMesh = loaded;
                renderer = smr;
            }
            else
            {
                go.AddComponent<MeshFilter>().sharedMesh = loaded;
                renderer = go.AddComponent<MeshRenderer>();
            }
            renderer.sharedMaterials = materials.Select(m => AssetDatabase.LoadAssetAtPath<UnityEngine.Material>(m)).ToArray();
            return renderer;
        }

        // Saves the work scene and starts a fresh Editor process.
        public static void SaveAndReopen()
        {
            Check.True(EditorSceneManager.SaveScene(SceneManager.GetActiveScene()), "scene saved");
            WorkScenes.Reopen();
        }

        public static YoxResult Run(TempProject p, string operation, string members = "", string sources = "[]", bool batch = true)
        {
            return YoxProductionEntryPoint.Process(WorkScenes.Request(p, operation, sources, members), "2022.3.22f1", batch);
        }

        public static YoxObject Inspect(TempProject p, string sources = "[]")
        {
            return WorkScenes.Data(Run(p, "yox_inspect", "", sources));
        }

        public static string Failure(YoxResult result)
        {
            Check.Equal("failed", result.Status, "status");
            return result.Diagnostics.Single().message;
        }

        public static YoxObject Obj(object value, params object[] path)
        {
            var at = value;
            foreach (var step in path)
            {
                at = step is string ? ((YoxObject)at).Get((string)step) : ((List<object>)at)[(int)step];
            }
            return (YoxObject)at;
        }

        public static List<YoxObject> List(object value)
        {
            return ((List<object>)value).Cast<YoxObject>().ToList();
        }

        public static string Number(long value)
        {
            return value.ToString(CultureInfo.InvariantCulture);
        }
    }
}
