// Reading an interface file (".xmi") into a code library: the data shapes
// of a namespace without code.
//
// The format, read with the XML pull reader in its tags-only mode (text,
// comments and markup are skipped; names are compared exactly):
//
//   <QARSO-INTERFACE>                 the root; its attributes are not read
//     <Namespace>                     exactly one; its tag names the namespace
//       <Person CLASS="1">            CLASS="1" a class, STRUCT="1" a structure
//         <AtomString TYPE="string"/>       a member; with TYPE an empty-element tag
//         <Tags TYPE="string" ARRAY="1"/>
//         <Address>                   no TYPE: an inline structure whose
//           <City TYPE="string"/>     children are its members
//         </Address>
//       </Person>
//       <Current TYPE="Person" AUTO-CREATE="1"/>   any other child: a variable
//     </Namespace>
//   </QARSO-INTERFACE>                nothing after it is read
//
// TYPE is "string", "integer", "real", "bool", "date", "object" (any
// object), "variant" (untyped) or a class name, resolved at once against
// what the file declared so far; "undefined" and "null" are refused.
// AUTO-CREATE="1" creates the value with its owner; without the attribute,
// members that have a class of their own (an inline structure, or a
// structure type already known) are created automatically.
#include <cstring>
#include <mutex>
#include <string>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/thread_error.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/js_class_objects_array.h"
#include "scriptlib/js_code_library.h"
#include "util/url_scheme_table.h"
#include "util/xm_tag_reader.h"

namespace {

// The readers return this status for a tag that is out of place; ReadInterface wraps it in an
// error that names the file.
constexpr int kStructureError = 13;
constexpr char kRootTag[] = "QARSO-INTERFACE";

// A missing attribute counts as no match, and the text is compared exactly, so CLASS="true" does
// not mark a class.
bool AttrIs(XmTagReader* reader, const char* name, const char* value) {
  XmTagAttr* attr = reader->FindAttr(name);
  return attr != nullptr && strcmp(attr->value.Text(), value) == 0;
}

// The reader leaves the slash in TagName, so the end of Person arrives as "/Person".
bool IsEndTag(const XmTagReader* reader) { return reader->TagName[0] == '/'; }

bool IsEndTagOf(const XmTagReader* reader, const std::string& name) {
  return IsEndTag(reader) && name == reader->TagName + 1;
}

std::string PositionText(XmTagReader* reader) {
  const JsSourcePos position = reader->GetSourcePos();
  BmStr text = FormatSourcePosition(position.source, position.line);
  return std::string(text.Text(), text.length);
}

int RaiseAtReader(const std::string& message, XmTagReader* reader) {
  return RaiseError((message + "\n" + PositionText(reader)).c_str());
}

struct TypeName {
  const char* text;
  int32_t type;
};
// A TYPE text that matches no entry is taken by ReadMemberType as a class name, so "String" with a
// capital is looked up as a class and not as this "string".
constexpr TypeName kTypeNames[] = {
    {"string", kKindString},     {"integer", kKindInteger}, {"real", kKindReal},
    {"bool", kKindBool},         {"date", kKindDate},       {"object", kKindObject},
    {"variant", kKindUndefined},
};

}  // namespace

// Puts the reader on the first tag before handing over to ReadInterface, which expects to find the
// root there. A failed load of the URL is wrapped with the file name; a failure of LoadText or of
// the first NextToken is returned as it is.
int JsCodeLibrary::LoadInterfaceFile(const BmUrl& url) {
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions{}, &stream)) {
    return RaiseErrorWithInner(StrConcatText("Unable to load source file ", url.ToText()).Text(),
                               status);
  }
  auto* reader = new (std::nothrow) XmTagReader();
  if (reader == nullptr) {
    (void)stream->Close();  // the stream is only read
    return 5;
  }
  int status = reader->LoadText(stream, url);
  (void)stream->Close();  // the text is in the reader
  if (status == 0) status = reader->NextToken();
  if (status == 0) status = ReadInterface(reader, url);
  reader->Release();
  return status;
}

// Checks the frame around the namespace and is the one place where errors of the nested readers
// get the file name. Status 2 is passed on without that wrapping.
int JsCodeLibrary::ReadInterface(XmTagReader* reader, const BmUrl& url) {
  int status = kStructureError;
  if (strcmp(reader->TagName, kRootTag) == 0) {
    status = reader->NextToken();
    // An empty root would otherwise have its own end tag taken for the name of the namespace.
    if (status == 0 && IsEndTag(reader)) status = kStructureError;
    if (status == 0) {
      // Set before the body is read, because ReadMemberType uses it to qualify class paths.
      namespaceAtom = MemberNameTable().InternText(reader->TagName);
      status = ReadInterfaceNamespace(reader);
    }
    // ReadInterfaceNamespace has already moved past its own end tag, so the reader must now stand
    // on the end of the root. A second namespace fails here.
    if (status == 0 && !IsEndTagOf(reader, kRootTag)) status = kStructureError;
  }
  if (status == 0 || status == 2) return status;
  std::string message = "Unable to load interface " + std::string(url.ToText().Text());
  // The line is added only while text remains, as a reader at the end of the text has no useful
  // place to point to. Line counts from 0, so a stored 4 is shown as 5.
  if (reader->Position() < reader->TextLength()) {
    message += "  (error in line " + std::to_string(reader->Line + 1) + ")";
  }
  return RaiseErrorWithInner(message.c_str(), status);
}

// Like the other element readers, it starts with the reader on the opening tag and, on success,
// leaves it on the tag after the element. The loops here depend on that: a child reader that
// stopped early or late would make the next turn see the wrong tag.
int JsCodeLibrary::ReadInterfaceNamespace(XmTagReader* reader) {
  if (!reader->HasContent) return kStructureError;
  // Copied because NextToken moves TagName on to the next tag, while the end tag must be matched
  // against this one.
  const std::string name = reader->TagName;
  if (int status = reader->NextToken()) return status;
  for (;;) {
    int status = 0;
    if (IsEndTag(reader)) {
      if (!IsEndTagOf(reader, name)) return kStructureError;
      return reader->NextToken();
    }
    // CLASS is tested first, so a tag that carries both attributes with "1" becomes a class.
    if (AttrIs(reader, "CLASS", "1")) {
      status = ReadInterfaceClass(reader, false);
    } else if (AttrIs(reader, "STRUCT", "1")) {
      status = ReadInterfaceClass(reader, true);
    } else {
      status = ReadInterfaceVariable(reader);
    }
    if (status != 0) return status;
  }
}

int JsCodeLibrary::ReadInterfaceClass(XmTagReader* reader, bool is_struct) {
  auto* declaration = new (std::nothrow) JsClassDeclaration();
  if (declaration == nullptr) return 5;
  declaration->library = this;
  declaration->name = MemberNameTable().InternText(reader->TagName);
  declaration->isStruct = is_struct ? 1 : 0;
  int status = CheckNewClassName(declaration->name, reader->GetSourcePos());
  // The declaration joins classes only after its members are read, so a member whose TYPE names
  // the class being read does not find it in that list.
  if (status == 0) status = ReadClassMembers(reader, declaration, 0);
  if (status == 0) {
    // The lock covers just the append; parsing the members happens outside it, on a declaration
    // that is not yet in the list.
    std::unique_lock<std::shared_mutex> write(Lock());
    status = classes.Append(declaration);
  }
  if (status != 0) {
    // The declaration did not get into classes, so the reference made here is dropped.
    declaration->library = nullptr;
    declaration->Release();
  }
  return status;
}

int JsCodeLibrary::ReadClassMembers(XmTagReader* reader, JsClassDeclaration* declaration,
                                    uint32_t nesting) {
  // An empty-element tag has no end tag to wait for; the class simply has no members.
  if (!reader->HasContent) return reader->NextToken();
  const std::string name = reader->TagName;
  if (int status = reader->NextToken()) return status;
  for (;;) {
    if (IsEndTag(reader)) {
      if (!IsEndTagOf(reader, name)) return kStructureError;
      return reader->NextToken();
    }
    if (int status = ReadClassMember(reader, declaration, nesting)) return status;
  }
}

int JsCodeLibrary::ReadClassMember(XmTagReader* reader, JsClassDeclaration* declaration,
                                   uint32_t nesting) {
  auto* property = new (std::nothrow) JsPropertyDeclaration();
  if (property == nullptr) return 5;
  property->name = MemberNameTable().InternText(reader->TagName);
  int status = 0;
  // Names are compared as atoms before the type is read, so the reader still stands on the
  // repeated tag and the error shows its position.
  for (const JsPropertyDeclaration* existing : declaration->properties) {
    if (existing->name == property->name) {
      status = RaiseAtReader("Member '" + AtomString(property->name) + "' is already used", reader);
      break;
    }
  }
  if (status == 0) status = ReadMemberType(reader, property, declaration, nesting);
  if (status == 0) status = declaration->properties.Append(property);
  // After a successful append the list has the property; on a failure it is still held here and
  // must be released, along with whatever ReadMemberType attached to it.
  if (status != 0) property->Release();
  return status;
}

int JsCodeLibrary::ReadInterfaceVariable(XmTagReader* reader) {
  const uint64_t name = MemberNameTable().InternText(reader->TagName);
  JsCodeLibraryVariable* variable = nullptr;
  {
    // AddVariableUnlocked relies on its caller for the lock. A name clash comes back as text with
    // status 0, so it needs a check of its own, and the lock is given up before the error is
    // built.
    std::unique_lock<std::shared_mutex> write(Lock());
    std::string clash;
    if (int status = AddVariableUnlocked(name, &variable, &clash)) return status;
    if (!clash.empty()) {
      write.unlock();
      return RaiseAtReader(clash, reader);
    }
  }
  // There is no enclosing class here, so an inline structure of variable Home is named "Home", and
  // a structure Address inside it "Home.Address".
  if (int status = ReadMemberType(reader, variable->declaration, nullptr, 0)) return status;
  if (!variable->declaration->autoCreate) return 0;
  return CreateVariableValue(variable);
}

// Fills in the type, the class and the AUTO-CREATE flag of a member or variable. Without TYPE it
// recurses through ReadClassMembers; with TYPE the element must be empty.
int JsCodeLibrary::ReadMemberType(XmTagReader* reader, JsPropertyDeclaration* property,
                                  const JsClassDeclaration* enclosing, uint32_t nesting) {
  if (AttrIs(reader, "ARRAY", "1")) property->type.isArray = 1;
  const XmTagAttr* auto_create = reader->FindAttr("AUTO-CREATE");
  const XmTagAttr* type_attr = reader->FindAttr("TYPE");
  if (type_attr == nullptr) {
    // An inline structure: a class of its own, named after its place.
    if (nesting >= kMaxInlineStructNesting) return kStructureError;
    auto* inline_class = new (std::nothrow) JsClassDeclaration();
    if (inline_class == nullptr) return 5;
    inline_class->library = this;
    inline_class->name = MemberNameTable().InternText(reader->TagName);
    if (enclosing != nullptr) {
      // nameText holds the full dotted place and is set for inline classes; a top-level class has
      // just its name. Under Person, Address becomes "Person.Address", and Geo inside it
      // "Person.Address.Geo".
      BmStr outer = enclosing->nameText.IsEmpty() ? AtomText(enclosing->name) : enclosing->nameText;
      inline_class->nameText =
          StrConcat(StrConcat(outer, BmStr::FromText(".")), AtomText(inline_class->name));
    } else {
      inline_class->nameText = AtomText(inline_class->name);
    }
    property->type.type = kKindObject;
    // Attached before the children are read, so a failure further down leaves the inline class
    // with its property and not lost.
    property->ownClass = inline_class;
    property->ownClassHeld = 1;
    property->autoCreate = auto_create == nullptr || strcmp(auto_create->value.Text(), "1") == 0;
    return ReadClassMembers(reader, inline_class, nesting + 1);
  }

  const BmStr& value = type_attr->value;
  if (strcmp(value.Text(), "undefined") == 0 || strcmp(value.Text(), "null") == 0) {
    return RaiseError(StrConcatText("Invalid type: ", value));
  }
  const TypeName* known = nullptr;
  for (const TypeName& entry : kTypeNames) {
    if (strcmp(value.Text(), entry.text) == 0) known = &entry;
  }
  if (known != nullptr) {
    property->type.type = known->type;
  } else {
    property->type.type = kKindObject;
    property->type.className = MemberNameTable().Intern(value);
    if (int status = ParseAtomPath(value, &property->type.classPath)) return status;
    // A name that does not resolve is no error at this point: the path is kept and ownClass stays
    // null. CreateVariableValue resolves the path again when it needs the class.
    JsClassDeclaration* found = ResolveClassName(property->type.classPath);
    if (found != nullptr) {
      TArray<uint64_t>& path = property->type.classPath;
      // Paths to classes of this library are stored with the namespace in front: in namespace
      // Shop, TYPE="Person" is stored as Shop, Person, while "Shop.Person" stays as it is.
      if (found->library == this && namespaceAtom != 0 && path[0] != namespaceAtom) {
        if (int status = path.InsertAt(0, namespaceAtom)) return status;
      }
      // A structure is tied to the property by a counted reference, which also turns on automatic
      // creation below; a class stays a reference by name.
      if (found->isStruct) {
        found->AddRef();
        property->ownClass = found;
        property->ownClassHeld = 1;
      }
    }
  }
  // The attribute overrides the default both ways: "1" turns creation on for a class, and another
  // value such as "0" turns it off for a structure.
  if (auto_create != nullptr) {
    property->autoCreate = strcmp(auto_create->value.Text(), "1") == 0;
  } else {
    property->autoCreate = property->ownClass != nullptr;
  }
  if (reader->HasContent) return kStructureError;
  return reader->NextToken();
}

int JsCodeLibrary::CreateVariableValue(JsCodeLibraryVariable* variable) {
  JsPropertyDeclaration* property = variable->declaration;
  // Plain values such as a string or integer have no object to create, so AUTO-CREATE="1" on them
  // changes nothing.
  if (property->type.type != kKindObject && property->ownClass == nullptr) return 0;
  JsClassDeclaration* declaration = property->ownClass;
  if (declaration == nullptr) declaration = ResolveClassName(property->type.classPath);
  if (declaration == nullptr) {
    return RaiseError(StrConcatText("No such class: ", AtomArrayToStr(property->type.classPath)));
  }
  BmVariant value;
  // For an array the value is the array object itself; no instance of the class is constructed
  // here.
  if (property->type.isArray) {
    JsClassObjectsArray* array = JsClassObjectsArray::New(declaration);
    if (array == nullptr) return 5;
    value.SetObject(array);
  } else {
    JsClassObject* object = nullptr;
    JsArgList none;
    if (int status = JsClassObject::CreateWithArgs(declaration, &none, &object)) return status;
    value.SetObject(object);
  }
  BmVariant previous;
  {
    // The new value is built before the lock is taken, and the old one is released after it is
    // dropped, so neither construction nor release runs under the library's lock.
    std::unique_lock<std::shared_mutex> write(Lock());
    previous = variable->value;
    variable->value = value;
  }
  ReleaseValueObject(previous);
  return 0;
}
