/*
 * Implements the native methods that scripts call on streams and blocks. Registration fills two
 * tables with handlers keyed by method name; CallMethod then finds a handler by atom and runs it
 * on the object. A block tries its own table first and falls back to the stream table. Handlers
 * share one signature, put their value in result and return a status code, so registration must
 * come before the first script call.
 */
#include "base/stream_methods.h"

#include "base/bm_block.h"
#include "base/script_hooks.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/thread_error.h"

MemberHandlerTable StreamMethodTable;
MemberHandlerTable BmBlockMethodTable;

namespace {

TFile* StreamOf(BmObject* object) { return static_cast<TFile*>(object); }

// A null context or an unset hook counts as unrestricted, so the hook is called only when both
// exist.
bool Restricted(JsEnvironment* context) {
  auto* restricted = GetScriptHooks().is_restricted_context;
  return context != nullptr && restricted != nullptr && restricted(context);
}

// A call without arguments may pass a null array; counting it as 0 lets handlers answer
// kStatusArgumentCount before they index args.
uint64_t ArgCount(const VariantArray* args) { return args != nullptr ? args->count : 0; }

int ReadRangeToStr(BmObject* self, VariantArray* args, JsEnvironment* context, BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  if (ArgCount(args) < 2) return kStatusArgumentCount;
  int64_t position = 0;
  if (int status = (*args)[0]->GetInt64(&position)) return status;
  int64_t length = 0;
  if (int status = (*args)[1]->ToInt64(&length)) return status;
  // Must come before the cast to unsigned below, where -1 would turn into an enormous length.
  if (length < 0) return kStatusInvalidArgument;
  TFile* stream = StreamOf(self);
  // For arguments (10, 4) the stream moves to 10, text is sized to 4 bytes and ReadExact fills
  // them. The earlier position is not restored here, even when a later step fails.
  if (int status = stream->SetIOPos(position, 0)) return status;
  BmStr text;
  if (int status = text.SetLength(static_cast<uint64_t>(length))) return status;
  if (int status = stream->ReadExact(text.data, text.length)) return status;
  // Result is set only after the whole range has been read, so a failure hands no partial text to
  // the script.
  result->SetString(static_cast<BmStr&&>(text));
  return 0;
}

int ReadAllToStr(BmObject* self, VariantArray*, JsEnvironment* context, BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  BmStr text;
  if (int status = StreamOf(self)->ReadAllToStr(&text, false)) return status;
  result->SetString(static_cast<BmStr&&>(text));
  return 0;
}

int ReadLine(BmObject* self, VariantArray*, JsEnvironment* context, BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  BmStr line;
  // Any failure, the end of data included, reads as "no more lines".
  if (StreamOf(self)->ReadLine(&line) != 0) {
    // Scripts can loop until they get undefined; an empty line still arrives as a string, so the
    // two stay distinct.
    result->SetUndefined();
    return 0;
  }
  result->SetString(static_cast<BmStr&&>(line));
  return 0;
}

int WriteStr(BmObject* self, VariantArray* args, JsEnvironment* context, BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  BmStr text = (*args)[0]->ToStr();
  TFile* stream = StreamOf(self);
  uint64_t count = 0;
  // The outcome is stored in the stream as well as returned, so it can still be read from the
  // stream after this call. The written count is required by Write but not used.
  stream->status = stream->Write(text.Text(), text.length, &count);
  result->SetUndefined();
  return stream->status;
}

int WriteBinary(BmObject* self, VariantArray* args, JsEnvironment* context, BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  BmObject* object = nullptr;
  if (int status = (*args)[0]->ToObject(&object)) return status;
  // Checked before anything is written, so a wrong kind of object leaves the stream as it was. The
  // script gets status 8 with this message as the error text.
  if (!object->IsBinary()) return RaiseError("Argument is not a binary object");
  result->SetUndefined();
  // The object writes itself into the stream, so this handler needs no knowledge of how its bytes
  // are stored.
  return object->WriteBinaryTo(StreamOf(self));
}

int PrepareWriteSpace(BmObject* self, VariantArray* args, JsEnvironment* context,
                      BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  int64_t count = 0;
  // Unlike the other handlers, which return a bare conversion status, this one raises an error
  // naming the argument and passes the original status along as the inner one.
  if (int status = (*args)[0]->ToInt64(&count)) {
    return RaiseErrorWithInner("Invalid argument #1", status);
  }
  result->SetUndefined();
  return StreamOf(self)->Reserve(static_cast<uint64_t>(count));
}

int FlushOutput(BmObject* self, VariantArray*, JsEnvironment* context, BmVariant* result) {
  if (Restricted(context)) return kStatusRestricted;
  result->SetUndefined();
  return StreamOf(self)->FlushOutput();
}

int DetachStr(BmObject* self, VariantArray*, JsEnvironment*, BmVariant* result) {
  BmStr text;
  // The cast relies on this handler being registered only in BmBlockMethodTable, which
  // BmBlock::CallMethod searches for its own objects.
  static_cast<BmBlock*>(self)->DetachStr(&text);
  result->SetString(static_cast<BmStr&&>(text));
  return 0;
}

struct Method {
  const char* name;
  NativeMemberHandler handler;
};

// A new stream method needs a handler above and a row here; RegisterStreamMembers picks it up from
// the table.
constexpr Method kStreamMethods[] = {
    {"ReadRangeToStr", &ReadRangeToStr},
    {"ReadAllToStr", &ReadAllToStr},
    {"ReadLine", &ReadLine},
    {"WriteStr", &WriteStr},
    {"WriteBinary", &WriteBinary},
    {"PrepareWriteSpace", &PrepareWriteSpace},
    {"FlushOutput", &FlushOutput},
};

}  // namespace

void RegisterStreamMembers() {
  for (const Method& method : kStreamMethods) {
    MemberHandlerTable::Insert(&StreamMethodTable, method.name, method.handler);
  }
}

void RegisterBmBlockMembers() {
  MemberHandlerTable::Insert(&BmBlockMethodTable, "DetachStr", &DetachStr);
}

int TFile::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos&,
                      BmVariant* result) {
  // An unknown atom gives kStatusNoMember rather than a raised error, which leaves the caller free
  // to try another lookup.
  NativeMemberHandler handler = StreamMethodTable.Find(atom);
  return handler != nullptr ? handler(this, args, env, result) : kStatusNoMember;
}

bool TFile::HasMember(uint64_t atom, bool* is_method) {
  // On a miss is_method is left unwritten, so callers should read it only after true.
  if (StreamMethodTable.Find(atom) == nullptr) return false;
  *is_method = true;
  return true;
}

int BmBlock::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                        const JsSourcePos& position, BmVariant* result) {
  if (NativeMemberHandler handler = BmBlockMethodTable.Find(atom)) {
    int status = handler(this, args, env, result);
    // A handler that itself answers kStatusNoMember is treated like a missing one, and the stream
    // methods get their turn. Any other status, success or failure, ends the lookup.
    if (status != kStatusNoMember) return status;
  }
  return TFile::CallMethod(atom, args, env, position, result);
}
