// The JSON text of script values: the one writer behind EncodeJson, job
// files, client APIs, SQL value texts and the code-library web API.
//
// Values are written by kind: undefined as {} (a member holding it is left
// out), null, strings in double quotes, integers, reals in the shortest
// text that reads back as the same double (an integral real below 2^63 as
// plain digits), bools, dates as XML date texts, and
// objects by their class name: "JsObject" as a plain object, "JsClassObject"
// as an object that begins with the class-name member, "JsArray" and
// "JsClassObjectsArray" as arrays, "XmElem" through the element writer
// hook, any other class as its own value or the string "$object:<class>".
//
// String escaping: TAB, LF, CR, '"' and '\' as backslash pairs; every other
// byte below 0x20 as \u00XX (strict readers refuse them raw); everything
// else as it is. A real that is not finite is written null.
//
// Nesting: a plain object deeper than maxDepth, and any container deeper
// than kMaxJsonNesting, is written null with the log line "Json export Max
// Depth exceeded" (log "tarvo", level 6), so a value that holds itself
// ends instead of overflowing the stack.
//
// The writer reports no write failures itself: each append records its
// status in the block's `status`, which callers check once at the end.
// Between calls it keeps only the memory of its gathering buffers, per
// thread and at most 16 MB, so that a long text is not gathered in fresh
// memory every time; the values it walks are not locked.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/bm_variant.h"

class JsArray;

// The deepest container nesting any caller gets, whatever its maxDepth.
inline constexpr uint32_t kMaxJsonNesting = 512;

// The name of the member that carries a class object's class.
inline constexpr char kJsonClassNameMember[] = "__qarso_class_name";

struct JsonExportOptions {
  bool quoteNames = true;
  // Tabs and CR LF: each container begins with as many tabs as its depth.
  bool pretty = false;
  // Integers above 4294967295 as quoted decimal text.
  bool largeIntegersAsStrings = false;
  // The code page of the text to produce; strings are converted to it.
  uint64_t charset = 0;
  // Plain-object members holding an empty string are left out.
  bool skipEmptyValues = false;
  // Names whose empty-string members are left out; borrowed, may be null.
  JsArray* skipFields = nullptr;
  uint32_t maxDepth = 16;

  // The defaults every caller starts from; charset the process code page.
  static JsonExportOptions Defaults();
};

// Any value; objects by class name. Depth 0 for a top-level value.
[[nodiscard]] int WriteJsonObject(const BmVariant& value, BmBlock* block,
                                  const JsonExportOptions& options, uint32_t depth);
// A value that is not an object; an object or undefined gives {}. 3 for a
// kind outside 0 to 7, with nothing written.
[[nodiscard]] int WriteJsonValue(const BmVariant& value, BmBlock* block,
                                 const JsonExportOptions& options);
// The container forms; the objects must be of the named classes.
[[nodiscard]] int WriteJsonPlainObject(BmObject* object, BmBlock* block,
                                       const JsonExportOptions& options, uint32_t depth);
[[nodiscard]] int WriteJsonClassObject(BmObject* object, BmBlock* block,
                                       const JsonExportOptions& options, uint32_t depth);
[[nodiscard]] int WriteJsonArray(BmObject* array, BmBlock* block, const JsonExportOptions& options,
                                 uint32_t depth);
[[nodiscard]] int WriteJsonClassObjectsArray(BmObject* array, BmBlock* block,
                                             const JsonExportOptions& options, uint32_t depth);

// What WriteJsonValue writes into a fresh block.
BmStr ValueToJsonText(const BmVariant& value, const JsonExportOptions& options);
// A string in double quotes with the escaping above, not converted.
void WriteJsonString(const BmStr& text, BmBlock* block);
BmStr QuoteJsonString(const BmStr& text);

// The element JSON writer of document elements ("XmElem"): the element into
// block in code_page, nesting at most max_depth. Installed at start-up by
// the document elements; while unset, elements are written as any other
// class.
using JsonElementWriterFn = int (*)(BmObject* element, BmBlock* block, uint64_t code_page,
                                    uint32_t max_depth);
void SetJsonElementWriter(JsonElementWriterFn writer);
JsonElementWriterFn GetJsonElementWriter();
