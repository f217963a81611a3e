// Conversion of values to declared types: arguments and results of declared
// methods and values assigned to class-object properties.
#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/js_class_objects_array.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"
#include "scriptlib/js_declared_call.h"
#include "util/date_text.h"

namespace {

// Copies by length, so text with a zero byte inside is not cut short.
std::string Text(const BmStr& text) { return std::string(text.Text(), text.length); }
std::string NameText(uint64_t atom) { return Text(AtomText(atom)); }

int TypeMismatch() { return RaiseError("Type mismatch"); }

int CannotConvertFrom(const std::string& from, const JsTypeDecl& type) {
  return RaiseError(("Cannot convert from " + from + " to " + Text(DeclaredClassText(type))).c_str());
}

// The class name GetClassName() gives for the types that conversions meet
// on every argument and array element, told from the object's type record
// without building the name; null for any other type.
const char* KnownClassName(const BmObject* object) {
  // typeid compares the exact dynamic type: an object of a class derived from JsObject yields null
  // here, and the callers then ask the object itself.
  const std::type_info& type = typeid(*object);
  if (type == typeid(JsObject)) return "JsObject";
  if (type == typeid(JsArray)) return "JsArray";
  if (type == typeid(JsClassObject)) return "JsClassObject";
  if (type == typeid(JsClassObjectsArray)) return "JsClassObjectsArray";
  return nullptr;
}

bool HasClassName(const BmObject* object, const char* name) {
  const char* known = KnownClassName(object);
  return known != nullptr ? strcmp(known, name) == 0 : object->IsClass(name);
}

std::string ClassText(const BmObject* object) {
  const char* known = KnownClassName(object);
  return known != nullptr ? std::string(known) : Text(object->GetClassName());
}

// Gives out a reference of its own; the source value keeps the one it has.
void ShareObject(BmObject* object, BmVariant* out) {
  object->AddRef();
  out->SetObject(object);
}

// Converts to a string, number or date kind. A string target accepts whatever ToStr gives; other
// targets work on the primitive and allow only the same kind, integer to real, real to integer and
// string to date. The string "12" is therefore refused for an integer parameter, not parsed.
int ConvertScalar(const BmVariant& value, int32_t kind, BmVariant* out) {
  if (kind == kKindString) {
    out->SetString(value.ToStr());
    return 0;
  }
  BmVariant primitive = value.GetPrimitive();
  if (primitive.kind == kind) {
    *out = std::move(primitive);
    return 0;
  }
  if (kind == kKindReal && primitive.kind == kKindInteger) {
    out->SetReal(static_cast<double>(primitive.integer));
    return 0;
  }
  if (kind == kKindInteger && primitive.kind == kKindReal) {
    // Truncation goes toward zero: 3.7 becomes 3 and -3.7 becomes -3. The lower bound is allowed
    // because -2^63 fits an int64_t, while 2^63 itself does not, hence the >= on the upper side.
    // NaN and infinities must be stopped before the cast, which is undefined for them.
    const double truncated = std::trunc(primitive.real);
    // Values outside the 64-bit range have no integer form.
    if (!std::isfinite(truncated) || truncated < -9.2233720368547758e18 ||
        truncated >= 9.2233720368547758e18) {
      return TypeMismatch();
    }
    out->SetInteger(static_cast<int64_t>(truncated));
    return 0;
  }
  if (kind == kKindDate && primitive.kind == kKindString) {
    DateTime date;
    if (ParseIsoDateTime(primitive.text.Text(), &date) != 0) {
      return RaiseError("Unable to convert string to date");
    }
    out->SetDate(date);
    return 0;
  }
  return TypeMismatch();
}

// A class object matches a declared path of one atom by class name, of two
// atoms by namespace and class name.
bool ClassMatches(const JsClassDeclaration* declaration, const TArray<uint64_t>& path) {
  if (path.count == 1) return declaration->name == path[0];
  if (path.count != 2 || declaration->name != path[1]) return false;
  // The library comes with a reference that has to be given back, so the comparison result is
  // saved before Release. A path such as [A, B] matches class B only when its library's namespace
  // is A.
  JsCodeLibrary* library = LibraryOfClassRef(declaration);
  if (library == nullptr) return false;
  const bool same = library->namespaceAtom == path[0];
  library->Release();
  return same;
}

// Undefined passes for any class type, but null and scalars are refused. After that the order
// matters: the any-object type shares whatever object comes, class objects are matched by
// declaration, plain objects are rebuilt as class objects, and other objects must carry the
// declared class name.
int ConvertObject(const BmVariant& value, const JsTypeDecl& type, BmVariant* out) {
  if (value.kind == kKindUndefined) {
    out->SetUndefined();
    return 0;
  }
  if (value.kind != kKindObject || value.object == nullptr) {
    return RaiseError(
        ("Cannot convert value " + Text(value.ToStr()) + " to " + Text(DeclaredClassText(type)))
            .c_str());
  }
  BmObject* object = value.object;
  if (IsAnyObjectType(type)) {
    ShareObject(object, out);
    return 0;
  }
  const std::string class_text = ClassText(object);
  if (class_text == "JsClassObject") {
    const JsClassDeclaration* declaration = static_cast<JsClassObject*>(object)->declaration;
    if (!ClassMatches(declaration, type.classPath)) {
      return CannotConvertFrom(NameText(declaration->name), type);
    }
    ShareObject(object, out);
    return 0;
  }
  if (class_text == "JsObject") {
    // The declared class is looked up in the current code collection, so this conversion fails
    // when there is none. The result is a new object: properties set on it later do not appear on
    // the plain source object.
    JsCodeCollection* collection = GetCurrentCodeCollection();
    if (collection == nullptr) return 5;
    JsClassDeclaration* declaration = nullptr;
    if (int status = collection->GetClass(type.classPath, &declaration)) return status;
    JsClassObject* converted = nullptr;
    if (int status = CreateClassObjectFromObject(object, declaration, &converted)) return status;
    out->SetObject(converted);
    return 0;
  }
  if (class_text != Text(DeclaredClassText(type))) return CannotConvertFrom(class_text, type);
  ShareObject(object, out);
  return 0;
}

// A class object of another class copied member by member into a new,
// unconstructed object of the target class.
int CopyClassObject(JsClassObject* source, JsClassDeclaration* target, JsClassObject** out) {
  JsClassObject* copy = JsClassObject::NewUnconstructed(target);
  if (copy == nullptr) return 5;
  for (JsClassMember* member : source->members) {
    // Members are stored by name through SetProperty, so the target class decides whether each is
    // accepted. With source members a and b and a target that has only a, the copy stops at b, is
    // released, and the status goes back as it came.
    if (int status = copy->SetProperty(member->declaration->name, member->value)) {
      copy->Release();
      return status;
    }
  }
  *out = copy;
  return 0;
}

}  // namespace

bool IsAnyObjectType(const JsTypeDecl& type) {
  // A missing name is tested before its text is fetched. The comparison is exact, so "Object"
  // counts as a class name; the length test keeps memcmp within the text.
  if (type.className == 0) return true;
  BmStr name = AtomText(type.className);
  return name.length == 6 && memcmp(name.Text(), "object", 6) == 0;
}

BmStr DeclaredClassText(const JsTypeDecl& type) {
  return IsAnyObjectType(type) ? BmStr() : AtomText(type.className);
}

int ConvertOtherToDeclaredType(const BmVariant& value, const JsTypeDecl& type, BmVariant* out) {
  // The result is built in a local and moved to *out only on success, which leaves the caller's
  // value untouched by a failed conversion.
  BmVariant converted;
  int status = 0;
  if (type.isArray) {
    // Unlike a class type, an array type has no pass for undefined at this point: anything but an
    // array object is a mismatch.
    if (value.kind != kKindObject || value.object == nullptr) return TypeMismatch();
    if (HasClassName(value.object, "JsArray")) {
      status = ConvertArrayToClassObjects(value.object, type, &converted);
    } else if (HasClassName(value.object, "JsClassObjectsArray")) {
      ShareObject(value.object, &converted);
    } else {
      return TypeMismatch();
    }
  } else if (type.type >= kKindString && type.type <= kKindDate) {
    // The range test relies on the scalar kinds being numbered without a gap from string to date.
    status = ConvertScalar(value, type.type, &converted);
  } else if (type.type == kKindObject) {
    status = ConvertObject(value, type, &converted);
  } else {
    status = TypeMismatch();
  }
  if (status != 0) return status;
  *out = std::move(converted);
  return 0;
}

int ConvertArrayToClassObjects(BmObject* array, const JsTypeDecl& type, BmVariant* out) {
  JsClassDeclaration* target = nullptr;
  if (!IsAnyObjectType(type)) {
    if (JsCodeCollection* collection = GetCurrentCodeCollection()) {
      // FindClass leaves target null for an unknown class, and the array is then shared unchanged.
      // ConvertObject is stricter: it returns the failure of GetClass.
      target = collection->FindClass(type.classPath);
    }
  }
  if (target == nullptr) {
    ShareObject(array, out);
    return 0;
  }
  uint64_t count = 0;
  if (int status = array->GetSize(&count)) return status;
  JsClassObjectsArray* result = JsClassObjectsArray::New(target);
  if (result == nullptr) return 5;
  if (int status = result->elements.SetCount(count)) {
    result->Release();
    return status;
  }
  // Slots are cleared before the first conversion, since a failing element releases the array
  // while later slots are still unfilled.
  for (uint64_t i = 0; i < count; ++i) result->elements[i] = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    BmVariant element;
    int status = array->GetElemByIndex(i, &element);
    JsClassObject* converted = nullptr;
    if (status == 0 && (element.kind != kKindObject || element.object == nullptr)) {
      status = RaiseError("Source array element must be an object");
    } else if (status == 0) {
      BmObject* object = element.object;
      if (HasClassName(object, "JsObject")) {
        status = CreateClassObjectFromObject(object, target, &converted);
      } else if (HasClassName(object, "JsClassObject")) {
        auto* source = static_cast<JsClassObject*>(object);
        // Declarations are compared by address. An element already of the target class is shared,
        // so source and result arrays hold the same object; one of another class is copied, and
        // changes to the copy's properties stay there.
        if (source->declaration == target) {
          source->AddRef();
          converted = source;
        } else {
          status = CopyClassObject(source, target, &converted);
        }
      } else {
        status = RaiseError("Source array element must be Object or ClassObject");
      }
    }
    // One bad element fails the whole conversion: if element 2 of 5 is a number, the new array is
    // dropped and out is not set.
    if (status != 0) {
      result->Release();
      return status;
    }
    // The slot takes over the reference gained above, whether by AddRef or by creating the object.
    result->elements[i] = converted;
  }
  out->SetObject(result);
  return 0;
}

int CreateClassObjectFromObject(BmObject* plain, JsClassDeclaration* declaration,
                                JsClassObject** out) {
  JsClassObject* object = JsClassObject::NewUnconstructed(declaration);
  if (object == nullptr) return 5;
  // The cast needs plain to be a JsObject; both callers in this file check the class name first.
  const JsMemberList& members = static_cast<JsObject*>(plain)->members;
  for (uint64_t i = 0; i < members.Count(); ++i) {
    const JsMember* member = members[i];
    int status = object->SetProperty(member->Name(), member->value);
    // Status 15 from SetProperty is turned into an error naming the class and the member, so a
    // misspelled property in a plain object can be traced. Other failures pass through unchanged.
    if (status == 15) {
      status = RaiseError(("Class '" + NameText(declaration->name) + "' does not have a member '" +
                           NameText(member->Name()) + "'")
                              .c_str());
    }
    if (status != 0) {
      object->Release();
      return status;
    }
  }
  *out = object;
  return 0;
}
