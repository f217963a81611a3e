#include "scriptlib/json_reader.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "script/js_parser.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/js_class_objects_array.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"
#include "scriptlib/js_declared_call.h"
#include "scriptlib/json_writer.h"
#include "util/bm_url.h"

namespace {

constexpr int kSyntaxError = 13;

// Containers the calling thread is reading, nested. Thread-local so that
// every entry point, typed or not, counts against the same bound.
thread_local uint32_t tNesting = 0;

class NestingLevel {
 public:
  NestingLevel() { ++tNesting; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
  ~NestingLevel() { --tNesting; }
  bool TooDeep() const { return tNesting > kMaxJsonNesting; }
};

bool IsPunct(const JsParser* parser, char c) {
  return parser->tokenKind == kTokenPunctuation && parser->punct == c;
}

bool IsStringLiteral(const JsParser* parser) {
  return parser->tokenKind == kTokenLiteral && parser->value.kind == kKindString;
}

// The atom of a name that must already exist: a name nobody declared has
// none, and hostile input must not grow the process-wide name table.
bool ExistingAtom(const BmStr& name, uint64_t* atom) {
  return MemberNameTable().FindAtom(name.Text(), name.length, atom);
}

int RaiseWithName(const char* prefix, const BmStr& name) {
  return RaiseError(StrConcatText(prefix, name));
}

// The class a dotted name gives in the current collection, or null; looked
// up without interning its parts.
JsClassDeclaration* FindClassByDottedName(const BmStr& name) {
  TArray<uint64_t> path;
  const char* text = name.Text();
  uint64_t start = 0;
  bool known = true;
  for (uint64_t i = 0; i <= name.length && known; ++i) {
    if (i < name.length && text[i] != '.') continue;
    uint64_t atom = 0;
    known = MemberNameTable().FindAtom(text + start, i - start, &atom) && path.Append(atom) == 0;
    start = i + 1;
  }
  JsClassDeclaration* found = nullptr;
  JsCodeCollection* collection = GetCurrentCodeCollection();
  if (known && collection != nullptr) found = collection->FindClass(path);
  path.Free();
  return found;
}

// After a member or element: "," moves on, the closing bracket stays for the
// loop to end on, anything else raises the expected-bracket message.
int AfterItem(JsParser* parser, char close, const char* message) {
  if (IsPunct(parser, ',')) return parser->NextToken();
  if (IsPunct(parser, close)) return 0;
  return RaiseError(message);
}

// Reads ':' and moves to the token after it.
int ReadColon(JsParser* parser) {
  if (int status = parser->NextToken()) return status;
  if (!IsPunct(parser, ':')) return RaiseError("':' expected");
  return parser->NextToken();
}

// Stores a member value, appending without a scan while the name is new to
// this object, so a huge object is read in linear time.
class MemberStore {
 public:
  explicit MemberStore(BmObject* object) : object_(object) {}
  int Store(uint64_t atom, const BmVariant& value, bool plain) {
    if (!plain) return object_->SetProperty(atom, value);
    if (seen_.insert(atom).second) {
      static_cast<JsObject*>(object_)->AddProperty(atom, value);
      return 0;
    }
    return object_->SetProperty(atom, value);
  }

 private:
  BmObject* object_;
  std::unordered_set<uint64_t> seen_;
};

// The members of a plain or class object from the current token up to and
// past the closing brace.
int ReadMembers(JsParser* parser, const JsonImportOptions& options, BmObject* object, bool plain) {
  MemberStore store(object);
  for (;;) {
    if (IsPunct(parser, '}')) return parser->NextToken();
    uint64_t atom = 0;
    bool known = true;
    if (IsStringLiteral(parser)) {
      if (plain) {
        atom = MemberNameTable().Intern(parser->value.text);
      } else {
        known = ExistingAtom(parser->value.text, &atom);
      }
    } else if (parser->tokenKind == kTokenIdentifier) {
      if (plain) {
        atom = MemberNameTable().Intern(parser->name);
      } else {
        known = ExistingAtom(parser->name, &atom);
      }
    } else {
      return RaiseError("Field name expected");
    }
    if (int status = ReadColon(parser)) return status;
    BmVariant value;
    if (int status = ParseJsonValue(parser, options, &value)) return status;
    int status = known ? store.Store(atom, value, plain) : 15;
    ReleaseValueObject(value);
    if (status != 0) return status;
    if ((status = AfterItem(parser, '}', "'}' expected")) != 0) return status;
  }
}

// The element class of a property declared as an array of a class, or
// null when the property is not one. *missing says the class is named but
// not found.
JsClassDeclaration* ArrayElementClass(JsClassObject* owner, JsPropertyDeclaration* property,
                                      bool* missing) {
  *missing = false;
  if (!property->type.isArray || property->type.type != kKindObject) return nullptr;
  if (property->ownClass != nullptr) return property->ownClass;
  if (IsAnyObjectType(property->type)) return nullptr;
  JsClassDeclaration* found = nullptr;
  if (JsCodeLibrary* library = LibraryOfClassRef(owner->declaration)) {
    found = library->ResolveClassName(property->type.classPath);
    library->Release();
  }
  if (found == nullptr) {
    if (JsCodeCollection* collection = GetCurrentCodeCollection()) {
      found = collection->FindClass(property->type.classPath);
    }
  }
  *missing = found == nullptr;
  return found;
}

int ReadClassArrayMember(JsParser* parser, const JsonImportOptions& options, JsClassObject* object,
                         JsPropertyDeclaration* property, JsClassDeclaration* element_class) {
  BmVariant current;
  if (object->GetProperty(property->name, &current) == 0 && current.kind == kKindObject &&
      current.object != nullptr && current.object->IsClass("JsClassObjectsArray")) {
    int status = ParseJsonIntoClassObjectsArray(parser, options,
                                                static_cast<JsClassObjectsArray*>(current.object));
    ReleaseValueObject(current);
    return status;
  }
  ReleaseValueObject(current);
  JsClassObjectsArray* array = JsClassObjectsArray::New(element_class);
  if (array == nullptr) return 5;
  int status = ParseJsonIntoClassObjectsArray(parser, options, array);
  if (status == 0) {
    BmVariant value;
    value.SetObject(array);
    status = object->SetProperty(property->name, value);
  }
  array->Release();
  return status;
}

}  // namespace

int ParseJsonText(const BmStr& text, const JsSourcePos& position, const JsonImportOptions& options,
                  BmVariant* result) {
  JsParser parser;
  parser.pos = position;
  parser.jsonText = true;
  // A byte order mark is no part of the value.
  const bool bom = text.length >= 3 && memcmp(text.data, "\xEF\xBB\xBF", 3) == 0;
  const uint64_t skipped = bom ? 3 : 0;
  if (int status = parser.SetText(text.Text() + skipped, text.length - skipped)) return status;
  if (int status = parser.NextToken()) return status;
  const int status = ParseJsonValue(&parser, options, result);
  if (status == 0) return 0;
  BmStr message = BmStr::FromText("Invalid JSON.");
  if (parser.pos.source != 0) {
    message = StrConcat(StrConcat(message, BmStr::FromText("\n")),
                        FormatSourcePosition(parser.pos.source, parser.pos.line));
  } else if (parser.pos.line != 0) {
    message = StrConcat(message, StrConcatText("\nLine ", Int64ToStr(parser.pos.line)));
  } else if (parser.offset != 0) {
    message = StrConcat(message, StrConcatText("\nOffset: ", UIntToStr(parser.offset)));
  }
  if (status == kSyntaxError) return RaiseError(message);
  return RaiseErrorWithInner(message.Text(), status);
}

int ParseJsonValue(JsParser* parser, const JsonImportOptions& options, BmVariant* result) {
  if (parser->tokenKind == kTokenPunctuation) {
    if (parser->punct == '{') return ParseJsonObject(parser, options, result);
    if (parser->punct == '[') return ParseJsonArray(parser, options, result);
    return kSyntaxError;
  }
  if (parser->tokenKind == kTokenLiteral) {
    *result = parser->value;
    return parser->NextToken();
  }
  if (parser->tokenKind != kTokenOperator || parser->opCode != kOpSub) return kSyntaxError;
  if (int status = parser->NextToken()) return status;
  if (parser->tokenKind != kTokenLiteral) return kSyntaxError;
  if (parser->value.kind == kKindInteger) {
    result->SetInteger(-parser->value.integer);
  } else if (parser->value.kind == kKindReal) {
    result->SetReal(-parser->value.real);
  } else {
    return kSyntaxError;
  }
  return parser->NextToken();
}

int ParseJsonObject(JsParser* parser, const JsonImportOptions& options, BmVariant* result) {
  NestingLevel level;
  if (level.TooDeep()) return kSyntaxError;
  if (int status = parser->NextToken()) return status;
  if (options.classObjects && IsStringLiteral(parser) &&
      strcmp(parser->value.text.Text(), kJsonClassNameMember) == 0 &&
      parser->value.text.length == sizeof kJsonClassNameMember - 1) {
    return ParseJsonClassObject(parser, options, result);
  }
  JsObject* object = JsObject::New();
  if (object == nullptr) return 5;
  object->strictMode = options.strictObjects;
  if (int status = ReadMembers(parser, options, object, true)) {
    object->Release();
    return status;
  }
  result->SetObject(object);
  return 0;
}

int ParseJsonClassObject(JsParser* parser, const JsonImportOptions& options, BmVariant* result) {
  if (int status = parser->NextToken()) return status;
  if (!IsPunct(parser, ':')) return RaiseError("':' expected");
  if (int status = parser->NextToken()) return status;
  if (!IsStringLiteral(parser)) return RaiseError("Class name expected");
  JsClassDeclaration* declaration = FindClassByDottedName(parser->value.text);
  if (declaration == nullptr) return RaiseWithName("No such class: ", parser->value.text);
  if (int status = parser->NextToken()) return status;
  const bool closed = IsPunct(parser, '}');
  if (!closed && !IsPunct(parser, ',')) return RaiseError("',' expected");
  JsClassObject* object = nullptr;
  if (int status = JsClassObject::Create(declaration, &object)) return status;
  int status = parser->NextToken();
  if (status == 0 && !closed) status = ReadMembers(parser, options, object, false);
  if (status != 0) {
    object->Release();
    return status;
  }
  result->SetObject(object);
  return 0;
}

int ParseJsonArray(JsParser* parser, const JsonImportOptions& options, BmVariant* result) {
  NestingLevel level;
  if (level.TooDeep()) return kSyntaxError;
  if (int status = parser->NextToken()) return status;
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  int status = 0;
  while (status == 0) {
    if (IsPunct(parser, ']')) {
      status = parser->NextToken();
      break;
    }
    BmVariant value;
    if ((status = ParseJsonValue(parser, options, &value)) != 0) break;
    status = array->AppendCopy(value);
    ReleaseValueObject(value);
    if (status == 0) status = AfterItem(parser, ']', "']' expected");
  }
  if (status != 0) {
    array->Release();
    return status;
  }
  result->SetObject(array);
  return 0;
}

int ParseJsonIntoClassObject(JsParser* parser, const JsonImportOptions& options,
                             JsClassObject* object) {
  NestingLevel level;
  if (level.TooDeep()) return kSyntaxError;
  if (!IsPunct(parser, '{')) return RaiseError("'{' expected");
  if (int status = parser->NextToken()) return status;
  JsonImportOptions untyped;
  untyped.classObjects = true;
  untyped.strictObjects = true;
  for (;;) {
    if (IsPunct(parser, '}')) return parser->NextToken();
    if (!IsStringLiteral(parser)) return RaiseError("Field name expected");
    uint64_t atom = 0;
    JsPropertyDeclaration* property = nullptr;
    if (ExistingAtom(parser->value.text, &atom)) property = object->FindPropertyDeclaration(atom);
    if (property == nullptr) return RaiseWithName("Unknown property: ", parser->value.text);
    if (int status = ReadColon(parser)) return status;
    bool missing = false;
    JsClassDeclaration* element_class = ArrayElementClass(object, property, &missing);
    if (missing) {
      return RaiseError(StrConcatText("No such class: ", AtomArrayToStr(property->type.classPath)));
    }
    int status = 0;
    if (element_class != nullptr) {
      status = ReadClassArrayMember(parser, options, object, property, element_class);
    } else {
      BmVariant value;
      status = ParseJsonValue(parser, untyped, &value);
      if (status == 0) status = object->SetProperty(atom, value);
      ReleaseValueObject(value);
    }
    if (status == 0) status = AfterItem(parser, '}', "'}' expected");
    if (status != 0) return status;
  }
}

int ParseJsonIntoClassObjectsArray(JsParser* parser, const JsonImportOptions& options,
                                   JsClassObjectsArray* array) {
  NestingLevel level;
  if (level.TooDeep()) return kSyntaxError;
  if (!IsPunct(parser, '[')) return RaiseError("'[' expected");
  for (;;) {
    if (int status = parser->NextToken()) return status;
    if (IsPunct(parser, ']')) return parser->NextToken();
    JsClassObject* element = nullptr;
    if (int status = JsClassObject::Create(array->elemClass, &element)) return status;
    int status = ParseJsonIntoClassObject(parser, options, element);
    if (status == 0) status = array->elements.Append(element);
    if (status != 0) {
      element->Release();
      return status;
    }
    if (IsPunct(parser, ']')) return parser->NextToken();
    if (!IsPunct(parser, ',')) return RaiseError("']' expected");
  }
}
