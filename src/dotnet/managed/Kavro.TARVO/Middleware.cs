using System;
using System.Net;
using System.Net.WebSockets;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Kavro.Core;
using Microsoft.AspNetCore.Builder;
using Microsoft.AspNetCore.Hosting;
using Microsoft.AspNetCore.Http;
using Microsoft.Extensions.DependencyInjection;
using Microsoft.Extensions.Hosting;
using Microsoft.Extensions.Logging;

namespace Kavro.TARVO
{
    // The web host in front of the server: Kestrel on the configured port
    // hands each request to the server's entry on a thread of its own, and
    // each text message of a WebSocket ("ws" URLs) as an event of the
    // request that opened it; the socket's end is the event "close". A
    // start-up script makes it, sets Port (and Address), and hands it to
    // SetGlobalTARVOMiddlewareObject; the server then runs it in place of
    // its own listener.
    public sealed class Middleware
    {
        // A WebSocket message above this size closes the socket.
        private const int MaxMessage = 64 * 1024;

        private IntPtr entry;
        private WebApplication? app;
        private readonly ManualResetEventSlim stopped = new(false);
        private SemaphoreSlim? slots;
        private int drained;

        public long Port { get; set; }
        // The address to listen on; empty: every address.
        public string Address { get; set; } = string.Empty;
        // Requests served at once; more wait for a thread.
        public long MaxThreads { get; set; } = 256;
        // How long the stop waits for running requests, in milliseconds.
        public long DrainMilliseconds { get; set; } = 2000;

        // The server's five callbacks: the request entry, then the
        // environment and request-stub pairs for code run on threads of
        // its own.
        public void SetGlobalTARVOMiddlewareDelegate(long proc, long createEnvironment, long freeEnvironment,
                                                     long createStub, long freeStub)
        {
            entry = (IntPtr)proc;
            CreateEnvironment = (IntPtr)createEnvironment;
            FreeEnvironment = (IntPtr)freeEnvironment;
            CreateRequestStub = (IntPtr)createStub;
            FreeRequestStub = (IntPtr)freeStub;
        }

        public IntPtr CreateEnvironment { get; private set; }
        public IntPtr FreeEnvironment { get; private set; }
        public IntPtr CreateRequestStub { get; private set; }
        public IntPtr FreeRequestStub { get; private set; }

        // Serves until the stop; 0 then.
        public long RunZqTARVOMiddleware()
        {
            if (entry == IntPtr.Zero) throw new InvalidOperationException("The server's entry was not handed over");
            if (Port <= 0 || Port > 65535) throw new InvalidOperationException("No port to listen on");
            slots = new SemaphoreSlim((int)Math.Clamp(MaxThreads, 1, 4096));
            app = Build();
            app.StartAsync().GetAwaiter().GetResult();
            stopped.Wait();
            return 0;
        }

        // No new request once this ran; running ones get DrainMilliseconds.
        public void DrainZqTARVOMiddleware()
        {
            if (Interlocked.Exchange(ref drained, 1) != 0) return;
            // From here Serve turns requests away itself: the listener stays
            // bound until the stop below has begun.
            if (StaticPrime.Debug)
            {
                Console.Error.WriteLine("DrainZqTARVOMiddleware");
                Console.Error.Flush();
            }
            try
            {
                if (app != null)
                {
                    using var bound = new CancellationTokenSource(TimeSpan.FromMilliseconds(Math.Max(0, DrainMilliseconds)));
                    app.StopAsync(bound.Token).GetAwaiter().GetResult();
                }
            }
            finally
            {
                stopped.Set();
            }
        }

        public void CancelZqTARVOMiddleware()
        {
            DrainZqTARVOMiddleware();
            if (StaticPrime.Debug)
            {
                Console.Error.WriteLine("CancelZqTARVOMiddleware");
                Console.Error.Flush();
            }
        }

        private WebApplication Build()
        {
            string root = StaticPrime.ProgramDirectory.Length > 0 ? StaticPrime.ProgramDirectory : Environment.CurrentDirectory;
            var builder = WebApplication.CreateSlimBuilder(new WebApplicationOptions
            {
                ApplicationName = "Kavro.TARVO",
                ContentRootPath = root,
            });
            builder.Logging.ClearProviders();
            // The server owns the process's signals and its stop.
            builder.Services.AddSingleton<IHostLifetime, ServerLifetime>();
            builder.WebHost.ConfigureKestrel(options =>
            {
                options.AddServerHeader = false;
                // The server bounds the body by its own MAX-REQ-SIZE and reads
                // no more than the length the head names.
                options.Limits.MaxRequestBodySize = null;
                IPAddress address = Address.Length == 0 ? IPAddress.Any : IPAddress.Parse(Address);
                options.Listen(address, (int)Port);
            });
            WebApplication built = builder.Build();
            built.UseWebSockets();
            built.Run(Serve);
            return built;
        }

        private async Task Serve(HttpContext http)
        {
            if (Volatile.Read(ref drained) != 0)
            {
                http.Abort();
                return;
            }
            if (http.WebSockets.IsWebSocketRequest)
            {
                await ServeSocket(http);
                return;
            }
            var context = new Context(http, Context.Head(http, http.Request.IsHttps ? "https" : "http"), null);
            try
            {
                await Bounded(() => context.Call(entry, null), http.RequestAborted);
            }
            finally
            {
                context.Free();
            }
        }

        // A call of the server on a thread of its own, once one of the
        // MaxThreads is free: a kept socket holds none between its events.
        private async Task Bounded(Action work, CancellationToken cancel)
        {
            await slots!.WaitAsync(cancel);
            try
            {
                await OnThread(work);
            }
            finally
            {
                slots.Release();
            }
        }

        private async Task ServeSocket(HttpContext http)
        {
            byte[] head = Context.Head(http, http.Request.IsHttps ? "wss" : "ws");
            using WebSocket socket = await http.WebSockets.AcceptWebSocketAsync();
            var context = new Context(http, head, socket);
            try
            {
                bool first = true;
                while (first || context.Kept)
                {
                    string? message = await ReceiveText(socket, http.RequestAborted);
                    if (message == null) break;
                    first = false;
                    await Bounded(() => context.Call(entry, message), http.RequestAborted);
                }
                if (context.Kept) await Bounded(() => context.Call(entry, "close"), CancellationToken.None);
                if (socket.State == WebSocketState.Open || socket.State == WebSocketState.CloseReceived)
                {
                    await socket.CloseAsync(WebSocketCloseStatus.NormalClosure, null, CancellationToken.None);
                }
            }
            catch (Exception e) when (e is WebSocketException or OperationCanceledException or System.IO.IOException)
            {
                if (context.Kept) await Bounded(() => context.Call(entry, "close"), CancellationToken.None);
            }
            finally
            {
                context.Free();
            }
        }

        // The next text message; null at the socket's end. Binary messages
        // are passed over.
        private static async Task<string?> ReceiveText(WebSocket socket, CancellationToken cancel)
        {
            var buffer = new byte[MaxMessage];
            while (true)
            {
                int length = 0;
                WebSocketReceiveResult result;
                do
                {
                    if (length == buffer.Length)
                    {
                        await socket.CloseAsync(WebSocketCloseStatus.MessageTooBig, null, cancel);
                        return null;
                    }
                    result = await socket.ReceiveAsync(new ArraySegment<byte>(buffer, length, buffer.Length - length), cancel);
                    if (result.MessageType == WebSocketMessageType.Close) return null;
                    length += result.Count;
                } while (!result.EndOfMessage);
                if (result.MessageType == WebSocketMessageType.Text) return Encoding.UTF8.GetString(buffer, 0, length);
            }
        }

        // The server's calls block: each runs on a thread of its own, not
        // the pool's.
        private static Task OnThread(Action work)
        {
            var done = new TaskCompletionSource(TaskCreationOptions.RunContinuationsAsynchronously);
            var thread = new Thread(() =>
            {
                try
                {
                    work();
                    done.SetResult();
                }
                catch (Exception e)
                {
                    done.SetException(e);
                }
                finally
                {
                    if (NativeCallbacks.ThreadDone != IntPtr.Zero) NativeCallbacks.Done();
                }
            })
            {
                IsBackground = true,
                Name = "web host request",
            };
            thread.Start();
            return done.Task;
        }

        private sealed class ServerLifetime : IHostLifetime
        {
            public Task WaitForStartAsync(CancellationToken cancellationToken) => Task.CompletedTask;
            public Task StopAsync(CancellationToken cancellationToken) => Task.CompletedTask;
        }
    }
}
