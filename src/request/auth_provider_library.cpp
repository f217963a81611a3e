/*
 * Holds one external authentication provider library and the secret key that identifies it.
 * Loading builds the library, replaces the earlier one, creates the key and passes it to the
 * script's "Init"; later the provider is called for a request and proves itself with that key.
 * Library and key are process-wide and have no lock, so loading has to finish before requests read
 * them.
 */
#include "request/auth_provider_library.h"

#include "base/name_atom_table.h"
#include "host/unique_id.h"
#include "script/js_object.h"
#include "scriptlib/js_code_library.h"
#include "util/file_url_scheme.h"
#include "web/kv_trans.h"
#include "web/web_settings.h"

namespace {

constexpr uint32_t kProviderKeyLength = 16;

JsCodeLibrary* provider_library = nullptr;  // one reference
BmStr provider_key;

// The key goes together with the library, so a key handed out earlier stops matching at once.
void ForgetProvider() {
  if (provider_library != nullptr) provider_library->Release();
  provider_library = nullptr;
  provider_key.Free();
}

int CallWithObject(BmObject* library, const char* method, BmObject* argument) {
  VariantArray args;
  BmVariant value;
  value.SetObject(argument);
  // The array holds its own copy of the argument, and it is freed whether the append or the call
  // failed or not.
  int status = AppendVariantCopy(&args, value);
  if (status == 0) {
    status = BmObject::InvokeMethod(library, MemberNameTable().InternText(method), &args);
  }
  FreeVariantArray(&args);
  return status;
}

}  // namespace

int LoadAuthProviderLibrary() {
  const BmStr& name = GetWebSettings().externalAuthProvider;
  // With the name "abc" the folder is conn_abc_auth and the file is abc_auth_provider.bs.
  BmStr text = StrConcatText("x-app://conn_", name);
  text = StrConcat(text, BmStr::FromText("_auth/"));
  text = StrConcat(text, name);
  text = StrConcat(text, BmStr::FromText("_auth_provider.bs"));
  BmUrl url;
  if (int status = url.Parse(text.Text(), BmUrl::Empty())) return status;
  // Code libraries read their files by path: the database's file stands in
  // for its URL wherever the scheme maps one.
  BmStr path;
  if (url.ToFilePath(&path) == 0) url = FilePathToFileUrl(path.Text());
  JsCodeLibrary* library = JsCodeLibrary::New();
  if (library == nullptr) return 5;
  if (int status = library->AddSourceFile(url)) {
    library->Release();
    return status;
  }
  // The old provider is given up after the new source has loaded, so a load that fails leaves the
  // old library and key in use.
  ForgetProvider();
  provider_library = library;
  if (int status = MakeUniqueStrID(kProviderKeyLength, &provider_key)) return status;
  JsObject* init = JsObject::New();
  if (init == nullptr) return 5;
  BmVariant key;
  key.SetString(provider_key);
  int status = init->SetProperty(MemberNameTable().InternText("provider_key"), key);
  if (status == 0) status = CallWithObject(provider_library, "Init", init);
  // This drops the creator's reference, also when setting the property or "Init" failed.
  init->Release();
  return status;
}

JsCodeLibrary* GetAuthProviderLibrary() { return provider_library; }

bool IsProviderKey(const BmStr& key) {
  // The stored key has to have its full 16 characters, so an empty key never matches an empty
  // text.
  if (provider_library == nullptr || provider_key.length != kProviderKeyLength) return false;
  if (key.length != provider_key.length) return false;
  unsigned char difference = 0;
  for (uint64_t i = 0; i < key.length; ++i) difference |= key.data[i] ^ provider_key.data[i];
  return difference == 0;
}

int CallProviderProcessAuth(KvTrans* trans) {
  if (provider_library == nullptr) return 3;
  return CallWithObject(provider_library, "ProcessAuth", trans);
}

void ResetAuthProviderForTest() { ForgetProvider(); }
