using System.IO;
using System.Text;

namespace Kiv.Editor.Bridge
{
    // The package's one way to write a file whole: the bytes go to a
    // temporary file beside it and are flushed to the disk before that file
    // is renamed over the target, so the target holds the old content or the
    // new one, never a part, also after a crash or a power loss. The caller
    // names the temporary file: "<name>.tmp" for results and receipts,
    // "<stem>.pending" for the files the back end writes that way too.
    internal static class AtomicFile
    {
        // `text` as UTF-8 without a byte order mark, through "<path>.tmp".
        public static void WriteText(string path, string text)
        {
            Write(path, Utf8(text), path + ".tmp", false);
        }

        public static bool WriteText(string path, string text, string temporary, bool keepExisting)
        {
            return Write(path, Utf8(text), temporary, keepExisting);
        }

        // Creates the target's folder when it is missing. With `keepExisting`
        // a target that exists already wins: the temporary file is deleted
        // and false returned. True when the target now holds `bytes`.
        public static bool Write(string path, byte[] bytes, string temporary, bool keepExisting)
        {
            var folder = Path.GetDirectoryName(path);
            if (string.IsNullOrEmpty(folder))
            {
                throw new IOException("文件路径缺少父目录：" + path);
            }
            Directory.CreateDirectory(folder);
            using (var stream = new FileStream(temporary, FileMode.Create, FileAccess.Write, FileShare.None))
            {
                stream.Write(bytes, 0, bytes.Length);
                stream.Flush(true);
            }
            if (File.Exists(path))
            {
                if (keepExisting)
                {
                    File.Delete(temporary);
                    return false;
                }
                File.Replace(temporary, path, null);
            }
            else
            {
                File.Move(temporary, path);
            }
            return true;
        }

        private static byte[] Utf8(string text)
        {
            return new UTF8Encoding(false).GetBytes(text);
        }
    }
}
