// The value XML: the one text form of script values that cross a process
// boundary or are stored as text (remote call arguments and results, web
// session data, ExportToXml and ImportFromXml). One element per value, its
// kind in VALUE-TYPE, written without blanks or line breaks between
// elements:
//
//   <n VALUE-TYPE="undefined"/>            also "null"
//   <n VALUE-TYPE="string">text</n>        escaped, line ends as references,
//                                          blanks at either end as &#32;
//   <n VALUE-TYPE="binary">Base64</n>      a string holding a byte below 32
//                                          other than tab, LF and CR
//   <n VALUE-TYPE="integer">-12</n>        -2147483647..4294967295 decimal,
//                                          else "0x" + 16 upper-case digits
//   <n VALUE-TYPE="real">0.123457</n>      "%.*f" at REAL-PRECISION, zeros cut
//   <n VALUE-TYPE="bool">1</n>             or 0
//   <n VALUE-TYPE="date">2024-03-15T10:20:30+03:00</n>  time and zone only
//                                          when the value carries them
//   <n VALUE-TYPE="Array"><e .../>...</n>  one "e" per entry
//   <n VALUE-TYPE="Object" SAFE="1" STRICT-MODE="0">members</n>
//
// A name that is not an XML name (the empty name included) is written
// under "elem__" + the 16 upper-case hex digits of its 64-bit FNV-1a hash,
// with the name in QARSO-NAME; readers hand out the tag, not QARSO-NAME.
//
// Other kinds join through the value XML table: writers keyed by the
// object's class name (elements, documents, forms: the client API; class
// objects: the class library) and readers keyed by VALUE-TYPE and whether
// the start tag carries CLASS. The table is filled at start-up, before
// other threads run, and read without a lock; an object of a class without
// a writer is left out (0).
//
// Nesting is bounded by the stack guard (js_recursion_guard.h): a cycle of
// objects ends in "Maximal recursion level exceeded" instead of a crash.
#pragma once

#include <cstddef>

#include "base/bm_str.h"
#include "base/bm_variant.h"

class BmBlock;
class BmObject;
class JsObject;
class XmTagReader;

// The tag a value is written under.
struct ValueXmlTag {
  BmStr tag;
  const BmStr* name = nullptr;  // the value's name, written as QARSO-NAME
  bool replaced = false;        // when the name is no XML name
};
void MakeValueXmlTag(const BmStr& name, ValueXmlTag* out);
// "<" + tag, QARSO-NAME when replaced, VALUE-TYPE unless value_type is
// null; the caller adds its attributes and ">" or "/>".
void WriteValueXmlStartTag(BmBlock* out, const ValueXmlTag& tag, const char* value_type);
void WriteValueXmlEndTag(BmBlock* out, const ValueXmlTag& tag);
// Appends text for the writers; a failed write stays in out->status.
void AppendValueXmlText(BmBlock* out, const char* text);
void AppendValueXmlStr(BmBlock* out, const BmStr& text);

// Appends value as one element named name. 0 or the first failing nested
// status; a write failure stays in out->status.
[[nodiscard]] int WriteValueXml(BmBlock* out, const BmStr& name, const BmVariant& value);
// Kinds 0 to 6; any other raises "Invalid argument for server-side method".
[[nodiscard]] int WriteScalarValueXml(BmBlock* out, const ValueXmlTag& tag, const BmVariant& value);

// Reads the value element at the reader's current token (or the first tag
// after text and comments; the reader must report text). On 0 the reader
// stands on the token after the element, *name (when given) holds its tag
// and *value the value with one reference for the caller. A failure hands
// out no object and leaves the reader where it was found. Statuses: 13 for
// malformed integer or bool text and misplaced end tags, 3 for a real that
// "%lf" refuses, 8 raised (see the table readers), the reader's own (7 at
// the end of the text, also after a scalar, an array or an element value
// that ends the text; objects may end it).
[[nodiscard]] int ReadValueXml(XmTagReader* reader, BmStr* name, BmVariant* value);

// Whole texts: the declaration (with a CR LF) when asked, then the value.
[[nodiscard]] int WriteValueXmlText(const BmStr& name, const BmVariant& value, bool declaration,
                                    BmStr* out);
// The first value element of the text (ReportText on, process code page).
[[nodiscard]] int ReadValueXmlText(const char* text, size_t n, BmStr* name, BmVariant* value);

// --- The table.

// Writes object under tag, start and end tag included.
using ValueXmlWriteFn = int (*)(BmBlock* out, const ValueXmlTag& tag, BmObject* object);
// Reads the value element at the reader's start tag up to the token after
// it; *value receives the object with one reference.
using ValueXmlReadFn = int (*)(XmTagReader* reader, BmVariant* value);

// A later registration of the same key replaces the earlier one.
void RegisterValueXmlWriter(const char* class_name, ValueXmlWriteFn fn);
void RegisterValueXmlReader(const char* value_type, bool with_class, ValueXmlReadFn fn);
ValueXmlWriteFn FindValueXmlWriter(const BmStr& class_name);
ValueXmlReadFn FindValueXmlReader(const char* value_type, bool with_class);

// The safe object (SAFE="1"): the web session object that carries its own
// lock. Set once at start-up by the web sessions; unset, a safe object is a
// JsObject with `safe` set and no lock.
struct SafeObjectHooks {
  JsObject* (*create)() = nullptr;  // one reference, or null
  void (*lock)(JsObject* object) = nullptr;
  void (*unlock)(JsObject* object) = nullptr;
};
void SetSafeObjectHooks(const SafeObjectHooks& hooks);
const SafeObjectHooks& GetSafeObjectHooks();
