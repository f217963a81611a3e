/*
 * Converts script values to and from text in other notations: script literals, JSON, XQuery, XML
 * and SQL. The literal writers first reduce their argument with GetPrimitive, so an object that
 * wraps a value is written as that value, and the script and SQL writers then choose the form by
 * its kind. The two JSON functions read an optional options object at index 1, lay its members
 * over default settings and leave the work to the JSON reader or writer.
 */
#include "builtins/literal_functions.h"

#include <algorithm>
#include <string>

#include "base/bm_block.h"
#include "base/bm_object.h"
#include "base/number_text.h"
#include "base/thread_error.h"
#include "builtins/script_values.h"
#include "elements/elem_script_hooks.h"
#include "host/runtime_helpers.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "script/script_string_escape.h"
#include "scriptlib/json_reader.h"
#include "scriptlib/json_writer.h"
#include "util/xml_writer.h"

namespace {

// Arguments for FormatXmlDateTime: a script Date literal uses kTimeAlways with kZoneLocal, an SQL
// literal kTimeWhenPresent with kZoneNone.
constexpr int kTimeAlways = 0;
constexpr int kTimeWhenPresent = 2;
constexpr int kZoneLocal = 0;
constexpr int kZoneNone = 1;
constexpr int64_t kMaxJsonDepth = 256;

// The message counts arguments from one, so "#2" is args[1]. The conversion's own status is kept
// as the inner error.
int InvalidOptions(int status) { return RaiseErrorWithInner("Invalid argument #2", status); }

// The options object at index 1: null without one.
int ReadOptions(const JsArgList& args, JsObject** options) {
  *options = nullptr;
  if (args.count < 2) return 0;
  BmObject* object = nullptr;
  // The class is checked here, which is what makes the cast below valid. The callers use the
  // pointer only during the call and do not release it.
  if (int status = args[1]->ToObjectOfClass("JsObject", &object)) return InvalidOptions(status);
  *options = static_cast<JsObject*>(object);
  return 0;
}

// A bool member, when present.
int ReadFlag(const JsObject& options, const char* name, bool* flag) {
  // An absent member leaves the flag untouched, so the default the caller put there stands.
  const JsMember* member = options.FindMemberByName(name);
  if (member == nullptr) return 0;
  if (int status = member->value.ToBoolStrict(flag)) return InvalidOptions(status);
  return 0;
}

// Overwrites only what the options object names, so the structure must already hold its defaults.
// A null MaxDepth counts as not given.
int ReadExportOptions(const JsObject& options, JsonExportOptions* out) {
  if (int status = ReadFlag(options, "PrettyFormat", &out->pretty)) return status;
  if (int status = ReadFlag(options, "ExportLargeIntegersAsStrings", &out->largeIntegersAsStrings)) {
    return status;
  }
  if (int status = ReadFlag(options, "SkipEmptyValues", &out->skipEmptyValues)) return status;
  if (const JsMember* depth = options.FindMemberByName("MaxDepth")) {
    int64_t value = 0;
    bool is_null = false;
    if (int status = depth->value.ToInt64OrNull(&value, &is_null)) return InvalidOptions(status);
    // The writer recurses once per level: a cyclic value must not take the
    // stack down with an unbounded depth.
    if (!is_null) {
      // Clamped to 0 through 256 before the cast, so that a large value cannot wrap in 32 bits: -5
      // becomes 0, 40 stays 40 and 1000 becomes 256.
      out->maxDepth = static_cast<uint32_t>(value < 0 ? 0 : std::min(value, kMaxJsonDepth));
    }
  }
  return 0;
}

BmStr RealLiteral(double value) { return FormatReal(value, -1, false); }

int SetLiteral(BmVariant* result, const std::string& text) {
  BmStr out;
  if (out.AssignBytes(text.data(), text.size()) != 0) return 5;
  SetStrResult(result, std::move(out));
  return 0;
}

std::string Std(const BmStr& text) { return std::string(text.Text(), text.length); }

}  // namespace

TARVO_BUILTIN(RValueFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  *result = (*args)[0]->GetPrimitive();
  if (result->kind == kKindObject && result->object != nullptr) result->object->AddRef();
  return 0;
}

// Undefined, null and a string of length zero count as empty. Zero, false and a string of spaces
// do not.
TARVO_BUILTIN(IsEmptyValueFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmVariant value = (*args)[0]->GetPrimitive();
  result->SetBool(value.kind == kKindUndefined || value.kind == kKindNull ||
                  (value.kind == kKindString && value.text.length == 0));
  return 0;
}

TARVO_BUILTIN(CodeLiteralFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  char quote = '\'';
  if (args->count > 1) {
    const BmStr given = (*args)[1]->ToStr();
    // The same character surrounds the string and tells EscapeScriptString what to escape, so it
    // must be exactly one of the two quotes.
    if (given.length != 1 || (given.Text()[0] != '\'' && given.Text()[0] != '"')) {
      return RaiseError("Invalid quotation character");
    }
    quote = given.Text()[0];
  }
  // The test below needs both kinds: a plain undefined argument is written as "undefined", while
  // an object that merely reduces to undefined answers 3.
  const BmVariant value = (*args)[0]->GetPrimitive();
  // An object without a value of its own has no literal.
  if ((*args)[0]->kind == kKindObject && value.kind == kKindUndefined) return 3;
  switch (value.kind) {
    case kKindUndefined:
      return SetLiteral(result, "undefined");
    case kKindNull:
      return SetLiteral(result, "null");
    case kKindString:
      return SetLiteral(result, quote + Std(EscapeScriptString(value.text, quote)) + quote);
    case kKindInteger:
      return SetLiteral(result, Std(FormatUInt(static_cast<uint64_t>(value.integer))));
    case kKindReal:
      return SetLiteral(result, Std(RealLiteral(value.real)));
    case kKindBool:
      return SetLiteral(result, value.boolean ? "true" : "false");
    case kKindDate:
      return SetLiteral(result, "Date( '" +
                                    Std(FormatXmlDateTime(value.date, kTimeAlways, kZoneLocal)) +
                                    "' )");
    default:
      return 3;
  }
}

TARVO_BUILTIN(ParseJsonFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  JsObject* options = nullptr;
  if (int status = ReadOptions(*args, &options)) return status;
  JsonImportOptions import;
  if (options != nullptr) {
    if (int status = ReadFlag(*options, "StrictMode", &import.strictObjects)) return status;
  }
  return ParseJsonText((*args)[0]->ToStr(), JsSourcePos(), import, result);
}

TARVO_BUILTIN(EncodeJsonFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  JsObject* options = nullptr;
  if (int status = ReadOptions(*args, &options)) return status;
  JsonExportOptions export_options = JsonExportOptions::Defaults();
  JsArray* skip = nullptr;
  if (options != nullptr) {
    if (int status = ReadExportOptions(*options, &export_options)) return status;
    const JsMember* fields = options->FindMemberByName("SkipFields");
    // A SkipFields that is not an array is ignored, whereas a bad value in the other options is an
    // error.
    if (fields != nullptr && fields->value.kind == kKindObject && fields->value.object != nullptr &&
        fields->value.object->IsArray()) {
      // The fields are copied into an array this function owns. It must outlive the
      // WriteJsonObject call, because export_options carries only the pointer.
      skip = JsArray::New();
      if (skip == nullptr) return 5;
      if (int status = skip->AppendFromEnumerable(fields->value.object)) {
        skip->Release();
        return status;
      }
      export_options.skipFields = skip;
    }
  }
  BmBlock block;
  const int status = WriteJsonObject(*(*args)[0], &block, export_options, 0);
  // Released before the status is tested, so that a failed write does not leak the array.
  if (skip != nullptr) skip->Release();
  if (status != 0) return status;
  BmStr text;
  block.DetachStr(&text);
  SetStrResult(result, std::move(text));
  return 0;
}

TARVO_BUILTIN(XQueryLiteralFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  int64_t type = 1000;
  // Set again because a failed GetInt64 might have changed it; a second argument that is no
  // integer thus acts like a missing one.
  if (args->count > 1 && (*args)[1]->GetInt64(&type) != 0) type = 1000;
  SetStrResult(result, ValueToXQueryLiteral((*args)[0]->GetPrimitive(), static_cast<int32_t>(type)));
  return 0;
}

TARVO_BUILTIN(XmlStrFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  const std::string name = Std((*args)[0]->ToStr());
  const BmStr value = (*args)[1]->ToStr();
  return SetLiteral(result, "<" + name + ">" + Std(XmlEscapeText(value.Text(), true)) + "</" +
                                name + ">");
}

TARVO_BUILTIN(XmlAttrEncodeFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  SetStrResult(result, XmlEscapeAttrValue((*args)[0]->ToStr().Text()));
  return 0;
}

TARVO_BUILTIN(SqlLiteralFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmVariant value = (*args)[0]->GetPrimitive();
  // Narrower than CodeLiteralFunction: undefined, real, bool and object values have no form here
  // and answer 3.
  switch (value.kind) {
    case kKindNull:
      return SetLiteral(result, "NULL");
    case kKindString:
      return SetLiteral(result, "'" + Std(EscapeSqlQuotes(value.text)) + "'");
    case kKindInteger:
      return SetLiteral(result, Std(FormatUInt(static_cast<uint64_t>(value.integer))));
    case kKindDate: {
      std::string text = Std(FormatXmlDateTime(value.date, kTimeWhenPresent, kZoneNone));
      // XML puts a "T" between date and time where this literal wants a space:
      // "2024-03-05T10:20:00" becomes "2024-03-05 10:20:00". A date written without a time has no
      // "T" and stays as it is.
      for (char& c : text) c = c == 'T' ? ' ' : c;
      return SetLiteral(result, "'" + text + "'");
    }
    default:
      return 3;
  }
}
