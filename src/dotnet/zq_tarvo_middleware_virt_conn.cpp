/*
 * Serves one hosted request as if it came over a socket, by turning the connection calls into
 * static calls of the managed request context. The methods share one pattern: pack the arguments
 * into variants, call InvokeMiddlewareContext through the kept assembly, turn the result into a
 * status or a byte count, and release the result even when the call failed. Body bytes come in
 * through ReadRaw once more is set; the answer leaves as a header, a static file or raw bytes, and
 * closing only flushes.
 */
#include "dotnet/zq_tarvo_middleware_virt_conn.h"

#include <cstring>
#include <new>

#include "dotnet/dotnet_object.h"
#include "dotnet/zq_tarvo_middleware_object.h"
#include "platform/tcp_socket.h"
#include "script/js_array.h"
#include "script/js_binary.h"
#include "util/name_value_list.h"

namespace {

// The binary of a context call's result, or null.
JsBinary* ResultBinary(const BmVariant& value) {
  if (value.kind != kKindObject || value.object == nullptr || !value.object->IsBinary()) {
    return nullptr;
  }
  return static_cast<JsBinary*>(value.object);
}

// The result's object comes with a reference that must be given up here; the value is made
// undefined afterwards so that a second call finds nothing to release.
void ReleaseResult(BmVariant* value) {
  if (value->kind == kKindObject && value->object != nullptr) value->object->Release();
  value->SetUndefined();
}

}  // namespace

ZqTARVOMiddlewareVirtConn::ZqTARVOMiddlewareVirtConn(DotNetLoadedAssembly* assembly,
                                                     DotNetCoreObject* context)
    : BmTcpConn(platform::kNoSocket, false), assembly_(assembly), context_(context) {}

ZqTARVOMiddlewareVirtConn::~ZqTARVOMiddlewareVirtConn() {
  if (context_ != nullptr) context_->Release();
}

int ZqTARVOMiddlewareVirtConn::ReadRaw(void* buffer, uint64_t n, uint64_t* count) {
  *count = 0;
  if (!more) return 7;
  // An empty request has to answer 0 here, because further down zero bytes mean the end of the
  // body (7).
  if (n == 0) return 0;
  BmVariant want;
  want.SetInteger(static_cast<int64_t>(n));
  BmVariant result;
  int status = InvokeMiddlewareContext(assembly_, "Kavro.TARVO.Context.PReadZqTARVOMiddleware",
                                       &want, 1, &result);
  if (status != 0) {
    ReleaseResult(&result);
    return status;
  }
  // A result that is no binary counts as zero bytes and so ends the body. With n = 4096, a block
  // of 1000 bytes gives count 1000 and status 0, and a block of 5000 is cut to 4096 so that the
  // copy stays inside the buffer.
  JsBinary* bytes = ResultBinary(result);
  // Never more than asked, whatever the host answers.
  const uint64_t got = bytes == nullptr ? 0 : bytes->block.size < n ? bytes->block.size : n;
  if (got != 0) memcpy(buffer, bytes->block.data, got);
  ReleaseResult(&result);
  *count = got;
  return got == 0 ? 7 : 0;
}

int ZqTARVOMiddlewareVirtConn::Write(const void* bytes, uint64_t n, uint64_t* count) {
  *count = 0;
  JsBinary* lent = JsBinary::New();
  if (lent == nullptr) return 5;
  // The binary borrows the caller's bytes for the call and gives them back
  // before it goes.
  lent->block.data = static_cast<uint8_t*>(const_cast<void*>(bytes));
  lent->block.size = n;
  lent->block.capacity = n;
  BmVariant args[2];
  args[0].SetObject(lent);
  args[1].SetInteger(static_cast<int64_t>(n));
  BmVariant result;
  int status = InvokeMiddlewareContext(assembly_, "Kavro.TARVO.Context.PWriteZqTARVOMiddleware",
                                       args, 2, &result);
  // Emptied before the release, since a binary still holding the pointer could free memory that
  // belongs to the caller. This comes before any look at the status, so a failed call gives the
  // bytes back too.
  lent->block.data = nullptr;
  lent->block.size = 0;
  lent->block.capacity = 0;
  lent->Release();
  // A result that is no integer counts as nothing written, with status 0. For n = 100 an answer of
  // 60 gives count 60, 150 is cut to 100, and -1 becomes status 23; the caller must look at the
  // count, not only at the status.
  int64_t written = 0;
  if (status == 0 && result.GetInt64(&written) != 0) written = 0;
  ReleaseResult(&result);
  if (status != 0) return status;
  if (written < 0) return 23;  // the client went away
  *count = static_cast<uint64_t>(written) < n ? static_cast<uint64_t>(written) : n;
  return 0;
}

int ZqTARVOMiddlewareVirtConn::FlushOutput() {
  BmVariant result;
  int status = InvokeMiddlewareContext(assembly_, "Kavro.TARVO.Context.FlushZqTARVOMiddleware",
                                       nullptr, 0, &result);
  ReleaseResult(&result);
  return status;
}

int ZqTARVOMiddlewareVirtConn::Close() { return FlushOutput(); }

int ZqTARVOMiddlewareVirtConn::SetReqLogin(const BmStr& login, bool confirmed) {
  BmVariant args[2];
  args[0].SetString(login);
  args[1].SetBool(confirmed);
  BmVariant result;
  int status =
      InvokeMiddlewareContext(assembly_, "Kavro.TARVO.Context.SetReqLogin", args, 2, &result);
  ReleaseResult(&result);
  return status;
}

// The headers travel as one flat array of name, value, name, value, so two headers make four
// entries, in list order and with repeated names kept.
int ZqTARVOMiddlewareVirtConn::WriteRespHeader(int code, const BmStr& text,
                                               const NameValueList& headers) {
  JsArray* list = nullptr;
  int status = JsArray::NewFilled(
      [&headers](VariantArray* values) {
        for (uint64_t i = 0; i < headers.pairs.count; ++i) {
          for (const BmStr* part : {&headers.pairs[i]->name, &headers.pairs[i]->value}) {
            auto* value = new (std::nothrow) BmVariant;
            // Until Append succeeds the variant belongs to this function and is deleted here;
            // afterwards the array owns it, so it must not be deleted on a later failure.
            if (value == nullptr || values->Append(value) != 0) {
              delete value;
              return 5;
            }
            value->SetString(*part);
          }
        }
        return 0;
      },
      &list);
  if (status != 0) return status;
  BmVariant args[3];
  args[0].SetInteger(code);
  args[1].SetString(text);
  args[2].SetObject(list);
  BmVariant result;
  status = InvokeMiddlewareContext(
      assembly_, "Kavro.TARVO.Context.WriteRespHeaderZqTARVOMiddleware", args, 3, &result);
  // Released only now, because the call reads the list through args.
  list->Release();
  ReleaseResult(&result);
  return status;
}

int ZqTARVOMiddlewareVirtConn::WriteRespStaticFile(const BmStr& path) {
  BmVariant arg;
  arg.SetString(path);
  BmVariant result;
  int status = InvokeMiddlewareContext(assembly_, "Kavro.TARVO.Context.WriteRespStaticFile", &arg,
                                       1, &result);
  ReleaseResult(&result);
  return status;
}
