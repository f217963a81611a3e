// The store-hook branch of "x-local" (db_url_schemes.h).
#include "local_url_hook.h"

#include <string_view>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "db_scheme_paths.h"
#include "documents/xm_module.h"
#include "documents/xm_storage_provider.h"
#include "host/disk_files.h"
#include "host/unique_id.h"
#include "script/js_binary.h"
#include "storage/catalog_update.h"
#include "storage/object_doc_url.h"
#include "storage/storage_provider_lookup.h"
#include "storage/store_hook_call.h"
#include "storage/xm_db_spec.h"
#include "util/bm_url.h"
#include "util/file_access.h"

namespace {

// The id of an old-style object URL; false for any other URL.
bool OldStyleId(const BmUrl& url, int64_t* id) { return ReadOldStyleObjectDocId(url, id) == 0; }

// A zero atom means that no method name is set, and the load then uses "LoadUrl". The put and
// delete calls below use fixed method names, so this choice affects loading alone.
uint64_t LoadUrlMethodAtom() {
  const uint64_t atom = StoreHookLoadUrlAtom();  // "LoadUrlPtr" by DB-STORE-HOOK-LOAD-PTR
  return atom != 0 ? atom : MemberNameTable().InternText("LoadUrl");
}

// The stream a hook object's load gives: a Binary's bytes, a string's
// text, nothing for any other value.
TFile* StreamOfLoadResult(const BmVariant& value) {
  // The block starts empty, so a null value, a number or an object that is not a Binary gives an
  // empty stream and not an error.
  BmBlock block;
  if (value.kind == kKindString) {
    block.AssignStr(value.text);
  } else if (value.kind == kKindObject && value.object != nullptr) {
    if (auto* binary = dynamic_cast<JsBinary*>(value.object)) block.Assign(binary->block);
  }
  return StreamOverBlock(&block);
}

// Prefers the hook object over the store function when both are bound. A failing status goes back
// unchanged and leaves *out unset, because LoadHookUrl still has to tell "not found" from the
// other failures.
int LoadThroughHook(const XmDbSpec& spec, const BmUrl& url, TFile** out) {
  BmVariant value;
  int64_t id = 0;
  if (spec.hookObject != nullptr) {
    int status = 0;
    // An old-style URL is handed over as host and number, not as text: the path
    // "/objects/0012/34.xml" arrives at the hook as id 1234. A URL that does not parse this way
    // takes the text call below.
    if (OldStyleId(url, &id)) {
      const BmVariant args[] = {HookStr(url.host), HookInt(id)};
      status = CallHookObjectMethod(spec.hookObject, "LoadObjectUrl", args, 2, &value);
    } else {
      const BmVariant arg = HookStr(url.ToText());
      status = CallHookObjectMethod(spec.hookObject, LoadUrlMethodAtom(), &arg, 1, &value);
    }
    if (status != 0) return status;
    *out = StreamOfLoadResult(value);
  } else {
    const HookArg arg{HookStr(url.ToText()), "Url"};
    if (int status = CallStoreHookFunction(spec, kHookLoadUrl, &arg, 1, kHookRunValue, &value)) {
      return status;
    }
    BmBlock block;
    // The function's result is turned into text whatever its kind, unlike the hook object's
    // result, where a Binary keeps its bytes.
    block.AssignStr(value.ToStr());
    *out = StreamOverBlock(&block);
  }
  // Released only after the stream is built, since StreamOfLoadResult reads the bytes out of this
  // very object.
  ReleaseValueObject(value);
  return 0;
}

// A deletion under "/objects/", bracketed as one atomic operation whose
// commit failure is raised.
int DeleteObjectAtomically(const XmDbSpec& spec, const BmUrl& url, XmStorageProvider* provider,
                           uint8_t strict_delete) {
  // The same id goes to the opening and to the commit, which is what ties the two calls together.
  const uint64_t transaction = MakeUniqueID(false);
  int status = 0;
  if (spec.hookObject != nullptr) {
    const BmVariant begin = HookInt(static_cast<int64_t>(transaction));
    if (CallHookObjectMethod(spec.hookObject, "BeginAtomicOperation", &begin, 1, nullptr) != 0) {
      ClearThreadError();  // the opening is advisory; the deletion decides
    }
    // The trash copy comes before the hook call: once the hook has deleted the document there is
    // nothing left to copy.
    if ((status = TrashOldStyleObject(spec, url, strict_delete)) != 0) return status;
    int64_t id = 0;
    // A path under "/objects/" need not be a numbered document. "/objects/readme.txt" passes the
    // trash step untouched, then stops here with 13 because no digits follow the folder, and the
    // hook is not called.
    if ((status = ReadOldStyleObjectDocId(url, &id)) != 0) return status;
    const BmVariant args[] = {HookStr(url.host), HookInt(id), HookBool(strict_delete != 0)};
    status = CallHookObjectMethod(spec.hookObject, "DeleteObjectUrl", args, 3, nullptr);
  } else {
    // Here the provider opens the operation itself, and a failed opening ends the deletion, unlike
    // the hook object's opening above.
    if ((status = provider->BeginAtomicOperation(url, transaction)) != 0) return status;
    if ((status = TrashOldStyleObject(spec, url, strict_delete)) != 0) return status;
    const HookArg args[] = {{HookStr(url.ToText()), "Url"},
                            {HookBool(strict_delete != 0), "StrictDelete"}};
    status = CallStoreHookFunction(spec, kHookDeleteUrl, args, 2, kHookRunNoValue, nullptr);
  }
  // A failed hook must return before the catalog step, or the records of a document that still
  // exists would be dropped.
  if (status != 0) return status;
  (void)RemoveDocFromCatalogs(url);  // the records follow the document; the deletion stands
  // The provider commits in both branches, also when the hook object was the one told about the
  // beginning.
  if ((status = provider->CommitAtomicOperation(url, transaction)) != 0) {
    return RaiseError(StrConcatText("Unable to process object\r\n", GetFailureText(status)));
  }
  return 0;
}

// Chooses between the atomic deletion and a plain one. The atomic form needs both a provider and a
// path under "/objects/"; without a provider such a path is deleted the plain way.
int DeleteThroughHook(const XmDbSpec& spec, const BmUrl& url, uint8_t strict_delete) {
  XmStorageProvider* provider = GetUrlStorageProvider(url);
  // The 9 below is the length of "/objects/". For a shorter path substr gives what there is, so
  // the comparison simply fails.
  const std::string_view path(url.path.Text(), url.path.length);
  if (provider != nullptr && path.substr(0, 9) == "/objects/") {
    return DeleteObjectAtomically(spec, url, provider, strict_delete);
  }
  // A nonzero status means that the safety copy failed, so the hook must not be asked to delete.
  if (int status = TrashOldStyleObject(spec, url, strict_delete)) return status;
  int status = 0;
  int64_t id = 0;
  if (spec.hookObject != nullptr && OldStyleId(url, &id)) {
    const BmVariant args[] = {HookStr(url.host), HookInt(id)};
    status = CallHookObjectMethod(spec.hookObject, "DeleteObjectUrl", args, 2, nullptr);
  } else if (spec.hookObject != nullptr) {
    const BmVariant arg = HookStr(url.ToText());
    status = CallHookObjectMethod(spec.hookObject, "DeleteUrl", &arg, 1, nullptr);
  } else {
    const HookArg arg{HookStr(url.ToText()), "Url"};
    status = CallStoreHookFunction(spec, kHookDeleteUrl, &arg, 1, kHookRunNoValue, nullptr);
  }
  if (status != 0) return status;
  (void)RemoveDocFromCatalogs(url);  // the records follow the document; the deletion stands
  return 0;
}

// Reads the whole stream into one Binary and passes that object to the hook. The Binary belongs to
// this method until the Release, so each way out after its creation has to release it exactly
// once.
int PutSmallThroughHook(const XmDbSpec& spec, const BmUrl& url, TFile* stream,
                        uint8_t write_async) {
  JsBinary* data = JsBinary::New();
  if (data == nullptr) return kStatusOutOfMemory;
  if (int status = stream->ReadAllTo(&data->block)) {
    data->Release();
    return status;
  }
  int status = 0;
  int64_t id = 0;
  if (spec.hookObject != nullptr && OldStyleId(url, &id)) {
    const BmVariant args[] = {HookStr(url.host), HookInt(id), HookObject(data)};
    status = CallHookObjectMethod(spec.hookObject, "PutObjectUrl", args, 3, nullptr);
  } else if (spec.hookObject != nullptr) {
    const BmVariant args[] = {HookStr(url.ToText()), HookObject(data)};
    status = CallHookObjectMethod(spec.hookObject, "PutUrl", args, 2, nullptr);
  } else {
    // The write_async flag is passed on in this branch only; the hook object's methods receive no
    // such argument.
    const HookArg args[] = {
        {HookStr(url.ToText()), "Url"}, {HookObject(data), "UrlData"}, {HookBool(write_async)}};
    status = CallStoreHookFunction(spec, kHookPutUrl, args, 3, kHookRunNoValue, nullptr);
  }
  data->Release();
  return status != 0 ? RaiseErrorWithInner("'PutUrl' hook failed", status) : 0;
}

// The data in a new temporary file (removed again when the copy fails).
int CopyToTempFile(TFile* stream, BmStr* path) {
  TFile* file = nullptr;
  if (int status = CreateNewFileStream(path, &file, 0, nullptr)) return status;
  // The file is closed even after a failed read, and the read's status wins over the close's. A
  // failed close alone also counts as a failed copy, since the data may not be complete on disk.
  int status = stream->ReadAllTo(file);
  const int closed = file->Close();
  if (status == 0) status = closed;
  if (status != 0) (void)RemoveFile(path->Text());  // the copy's failure is the answer
  return status;
}

// Hands the hook a file path in place of the bytes, so large data need not sit in memory here. The
// file lives only as long as the hook call; a hook that wants the data later must take its own
// copy before returning.
int PutLargeThroughHook(const XmDbSpec& spec, const BmUrl& url, TFile* stream) {
  BmStr path;
  if (int status = CopyToTempFile(stream, &path)) return status;
  int status = 0;
  int64_t id = 0;
  if (spec.hookObject != nullptr && OldStyleId(url, &id)) {
    const BmVariant args[] = {HookStr(url.host), HookInt(id), HookStr(path)};
    status = CallHookObjectMethod(spec.hookObject, "PutObjectUrl", args, 3, nullptr);
  } else if (spec.hookObject != nullptr) {
    // The empty second argument holds the place where PutSmallThroughHook passes its Binary, so a
    // "PutUrl" method sees data in second place or a path in third. "PutObjectUrl" gets either one
    // in third place and has to look at its kind.
    const BmVariant args[] = {HookStr(url.ToText()), BmVariant(), HookStr(path)};
    status = CallHookObjectMethod(spec.hookObject, "PutUrl", args, 3, nullptr);
  } else {
    const HookArg args[] = {{HookStr(url.ToText()), "Url"}, {HookStr(path)}};
    status = CallStoreHookFunction(spec, kHookPutUrlFromFile, args, 2, kHookRunNoValue, nullptr);
  }
  // The hook has read the file or failed: either way nothing needs it now.
  (void)RemoveFile(path.Text());
  return status != 0 ? RaiseErrorWithInner("'PutUrlFromFile' hook failed", status) : 0;
}

}  // namespace

int LoadHookUrl(const XmDbSpec& spec, const BmUrl& url, TFile** out) {
  if (spec.hookObject == nullptr && spec.hookDoc == nullptr) {
    return ReportUnboundStoreHook(spec, url);
  }
  // The log line is written before the status is mapped, so it carries the hook's own code.
  if (int status = LoadThroughHook(spec, url, out)) {
    LogStoreHookFailure(spec, "Unable to load storage hook url ", url.ToText(), status);
    // Only the hook's own "not found" may read as a missing document: any
    // other failure taken for one would let a later save write an empty
    // document over the stored one.
    const bool missing = status == kStatusNotFound || status == kStatusFileNotFound;
    return missing ? kStatusNotFound : status;
  }
  return 0;
}

// A null stream means deletion. Otherwise the size picks between passing the data in memory and
// passing a temporary file.
int PutHookUrl(const XmDbSpec& spec, const BmUrl& url, TFile* stream, uint8_t strict_delete,
               uint8_t write_async) {
  if (stream == nullptr) return DeleteThroughHook(spec, url, strict_delete);
  uint64_t size = 0;
  const bool sized = stream->GetStreamSize(&size) == 0;
  if (!sized) ClearThreadError();  // an unknown size only picks the road
  // The test of sized must stay: size is still 0 after a failed query, and without the test a
  // stream of unknown length would be read into memory as if it were small. A stream of exactly
  // the limit still goes in memory.
  if (sized && size <= kHookInMemoryLimit) {
    return PutSmallThroughHook(spec, url, stream, write_async);
  }
  return PutLargeThroughHook(spec, url, stream);
}
