using System.IO;
using System.Text;
using Kiv.Editor.Bridge;

namespace Kiv.Editor.Tests
{
    // Extracted package folders in the layout the back end leaves them.
    internal sealed class Packages
    {
        public string Folder;
        public string ManifestDigest;

        public static Packages Extracted(TempProject p, string name, params (string Guid, string Pathname, string Content)[] entries)
        {
            var folder = p.Path_(name);
            Directory.CreateDirectory(folder);
            var manifest = new StringBuilder();
            foreach (var e in entries)
            {
                var entry = Path.Combine(folder, e.Guid);
                Directory.CreateDirectory(entry);
                File.WriteAllText(Path.Combine(entry, "pathname"), e.Pathname);
                if (e.Content != null)
                {
                    File.WriteAllText(Path.Combine(entry, "asset"), e.Content);
                    manifest.Append(BridgeCommandProcessor.FileSha256(Path.Combine(entry, "asset"))).Append("  ").Append(e.Guid).Append("/asset\n");
                    File.WriteAllText(Path.Combine(entry, "asset.meta"), "guid: " + e.Guid + "\n");
                    manifest.Append(BridgeCommandProcessor.FileSha256(Path.Combine(entry, "asset.meta"))).Append("  ").Append(e.Guid).Append("/asset.meta\n");
                }
            }
            return Seal(folder, manifest.ToString());
        }

        public static Packages Seal(string folder, string manifestText)
        {
            var manifestPath = Path.Combine(folder, "manifest.sha256");
            File.WriteAllText(manifestPath, manifestText);
            return new Packages { Folder = folder, ManifestDigest = BridgeCommandProcessor.FileSha256(manifestPath) };
        }
    }
}
