using System;
using System.Dynamic;
using System.Threading;

namespace Kavro.Core
{
    // A native object of the server as managed code holds it: its members
    // are read, written and called by name through the server's callback,
    // from any thread (also through `dynamic`). One the server lent with a
    // call is valid while that call runs; one a callback answered holds a
    // reference of its own until Dispose. There is no finalizer: the
    // server's objects are not given back on the collector's thread.
    public sealed class NativeObject : DynamicObject, IDisposable
    {
        private IntPtr address;
        private readonly bool owned;

        public NativeObject(IntPtr address, bool isArray, bool owned = false)
        {
            this.address = address;
            IsArray = isArray;
            this.owned = owned;
            // Callbacks for the object name the script environment of the
            // managed call that met it, from whatever thread they come.
            Where = NativeCallbacks.Here;
        }

        public IntPtr Address =>
            address != IntPtr.Zero ? address : throw new ObjectDisposedException(nameof(NativeObject));

        public bool IsArray { get; }

        public (IntPtr Environment, IntPtr Position) Where { get; set; }

        public string ClassName =>
            NativeCallbacks.Call(Address, string.Empty, null, Where, NativeCallbacks.KindClassName) as string
            ?? string.Empty;

        public object? Get(string name) =>
            NativeCallbacks.Call(Address, name, null, Where, NativeCallbacks.KindGetProperty);

        public void Set(string name, object? value)
        {
            using var answer = NativeCallbacks.Call(Address, name, new[] { value }, Where,
                                                    NativeCallbacks.KindSetProperty) as IDisposable;
        }

        public object? Call(string name, params object?[] args) =>
            NativeCallbacks.Call(Address, name, args, Where, NativeCallbacks.KindCallMethod);

        public override bool TryGetMember(GetMemberBinder binder, out object? result)
        {
            result = Get(binder.Name);
            return true;
        }

        public override bool TrySetMember(SetMemberBinder binder, object? value)
        {
            Set(binder.Name, value);
            return true;
        }

        public override bool TryInvokeMember(InvokeMemberBinder binder, object?[]? args, out object? result)
        {
            result = Call(binder.Name, args ?? Array.Empty<object?>());
            return true;
        }

        // The address with the reference this wrapper held, for a record the
        // server takes over (it adds none). A lent object has no reference
        // of managed code's to give: handing it back would release it once
        // too often, so that fails.
        public IntPtr HandOver()
        {
            if (!owned)
                throw new InvalidOperationException("a native object lent for a call cannot be handed back");
            IntPtr held = Interlocked.Exchange(ref address, IntPtr.Zero);
            return held != IntPtr.Zero ? held : throw new ObjectDisposedException(nameof(NativeObject));
        }

        // Gives back the reference a callback's answer held; nothing for a
        // lent object.
        public void Dispose()
        {
            IntPtr held = Interlocked.Exchange(ref address, IntPtr.Zero);
            if (owned && held != IntPtr.Zero) NativeCallbacks.ReleaseNativeObject(held);
        }
    }
}
