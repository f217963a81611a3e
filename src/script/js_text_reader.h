// JsTextReader: the script class behind TagReader and TextReader, which
// walk HTML (or other tag-structured text) token by token.
//
// The tokens come from an HtmlTagReader set up for scripts: text runs,
// comments and markup are tokens, a script element's body is one markup
// token, an unquoted value ends only at white space or '>', and a backslash
// in a quoted value is literal. This class adds the script state (the
// lower-case switch and the end flag), the searches, the text extraction
// and the write-back of tokens.
//
// Reading only moves forward; Init starts again. Tag names set by scripts
// and registered attachments live until the reader is destroyed (Init keeps
// them). A reader belongs to one script at a time and has no lock.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/owned_str_array.h"
#include "script/js_member_tables.h"
#include "util/html_tag_reader.h"

// The HTML reader with its loaded text visible, for byte ranges of it.
class JsTextReaderHtml : public HtmlTagReader {
 public:
  // The text as the reader holds it: the bytes after names and values
  // already read are zero bytes.
  const char* LoadedText() const { return text_; }
  uint64_t LoadedLength() const { return end_; }
};

class JsTextReader : public BmObject {
 public:
  static JsGetterTable getters;
  static JsSetterTable setters;
  static JsMethodTable methods;

  // A new empty reader with one reference; null when memory runs out.
  static JsTextReader* New();

  int GetProperty(uint64_t atom, BmVariant* out) override;
  // 15 for names the class does not set.
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;

  // Loads the text without reading a token; the attachments stay and the
  // end flag is cleared.
  [[nodiscard]] int Load(const BmStr& source);
  // The next token; at any failure (the end included) the end flag is set.
  [[nodiscard]] int ReadNext();
  // Appends the current token as GetTagStr writes it.
  void WriteToken(BmBlock* block) const { html.WriteToken(block); }
  // Gives the current tag a name that lives as long as the reader.
  [[nodiscard]] int RenameTag(const BmStr& name);

  BmStr text;
  JsTextReaderHtml html;
  bool forceLowerCase = true;
  bool eof = false;

 protected:
  JsTextReader();
  ~JsTextReader() override = default;

 private:
  OwnedStrArray tag_names_;
};

// Fills the member tables and binds TagReader and TextReader (optional
// argument: the text) in the Global environment. Start-up, before scripts
// run. 0 or 5.
[[nodiscard]] int RegisterTextReaderClass();

// Tag-name arguments: the text, with a leading '<' and a trailing '>'
// dropped together; 3 for an empty name or a '<' without its '>'.
[[nodiscard]] int TextReaderTagNameArg(const BmVariant& value, BmStr* name);
// Tag names compare without case: code point by code point in UTF-8 mode,
// ASCII letters otherwise.
bool TextReaderSameTagName(const char* a, const char* b);
