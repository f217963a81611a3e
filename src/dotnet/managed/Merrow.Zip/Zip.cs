using System;
using System.Collections.Generic;
using System.IO;
using System.IO.Compression;
using System.Linq;

namespace Merrow.Zip
{
    // Archives for the server's zip functions, read and written as its own
    // road does: the same entry names, the same refusals. Every failure
    // throws; the server reports it in its own form.
    public static class Zip
    {
        // A name without the archive's UTF-8 flag is code page 437, as on the
        // server's own road.
        private static readonly System.Text.Encoding UnflaggedNames = Cp437();

        private static System.Text.Encoding Cp437()
        {
            System.Text.Encoding.RegisterProvider(System.Text.CodePagesEncodingProvider.Instance);
            return System.Text.Encoding.GetEncoding(437);
        }

        // Every entry below targetDir (made when missing). Every name is
        // checked before the first byte is written: one that begins with a
        // separator or holds a ".." segment refuses the whole archive. A
        // link met where a folder or a file goes is never followed.
        public static long ZipExtract(string zipPath, string targetDir)
        {
            using ZipArchive archive = ZipFile.Open(zipPath, ZipArchiveMode.Read, UnflaggedNames);
            var plan = new List<(ZipArchiveEntry Entry, string Path, bool IsFolder)>();
            foreach (ZipArchiveEntry entry in archive.Entries)
            {
                string name = entry.FullName;
                List<string>? segments = Segments(name);
                if (segments == null) throw new InvalidDataException("entry leaves the folder: " + name);
                if (segments.Count == 0) continue;
                bool isFolder = name.EndsWith('/') || name.EndsWith('\\');
                plan.Add((entry, string.Join('/', segments), isFolder));
            }
            string target = targetDir.Length > 1 ? targetDir.TrimEnd('/') : targetDir;
            if (target.Length == 0) throw new ArgumentException("no target folder", nameof(targetDir));
            Directory.CreateDirectory(target);
            foreach (var (entry, path, isFolder) in plan)
            {
                int slash = path.LastIndexOf('/');
                string folder = isFolder ? path : slash < 0 ? string.Empty : path.Substring(0, slash);
                if (folder.Length > 0) MakeFolders(target, folder);
                if (isFolder) continue;
                string file = target + "/" + path;
                var info = new FileInfo(file);
                if (info.LinkTarget != null || Directory.Exists(file))
                    throw new IOException("not a file: " + file);
                using Stream source = entry.Open();
                using var destination = new FileStream(file, FileMode.Create, FileAccess.Write);
                source.CopyTo(destination);
            }
            return 0;
        }

        // A new archive at zipPath (an existing one replaced once the new
        // one is complete) of the listed paths, one per line; folders with
        // their trees. Entries are named relative to baseDir; a path
        // outside it by its last segment.
        public static long ZipCreate(string zipPath, string files, string baseDir)
        {
            string[] paths = files.Length == 0 ? Array.Empty<string>() : files.Split('\n');
            string folder = Path.GetDirectoryName(Path.GetFullPath(zipPath)) ?? ".";
            string temp = Path.Combine(folder, "." + Path.GetFileName(zipPath) + "." + Guid.NewGuid().ToString("N"));
            try
            {
                using (var stream = new FileStream(temp, FileMode.CreateNew, FileAccess.ReadWrite))
                using (var archive = new ZipArchive(stream, ZipArchiveMode.Create))
                {
                    foreach (string path in paths)
                    {
                        if (!File.Exists(path) && !Directory.Exists(path))
                            throw new FileNotFoundException("no such file", path);
                        var walk = new Walk(Resolved(path) + "/");
                        Add(archive, path, EntryName(path, baseDir), walk);
                    }
                }
                File.Move(temp, zipPath, true);
                temp = string.Empty;
            }
            finally
            {
                if (temp.Length > 0) File.Delete(temp);
            }
            return 0;
        }

        private sealed class Walk
        {
            public Walk(string root) { Root = root; }
            public string Root { get; }
            public HashSet<string> Entered { get; } = new HashSet<string>(StringComparer.Ordinal);
        }

        private static void Add(ZipArchive archive, string path, string name, Walk walk)
        {
            if (Directory.Exists(path))
            {
                if (!walk.Entered.Add(Resolved(path))) return;
                archive.CreateEntry(name + "/");
                foreach (string child in Directory.EnumerateFileSystemEntries(path).Order(StringComparer.Ordinal))
                {
                    string childName = Path.GetFileName(child);
                    var info = new FileInfo(child);
                    if (info.LinkTarget != null && !Resolved(child).StartsWith(walk.Root, StringComparison.Ordinal))
                        continue;  // a link that leads out of the packed folder
                    Add(archive, path.TrimEnd('/') + "/" + childName, name + "/" + childName, walk);
                }
                return;
            }
            archive.CreateEntryFromFile(path, name, CompressionLevel.Optimal);
        }

        // The path with every link followed; the full path when it cannot
        // be resolved.
        private static string Resolved(string path)
        {
            string full = Path.GetFullPath(path).TrimEnd('/');
            if (full.Length == 0) return "/";
            string? parent = Path.GetDirectoryName(full);
            string resolved = parent == null ? full : Path.Combine(Resolved(parent), Path.GetFileName(full));
            FileSystemInfo? target = new FileInfo(resolved).LinkTarget != null
                ? new FileInfo(resolved).ResolveLinkTarget(true)
                : null;
            return target != null ? Resolved(target.FullName) : resolved;
        }

        // The segments of an entry name ('\' a separator too, empty and "."
        // segments dropped); null for a name that leaves the folder.
        private static List<string>? Segments(string name)
        {
            if (name.Length > 0 && (name[0] == '/' || name[0] == '\\')) return null;
            var segments = new List<string>();
            foreach (string segment in name.Split('/', '\\'))
            {
                if (segment == "..") return null;
                if (segment.Length > 0 && segment != ".") segments.Add(segment);
            }
            return segments;
        }

        private static string EntryName(string path, string baseDir)
        {
            string trimmed = path.Length > 1 ? path.TrimEnd('/') : path;
            string prefix = baseDir.TrimEnd('/') + "/";
            if (baseDir.Length > 0 && trimmed.Length > prefix.Length && trimmed.StartsWith(prefix, StringComparison.Ordinal))
            {
                List<string>? segments = Segments(trimmed.Substring(prefix.Length));
                if (segments != null && segments.Count > 0) return string.Join('/', segments);
            }
            int slash = trimmed.LastIndexOf('/');
            return slash < 0 ? trimmed : trimmed.Substring(slash + 1);
        }

        private static void MakeFolders(string target, string relative)
        {
            string path = target;
            foreach (string segment in relative.Split('/'))
            {
                path += "/" + segment;
                var info = new DirectoryInfo(path);
                if (info.LinkTarget != null || File.Exists(path))
                    throw new IOException("a file or a link where a folder belongs: " + path);
                if (!info.Exists) Directory.CreateDirectory(path);
            }
        }
    }
}
