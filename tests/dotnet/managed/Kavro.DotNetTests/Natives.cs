using System;
using System.Runtime.ExceptionServices;
using System.Threading;
using Kavro.Core;

namespace Kavro.DotNetTests
{
    // Managed code working on the server's native objects through their
    // wrapper.
    public static class Natives
    {
        // Reads "a", writes "b" as a + 1 and answers "add(b)", then the same
        // through `dynamic`: "<first>,<second>,<class name>".
        public static string Touch(NativeObject o)
        {
            long a = Convert.ToInt64(o.Get("a"));
            o.Set("b", a + 1);
            object? first = o.Call("add", o.Get("b"));
            dynamic d = o;
            d.b = 100;
            object? second = d.add(d.b);
            return first + "," + second + "," + o.ClassName;
        }

        // Script values: reads "a" of the object and writes it to "b", pushes
        // "b" and then "a" on the array by name and through `dynamic`;
        // "<joined>,<object's class>,<array's class>".
        public static string Work(NativeObject bag, NativeObject list)
        {
            long a = Convert.ToInt64(bag.Get("a"));
            bag.Set("b", a + 1);
            list.Call("push", bag.Get("b"));
            dynamic d = list;
            d.push(a);
            return list.Call("join", "+") + "," + bag.ClassName + "," + list.ClassName;
        }

        // Touch on a thread of the runtime while the call waits.
        public static string TouchOnThread(NativeObject o) => OnThread(() => Touch(o));

        // A variable of the Global environment read through the host's
        // environment, as managed code does outside any call.
        public static object? HostVariable(string name) =>
            OnThread(() => NativeCallbacks.Call(IntPtr.Zero, name, null, (NativeCallbacks.Environment, IntPtr.Zero),
                                                NativeCallbacks.KindGetProperty));

        // An object answered by a callback on a thread of the runtime is
        // held until disposed and names the environment its owner named:
        // "<class name>,same" then.
        public static string Member(NativeObject o, string name) => OnThread(() =>
        {
            using var member = (NativeObject)o.Get(name)!;
            return member.ClassName + "," + (member.Where == o.Where ? "same" : "other");
        });

        // Hands back the object it was lent: refused, as the server would
        // take over a reference managed code does not hold.
        public static object Same(NativeObject o) => o;

        // Hands back an object a callback answered, with its reference.
        public static object? HandBack(NativeObject o, string name) => o.Get(name);

        // A property write without its value: the callback's answer.
        public static string SetWithoutValue(NativeObject o, string name) =>
            Answer(() => NativeCallbacks.Call(o.Address, name, Array.Empty<object?>(), o.Where,
                                              NativeCallbacks.KindSetProperty));

        // Calls the script function back from a thread of the runtime, then
        // on the same thread FileSize of path through the host environment,
        // as managed code does outside any call: "<answer>,<size or failure>".
        public static string CallBackOnThread(string function, string path)
        {
            var where = NativeCallbacks.CallerEnvironment;
            return OnThread(() =>
                Answer(() => NativeCallbacks.Call(IntPtr.Zero, function, Array.Empty<object?>(), where)) + "," +
                Answer(() => Convert.ToInt64(NativeCallbacks.Call(IntPtr.Zero, "FileSize", new object?[] { path },
                                                                  (NativeCallbacks.Environment, IntPtr.Zero))) > 0
                                 ? "sized" : "empty"));
        }

        // The callback's answer as text, or the failure's message.
        private static string Answer(Func<object?> callback)
        {
            try
            {
                return Convert.ToString(callback()) ?? string.Empty;
            }
            catch (InvalidOperationException e)
            {
                return e.Message;
            }
        }

        // Runs body on a new thread of the runtime, which ends its callbacks
        // after it; a failure is thrown again on the calling thread.
        private static T OnThread<T>(Func<T> body)
        {
            T answer = default!;
            ExceptionDispatchInfo? failure = null;
            var worker = new Thread(() =>
            {
                try
                {
                    answer = body();
                }
                catch (Exception e)
                {
                    failure = ExceptionDispatchInfo.Capture(e);
                }
                finally
                {
                    NativeCallbacks.Done();
                }
            });
            worker.Start();
            worker.Join();
            failure?.Throw();
            return answer;
        }
    }
}
