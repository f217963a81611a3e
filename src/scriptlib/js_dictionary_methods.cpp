// The script members of JsDictionary and the registrar of the class.
#include <iterator>

#include "base/status_code.h"
#include "script/global_code_bindings.h"
#include "script/js_array.h"
#include "script/js_method_args.h"
#include "script/js_standard_environments.h"
#include "scriptlib/js_dictionary.h"
#include "scriptlib/js_dictionary_scripts.h"

JsGetterTable JsDictionary::getters;
JsMethodTable JsDictionary::methods;

namespace {

JsDictionary* DictionaryOf(BmObject* object) { return static_cast<JsDictionary*>(object); }

int Length(BmObject* self, BmVariant* result) {
  uint64_t count = 0;
  (void)DictionaryOf(self)->GetSize(&count);  // cannot fail
  result->SetInteger(static_cast<int64_t>(count));
  return 0;
}

// Returns 0 whatever Find came upon, so a missing key never reaches the script as an error status.
int FindByKey(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
              BmVariant* result) {
  // The count is checked before the first argument is dereferenced.
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  DictionaryOf(self)->Find(*(*args)[0], result);
  return 0;
}

int DeleteByKey(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                BmVariant* result) {
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  // Remove's answer becomes the script's boolean, so deleting an unknown key is not a failure
  // either.
  result->SetBool(DictionaryOf(self)->Remove(*(*args)[0]));
  return 0;
}

int SelectAll(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  JsArray* array = nullptr;
  // NewFilled calls back into AppendValuesTo to fill the array. On a failure its status goes out
  // and result is not touched.
  if (int status = JsArray::NewFilled(
          [self](VariantArray* values) { return DictionaryOf(self)->AppendValuesTo(values); },
          &array)) {
    return status;
  }
  result->SetObject(array);
  return 0;
}

int NewDictionary(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  JsDictionary* dictionary = JsDictionary::New();
  if (dictionary == nullptr) return kStatusOutOfMemory;
  result->SetObject(dictionary);
  return 0;
}

struct DictionaryMethod {
  const char* name;
  JsMethodFn handler;
};

// ObtainByKeyMethod and DeleteMethod run script text and refuse a restricted caller themselves.
// The three handlers defined above run no script text and make no such check.
constexpr DictionaryMethod kDictionaryMethods[] = {
    {"ObtainByKey", &ObtainByKeyMethod}, {"FindByKey", &FindByKey}, {"DeleteByKey", &DeleteByKey},
    {"Delete", &DeleteMethod},           {"SelectAll", &SelectAll},
};

}  // namespace

int RegisterDictionaryClass() {
  // SelectAll hands out JsArray objects, so the array class is registered together with this one.
  RegisterJsArrayClass();
  JsDictionary::getters.Add("length", &Length);
  for (const DictionaryMethod& method : kDictionaryMethods) {
    JsDictionary::methods.Add(method.name, method.handler);
  }
  // Bound last, so the member tables are already filled when a script can first make a dictionary.
  // Only the status of this binding is returned.
  return BindGlobalFunction("Dictionary", CodeAccessClass::kApplication, &NewDictionary);
}
