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
    internal static class FolderTree
    {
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

        private static void DeleteRealFolder(string folder)
        {
            foreach (var entry in Directory.GetFileSystemEntries(folder))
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
            Directory.Delete(folder, false);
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
