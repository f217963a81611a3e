using System;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Runtime.Loader;
using System.Threading;

namespace Kavro.Core
{
    // The entry points the server binds once at start. Handles are GCHandles
    // of assemblies and objects; every answer is a result code, negative on
    // failure (an exception's HResult), never an exception.
    public static unsafe partial class StaticPrime
    {
        public const int MissingMember = unchecked((int)0x80131513);
        private const int Failure = unchecked((int)0x80131500);

        private static string programDirectory = string.Empty;
        private static string[] libraryFolders = Array.Empty<string>();
        private static bool debug;

        public static bool Debug => debug;
        public static string ProgramDirectory => programDirectory;

        [UnmanagedCallersOnly]
        public static int Init(byte* programDir, byte* trustedList, byte* libraryList, byte debugFlag,
                               IntPtr invokeByName, IntPtr releaseResult, IntPtr releaseNative,
                               IntPtr environment, IntPtr threadDone)
        {
            try
            {
                programDirectory = NativeValues.ReadZeroEnded(programDir);
                libraryFolders = NativeValues.ReadZeroEnded(libraryList)
                    .Split(Path.PathSeparator, StringSplitOptions.RemoveEmptyEntries);
                debug = debugFlag != 0;
                NativeCallbacks.Set(invokeByName, releaseResult, releaseNative, environment, threadDone);
                return 0;
            }
            catch (Exception e)
            {
                return CodeOf(e);
            }
        }

        [UnmanagedCallersOnly]
        public static IntPtr GetAssembly(NativeText* name)
        {
            try
            {
                Assembly? assembly = LoadAssembly(NativeValues.ReadText(name));
                return assembly == null ? IntPtr.Zero : GCHandle.ToIntPtr(GCHandle.Alloc(assembly));
            }
            catch (Exception)
            {
                return IntPtr.Zero;
            }
        }

        [UnmanagedCallersOnly]
        public static IntPtr Create(IntPtr assemblyHandle, NativeText* className)
        {
            try
            {
                if (Target(assemblyHandle) is not Assembly assembly) return IntPtr.Zero;
                Type? type = assembly.GetType(NativeValues.ReadText(className), false);
                if (type == null) return IntPtr.Zero;
                object? created = Activator.CreateInstance(type);
                return created == null ? IntPtr.Zero : GCHandle.ToIntPtr(GCHandle.Alloc(created));
            }
            catch (Exception)
            {
                return IntPtr.Zero;
            }
        }

        [UnmanagedCallersOnly]
        public static void Release(IntPtr handle)
        {
            if (handle != IntPtr.Zero) GCHandle.FromIntPtr(handle).Free();
        }

        [UnmanagedCallersOnly]
        public static int GetProperty(IntPtr handle, NativeText* name, NativeValue** result)
        {
            try
            {
                object? target = Target(handle);
                PropertyInfo? property = target?.GetType().GetProperty(NativeValues.ReadText(name));
                if (target == null || property == null) return MissingMember;
                *result = NativeValues.NewResult(property.GetValue(target));
                return 0;
            }
            catch (Exception e)
            {
                return CodeOf(e);
            }
        }

        [UnmanagedCallersOnly]
        public static int SetProperty(IntPtr handle, NativeText* name, NativeValue* value)
        {
            try
            {
                object? target = Target(handle);
                PropertyInfo? property = target?.GetType().GetProperty(NativeValues.ReadText(name));
                if (target == null || property == null) return MissingMember;
                property.SetValue(target, Fit(NativeValues.ToManaged(value), property.PropertyType));
                return 0;
            }
            catch (Exception e)
            {
                return CodeOf(e);
            }
        }

        // Name atoms mean nothing here yet: the server then asks by name.
        [UnmanagedCallersOnly]
        public static int GetPropertyById(IntPtr handle, long atom, NativeValue** result) => MissingMember;

        [UnmanagedCallersOnly]
        public static int SetPropertyById(IntPtr handle, long atom, NativeValue* value) => MissingMember;

        [UnmanagedCallersOnly]
        public static int InvokeById(IntPtr handle, long atom, NativeValueList* args, IntPtr environment,
                                     IntPtr position, int option1, int option2, int optionNumber,
                                     NativeValue** result) => MissingMember;

        // A static of an assembly named "Namespace.Class.Method", or a method
        // of an object by its name. A result record comes back on failure
        // too: the exception's message.
        [UnmanagedCallersOnly]
        public static int Invoke(IntPtr handle, NativeText* name, NativeValueList* args, IntPtr environment,
                                 IntPtr position, int option1, int option2, int optionNumber,
                                 NativeValue** result)
        {
            try
            {
                var saved = NativeCallbacks.Enter(environment, position);
                try
                {
                    object? answer = Call(Target(handle), NativeValues.ReadText(name), NativeValues.ToManaged(args));
                    *result = NativeValues.NewResult(answer);
                    return 0;
                }
                finally
                {
                    NativeCallbacks.Leave(saved);
                }
            }
            catch (Exception e)
            {
                Exception inner = e is TargetInvocationException { InnerException: not null } t ? t.InnerException! : e;
                *result = NativeValues.NewResult(inner.Message);
                return CodeOf(inner);
            }
        }

        [UnmanagedCallersOnly]
        public static void ReleasePtr(NativeValue* record) => NativeValues.FreeResult(record);

        // The server's last call at its stop; with the debug switch on, a
        // line tells a watcher that the hosted side saw the stop.
        public static void Terminate()
        {
            if (!debug) return;
            Console.Error.WriteLine("Kavro.Core.StaticPrime.Terminate");
            Console.Error.Flush();
        }

        // Result records not yet given back to the core.
        public static long OutstandingResults() => NativeValues.Outstanding;

        // The server's adder of global path mappings; zero until it hands
        // it over at start-up.
        private static long mappingFunction;

        public static void SetZqMappingFunc(long address) => Interlocked.Exchange(ref mappingFunction, address);

        // Adds "source:target;..." pairs to the server's global mapping
        // table from any thread: 1 when the server took the text, 0 when
        // it could not (or has not handed its adder over).
        public static int AddGlobalMappings(string text)
        {
            long address = Interlocked.Read(ref mappingFunction);
            if (address == 0) return 0;
            byte[] bytes = System.Text.Encoding.UTF8.GetBytes(text);
            fixed (byte* data = bytes)
                return ((delegate* unmanaged<byte*, long, int>)address)(data, bytes.Length);
        }

        // The offsets this side reads the records at, for the server to
        // compare with its own: kind, text, length, payload, list items,
        // list count.
        public static string RecordLayout() => string.Join(",",
            Marshal.OffsetOf<NativeValue>(nameof(NativeValue.Kind)),
            Marshal.OffsetOf<NativeValue>(nameof(NativeValue.Text)),
            Marshal.OffsetOf<NativeValue>(nameof(NativeValue.Length)),
            Marshal.OffsetOf<NativeValue>(nameof(NativeValue.Payload)),
            Marshal.OffsetOf<NativeValueList>(nameof(NativeValueList.Items)),
            Marshal.OffsetOf<NativeValueList>(nameof(NativeValueList.Count)),
            sizeof(NativeValue));

        private static object? Target(IntPtr handle) =>
            handle == IntPtr.Zero ? null : GCHandle.FromIntPtr(handle).Target;

        private static int CodeOf(Exception e) => e.HResult < 0 ? e.HResult : Failure;

        private static Assembly? LoadAssembly(string name)
        {
            if (name.Length == 0) return typeof(StaticPrime).Assembly;
            if (name.Contains('/')) return AssemblyLoadContext.Default.LoadFromAssemblyPath(Path.GetFullPath(name));
            if (name.EndsWith(".dll", StringComparison.OrdinalIgnoreCase))
            {
                foreach (string folder in libraryFolders)
                {
                    string path = Path.Combine(folder, name);
                    if (File.Exists(path)) return AssemblyLoadContext.Default.LoadFromAssemblyPath(path);
                }
                name = name.Substring(0, name.Length - 4);
            }
            return Assembly.Load(new AssemblyName(name));
        }

        private static object? Call(object? target, string name, object?[] args)
        {
            Type type;
            string method = name;
            BindingFlags flags = BindingFlags.Public;
            if (target is Assembly assembly)
            {
                int dot = name.LastIndexOf('.');
                if (dot <= 0) throw new MissingMethodException(name);
                type = assembly.GetType(name.Substring(0, dot), false) ?? throw new MissingMethodException(name);
                method = name.Substring(dot + 1);
                flags |= BindingFlags.Static;
                target = null;
            }
            else if (target != null)
            {
                type = target.GetType();
                flags |= BindingFlags.Instance;
            }
            else
            {
                throw new ArgumentNullException(nameof(target));
            }
            MethodInfo chosen = type.GetMethods(flags)
                .FirstOrDefault(m => m.Name == method && m.GetParameters().Length == args.Length)
                ?? throw new MissingMethodException(type.FullName, method);
            ParameterInfo[] parameters = chosen.GetParameters();
            var fitted = new object?[args.Length];
            for (int i = 0; i < args.Length; i++) fitted[i] = Fit(args[i], parameters[i].ParameterType);
            return chosen.Invoke(target, fitted);
        }

        private static object? Fit(object? value, Type type)
        {
            if (value == null || type == typeof(object) || type.IsInstanceOfType(value)) return value;
            Type target = Nullable.GetUnderlyingType(type) ?? type;
            return Convert.ChangeType(value, target, CultureInfo.InvariantCulture);
        }
    }

    // The server's callbacks: managed code reads, writes and calls script
    // objects and variables through them. The script environment and call
    // position of the managed call running on this thread are named again
    // when it calls back.
    public static unsafe class NativeCallbacks
    {
        public static IntPtr InvokeByName { get; private set; }
        public static IntPtr ReleaseResult { get; private set; }
        public static IntPtr ReleaseNative { get; private set; }
        public static IntPtr Environment { get; private set; }
        public static IntPtr ThreadDone { get; private set; }

        [ThreadStatic] private static IntPtr currentEnvironment;
        [ThreadStatic] private static IntPtr currentPosition;

        internal static void Set(IntPtr invokeByName, IntPtr releaseResult, IntPtr releaseNative,
                                 IntPtr environment, IntPtr threadDone)
        {
            InvokeByName = invokeByName;
            ReleaseResult = releaseResult;
            ReleaseNative = releaseNative;
            Environment = environment;
            ThreadDone = threadDone;
        }

        // The environment of the call running on this thread; for another
        // thread the caller hands it over (CallerEnvironment).
        public static (IntPtr Environment, IntPtr Position) CallerEnvironment =>
            (currentEnvironment, currentPosition);

        internal static (IntPtr, IntPtr) Enter(IntPtr environment, IntPtr position)
        {
            var saved = (currentEnvironment, currentPosition);
            currentEnvironment = environment;
            currentPosition = position;
            return saved;
        }

        internal static void Leave((IntPtr Environment, IntPtr Position) saved)
        {
            currentEnvironment = saved.Environment;
            currentPosition = saved.Position;
        }

        // Operation kinds of the callback.
        public const int KindCallMethod = 0;
        public const int KindGetProperty = 1;
        public const int KindSetProperty = 2;
        public const int KindClassName = 4;

        // Where a callback made on this thread names its script environment:
        // the managed call's running here, else the host environment.
        public static (IntPtr Environment, IntPtr Position) Here =>
            currentEnvironment != IntPtr.Zero ? (currentEnvironment, currentPosition) : (Environment, IntPtr.Zero);

        // Calls a script function (no object) or a member of a native
        // object by name with the arguments (null: none given, a read); a
        // failure status throws. A native object answered holds the
        // server's reference until it is disposed.
        public static object? Call(IntPtr nativeObject, string name, object?[]? args,
                                   (IntPtr Environment, IntPtr Position) where, int kind = KindCallMethod)
        {
            var list = (NativeValueList*)NativeMemory.AllocZeroed((nuint)sizeof(NativeValueList));
            var argument = (NativeValue*)NativeMemory.AllocZeroed((nuint)sizeof(NativeValue));
            IntPtr nameBytes = Marshal.StringToCoTaskMemUTF8(name);
            try
            {
                if (args is { Length: > 0 })
                {
                    list->Items = (NativeValue**)NativeMemory.AllocZeroed((nuint)(args.Length * sizeof(NativeValue*)));
                    for (int i = 0; i < args.Length; i++)
                    {
                        list->Items[i] = args[i] is NativeObject native ? Borrowed(native) : NativeValues.NewResult(args[i]);
                        list->Count = (ulong)(i + 1);
                    }
                }
                argument->Kind = NativeValues.KindArray;
                argument->Payload = (long)list;
                NativeValue* result = null;
                var invoke = (delegate* unmanaged<int, IntPtr, IntPtr, NativeValue*, IntPtr, IntPtr, NativeValue**, int>)InvokeByName;
                int status = invoke(kind, nativeObject, nameBytes, args == null ? null : argument,
                                    where.Environment, where.Position, &result);
                if (status != 0) throw new InvalidOperationException("callback '" + name + "' answered " + status);
                return TakeResult(result, where);
            }
            finally
            {
                for (ulong i = 0; i < list->Count; i++)
                {
                    if (args![i] is NativeObject) NativeMemory.Free(list->Items[i]);
                    else NativeValues.FreeResult(list->Items[i]);
                }
                if (list->Items != null) NativeMemory.Free(list->Items);
                NativeMemory.Free(list);
                NativeMemory.Free(argument);
                Marshal.FreeCoTaskMem(nameBytes);
            }
        }

        // A callback's answer as a managed value; the record goes back. A
        // native object or array keeps the reference the record held and
        // names the environment of the callback that answered it; the
        // wrapper a managed object came back in is given back at once.
        private static object? TakeResult(NativeValue* result, (IntPtr, IntPtr) where)
        {
            if (result == null) return null;
            bool keep = (result->Kind == NativeValues.KindObject || result->Kind == NativeValues.KindArray) &&
                        result->Payload != 0;
            try
            {
                if (keep)
                    return new NativeObject((IntPtr)result->Payload, result->Kind == NativeValues.KindArray, owned: true)
                    {
                        Where = where,
                    };
                return NativeValues.ToManaged(result);
            }
            finally
            {
                if (result->Kind == NativeValues.KindManaged && result->Payload != 0)
                    ReleaseNativeObject((IntPtr)result->Payload);
                ((delegate* unmanaged<NativeValue*, byte, void>)ReleaseResult)(result, keep ? (byte)0 : (byte)1);
            }
        }

        // Gives back one reference of a native object managed code held.
        public static int ReleaseNativeObject(IntPtr nativeObject) =>
            ((delegate* unmanaged<IntPtr, int>)ReleaseNative)(nativeObject);

        // A lent native object goes back as itself (kind 7), not a copy; the
        // server holds it for the callback's length.
        private static NativeValue* Borrowed(NativeObject native)
        {
            var record = (NativeValue*)NativeMemory.AllocZeroed((nuint)sizeof(NativeValue));
            record->Kind = NativeValues.KindObject;
            record->Payload = (long)native.Address;
            return record;
        }

        // Ends the callbacks of the calling managed thread.
        public static void Done() => ((delegate* unmanaged<void>)ThreadDone)();
    }
}
