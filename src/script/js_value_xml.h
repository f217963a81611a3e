// The value XML of remote calls and of JsObject export and import: one
// element per value, its kind in the VALUE-TYPE attribute.
//
//   <name VALUE-TYPE="undefined"/>        also "null"
//   <name VALUE-TYPE="string">text</name> entities for & < > and CR
//   <name VALUE-TYPE="binary">Base64</name>  a string holding a byte below
//                                          32 other than TAB, LF and CR
//   <name VALUE-TYPE="integer">-12</name>
//   <name VALUE-TYPE="real">0.10000000000000001</name>  17 digits, exact
//   <name VALUE-TYPE="bool">1</name>      or 0
//   <name VALUE-TYPE="date">2024-03-15T10:20:30+03:00</name>  ISO; no zone
//                                          for the local zone, no time part
//                                          for a date without time
//   <name VALUE-TYPE="Array"><e .../>...</name>   one child "e" per element
//   <name VALUE-TYPE="Object" SAFE="1" STRICT-MODE="0">members</name>
//                                          one child per member in order;
//                                          SAFE only for safe objects,
//                                          STRICT-MODE only when off
// A name that is not a valid XML name is written as <m NAME="name" ...>.
// Any other object is written as its own value (undefined without one).
//
// Nesting is bounded by the stack guard (js_recursion_guard.h): a cycle of
// objects ends in "Maximal recursion level exceeded" instead of a crash.
#pragma once

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "script/text_builder.h"

class JsObject;

// <?xml version="1.0" encoding="UTF-8"?> (no encoding outside UTF-8 mode).
void WriteXmlDeclaration(TextBuilder* out);
// Appends value as one element named name. 0, or the first failure (5 when
// memory runs out, 8 for a cycle too deep to write).
[[nodiscard]] int WriteValueXml(TextBuilder* out, const BmStr& name, const BmVariant& value);

// Reads the first element of text (after any declaration, comments and
// text) as a value. 7 when the text has no tag; 8 with a message naming the
// byte offset for malformed XML or a value that does not read as its kind;
// 5 when memory runs out. An object in *value carries one reference for the
// caller. An "Object" element gives a JsObject (safe with SAFE="1", not
// strict with STRICT-MODE="0").
[[nodiscard]] int ReadValueXml(const char* text, size_t n, BmStr* name, BmVariant* value);

// Makes the object of a SAFE="1" element: one reference, null when memory
// runs out. Set once at start-up by the web sessions (a safe object is a
// session outside any list); unset, a plain JsObject marked safe.
using SafeObjectFactory = JsObject* (*)();
void SetSafeObjectFactory(SafeObjectFactory factory);
