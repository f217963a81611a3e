using System;
using System.IO;
using System.Net.Http;
using System.Runtime;
using System.Runtime.InteropServices;
using System.Text;

namespace Kavro.Core
{
    // The named logs' writer while the core is loaded. The server builds
    // each line (stamp, escaped message, line end) and names the file; this
    // side appends it, the header first when the append makes the file, so
    // the files read as the server's own road leaves them.
    public static class Logger
    {
        private static readonly object appendLock = new object();

        public static long Append(string path, byte[] header, byte[] line)
        {
            if (path.Length == 0) throw new ArgumentException("no log file", nameof(path));
            lock (appendLock)
            {
                // The header goes only into a file this append makes.
                const FileShare share = FileShare.ReadWrite | FileShare.Delete;
                FileStream? stream = null;
                bool made = false;
                if (!File.Exists(path))
                {
                    try
                    {
                        stream = new FileStream(path, FileMode.CreateNew, FileAccess.Write, share);
                        made = true;
                    }
                    catch (IOException) when (File.Exists(path))
                    {
                        // made by another writer meanwhile
                    }
                }
                stream ??= new FileStream(path, FileMode.Append, FileAccess.Write, share);
                using (stream)
                {
                    if (made && header.Length > 0) stream.Write(header, 0, header.Length);
                    stream.Write(line, 0, line.Length);
                }
            }
            return 0;
        }
    }

    public static partial class StaticPrime
    {
        private static readonly object consoleLock = new object();
        private static Stream? console;

        // A console message as the server prints it: the text, and a line
        // end unless it ends with one. The stream is unbuffered, so the
        // server's own writes and these stay in order.
        public static long ConsoleMsg(string text)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(text.EndsWith('\n') ? text : text + "\r\n");
            lock (consoleLock)
            {
                console ??= Console.OpenStandardOutput();
                console.Write(bytes, 0, bytes.Length);
                console.Flush();
            }
            return 0;
        }

        // The server's memory collection: a collection of the managed heap
        // with the server's choices; the final pass also compacts the large
        // object heap once.
        public static long CollectMemory(long generation, long mode, bool blocking, bool compacting,
                                         bool final)
        {
            if (generation < 0 || generation > GC.MaxGeneration)
                throw new ArgumentOutOfRangeException(nameof(generation));
            if (mode < (long)GCCollectionMode.Default || mode > (long)GCCollectionMode.Aggressive)
                throw new ArgumentOutOfRangeException(nameof(mode));
            var collectionMode = (GCCollectionMode)mode;
            if (collectionMode == GCCollectionMode.Aggressive && !(blocking && compacting))
                collectionMode = GCCollectionMode.Forced;  // aggressive must block and compact
            if (final) GCSettings.LargeObjectHeapCompactionMode = GCLargeObjectHeapCompactionMode.CompactOnce;
            GC.Collect((int)generation, collectionMode, blocking, compacting);
            return 0;
        }

        private const long MaxSettingsBytes = 4 << 20;
        private static readonly TimeSpan FetchTimeout = TimeSpan.FromSeconds(30);

        // The settings file of an invocation: "inv_url" names it as a path,
        // a file URL, or an http/https URL whose answer lands in a new
        // temporary file.
        public static string GetHttpIniPath()
        {
            string url = ProcessEnvironment("inv_url");
            if (url.Length == 0) throw new InvalidOperationException("inv_url names no settings file");
            if (!Uri.TryCreate(url, UriKind.Absolute, out Uri? uri) || uri.IsFile && !url.StartsWith("file:", StringComparison.OrdinalIgnoreCase))
                return url;  // a plain path
            if (uri.IsFile) return uri.LocalPath;
            if (uri.Scheme != Uri.UriSchemeHttp && uri.Scheme != Uri.UriSchemeHttps)
                throw new NotSupportedException("inv_url: unsupported scheme " + uri.Scheme);
            return Fetch(uri);
        }

        // The runtime keeps its own copy of the environment from its start;
        // the server sets the invocation's values in the process's own.
        [DllImport("libc", EntryPoint = "getenv")]
        private static extern IntPtr NativeGetEnv([MarshalAs(UnmanagedType.LPUTF8Str)] string name);

        private static string ProcessEnvironment(string name) =>
            Marshal.PtrToStringUTF8(NativeGetEnv(name)) ?? string.Empty;

        private static string Fetch(Uri uri)
        {
            using var client = new HttpClient { Timeout = FetchTimeout, MaxResponseContentBufferSize = MaxSettingsBytes };
            using HttpResponseMessage response = client.GetAsync(uri).GetAwaiter().GetResult();
            response.EnsureSuccessStatusCode();
            byte[] body = response.Content.ReadAsByteArrayAsync().GetAwaiter().GetResult();
            string path = Path.GetTempFileName();
            File.WriteAllBytes(path, body);
            return path;
        }
    }

    // The hosted web session store of one application: each session's
    // exported data and its hash, in memory. An entry idle longer than the
    // expiration is gone; "LoadSession" gives no text when the caller
    // already holds the stored data.
    public sealed class InternalSession
    {
        private sealed class Entry
        {
            public string Text = string.Empty;
            public long Hash;
            public long LastUse;
        }

        private readonly object entriesLock = new object();
        private readonly System.Collections.Generic.Dictionary<long, Entry> entries = new();
        private readonly long expirationMs;
        private long nextSweep;

        public InternalSession() : this(0) { }

        private InternalSession(long expirationSeconds)
        {
            expirationMs = expirationSeconds > 0 ? Math.Min(expirationSeconds, long.MaxValue / 1000) * 1000 : 0;
        }

        public static InternalSession GetInternalSession(long expirationSeconds) => new InternalSession(expirationSeconds);

        public string? LoadSession(long id, long hash)
        {
            lock (entriesLock)
            {
                Entry? entry = Live(id);
                if (entry == null) return null;
                entry.LastUse = Environment.TickCount64;
                return entry.Hash == hash ? null : entry.Text;
            }
        }

        public long SaveSession(long id, string text, long hash)
        {
            lock (entriesLock)
            {
                Sweep();
                entries[id] = new Entry { Text = text, Hash = hash, LastUse = Environment.TickCount64 };
            }
            return 0;
        }

        public long ExtendSession(long id)
        {
            lock (entriesLock)
            {
                Entry? entry = Live(id);
                if (entry != null) entry.LastUse = Environment.TickCount64;
            }
            return 0;
        }

        public long DropSession(long id)
        {
            lock (entriesLock) entries.Remove(id);
            return 0;
        }

        public long Count
        {
            get { lock (entriesLock) { Sweep(); return entries.Count; } }
        }

        private bool Expired(Entry entry, long now) =>
            expirationMs > 0 && now - entry.LastUse > expirationMs;

        private Entry? Live(long id)
        {
            Sweep();
            if (!entries.TryGetValue(id, out Entry? entry)) return null;
            if (!Expired(entry, Environment.TickCount64)) return entry;
            entries.Remove(id);
            return null;
        }

        // At most once a second the whole table drops its idle entries.
        private void Sweep()
        {
            long now = Environment.TickCount64;
            if (expirationMs == 0 || now < nextSweep) return;
            nextSweep = now + 1000;
            var idle = new System.Collections.Generic.List<long>();
            foreach (var pair in entries)
                if (Expired(pair.Value, now)) idle.Add(pair.Key);
            foreach (long id in idle) entries.Remove(id);
        }
    }
}
