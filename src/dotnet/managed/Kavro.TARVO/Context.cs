using System;
using System.IO;
using System.Net;
using System.Net.WebSockets;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Kavro.Core;
using Microsoft.AspNetCore.Http;
using Microsoft.AspNetCore.Http.Features;

namespace Kavro.TARVO
{
    // One request the host hands to the server. The server pulls the head
    // and the body and pushes the answer through the statics below, which
    // find their request by the calling thread: the thread that handed the
    // request over. Scripts reach the instance itself (a WebSocket method's
    // first parameter, Request.MiddlewareContext).
    public sealed unsafe class Context
    {
        // What one read hands over at most, whatever the server asks for.
        private const long MaxPiece = 1 << 20;

        [ThreadStatic] private static Context? current;

        private readonly HttpContext http;
        private readonly byte[] head;
        private readonly WebSocket? socket;
        private GCHandle handle;
        private IntPtr transaction;
        private bool gone;

        internal Context(HttpContext http, byte[] head, WebSocket? socket)
        {
            this.http = http;
            this.head = head;
            this.socket = socket;
            handle = GCHandle.Alloc(this);
        }

        // The login the server named for the request, and whether it
        // checked it.
        public string Login { get; private set; } = string.Empty;
        public bool LoginConfirmed { get; private set; }

        public string Method => http.Request.Method;
        public string Path => http.Request.Path.Value ?? string.Empty;
        public bool IsWebSocket => socket != null;

        // One text message to the client of a WebSocket; false without an
        // open socket.
        public bool Send(string text)
        {
            if (socket == null || socket.State != WebSocketState.Open) return false;
            try
            {
                socket.SendAsync(Encoding.UTF8.GetBytes(text), WebSocketMessageType.Text, true,
                                 CancellationToken.None).GetAwaiter().GetResult();
                return true;
            }
            catch (Exception e) when (e is WebSocketException or IOException or OperationCanceledException)
            {
                return false;
            }
        }

        // The server's transaction of a WebSocket waits for the next event.
        internal bool Kept => transaction != IntPtr.Zero;

        // Hands the request (event null) or one event of the socket to the
        // server's entry on the calling thread; true while the server keeps
        // the transaction.
        internal bool Call(IntPtr entry, string? name)
        {
            IntPtr text = name == null ? IntPtr.Zero : Marshal.StringToCoTaskMemUTF8(name);
            Context? saved = current;
            current = this;
            try
            {
                var proc = (delegate* unmanaged<IntPtr, IntPtr, byte*, byte*, int, long, IntPtr>)entry;
                transaction = proc(GCHandle.ToIntPtr(handle), transaction, (byte*)text, null, 0, 0);
                return transaction != IntPtr.Zero;
            }
            finally
            {
                current = saved;
                Marshal.FreeCoTaskMem(text);
            }
        }

        internal void Free()
        {
            if (handle.IsAllocated) handle.Free();
        }

        // The head the server reads: the pseudo-headers, then the client's
        // headers, then an empty line.
        internal static byte[] Head(HttpContext http, string scheme)
        {
            HttpRequest request = http.Request;
            string? raw = http.Features.Get<IHttpRequestFeature>()?.RawTarget;
            string target = raw != null && raw.StartsWith('/')
                ? raw
                : request.PathBase.ToUriComponent() + request.Path.ToUriComponent() + request.QueryString.ToUriComponent();
            string host = request.Host.HasValue ? request.Host.Value! : "localhost";
            var text = new StringBuilder();
            text.Append("$url: ").Append(scheme).Append("://").Append(host).Append(target).Append("\r\n");
            text.Append("$method: ").Append(request.Method).Append("\r\n");
            text.Append("$remoteip: ").Append(AddressNumber(http.Connection.RemoteIpAddress)).Append("\r\n");
            if (request.ContentLength > 0) text.Append("$more: 1\r\n");
            foreach (var pair in request.Headers)
            {
                // A name that could pass for a pseudo-header is the client's.
                if (pair.Key.StartsWith('$')) continue;
                foreach (string? value in pair.Value) text.Append(pair.Key).Append(": ").Append(value).Append("\r\n");
            }
            text.Append("\r\n");
            return Encoding.UTF8.GetBytes(text.ToString());
        }

        // An IPv4 peer as the 32-bit number of its address; 0 for others.
        private static uint AddressNumber(IPAddress? address)
        {
            if (address == null) return 0;
            if (address.IsIPv4MappedToIPv6) address = address.MapToIPv4();
            if (address.AddressFamily != System.Net.Sockets.AddressFamily.InterNetwork) return 0;
            byte[] b = address.GetAddressBytes();
            return ((uint)b[0] << 24) | ((uint)b[1] << 16) | ((uint)b[2] << 8) | b[3];
        }

        private static Context Current =>
            current ?? throw new InvalidOperationException("No request of the web host on this thread");

        // The server's calls.

        public static byte[] GetHeadersTARVOMiddleware() => Current.head;

        public static byte[] PReadZqTARVOMiddleware(long n)
        {
            Context context = Current;
            if (n <= 0 || context.socket != null) return Array.Empty<byte>();
            var buffer = new byte[Math.Min(n, MaxPiece)];
            int got = context.http.Request.Body.ReadAsync(buffer, 0, buffer.Length).GetAwaiter().GetResult();
            if (got == buffer.Length) return buffer;
            Array.Resize(ref buffer, got);
            return buffer;
        }

        // The count written, or -1 once the client went away. On a
        // WebSocket the bytes go out as one text message.
        public static long PWriteZqTARVOMiddleware(byte[] bytes, long n)
        {
            Context context = Current;
            int count = (int)Math.Clamp(n, 0, bytes.Length);
            if (context.gone) return -1;
            try
            {
                if (context.socket != null)
                {
                    if (context.socket.State != WebSocketState.Open) return -1;
                    context.socket.SendAsync(new ArraySegment<byte>(bytes, 0, count), WebSocketMessageType.Text, true,
                                             CancellationToken.None).GetAwaiter().GetResult();
                }
                else
                {
                    context.http.Response.Body.WriteAsync(bytes, 0, count)
                        .GetAwaiter().GetResult();
                }
                return count;
            }
            catch (Exception e) when (e is IOException or OperationCanceledException or WebSocketException)
            {
                context.gone = true;
                return -1;
            }
        }

        public static void FlushZqTARVOMiddleware()
        {
            Context context = Current;
            if (context.socket != null || context.gone) return;
            try
            {
                context.http.Response.Body.FlushAsync().GetAwaiter().GetResult();
            }
            catch (Exception e) when (e is IOException or OperationCanceledException)
            {
                context.gone = true;
            }
        }

        // The status and the headers as a script array of names and values
        // in turn. The host frames the body itself: the server's framing
        // headers are left to it.
        public static void WriteRespHeaderZqTARVOMiddleware(long code, string text, NativeObject headers)
        {
            Context context = Current;
            HttpResponse response = context.http.Response;
            if (context.socket != null || response.HasStarted) return;
            response.StatusCode = (int)code;
            var feature = context.http.Features.Get<IHttpResponseFeature>();
            if (feature != null) feature.ReasonPhrase = text;
            string joined = headers.Call("join", "\n") as string ?? string.Empty;
            string[] parts = joined.Length == 0 ? Array.Empty<string>() : joined.Split('\n');
            if (parts.Length % 2 != 0) throw new InvalidDataException("A response header holds a line break");
            var seen = new System.Collections.Generic.HashSet<string>(StringComparer.OrdinalIgnoreCase);
            for (int i = 0; i < parts.Length; i += 2)
            {
                string name = parts[i];
                string value = parts[i + 1];
                if (name.Equals("Connection", StringComparison.OrdinalIgnoreCase) ||
                    name.Equals("Keep-Alive", StringComparison.OrdinalIgnoreCase) ||
                    name.Equals("Transfer-Encoding", StringComparison.OrdinalIgnoreCase))
                    continue;
                if (name.Equals("Content-Length", StringComparison.OrdinalIgnoreCase))
                {
                    response.ContentLength = long.Parse(value, System.Globalization.CultureInfo.InvariantCulture);
                    continue;
                }
                // The first value replaces what the host put there (its date);
                // later ones add (cookies).
                if (seen.Add(name)) response.Headers[name] = value;
                else response.Headers.Append(name, value);
            }
        }

        public static void SetReqLogin(string login, bool confirmed)
        {
            Context context = Current;
            context.Login = login;
            context.LoginConfirmed = confirmed;
        }

        public static void WriteRespStaticFile(string path)
        {
            Context context = Current;
            if (context.socket != null || context.gone) return;
            context.http.Response.SendFileAsync(path).GetAwaiter().GetResult();
        }
    }
}
