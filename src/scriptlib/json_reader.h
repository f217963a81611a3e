// Reading JSON text back into script values, with the script tokenizer's
// rules (ParseJsonText reads plain JSON through JsonScanner, which leaves
// every other token to the tokenizer itself, json_scanner.h; it tries a
// direct road without tokens first, json_reader.cpp): the input
// follows the script language's lexical rules, so names without
// quotes, single-quoted strings, comments and a trailing comma before a
// closing bracket are accepted, and every literal word of the language is
// a value. Where JSON's own rules differ from the script's, JSON's hold:
// \b, \f and \u0000 decode as JSON defines them, an exponent may carry
// "+", an integer beyond 64 bits reads as a real, and a leading UTF-8 byte
// order mark is skipped.
//
// Objects become JsObject, arrays JsArray; with classObjects an object
// whose first member is "__qarso_class_name" becomes a constructed
// JsClassObject of the named class of the current code collection. The
// typed forms fill an existing class object or class-object array by their
// declarations.
//
// Input is untrusted: nesting deeper than kMaxJsonNesting is refused like
// any other malformed text, so no input can exhaust the stack. Every
// object made for a failed reading is released.
//
// Statuses: 0; 13 for a token that cannot stand where it stands (no
// message); 8 with one of the reader's messages raised; or the status of a
// failed operation (tokenizer, SetProperty, construction). ParseJsonText
// turns every failure after the first token into "Invalid JSON." with the
// position of the failure. Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "base/js_source_pos.h"

class JsParser;
class JsClassObject;
class JsClassObjectsArray;

struct JsonImportOptions {
  bool classObjects = true;   // read the class-name member as a class
  bool strictObjects = true;  // strictMode of the JsObjects made
};

// 3 when text begins with a UTF-8 byte order mark, else 0: every road that
// reads JSON skips it.
uint64_t JsonByteOrderMarkLength(const BmStr& text);

// One value from the text into *result (an object with one reference).
// position names the source and the line of the first character; whatever
// follows the first complete value is not read. A failure of the first
// token is returned as it is; any later one raises "Invalid JSON." followed
// by the position: "\n" and the source position when the text has a
// source, else "\nLine <n>" when line feeds were passed, else
// "\nOffset: <n>" when anything was read. The specific message, if any,
// stays underneath as inner error.
[[nodiscard]] int ParseJsonText(const BmStr& text, const JsSourcePos& position,
                                const JsonImportOptions& options, BmVariant* result);

// The recursive steps, each at the parser's current token and leaving it
// on the token after what it read.
[[nodiscard]] int ParseJsonValue(JsParser* parser, const JsonImportOptions& options,
                                 BmVariant* result);
[[nodiscard]] int ParseJsonObject(JsParser* parser, const JsonImportOptions& options,
                                  BmVariant* result);
[[nodiscard]] int ParseJsonArray(JsParser* parser, const JsonImportOptions& options,
                                 BmVariant* result);
// At the class-name member's name, right after "{".
[[nodiscard]] int ParseJsonClassObject(JsParser* parser, const JsonImportOptions& options,
                                       BmVariant* result);

// Fills the declared members of an existing class object from a JSON
// object: names must be quoted ("Field name expected") and declared
// ("Unknown property: <name>"); array-of-class members are filled as
// class-object arrays, other members through SetProperty.
[[nodiscard]] int ParseJsonIntoClassObject(JsParser* parser, const JsonImportOptions& options,
                                           JsClassObject* object);
// Appends one new class object of the array's class per element of a JSON
// array of objects.
[[nodiscard]] int ParseJsonIntoClassObjectsArray(JsParser* parser, const JsonImportOptions& options,
                                                 JsClassObjectsArray* array);
