// The typed helpers through which the server reads and writes values and
// properties of any object.
#include <cstring>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "base/script_hooks.h"
#include "base/thread_error.h"

namespace {

// Replaces an object value (holding a reference) by the object's own value,
// undefined when it has none, and releases the object.
void ReplaceObjectByValue(BmVariant* value) {
  if (value->kind != kKindObject) return;
  // The pointer is kept aside because the assignment below overwrites *value, and the reference it
  // held must still be given back afterwards.
  BmObject* object = value->object;
  BmVariant own;
  // A null object or any failing GetValue status, such as BmObject's default 15, ends as
  // undefined, so callers of this helper never see an error from it. The null test comes first
  // because there is then nothing to call.
  if (object == nullptr || object->GetValue(&own) != 0) own.SetUndefined();
  *value = std::move(own);
  if (object != nullptr) object->Release();
}

int RaiseClassExpected(const char* class_name) {
  // The class "XmElem" gives the message "XmElem object expected".
  BmStr message = StrConcat(BmStr::FromText(class_name), BmStr::FromText(" object expected"));
  return RaiseError(message);
}

}  // namespace

int BmObject::SetIntValue(BmObject* object, int64_t value) {
  BmVariant v;
  v.SetInteger(value);
  return object->SetValue(v);
}

int BmObject::GetValueInt64(BmObject* object, int64_t* out) {
  BmVariant value;
  // GetValue lends an object value without a reference, so nothing is released here, unlike in the
  // property helpers below.
  if (int status = object->GetValue(&value)) return status;
  return value.ToInt64(out);
}

int BmObject::GetValueBool(BmObject* object, bool* out) {
  BmVariant value;
  if (int status = object->GetValue(&value)) return status;
  return value.ToBool(out);
}

int BmObject::GetValueDate(BmObject* object, DateTime* out) {
  BmVariant value;
  if (int status = object->GetValue(&value)) return status;
  return value.ToDate(out);
}

int BmObject::InvokeMethod(BmObject* object, uint64_t atom, VariantArray* args) {
  const ScriptHooks& hooks = GetScriptHooks();
  // Both environment hooks are optional. Without new_environment the method runs with a null
  // environment.
  JsEnvironment* env = hooks.new_environment != nullptr ? hooks.new_environment() : nullptr;
  BmVariant result;
  int status = object->CallMethod(atom, args, env, JsSourcePos(), &result);
  // Runs whatever the status: ReleaseValueObject ignores a value that is not an object, so a
  // result left undefined costs nothing.
  ReleaseValueObject(result);
  if (env != nullptr && hooks.free_environment != nullptr) hooks.free_environment(env);
  return status;
}

int BmObject::GetPropertyByName(BmObject* object, const char* name, BmVariant* out) {
  return object->GetProperty(MemberNameTable().InternText(name), out);
}

int BmObject::GetPropertyPrimitive(BmObject* object, uint64_t atom, BmVariant* out) {
  if (int status = object->GetProperty(atom, out)) return status;
  // Gives back the reference that GetProperty added, so the caller must not release the property's
  // object again.
  ReplaceObjectByValue(out);
  return 0;
}

int BmObject::GetPropertyStr(BmObject* object, uint64_t atom, BmStr* out) {
  BmVariant value;
  if (int status = object->GetProperty(atom, &value)) return status;
  *out = value.ToStr();
  // The text is taken first, while the object is still held, since this release may be the last
  // one and delete it.
  ReleaseValueObject(value);
  return 0;
}

int GetPropertyStrByName(BmObject* object, const char* name, BmStr* out) {
  int status = BmObject::GetPropertyStr(object, MemberNameTable().InternText(name), out);
  // Only 15 becomes a raised error here. Other failures pass unchanged, so the message of an error
  // already raised (8) is not replaced.
  if (status != 15) return status;
  return RaiseError(StrConcat(BmStr::FromText("No such property: "), BmStr::FromText(name)));
}

int BmObject::GetPropertyInt64ByName(BmObject* object, const char* name, int64_t* out) {
  BmVariant value;
  if (int status = GetPropertyByName(object, name, &value)) return status;
  // The integer readers use different conversions: ParseInt64 here, GetInt64 in GetIntProperty and
  // ToInt64 in GetUIntProperty. Swapping them changes which kinds are accepted and which status a
  // bad value gives.
  int status = value.ParseInt64(out);
  ReleaseValueObject(value);
  return status;
}

int BmObject::GetPropertyInt64OrNull(BmObject* object, uint64_t atom, int64_t* out, bool* is_null) {
  *out = 0;
  *is_null = false;
  BmVariant value;
  if (int status = GetPropertyPrimitive(object, atom, &value)) return status;
  // An object property has already been replaced by its own value, so one whose value is 7 answers
  // 7, while one without a value is undefined and answers 3.
  switch (value.kind) {
    case kKindNull:
      *is_null = true;
      return 0;
    case kKindInteger:
    case kKindReal:
      // A real loses its fraction: 12.9 gives 12 and -2.7 gives -2. Whatever way the conversion
      // fails, the caller sees 3.
      return value.GetInt64(out) == 0 ? 0 : 3;
    default:
      return 3;
  }
}

int BmObject::GetLastModDate(BmObject* object, DateTime* out) {
  BmVariant value;
  // A missing property is a failure here and passes 15 on, where GetMinLastModDate answers a null
  // date instead.
  if (int status = GetPropertyByName(object, "last_mod_date", &value)) return status;
  int status = value.ToDate(out);
  ReleaseValueObject(value);
  return status;
}

int BmObject::GetMinLastModDate(BmObject* object, DateTime* out, bool* is_null) {
  *is_null = false;
  BmVariant value;
  // Even a raised error (8) is folded into "no date", so is_null does not tell a missing property
  // from one that could not be read.
  if (GetPropertyByName(object, "MinLastModDate", &value) != 0) {
    *is_null = true;
    return 0;
  }
  ReplaceObjectByValue(&value);
  // Only an actual null counts as no date at this point. An undefined value, as left by an object
  // without a value of its own, falls to the default and answers 3.
  switch (value.kind) {
    case kKindString:
      return ParseDateValue(value.text, out);
    case kKindNull:
      *is_null = true;
      return 0;
    case kKindDate:
      *out = value.date;
      return 0;
    default:
      return 3;
  }
}

int BmObject::GetPropertyOfClass(BmObject* object, uint64_t atom, const char* class_name,
                                 BmObject** out) {
  BmVariant value;
  if (int status = object->GetProperty(atom, &value)) return status;
  // Nothing is released on this path, because a value that is not an object, or a null one,
  // carries no reference.
  if (value.kind != kKindObject || value.object == nullptr) {
    return RaiseError("Value is not an object");
  }
  if (!value.object->IsClass(class_name)) {
    // Gives back GetProperty's reference before raising. *out is written only on success, which
    // GetOptPropertyOfClass relies on to keep its null.
    value.object->Release();
    return RaiseClassExpected(class_name);
  }
  *out = value.object;
  return 0;
}

int BmObject::GetOptPropertyOfClass(BmObject* object, const char* name, const char* class_name,
                                    BmObject** out) {
  *out = nullptr;
  int status = GetPropertyOfClass(object, MemberNameTable().InternText(name), class_name, out);
  // Only absence is forgiven. A property that exists but holds no object, or one of another class,
  // still fails with its raised error.
  if (status == 15) return 0;
  if (status == 0) (*out)->Release();  // handed out borrowed
  return status;
}

namespace {

// Reads the named property into *value; the caller converts and releases.
int ReadNamed(BmObject* object, const char* name, BmVariant* value) {
  return object->GetProperty(MemberNameTable().InternText(name), value);
}

}  // namespace

int BmObject::GetStrProperty(BmObject* object, const char* name, BmStr* out) {
  return GetPropertyStr(object, MemberNameTable().InternText(name), out);
}

int BmObject::GetIntProperty(BmObject* object, const char* name, int64_t* out) {
  BmVariant value;
  if (int status = ReadNamed(object, name, &value)) return status;
  int status = value.GetInt64(out);
  ReleaseValueObject(value);
  return status;
}

int BmObject::GetUIntProperty(BmObject* object, const char* name, int64_t* out) {
  BmVariant value;
  if (int status = ReadNamed(object, name, &value)) return status;
  int status = value.ToInt64(out);
  ReleaseValueObject(value);
  return status;
}

int BmObject::GetBoolProperty(BmObject* object, const char* name, bool* out) {
  BmVariant value;
  if (int status = ReadNamed(object, name, &value)) return status;
  int status = value.ToBool(out);
  ReleaseValueObject(value);
  return status;
}

int BmObject::SetPropertyByName(BmObject* object, const char* name, const BmVariant& value) {
  uint64_t atom = 0;
  // The atom is used only after InternName has answered 0; otherwise its status goes back and the
  // object is not touched.
  if (int status = MemberNameTable().InternName(name, strlen(name), &atom)) return status;
  return object->SetProperty(atom, value);
}
