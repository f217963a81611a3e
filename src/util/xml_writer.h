// Fragments of XML text that must look the same in every document the server
// writes: the declaration, text elements, indentation, the three escapers,
// CDATA sections, integers and dates; and two reading helpers of the same
// format (names and integer texts).
//
// Writers append to a BmBlock, which records its own write status, and go
// on after a failed write; the others return new strings. The escapers
// differ on purpose and their output is part of the file formats:
//
//   byte        XmlEscapeTextToBlock       XmlEscapeText      XmlEscapeAttrValue
//   & <         &amp; &lt;                 &amp; &lt;         &amp; &lt;
//   >           &gt;                       &gt;               unchanged
//   "           unchanged                  unchanged          &quot;
//   tab         &#9;                       &#09;              &#09;
//   LF          &#10; if line ends escaped  (same)            always &#10;
//   CR          see below                   (same)            dropped before LF, else &#13;
//   0x01-0x1F   dropped                    unchanged          unchanged
//   0x80-0xFF   &#<byte>; in the Latin     unchanged          unchanged
//               set without UTF-8
//   ends at     the text's length          first zero byte    first zero byte
//
// CR with line ends escaped: dropped when LF follows and ObjectModelMode is
// off, else &#13;; with line ends not escaped it passes unchanged.
//
// The switches below are process-wide, set by the settings reader and the
// application at start-up before other threads run, and read without a lock.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "base/date_time.h"
#include "util/bm_url.h"

class BmBlock;

// "FORCE-DECIMAL": large integer texts are read back as decimal-safe values.
extern bool ForceDecimal;
// "XML-LEGACY-TIME-ZONE": every written time carries "+00:00".
extern bool XmlLegacyTimeZone;
// The application's object-model mode: CR before LF is kept as "&#13;".
extern bool ObjectModelMode;
// On for "1", "true" or an empty value (the rule of the two settings above).
bool IsXmlSwitchOn(const char* setting_value);

// The options of element XML output (and of the XML Schema writer of forms).
// The helpers here read only Indent; the value classes of document elements
// the flags from ForceDecimal on; the element writer every field up to
// CodePage; the schema writer Indent, Level and the three flags after
// CodePage. Callers fill Indent from the XML-EXPORT-TABS setting where the
// element writer's default is wanted.
struct XmlWriteOptions {
  BmUrl FormUrl;                    // not empty: written as QARSO-FORM
  bool Indent = false;              // tabs and CR LF
  uint64_t Level = 0;               // tabs before the element's tags
  uint8_t InlineExtObjects = 0;     // large values inline with INLINE-EXT-OBJECT-ID
  uint8_t KeepEmpty = 0;            // elements with nothing to write are kept
  uint8_t ForceDecimal = 0;         // integers always in decimal
  uint8_t StorageDates = 0;         // dates always with a time part
  uint8_t ExcludeClientHidden = 0;  // EXCLUDE-FROM-CLIENT-XQUERY-RESULTS left out
  uint8_t MarkReadOnly = 0;         // READ-ONLY="1" on a read-only document's top
  uint8_t NamespacePrefixes = 0;    // prefixes collected and declared
  uint8_t MarkModified = 0;         // x-m="1" on modified elements
  uint64_t CodePage = 0;            // value texts' output code page; 0 the process's
  // The schema writer's own flags.
  uint8_t Declaration = 0;  // the XML declaration first
  uint8_t Titles = 0;       // TITLE as xs:documentation
  uint8_t StorageMode = 0;  // the relaxed form of the SQL storage layers

  // Copies every field.
  XmlWriteOptions& Assign(const XmlWriteOptions& source) { return *this = source; }
};

// `<?xml version="1.0" encoding="<ProcessCharsetName>"?>` and CR LF; no
// encoding attribute when the charset name is empty.
void WriteXmlDeclaration(BmBlock* block);
// "<tag>" + the text escaped with line ends + "</tag>" CR LF. The tag name
// is written unchecked.
void WriteXmlTextElement(BmBlock* block, const char* tag, const BmStr& text);
// count tabs when the options ask for indentation.
void WriteXmlIndent(BmBlock* block, uint64_t count, const XmlWriteOptions& options);

void XmlEscapeTextToBlock(const BmStr& text, BmBlock* block, bool escape_line_ends);
BmStr XmlEscapeText(const char* text, bool escape_line_ends);
BmStr XmlEscapeAttrValue(const char* text);
// An attribute value read back from XML, written so that a reader gets the
// same bytes: every byte of the value counts (zeros included); &, < and "
// become references, tab, LF and CR numeric references (attribute-value
// normalisation would turn them into blanks), and the other control bytes,
// which XML cannot hold, are dropped.
void XmlEscapeAttrValueToBlock(const BmStr& value, BmBlock* block);

// One or more CDATA sections that read back as the text: an occurrence of
// "]]>" is split between two sections. The text ends at its first zero byte.
void WriteXmlCData(const char* text, BmBlock* block);

// Mode 1 decimal; mode 0 "0x" and 16 upper-case hex digits; any other mode
// decimal up to 0xFFFFFFFF, else the hex form.
BmStr FormatXmlInteger(uint64_t value, int mode);
// "YYYY-MM-DD" (year without leading zeros), then by time mode (0 always,
// 1 never, other when the value has one) "Thh:mm:ss", then after a time the
// zone: "+00:00" with XmlLegacyTimeZone; none in zone mode 1; the local
// zone (configured, else the system's) in zone mode 0 for the local-zone
// mark, nothing in other modes; any other offset as written.
BmStr FormatXmlDateTime(DateTime value, int time_mode, int zone_mode);

// A name by the rule of the XML reader; the empty text is not one.
bool IsValidXmlName(const char* text);
// "0x" (lower-case x) and at least one hex digit, wrapping past 64 bits, or
// decimal digits (ParseUInt64). 13 for a malformed hex text. With
// ForceDecimal a value with bit 63 set is read back: upper half 0xAAAAAAAA
// gives 0x100000000 plus the lower half, anything else loses bit 63.
[[nodiscard]] int ParseXmlIntegerText(const BmStr& text, uint64_t* value);
// The ForceDecimal rule above on its own: a value without bit 63, or any
// value while the switch is off, is returned unchanged.
uint64_t ApplyForceDecimal(uint64_t value);
