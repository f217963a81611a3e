/*
 * Answers a script with an array holding one value for each phone number found in a text. Both
 * script functions take the same path: FindPhones has the hook fill a vector, and AnswerPhones
 * turns each entry into a value with the function it is given. One makes an object of four texts,
 * the other a single formatted string. The hook must be set before either call, which otherwise
 * raises an error.
 */
#include "builtins/phone_functions.h"

#include <string>

#include "base/thread_error.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "base/name_atom_table.h"

namespace {

// The argument's phone numbers, the whole argument standing after a phone
// keyword.
int FindPhones(JsArgList* args, std::vector<PhoneNumber>* phones) {
  if (args->count == 0) return 16;
  PhonePassHooks& hooks = GetPhonePassHooks();
  if (hooks.extract_phones == nullptr) return RaiseError("Phone recognition is not available");
  const BmStr text = (*args)[0]->ToStr();
  // The keyword is put in front here, so a bare "123-4567" reaches the hook as "Phone: 123-4567".
  const std::string labelled = "Phone: " + std::string(text.Text(), text.length);
  BmStr input;
  if (input.AssignBytes(labelled.data(), labelled.size()) != 0) return 5;
  return hooks.extract_phones(input, phones);
}

void AddText(JsObject* object, const char* name, const BmStr& text) {
  BmVariant value;
  value.SetString(text);
  object->AddProperty(MemberNameTable().InternText(name), value);
}

// Each number as one value of the array that answers the call.
template <typename MakeValue>
int AnswerPhones(JsArgList* args, BmVariant* result, MakeValue make_value) {
  std::vector<PhoneNumber> phones;
  if (int status = FindPhones(args, &phones)) return status;
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  for (const PhoneNumber& phone : phones) {
    BmVariant value;
    // On failure the value is not released here, so make_value must not leave an object in it.
    if (int status = make_value(phone, &value)) {
      array->Release();
      return status;
    }
    int status = array->AppendCopy(value);
    if (value.kind == kKindObject) value.object->Release();  // the array holds its own
    // Checked only after the release above, so the value's own reference is dropped on both paths.
    if (status != 0) {
      array->Release();
      return status;
    }
  }
  result->SetObject(array);
  return 0;
}

}  // namespace

// The table is made on the first call, so start-up code can fill it whatever the order of static
// initialisation.
PhonePassHooks& GetPhonePassHooks() {
  static PhonePassHooks hooks;
  return hooks;
}

// Each separator is added with its part: without country code and extension the text is "(495)
// 123-4567".
BmStr FormatPhone(const PhoneNumber& phone) {
  std::string text;
  if (!phone.CountryCode.IsEmpty()) {
    text.append("+").append(phone.CountryCode.Text(), phone.CountryCode.length).append(" ");
  }
  if (!phone.RegionCode.IsEmpty()) {
    text.append("(").append(phone.RegionCode.Text(), phone.RegionCode.length).append(") ");
  }
  text.append(phone.MainPart.Text(), phone.MainPart.length);
  if (!phone.Extension.IsEmpty()) {
    text.append(" #").append(phone.Extension.Text(), phone.Extension.length);
  }
  BmStr result;
  if (!text.empty()) (void)result.AssignBytes(text.data(), text.size());  // empty when out of memory
  return result;
}

// The number's Kind is not passed on to the script.
TARVO_BUILTIN(ParsePhonesFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerPhones(args, result, [](const PhoneNumber& phone, BmVariant* value) {
    JsObject* object = JsObject::New();
    if (object == nullptr) return 5;
    AddText(object, "CountryCode", phone.CountryCode);
    AddText(object, "RegionCode", phone.RegionCode);
    AddText(object, "MainPart", phone.MainPart);
    AddText(object, "Extension", phone.Extension);
    value->SetObject(object);
    return 0;
  });
}

TARVO_BUILTIN(UnifyPhonesFunction) {
  (void)atom, (void)env, (void)position;
  return AnswerPhones(args, result, [](const PhoneNumber& phone, BmVariant* value) {
    value->SetString(FormatPhone(phone));
    return 0;
  });
}
