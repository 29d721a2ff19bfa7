using System.IO;
using System.Runtime.InteropServices;
using Kiv.Editor.Bridge;

namespace Kiv.Editor.Tests
{
    // FolderTree.Delete: a folder tree goes whole, while links in it (to a
    // folder, to a file, dangling) and a link in place of the tree go as
    // links, what they lead to untouched.
    internal static class FolderTreeTests
    {
        [DllImport("libc", SetLastError = true)]
        private static extern int symlink(string target, string link);

        private static void Link(string target, string link)
        {
            Check.Equal(0, symlink(target, link), "symlink " + link);
        }

        [Test]
        private static void LinksGoAsLinksAndTheirTargetsStay(TempProject p)
        {
            p.Write("Outside/keep.txt", "keep");
            p.Write("Outside/sub/deep.txt", "deep");
            var tree = p.Path_("Tree");
            p.Write("Tree/a/b/c.txt", "c");
            p.Write("Tree/top.txt", "t");
            Directory.CreateDirectory(p.Path_("Tree/empty"));
            Link(p.Path_("Outside"), p.Path_("Tree/a/to-folder"));
            Link(p.Path_("Outside/keep.txt"), p.Path_("Tree/a/b/to-file"));
            Link(p.Path_("nowhere"), p.Path_("Tree/dangling"));

            FolderTree.Delete(tree);
            Check.True(!Directory.Exists(tree) && !File.Exists(tree), "tree removed");
            Check.Equal("keep", p.Read("Outside/keep.txt"), "linked file kept");
            Check.Equal("deep", p.Read("Outside/sub/deep.txt"), "linked folder's files kept");

            // A link in place of the tree goes as the link.
            Link(p.Path_("Outside"), p.Path_("Linked"));
            FolderTree.Delete(p.Path_("Linked"));
            Check.True(!p.Exists("Linked"), "link removed");
            Check.Equal("deep", p.Read("Outside/sub/deep.txt"), "its target kept");

            // Nothing to delete, and a file that is no folder.
            FolderTree.Delete(p.Path_("Missing"));
            Check.Throws<IOException>(() => FolderTree.Delete(p.Path_("Outside/keep.txt")));
            Check.Equal("keep", p.Read("Outside/keep.txt"), "refused file kept");
        }
    }
}
