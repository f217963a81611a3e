#include "script/js_binary.h"

#include <cstring>
#include <new>

#include "base/bm_alloc.h"
#include "base/status_code.h"
#include "base/t_read_buf_file.h"
#include "script/global_code_bindings.h"
#include "script/js_environment.h"
#include "script/js_method_args.h"
#include "script/js_standard_environments.h"
#include "script/url_stream_hooks.h"
#include "util/bm_url.h"

JsGetterTable JsBinary::getters;
JsMethodTable JsBinary::methods;

BmObject* JsBinaryBlock::CountOwner() { return owner_; }

JsBinary* JsBinary::New() { return new (std::nothrow) JsBinary(); }

BmStr JsBinary::GetClassName() const { return BmStr::FromText("JsBinary"); }

int JsBinary::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int JsBinary::SetProperty(uint64_t, const BmVariant&) { return kStatusNoMember; }

int JsBinary::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                         const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool JsBinary::HasMember(uint64_t atom, bool* is_method) {
  return HasMemberInTables(getters, methods, atom, is_method);
}

bool JsBinary::IsBinary() { return true; }

int JsBinary::WriteBinaryTo(TFile* stream) {
  uint64_t count = 0;
  return stream->Write(block.data, block.size, &count);
}

void JsBinary::Clear() {
  BmFreeBuffer(block.data);
  block.data = nullptr;
  block.size = block.capacity = 0;
}

// A stream that announces its size is read straight into a buffer of that
// size. When it delivers fewer bytes the binary keeps exactly the bytes
// that came (the size is cut back, so no unread byte is ever exposed); no
// byte at all is the end of data (7).
int JsBinary::LoadFromUrl(const BmUrl& url) {
  TFile* stream = nullptr;
  if (int status = LoadUrlStream(url, &stream)) return status;
  Clear();
  int status = 0;
  uint64_t size = 0;
  if (stream->GetStreamSize(&size) == 0) {
    status = block.SetSize(size);
    uint64_t got = 0;
    while (status == 0 && got < size) {
      uint64_t count = 0;
      status = stream->Read(block.data + got, size - got, &count);
      if (status == 0) got += count;
    }
    block.size = got;
    if (status == kStatusEndOfData && got > 0) status = 0;
  } else {
    status = stream->ReadAllTo(&block);
  }
  (void)stream->Close();  // the load's outcome is what counts
  return status;
}

namespace {

JsBinary* BinaryOf(BmObject* object) { return static_cast<JsBinary*>(object); }

// The argument's URL resolved against the calling script's own URL.
int ResolveUrl(const BmVariant& arg, const JsSourcePos& position, BmUrl* url) {
  BmUrl base = BmUrl::FromAtom(position.source);
  return url->Parse(arg.ToStr().Text(), base);
}

int Size(BmObject* self, BmVariant* result) {
  if (IsRestrictedPropertyRead()) return kStatusRestricted;
  result->SetInteger(static_cast<int64_t>(BinaryOf(self)->block.size));
  return 0;
}

// A writable stream over the binary's own bytes: refused, like every other
// member, to restricted scripts.
int WriteStream(BmObject* self, BmVariant* result) {
  if (IsRestrictedPropertyRead()) return kStatusRestricted;
  BmBlock* stream = &BinaryOf(self)->block;
  stream->AddRef();
  result->SetObject(stream);
  return 0;
}

// The source object of AssignBinary and AppendBinary: 3 when the argument
// is not a binary-like object.
int BinaryArg(const BmVariant& arg, BmObject** source) {
  if (arg.kind != kKindObject || arg.object == nullptr || !arg.object->IsBinary()) {
    return kStatusNotSupported;
  }
  *source = arg.object;
  return 0;
}

// The binary source of AssignBinary and AppendBinary: the first argument;
// refused in a restricted environment.
int SourceArg(JsArgList* args, JsEnvironment* env, BmObject** source) {
  if (Restricted(env)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  return BinaryArg(*(*args)[0], source);
}

int AssignBinary(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                 BmVariant*) {
  BmObject* source = nullptr;
  if (int status = SourceArg(args, env, &source)) return status;
  JsBinary* binary = BinaryOf(self);
  binary->Clear();  // the binary itself as the source is then empty
  return source->WriteBinaryTo(&binary->block);
}

int AppendBinary(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                 BmVariant*) {
  BmObject* source = nullptr;
  if (int status = SourceArg(args, env, &source)) return status;
  JsBinary* binary = BinaryOf(self);
  if (source != binary) return source->WriteBinaryTo(&binary->block);
  // Appending to itself: the append may move the buffer it reads from, so
  // the bytes are read from a copy; the content is doubled.
  uint64_t size = binary->block.size;
  if (size == 0) return 0;
  uint8_t* copy = nullptr;
  if (int status = ReallocBuffer(&copy, size)) return status;
  memcpy(copy, binary->block.data, size);
  uint64_t count = 0;
  int status = binary->block.Write(copy, size, &count);
  BmFreeBuffer(copy);
  return status;
}

int AssignStr(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos&, BmVariant*) {
  if (Restricted(env)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  // Without memory the binary stays as it was and the call still succeeds.
  BinaryOf(self)->block.AssignStr((*args)[0]->ToStr());
  return 0;
}

int AppendStr(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos&, BmVariant*) {
  if (Restricted(env)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  BmStr text = (*args)[0]->ToStr();
  uint64_t n = text.data != nullptr ? strnlen(text.data, text.length) : 0;
  uint64_t count = 0;
  return BinaryOf(self)->block.Write(text.data, n, &count);
}

int GetStr(BmObject* self, JsArgList*, JsEnvironment* env, const JsSourcePos&, BmVariant* result) {
  if (Restricted(env)) return kStatusRestricted;
  const BmBlock& block = BinaryOf(self)->block;
  BmStr text;
  if (block.size > 0) {
    if (int status = text.AssignBytes(block.data, block.size)) return status;
  }
  result->SetString(static_cast<BmStr&&>(text));
  return 0;
}

int LoadFromUrl(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
                BmVariant*) {
  if (Restricted(env)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  BmUrl url;
  if (int status = ResolveUrl(*(*args)[0], position, &url)) return status;
  return BinaryOf(self)->LoadFromUrl(url);
}

int PutToUrl(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos& position,
             BmVariant*) {
  if (Restricted(env)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  BmUrl url;
  if (int status = ResolveUrl(*(*args)[0], position, &url)) return status;
  const BmBlock& block = BinaryOf(self)->block;
  // A reader over the binary's own bytes: nothing is copied.
  auto* reader = new (std::nothrow) TReadBufFile(block.data, block.size);
  if (reader == nullptr) return kStatusOutOfMemory;
  int status = PutUrlStream(url, reader, 0, 0);
  reader->Release();
  return status;
}

int NewBinary(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  JsBinary* binary = JsBinary::New();
  if (binary == nullptr) return kStatusOutOfMemory;
  result->SetObject(binary);
  return 0;
}

struct BinaryMethod {
  const char* name;
  JsMethodFn handler;
};

constexpr BinaryMethod kBinaryMethods[] = {
    {"AssignBinary", &AssignBinary}, {"AssignStr", &AssignStr}, {"AppendBinary", &AppendBinary},
    {"AppendStr", &AppendStr},       {"GetStr", &GetStr},       {"LoadFromUrl", &LoadFromUrl},
    {"PutToUrl", &PutToUrl},
};

}  // namespace

int RegisterBinaryClass() {
  JsBinary::getters.Add("Size", &Size);
  JsBinary::getters.Add("WriteStream", &WriteStream);
  for (const BinaryMethod& method : kBinaryMethods)
    JsBinary::methods.Add(method.name, method.handler);
  return BindGlobalFunction("Binary", CodeAccessClass::kUnrestricted, &NewBinary);
}
