// XmTagReader: the one XML reader of the server, a pull reader over a whole
// text held in memory.
//
// The caller loads a text once (LoadText) and asks for one token at a time
// (NextToken): a tag with its attributes, and, when ReportText is set, text
// runs, comments, processing instructions and CDATA sections. It skips a
// DOCTYPE with its internal subset and knows no other DTD, no namespaces (a prefix is part of the
// name) and no nesting: matching start and end tags is the caller's business, helped by
// SkipElement.
//
// The reader owns its copy of the text and writes into it: the byte after a
// tag name and after an attribute name followed by '=' becomes a zero byte so
// that names are used in place, and a zero byte inside a text run becomes a
// blank. TagName and attribute names point into that text; attribute values
// are copies, decoded and converted to the process code page.
//
// Statuses of NextToken: 0 a token is current; 7 the text ended (also inside
// an unterminated comment, section, instruction, tag or value, without a
// message); 8 an error was raised; 13 a bad encoding declaration or a
// DOCTYPE that never ends; a status of the charset lookup. After a non-zero
// status the current token is undefined.
//
// Names are the ASCII letters, digits and "_:-." of XML; above ASCII, in a
// UTF-8 text the characters that XML 1.0 allows in names (decoded, shortest
// form), in a single-byte code page the bytes 0xA8, 0xB8 and 0xC0-0xFF.
//
// Bounded against hostile input: at most 64 attributes per tag (a 65th is an
// error), reference names of at most 29 bytes, and SkipElement keeps its
// nesting on the heap, not on the stack.
//
// A scriptable object whose members are filled by the script engine into the
// three tables below. One thread at a time; no locks.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/js_source_pos.h"
#include "base/member_handler_table.h"
#include "util/bm_url.h"
#include "util/tag_text_reader.h"

class TFile;

// The script members of XmTagReader, filled by the script engine at
// start-up ("TagName"; "Init", "ReadNext", "GetAttr", "ReadTagGroup"; no
// setters) and read without a lock afterwards.
extern MemberHandlerTable XmTagReaderGetterTable;
extern MemberHandlerTable XmTagReaderSetterTable;
extern MemberHandlerTable XmTagReaderMethodTable;

struct XmTagAttr {
  const char* name = BmStr::kEmptyText;  // zero-terminated, inside the text
  BmStr value;                           // decoded, in the process code page
  uint64_t line = 0;                     // Line at the value's opening quote
};

class XmTagReader : public BmObject, public TagTextReader {
 public:
  static constexpr uint64_t kMaxAttrs = 64;

  enum TokenKindValue : int32_t {
    kTokenText = 0,
    kTokenComment = 1,
    kTokenInstruction = 2,
    kTokenCData = 3,
  };

  XmTagReader();
  ~XmTagReader() override;

  // Looks the member up in the class's table: 15 when it is not there.
  [[nodiscard]] int GetProperty(uint64_t atom, BmVariant* out) override;
  [[nodiscard]] int SetProperty(uint64_t atom, const BmVariant& value) override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;

  // Reads the rest of the stream as the text and starts at its beginning.
  // A text that begins with FF FE is UTF-16LE and is converted to the
  // process code page (CodePage becomes that code page); no other byte-order
  // mark is recognised. CodePage and ReportText are otherwise kept. A read
  // error is returned unchanged and leaves the reader unusable.
  [[nodiscard]] int LoadText(TFile* stream, const BmUrl& source_url);
  // The same over bytes in memory (copied).
  [[nodiscard]] int LoadBytes(const void* bytes, uint64_t n, const BmUrl& source_url);

  [[nodiscard]] int NextToken();
  // Tokens until the current one is a tag; returns at once on a tag.
  [[nodiscard]] int NextTag();
  // Positioned on a tag closed by '>': skips to the token after its end tag
  // (13 when another end tag comes first). Otherwise reads the next token.
  [[nodiscard]] int SkipElement();
  // Text of the tokens from the current one up to a tag whose name equals
  // name without case (pass "/x" to stop at an end tag). Text runs give
  // their trimmed text, CDATA its raw bytes; other tags are passed over.
  // 3 for an empty name; the status of the reading otherwise.
  [[nodiscard]] int CollectTextUntilTag(const char* name, BmStr* out);
  // The same, but any other tag raises "<name> tag expected".
  [[nodiscard]] int ReadTextUntilTag(const char* name, BmStr* out);

  // The text of the current text run or CDATA section (CDATA raw). A text
  // run is decoded; unless keep_blanks it is trimmed first: leading white
  // space other than the blank, trailing white space including the blank
  // (the counts say how many bytes went). Converted to the process code
  // page unless keep_code_page. Empty for other tokens.
  void GetTokenText(BmStr* out, uint64_t* leading = nullptr, uint64_t* trailing = nullptr,
                    bool keep_blanks = false, bool keep_code_page = false) const;
  // The tag name after its first ':'; the whole name without one.
  void GetLocalName(BmStr* out) const;
  // The current tag's attribute whose name equals name byte for byte.
  XmTagAttr* FindAttr(const char* name);
  // The attribute for the user's language: "lang-<code>:<name>", else the
  // plain one, which UI texts of the application may replace.
  XmTagAttr* FindLocalizedAttr(const char* name);
  // The source URL's atom (interned once) and Line.
  JsSourcePos GetSourcePos();
  // Every field into other, with its own copy of the text: the copy's names
  // point into that copy, so it reads on independently of this reader.
  // When memory runs out the copy keeps pointing into this reader's text.
  void CopyStateTo(XmTagReader* other) const;
  // The current token as XML: a tag with its attributes escaped, a comment,
  // an instruction or CDATA section with its delimiters, a text run raw.
  void WriteToken(BmBlock* block) const;

  XmTagAttr Attrs[kMaxAttrs];

 private:
  // 0 attribute read, 4 end of the tag, 7 end of text, 8 raised.
  [[nodiscard]] int ReadAttribute(const char* tag_name, uint64_t tag_name_length);
  [[nodiscard]] int ReadTag();
  [[nodiscard]] int ApplyDeclaration();
  [[nodiscard]] int PrepareText();
  // Moves past the next occurrence of terminator, counting line feeds;
  // false at the end of the text.
  bool ReadDelimited(const char* terminator, uint64_t terminator_length);
  // Moves past a DOCTYPE declaration from after "<!DOCTYPE" through its
  // '>', internal subset included; false at the end of the text.
  bool SkipDoctype();
  // Names may hold multi-byte characters when the text is UTF-8.
  bool IsUtf8Text() const;
  // Moves the position over the name characters there.
  void SkipName();
  [[nodiscard]] int CollectText(const char* name, BmStr* out, bool any_tag_fails);

  uint64_t source_atom_ = 0;
};

// Decodes the character and entity references of text into *out: a
// reference is "&" + a name of at most 29 bytes + ";"; an unknown or
// malformed one, or a '&' with no ';' within 30 bytes, stays as written.
void DecodeXmlEntities(uint64_t code_page, const char* text, uint64_t length, BmStr* out);
