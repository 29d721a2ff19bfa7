using System;
using System.IO;
using System.Linq;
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

        // A folder swapped for a link after it was seen as a real folder and
        // before it is listed (the tree's own folder, or one inside it) is
        // deleted as the link: nothing of what the link leads to goes. A file
        // put in a folder's place is refused and stays under its name.
        [Test]
        private static void AFolderSwappedForALinkIsNeverEntered(TempProject p)
        {
            p.Write("Outside/keep.txt", "keep");
            p.Write("Outside/sub/deep.txt", "deep");
            // The folder of that name is swapped when it is about to be
            // entered (inside the tree by then under the tree's fresh name).
            string swapName = null;
            Action<string> swap = null;
            FolderTree.BeforeMovingAside = folder =>
            {
                if (Path.GetFileName(folder) == swapName)
                {
                    swap(folder);
                }
            };
            try
            {
                foreach (var at in new[] { "Tree", "a" })
                {
                    p.Write("Tree/a/b/c.txt", "c");
                    p.Write("Tree/top.txt", "t");
                    swapName = at;
                    swap = folder =>
                    {
                        Directory.Move(folder, p.Path_("Moved"));
                        Link(p.Path_("Outside"), folder);
                    };
                    FolderTree.Delete(p.Path_("Tree"));
                    Check.True(!p.Exists("Tree") && !File.Exists(p.Path_("Tree")), "tree removed, swapped at " + at);
                    Check.Equal("keep", p.Read("Outside/keep.txt"), "link's target kept, swapped at " + at);
                    Check.Equal("deep", p.Read("Outside/sub/deep.txt"), "link's target's folder kept, swapped at " + at);
                    Check.Seq(new[] { "keep.txt", "sub" },
                        Directory.GetFileSystemEntries(p.Path_("Outside")).Select(Path.GetFileName).OrderBy(n => n),
                        "nothing else in the link's target, swapped at " + at);
                    Check.True(p.Exists("Moved"), "the folder moved away by another stays, swapped at " + at);
                    FolderTree.Delete(p.Path_("Moved"));
                }

                p.Write("Tree/a/b/c.txt", "c");
                swapName = "Tree";
                swap = folder =>
                {
                    Directory.Move(folder, p.Path_("Moved"));
                    File.WriteAllText(folder, "a file now");
                };
                Check.Throws<IOException>(() => FolderTree.Delete(p.Path_("Tree")));
                Check.Equal("a file now", p.Read("Tree"), "the file put in the folder's place stays");
                Check.Equal("c", p.Read("Moved/a/b/c.txt"), "the folder moved away stays");
            }
            finally
            {
                FolderTree.BeforeMovingAside = null;
            }
        }
    }
}
