using System;
using System.Collections.Generic;
using System.IO;
using System.Text.Json;

namespace Kavro.Core.VFS
{
    // The statics the server calls. Every path operation is handed the
    // mount's name, prefix and folder as the server got them from
    // GetFileMappings, then the full path the server was asked for. A path
    // never leaves its mount's folder; a read-only mount refuses every
    // change. Null answers "not found".
    public static class Prime
    {
        private sealed class Mount
        {
            public string Name = string.Empty;
            public string Prefix = string.Empty;
            public string Folder = string.Empty;
            public bool ReadOnly;
        }

        private const int MaxMounts = 256;
        private const long MaxConfigBytes = 1 << 20;

        private static readonly object Gate = new object();
        private static List<Mount> mounts = new List<Mount>();
        private static bool debug;

        // The configuration: {"mappings": [{"name": "docs", "prefix": "web/docs",
        // "folder": "/srv/docs", "readOnly": false}]}. A relative prefix is
        // joined to the program folder, a relative folder to the file's own.
        // The server matches prefixes as they stand: without a final '/' the
        // mounted folder itself is mounted too (and listed).
        public static void Init(object? unused, string programDir, string configPath, bool debugFlag)
        {
            var loaded = new List<Mount>();
            if (configPath.Length != 0 && File.Exists(configPath))
            {
                if (new FileInfo(configPath).Length > MaxConfigBytes)
                    throw new InvalidDataException("vfs_config.json is too large");
                string baseDir = Path.GetDirectoryName(Path.GetFullPath(configPath)) ?? "/";
                using JsonDocument document = JsonDocument.Parse(File.ReadAllText(configPath));
                if (document.RootElement.TryGetProperty("mappings", out JsonElement list) &&
                    list.ValueKind == JsonValueKind.Array)
                {
                    foreach (JsonElement entry in list.EnumerateArray())
                    {
                        if (loaded.Count == MaxMounts) throw new InvalidDataException("too many mappings");
                        loaded.Add(ReadMount(entry, programDir, baseDir, loaded.Count));
                    }
                }
            }
            lock (Gate)
            {
                mounts = loaded;
                debug = debugFlag;
            }
        }

        private static Mount ReadMount(JsonElement entry, string programDir, string baseDir, int index)
        {
            string prefix = entry.GetProperty("prefix").GetString() ?? string.Empty;
            string folder = entry.GetProperty("folder").GetString() ?? string.Empty;
            if (prefix.Length == 0 || folder.Length == 0)
                throw new InvalidDataException("a mapping needs a prefix and a folder");
            if (prefix.Contains('|') || folder.Contains('|'))
                throw new InvalidDataException("a mapping's texts hold no '|'");
            string name = entry.TryGetProperty("name", out JsonElement n) ? n.GetString() ?? "" : "";
            if (name.Length == 0 || name.Contains('|')) name = "mount" + index;
            bool readOnly = entry.TryGetProperty("readOnly", out JsonElement r) && r.ValueKind == JsonValueKind.True;
            prefix = prefix.Replace('\\', '/');
            if (!prefix.StartsWith('/')) prefix = programDir.TrimEnd('/') + "/" + prefix;
            folder = Path.GetFullPath(folder, baseDir).TrimEnd('/');
            return new Mount { Name = name, Prefix = prefix, Folder = folder, ReadOnly = readOnly };
        }

        // The header "0|0|0", then "name|prefix|folder|1 when read-only".
        public static string[] GetFileMappings()
        {
            lock (Gate)
            {
                var answer = new List<string> { "0|0|0" };
                foreach (Mount m in mounts)
                    answer.Add(m.Name + "|" + m.Prefix + "|" + m.Folder + "|" + (m.ReadOnly ? "1" : "0"));
                return answer.ToArray();
            }
        }

        private static Mount Find(string name)
        {
            lock (Gate)
            {
                foreach (Mount m in mounts)
                    if (m.Name == name) return m;
            }
            throw new UnauthorizedAccessException("no such mapping: " + name);
        }

        // The disk path of a path under the mount; never outside its folder.
        private static string Resolve(Mount mount, string path)
        {
            path = path.Replace('\\', '/');
            if (!path.StartsWith(mount.Prefix, StringComparison.OrdinalIgnoreCase))
                throw new UnauthorizedAccessException("path outside the mapping: " + path);
            string rest = path.Substring(mount.Prefix.Length);
            // "/docs" mounts the folder itself and what lies under it, never "/docsx".
            if (rest.Length != 0 && !mount.Prefix.EndsWith('/') && rest[0] != '/')
                throw new UnauthorizedAccessException("path outside the mapping: " + path);
            rest = rest.TrimStart('/');
            string full = Path.GetFullPath(Path.Combine(mount.Folder, rest)).TrimEnd('/');
            if (full != mount.Folder && !full.StartsWith(mount.Folder + "/", StringComparison.Ordinal))
                throw new UnauthorizedAccessException("path leaves the mapping: " + path);
            return full;
        }

        // A second path of a copy or move: under any mount, else the disk's.
        private static string ResolveAny(string path, bool change)
        {
            string normal = path.Replace('\\', '/');
            Mount? owner = null;
            lock (Gate)
            {
                foreach (Mount m in mounts)
                {
                    if (normal.StartsWith(m.Prefix, StringComparison.OrdinalIgnoreCase))
                    {
                        owner = m;
                        break;
                    }
                }
            }
            if (owner == null) return Path.GetFullPath(normal);
            if (change) Writable(owner);
            return Resolve(owner, normal);
        }

        private static void Writable(Mount mount)
        {
            if (mount.ReadOnly) throw new UnauthorizedAccessException("the mapping is read-only: " + mount.Name);
        }

        private static Mount ForChange(string name)
        {
            Mount mount = Find(name);
            Writable(mount);
            return mount;
        }

        private static void Log(string what, string path)
        {
            if (!debug) return;
            Console.Error.WriteLine("Kavro.VFS: " + what + " " + path);
        }

        // Mode 0 reads, 1 writes; flag bits 1 create, 2 open an existing
        // file too, 4 truncate or create, 8 append.
        public static object? OpenFile(string name, string prefix, string folder, string path, long mode, long flags)
        {
            Mount mount = Find(name);
            string full = Resolve(mount, path);
            Log("OpenFile", full);
            if (mode == 0)
                return File.Exists(full) ? new VfsFile(new FileStream(full, FileMode.Open, FileAccess.Read, FileShare.ReadWrite | FileShare.Delete)) : null;
            Writable(mount);
            FileMode how = (flags & 4) != 0 ? FileMode.Create
                : (flags & 3) == 3 ? FileMode.OpenOrCreate
                : (flags & 1) != 0 ? FileMode.CreateNew
                : FileMode.Open;
            if (how == FileMode.Open && !File.Exists(full)) return null;
            var stream = new FileStream(full, how, FileAccess.ReadWrite, FileShare.ReadWrite | FileShare.Delete);
            if ((flags & 8) != 0) stream.Seek(0, SeekOrigin.End);
            return new VfsFile(stream);
        }

        // "created|written|1 for a folder|name|size", times in seconds since 1970 UTC.
        public static string? GetItemInfo(string name, string prefix, string folder, string path)
        {
            string full = Resolve(Find(name), path);
            FileSystemInfo info = Directory.Exists(full) ? new DirectoryInfo(full) : new FileInfo(full);
            if (!info.Exists) return null;
            bool isDir = info is DirectoryInfo;
            long size = info is FileInfo file ? file.Length : 0;
            return Seconds(info.CreationTimeUtc) + "|" + Seconds(info.LastWriteTimeUtc) + "|" +
                   (isDir ? "1" : "0") + "|" + info.Name + "|" + size;
        }

        private static long Seconds(DateTime utc) => (long)(utc - DateTime.UnixEpoch).TotalSeconds;

        // The full paths, as the server names them, of the folder's items.
        public static string[]? ReadMappedDir(string name, string prefix, string folder, string path)
        {
            string full = Resolve(Find(name), path);
            if (!Directory.Exists(full)) return null;
            string under = path.Replace('\\', '/').TrimEnd('/');
            var items = new List<string>();
            foreach (string entry in Directory.EnumerateFileSystemEntries(full))
                items.Add(under + "/" + Path.GetFileName(entry));
            items.Sort(StringComparer.Ordinal);
            return items.ToArray();
        }

        public static object? DirExists(string name, string prefix, string folder, string path) =>
            Directory.Exists(Resolve(Find(name), path)) ? true : null;

        public static bool ItemExists(string name, string prefix, string folder, string path)
        {
            string full = Resolve(Find(name), path);
            return File.Exists(full) || Directory.Exists(full);
        }

        public static object? CreateDir(string name, string prefix, string folder, string path)
        {
            Directory.CreateDirectory(Resolve(ForChange(name), path));
            return true;
        }

        public static object? DeleteItem(string name, string prefix, string folder, string path)
        {
            string full = Resolve(ForChange(name), path);
            if (full == Find(name).Folder) throw new UnauthorizedAccessException("the mapping's own folder stays");
            if (File.Exists(full)) File.Delete(full);
            else if (Directory.Exists(full)) Directory.Delete(full, true);
            else return null;
            return true;
        }

        public static object? CopyFile(string name, string prefix, string folder, string source, string target)
        {
            string from = Resolve(Find(name), source);
            if (!File.Exists(from)) return null;
            File.Copy(from, ResolveAny(target, true), true);
            return true;
        }

        // Replaces a file at the target, as a rename does.
        public static object? MoveItem(string name, string prefix, string folder, string source, string target)
        {
            string from = Resolve(ForChange(name), source);
            string to = ResolveAny(target, true);
            if (File.Exists(from)) File.Move(from, to, true);
            else if (Directory.Exists(from)) Directory.Move(from, to);
            else return null;
            return true;
        }
    }

    // An open file of a mount. One caller at a time, as with every stream
    // of the server.
    public sealed class VfsFile
    {
        // One read answers at most this many bytes.
        private const long MaxRead = 1 << 20;

        private FileStream? stream;

        public VfsFile(FileStream stream) => this.stream = stream;

        private FileStream Open => stream ?? throw new ObjectDisposedException(nameof(VfsFile));

        // The next bytes, none at the end.
        public byte[] ReadFile(long count)
        {
            if (count <= 0) return Array.Empty<byte>();
            var buffer = new byte[Math.Min(count, MaxRead)];
            int got = Open.Read(buffer, 0, buffer.Length);
            if (got == buffer.Length) return buffer;
            Array.Resize(ref buffer, got);
            return buffer;
        }

        public long WriteFile(byte[] bytes, long count)
        {
            int n = (int)Math.Clamp(count, 0, bytes.Length);
            Open.Write(bytes, 0, n);
            return n;
        }

        public long GetSize() => Open.Length;

        public void SetSize(long size) => Open.SetLength(size);

        public void SetIOPos(long position, long origin) =>
            Open.Seek(position, origin == 1 ? SeekOrigin.Current : origin == 2 ? SeekOrigin.End : SeekOrigin.Begin);

        public void FlushOutput() => Open.Flush(true);

        public void Close()
        {
            stream?.Dispose();
            stream = null;
        }
    }
}
