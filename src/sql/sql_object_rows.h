// The rules of object rows, static URLs and large fields that the SQL
// storage and the ADO document storage above it state alike: how a row's
// values fill a record, the full-text extra column, MS SQL's binary
// literal, the plain text kept beside HTML large fields and the bytes of a
// field value. Nothing here knows a connection or a dialect.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "sql/sql_builder.h"

class BmBlock;
class JsBinary;
class XmElem;
class XmForm;
class XmFormElem;

// The columns and values of one object row as its statement lists them:
// an INSERT's column and value lists, or an UPDATE's assignments.
struct SqlRowText {
  bool insert = true;
  SqlBuilder columns;
  SqlBuilder values;
  SqlBuilder assignments;
  bool any = false;

  // column is quoted, value a literal or a parameter marker.
  void Add(const BmStr& column, const BmStr& value);
  // "INSERT INTO " + table + " (columns) VALUES (values)", or "UPDATE " +
  // table + " SET " + assignments + key.
  BmStr Statement(const BmStr& table, const BmStr& key) const;
};

// The bytes "(ft_extra)" holds at most.
inline constexpr uint64_t kFtExtraLimit = 255;

// Whether a save writes "(ft_extra)": the form has full-text name
// expressions of its own or in an element.
bool WantsFtExtraColumn(const XmForm* form, const XmFormElem* top);
// Appends the full-text extra text of element and its subtree to stream:
// the foreign display name (FT-FOREIGN-DISP-NAME), the text of FT-EXPR and
// "%name=value" lines of FT-NAME-EXPR and FT-VALUE-EXPR, each ended by CR
// LF; a TEMP element's children are left out. Failures never stop it:
// FT-EXPR errors are logged ("FT-EXPR ERROR: "), others dropped. Always 0.
int WriteFtExtraText(XmElem* element, BmBlock* stream);
// The "(ft_extra)" text of a top element: WriteFtExtraText's lines cut to
// kFtExtraLimit bytes, never inside a character.
BmStr FtExtraColumnText(XmElem* top);

// MS SQL's "CONVERT( varbinary(max), '<hex>', 2 )" of bytes, two upper-case
// digits a byte.
BmStr SqlVarbinaryConvert(const BmBlock& bytes);

// Sets a value child from its column: an ordinary date-time without zone
// is in the server's local zone (ABSTRACT-TIME and LOCAL-TIME dates keep
// theirs). A value the child refuses writes "Unable to set elem value from
// SQL field:" + its name to the console log; the row goes on.
void SetElemFromSqlValue(XmElem* child, BmVariant* value);

// A new instance of the MULTIPLE child appended to record; null when it
// cannot be made.
XmElem* AppendNewInstance(XmElem* record, XmFormElem* child);
// Where the instances of a MULTIPLE column may sit inside a "<root>"
// wrapper.
enum class MultipleRootWrapper { kNever, kIfPresent, kAlways };
// Adds the instances of the MULTIPLE child held in a non-empty column text:
// plain text without "<" in a string child is one instance; otherwise
// element XML, item after item. Text without any tag fails (7); a failing
// item writes "Unable to extract xml data from sql field: " + the name to
// the console log. Either ends with the reader's status.
[[nodiscard]] int FillMultipleFromText(const BmStr& text, XmElem* record, XmFormElem* child,
                                       MultipleRootWrapper root);

// A large field's content type is HTML ("text/html" in any case).
bool IsHtmlContentType(const BmStr& content_type);
// The plain text of HTML bytes (list items with bullets), trimmed and cut
// to 10240 bytes, never inside a character.
BmStr LargeFieldPlainText(const BmBlock& html);

// The bytes of a field value: a string's bytes, a binary object's bytes,
// nothing for null; other kinds give their text.
[[nodiscard]] int FieldBytes(const BmVariant& value, BmStr* out);
// A new binary value holding a copy of the bytes; null when memory runs
// out. One reference for the caller.
JsBinary* NewBinaryOf(const void* bytes, uint64_t n);
