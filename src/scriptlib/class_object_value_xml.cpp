// Class objects in the value XML.
#include "scriptlib/class_object_value_xml.h"

#include <cstring>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_value_xml.h"
#include "script/value_xml_children.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/js_class_objects_array.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"
#include "scriptlib/js_declared_call.h"
#include "util/xm_tag_reader.h"
#include "util/xml_writer.h"

namespace {

// The name FindClassByName resolves: a class statement of a library file
// has no owning library, so its namespace comes from the library that
// lists it.
BmStr ClassFullName(const JsClassDeclaration* declaration) {
  // A class "Point" listed by a library with namespace "ns" comes out as "ns.Point"; without a
  // listing library or a namespace it keeps the name its declaration gives.
  if (declaration->library != nullptr) return declaration->GetFullName();
  JsCodeLibrary* library = LibraryOfClassRef(declaration);
  if (library == nullptr) return declaration->GetFullName();
  const uint64_t namespace_atom = library->namespaceAtom;
  // LibraryOfClassRef hands over a reference. The atom is copied out before the release, as the
  // library may not be touched after it.
  library->Release();
  if (namespace_atom == 0) return declaration->GetFullName();
  return StrConcat(StrConcat(MemberNameTable().GetName(namespace_atom), BmStr::FromText(".")),
                   declaration->GetFullName());
}

// Must directly follow WriteValueXmlStartTag, which leaves the start tag open: the attribute goes
// into that tag and the last piece closes it.
void WriteClassAttr(BmBlock* out, const JsClassDeclaration* declaration) {
  AppendValueXmlText(out, " CLASS=\"");
  AppendValueXmlText(out, ClassFullName(declaration).Text());
  AppendValueXmlText(out, "\">");
}

// Writes one child element per member, named after the member. WriteValueXml picks the writer for
// each value, so members that are class objects or arrays come back into the writers here. On a
// failure the status is returned at once and out keeps the part already written.
int WriteClassObject(BmBlock* out, const ValueXmlTag& tag, BmObject* value) {
  auto* object = static_cast<JsClassObject*>(value);
  WriteValueXmlStartTag(out, tag, "Object");
  WriteClassAttr(out, object->declaration);
  const NameAtomTable& names = MemberNameTable();
  for (JsClassMember* member : object->members) {
    if (int status = WriteValueXml(out, names.GetName(member->declaration->name), member->value)) {
      return status;
    }
  }
  WriteValueXmlEndTag(out, tag);
  return 0;
}

// The elements are all named "e"; their position carries the order. A null element is written as a
// null entry instead of being left out, so the elements after it keep their places.
int WriteClassObjectsArray(BmBlock* out, const ValueXmlTag& tag, BmObject* value) {
  auto* array = static_cast<JsClassObjectsArray*>(value);
  WriteValueXmlStartTag(out, tag, "Array");
  WriteClassAttr(out, array->elemClass);
  const BmStr entry_name = BmStr::FromText("e");
  for (JsClassObject* element : array->elements) {
    BmVariant entry;
    if (element != nullptr) {
      // The array's own reference is lent to entry without an AddRef, so entry must not be
      // released.
      entry.SetObject(element);
    } else {
      entry.SetNull();
    }
    if (int status = WriteValueXml(out, entry_name, entry)) return status;
  }
  WriteValueXmlEndTag(out, tag);
  return 0;
}

// Needs the reader on a start tag that has a CLASS attribute. A thread without a current code
// collection gets the same error as an unknown class name.
int FindClassOfTag(XmTagReader* reader, JsClassDeclaration** out) {
  const BmStr name = reader->FindAttr("CLASS")->value;
  JsCodeCollection* collection = GetCurrentCodeCollection();
  *out = collection != nullptr ? collection->FindClassByName(name) : nullptr;
  if (*out == nullptr) return RaiseError(StrConcatText("No such class: ", name));
  return 0;
}

// The class is resolved and the object constructed before any child is read. Until SetObject the
// reference belongs to this function, so a failed read releases the half-filled object and leaves
// value as it was.
int ReadClassObjectValue(XmTagReader* reader, BmVariant* value) {
  JsClassDeclaration* declaration = nullptr;
  if (int status = FindClassOfTag(reader, &declaration)) return status;
  JsClassObject* object = nullptr;
  if (int status = JsClassObject::Create(declaration, &object)) return status;
  if (int status = ReadClassObjectXml(reader, object)) {
    object->Release();
    return status;
  }
  value->SetObject(object);
  return 0;
}

// Each child is read by its own value type through ReadValueXml and then tested, unlike
// ReadClassObjectsArrayXml, which constructs the element from the array's class whatever the
// child's tag says.
int ReadClassArrayValue(XmTagReader* reader, BmVariant* value) {
  JsClassDeclaration* declaration = nullptr;
  if (int status = FindClassOfTag(reader, &declaration)) return status;
  JsClassObjectsArray* array = JsClassObjectsArray::New(declaration);
  if (array == nullptr) return 5;
  // Copied before the walk, because the reader replaces TagName as it moves and the end tag is
  // compared with this name.
  const BmStr tag = BmStr::FromText(reader->TagName);
  // An element without content has no end tag to walk to, so the walk is skipped; the NextToken
  // after it passes the element in both cases.
  int status = !reader->HasContent ? 0 : ForEachValueXmlChild(reader, tag, [&] {
    BmVariant entry;
    if (int read = ReadValueXml(reader, nullptr, &entry)) return read;
    if (entry.kind != kKindObject || entry.object == nullptr) {
      return RaiseError("Class objects array cannot contain scalar values");
    }
    // Append comes after the class test because the array stores JsClassObject pointers and the
    // cast itself checks nothing.
    int added = entry.object->IsClass("JsClassObject")
                    ? array->elements.Append(static_cast<JsClassObject*>(entry.object))
                    : RaiseError("Class objects array cannot contain non-class objects");
    if (added != 0) ReleaseValueObject(entry);  // else the array took the reference
    return added;
  });
  if (status == 0) status = reader->NextToken();
  if (status != 0) {
    // Also gives up the elements read so far, which the array owns by now.
    array->Release();
    return status;
  }
  value->SetObject(array);
  return 0;
}

// Tells properties whose declared type already fixes the object to fill: arrays, properties with a
// class of their own and those typed with a named class. Their elements need no CLASS attribute.
// Scalars and properties open to any object give false and are read as a complete value first.
bool IsReadInPlace(const JsPropertyDeclaration* property) {
  if (property->type.isArray || property->ownClass != nullptr) return true;
  return property->type.type == kKindObject && !IsAnyObjectType(property->type);
}

// Fills the object or array the member already holds, so what the constructor put there stays: new
// array elements are added behind the existing ones, and a property element that occurs twice
// fills the same target twice.
int ReadPropertyInPlace(XmTagReader* reader, JsClassObject* object,
                        JsPropertyDeclaration* property) {
  JsClassMember* member = object->FindMember(property->name);
  if (member == nullptr) {
    // The constructor need not have made the member. It is created from its declaration and looked
    // up again, and must then hold a class object or class array, or the casts below would be
    // wrong.
    if (int status = object->CreateMemberValue(property)) return status;
    member = object->FindMember(property->name);
    if (member == nullptr || member->value.kind != kKindObject || member->value.object == nullptr ||
        !(member->value.object->IsClass("JsClassObject") ||
          member->value.object->IsClass("JsClassObjectsArray"))) {
      return RaiseError("Class property internal error");
    }
  } else if (member->value.kind != kKindObject || member->value.object == nullptr ||
             !(member->value.object->IsClass("JsClassObject") ||
               member->value.object->IsClass("JsClassObjectsArray"))) {
    return RaiseError("Inconsistent class property value");
  }
  // Borrowed: the member keeps the reference, so nothing is released here when reading fails.
  BmObject* target = member->value.object;
  if (target->IsClass("JsClassObject")) {
    return ReadClassObjectXml(reader, static_cast<JsClassObject*>(target));
  }
  return ReadClassObjectsArrayXml(reader, static_cast<JsClassObjectsArray*>(target));
}

}  // namespace

// The child's tag name selects the property. Properties set before a failing child keep their new
// values; a caller that made the object drops it, one that passed an existing object sees the
// partial change.
int ReadClassObjectXml(XmTagReader* reader, JsClassObject* object) {
  if (!reader->HasContent) return reader->NextToken();
  const BmStr tag = BmStr::FromText(reader->TagName);
  int status = ForEachValueXmlChild(reader, tag, [&] {
    const uint64_t atom = MemberNameTable().InternText(reader->TagName);
    JsPropertyDeclaration* property = object->FindPropertyDeclaration(atom);
    if (property == nullptr) {
      return RaiseError(
          StrConcatText("Unknown class property: ", BmStr::FromText(reader->TagName)));
    }
    // Decided before reading, because the in-place readers need the reader still on the child's
    // start tag.
    if (IsReadInPlace(property)) return ReadPropertyInPlace(reader, object, property);
    BmVariant value;
    if (int read = ReadValueXml(reader, nullptr, &value)) return read;
    int set = object->SetProperty(atom, value);
    // The reference from ReadValueXml belongs to this function, so it is given up whether or not
    // SetProperty succeeded.
    ReleaseValueObject(value);
    return set;
  });
  // The walk stops on the end tag; one more token takes the reader past the element, as the
  // callers' own walks expect.
  return status == 0 ? reader->NextToken() : status;
}

int ReadClassObjectsArrayXml(XmTagReader* reader, JsClassObjectsArray* array) {
  if (!reader->HasContent) return reader->NextToken();
  const BmStr tag = BmStr::FromText(reader->TagName);
  int status = ForEachValueXmlChild(reader, tag, [&] {
    JsClassObject* object = nullptr;
    if (int created = JsClassObject::Create(array->elemClass, &object)) return created;
    // Appended before it is filled: from here the array owns the object, so a failing read below
    // needs no release, and the partly filled object stays in the array.
    if (int appended = array->elements.Append(object)) {
      object->Release();
      return appended;
    }
    return ReadClassObjectXml(reader, object);
  });
  return status == 0 ? reader->NextToken() : status;
}

// Writers are found by the object's class name, readers by the element's value type.
void RegisterClassObjectValueXml() {
  RegisterValueXmlWriter("JsClassObject", WriteClassObject);
  RegisterValueXmlWriter("JsClassObjectsArray", WriteClassObjectsArray);
  RegisterValueXmlReader("Object", true, ReadClassObjectValue);
  RegisterValueXmlReader("Array", true, ReadClassArrayValue);
}
