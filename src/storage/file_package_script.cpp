// The script class FilePackage: builds, saves and loads XPKG packages.
#include <mutex>

#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/local_time.h"
#include "base/status_code.h"
#include "base/t_read_buf_file.h"
#include "host/sys_access.h"
#include "script/global_code_bindings.h"
#include "script/js_standard_environments.h"
#include "storage/bm_file_package.h"
#include "util/bm_file_info.h"
#include "util/file_access.h"

namespace {

// The cast is unchecked. It holds because the member functions below are added only to
// BmFilePackage::methods, so self is a BmFilePackage.
BmFilePackage* PackageOf(BmObject* object) { return static_cast<BmFilePackage*>(object); }

// A member that names a file asks what the constructor's class asks (the
// object may have been handed to restricted code), then the path rule of
// the caller's application.
int CheckFileMember(const JsEnvironment* env, const BmStr& path) {
  // The code access class is tested before the path, so a caller without kFiles gets that refusal
  // whatever path it names.
  if (int status = CheckCodeAccess(CodeAccessClass::kFiles, env)) return status;
  return CheckPathAllowed(path);
}

// Parses a package from the bytes of the first argument. No file is named, so CheckFileMember is
// not asked. The local string must outlive the reader, which is given its data pointer.
int LoadFromStr(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count < 1) return kStatusArgumentCount;
  BmStr bytes = (*args)[0]->ToStr();
  TReadBufFile reader(bytes.data, bytes.length);
  return PackageOf(self)->Load(&reader);
}

// The whole package in a block; the block's status on failure.
int WriteToBlock(BmFilePackage* package, BmBlock* block) {
  package->Write(block);
  return block->status;
}

int SaveToFile(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
               BmVariant*) {
  if (args->count < 1) return kStatusArgumentCount;
  if (int status = CheckFileMember(env, (*args)[0]->ToStr())) return status;
  // The package is first written in full to memory, so a failure while building it returns before
  // the target file is touched.
  BmBlock block;
  if (int status = WriteToBlock(PackageOf(self), &block)) return status;
  return WriteBlockToFile((*args)[0]->ToStr(), block);
}

// Returns the same bytes SaveToFile would write, as a string value. The result is set only after
// both status checks, so a failure leaves it as the caller passed it.
int GetData(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  BmBlock block;
  if (int status = WriteToBlock(PackageOf(self), &block)) return status;
  BmStr text;
  block.DetachStr(&text);
  // The status is read a second time because WriteToBlock saw it before DetachStr ran, and
  // DetachStr reports through the block too.
  if (block.status != 0) return block.status;
  result->SetString(std::move(text));
  return 0;
}

// The first argument is the name stored in the package, the second the path to read, and the two
// need not be related.
int AddFile(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos&, BmVariant*) {
  if (args->count < 2) return kStatusArgumentCount;
  BmStr path = (*args)[1]->ToStr();
  if (int status = CheckFileMember(env, path)) return status;
  BmFileInfo info;
  // The file information is fetched before AddEntry, so a path that fails here adds no entry to
  // the package.
  if (int status = GetFileInfo(path, &info)) return status;
  FilePackageEntry* entry = nullptr;
  if (int status = PackageOf(self)->AddEntry(&entry)) return status;
  entry->name = (*args)[0]->ToStr();
  entry->date = info.modified;
  // A failed read leaves the entry with what was read.
  return ReadFileToBlock(path, entry->data);
}

// Like AddFile, but the second argument is the content itself. Without a file to take a time from,
// the entry is dated with the current one.
int AddFileData(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count < 2) return kStatusArgumentCount;
  FilePackageEntry* entry = nullptr;
  if (int status = PackageOf(self)->AddEntry(&entry)) return status;
  entry->name = (*args)[0]->ToStr();
  entry->date = GetCurDate();
  entry->data->AssignStr((*args)[1]->ToStr());
  return 0;
}

int NewFilePackage(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  BmFilePackage* package = BmFilePackage::New();
  if (package == nullptr) return kStatusOutOfMemory;
  result->SetObject(package);
  return 0;
}

}  // namespace

int RegisterFilePackageClass() {
  static std::once_flag once;
  // Members are added once per process however often this function is called, while the binding of
  // the global name below runs on each call and gives the returned status.
  std::call_once(once, [] {
    BmFilePackage::methods.Add("LoadFromStr", &LoadFromStr);
    BmFilePackage::methods.Add("SaveToFile", &SaveToFile);
    BmFilePackage::methods.Add("GetData", &GetData);
    BmFilePackage::methods.Add("AddFile", &AddFile);
    BmFilePackage::methods.Add("AddFileData", &AddFileData);
  });
  return BindGlobalFunction("FilePackage", CodeAccessClass::kFiles, &NewFilePackage);
}
