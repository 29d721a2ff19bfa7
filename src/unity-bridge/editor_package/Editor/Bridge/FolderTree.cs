using System;
using System.IO;

namespace Kiv.Editor.Bridge
{
    // The package's one way to delete a folder with everything in it. A
    // link (a symbolic link or a junction: an entry with the reparse point
    // attribute) is deleted as itself and never entered, so a link in the
    // tree that leads to a user's folder takes nothing of that folder with
    // it; only real folders are entered. Projects hold such links (creator
    // tools and users make them), and a recursive Directory.Delete leaves it
    // to the runtime whether it enters one.
    //
    // A folder seen as a real folder is moved to a fresh name in its parent
    // before it is listed, and the moved entry is looked at again: a folder
    // swapped for a link after the first look is then moved and seen as the
    // link, and deleted as the link, never entered. What is listed is what
    // was moved, under a name nobody else uses.
    internal static class FolderTree
    {
        // The prefix of the fresh name a folder is moved to before it is
        // listed. Unity's asset database passes over names starting with ".".
        internal const string AsidePrefix = ".kiv-deleting-";

        // Called with a folder's path once it was seen as a real folder,
        // before it is moved aside; null but in tests, which change the tree
        // there.
        internal static Action<string> BeforeMovingAside;

        // Deletes the folder `path` and everything below it; a link at
        // `path` goes as the link. A missing path is nothing to delete; a
        // file is refused (IOException).
        public static void Delete(string path)
        {
            FileAttributes attributes;
            try
            {
                attributes = File.GetAttributes(path);
            }
            catch (FileNotFoundException)
            {
                return;
            }
            catch (DirectoryNotFoundException)
            {
                return;
            }
            if ((attributes & FileAttributes.ReparsePoint) != 0)
            {
                DeleteLink(path, attributes);
                return;
            }
            if ((attributes & FileAttributes.Directory) == 0)
            {
                throw new IOException("Not a folder: " + path);
            }
            DeleteRealFolder(path);
        }

        // Deletes the entry `folder`, last seen as a real folder.
        private static void DeleteRealFolder(string folder)
        {
            var hook = BeforeMovingAside;
            if (hook != null)
            {
                hook(folder);
            }
            var moved = MoveAside(folder);
            var seen = File.GetAttributes(moved);
            if ((seen & FileAttributes.ReparsePoint) != 0)
            {
                DeleteLink(moved, seen);
                return;
            }
            if ((seen & FileAttributes.Directory) == 0)
            {
                // A file put in the folder's place is not this deletion's:
                // it goes back under its name.
                try
                {
                    File.Move(moved, folder);
                }
                catch (IOException e)
                {
                    throw new IOException("Not a folder: " + folder + "; the file found there was kept as " + moved
                        + " (" + e.Message + ")");
                }
                throw new IOException("Not a folder: " + folder);
            }
            foreach (var entry in Directory.GetFileSystemEntries(moved))
            {
                var attributes = File.GetAttributes(entry);
                if ((attributes & FileAttributes.ReparsePoint) != 0)
                {
                    DeleteLink(entry, attributes);
                }
                else if ((attributes & FileAttributes.Directory) != 0)
                {
                    DeleteRealFolder(entry);
                }
                else
                {
                    File.Delete(entry);
                }
            }
            Directory.Delete(moved, false);
        }

        // Renames the entry `path` to a fresh name in the same folder (a
        // rename moves a link itself, never what it leads to) and returns
        // the new path.
        private static string MoveAside(string path)
        {
            var trimmed = path.TrimEnd(Path.DirectorySeparatorChar, Path.AltDirectorySeparatorChar);
            var parent = Path.GetDirectoryName(trimmed) ?? "";
            var aside = Path.Combine(parent, AsidePrefix + Guid.NewGuid().ToString("N"));
            Directory.Move(trimmed, aside);
            return aside;
        }

        // A link to a folder is a folder entry of its own: removing that
        // entry removes the link, not what it leads to.
        private static void DeleteLink(string path, FileAttributes attributes)
        {
            if ((attributes & FileAttributes.Directory) != 0)
            {
                Directory.Delete(path, false);
            }
            else
            {
                File.Delete(path);
            }
        }
    }
}
