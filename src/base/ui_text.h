// Localised message texts looked up by dotted identifier.
//
// Each application may hold a UI text document: a tree whose element names
// form the identifiers ("errors.disk_full" is the element disk_full under
// errors under the root) and whose element values are the texts in the
// application's UI language. The tree belongs to the application layer; this
// layer reaches the calling thread's document through the runtime hook
// `ui_text_document`. Without the hook no application has UI texts.
#pragma once

#include <string_view>

#include "base/bm_str.h"

// The document of one application, as the lookup walks it. Nodes are
// opaque handles owned by the document and valid while it lives.
class UiTextDocument {
 public:
  using Node = const void*;

  virtual ~UiTextDocument() = default;
  virtual Node Root() const = 0;
  // The first child of node whose element name equals name, or null.
  virtual Node FindChild(Node node, std::string_view name) const = 0;
  // The element's value text; empty when it has none.
  virtual BmStr GetValueText(Node node) const = 0;
};

// Segments longer than this are never found.
inline constexpr size_t kMaxUiTextSegment = 1023;

// The text of identifier in the current application's UI texts. An empty
// default_text stands for the program's English text of the identifier
// (EnglishUiText), which also replaces an empty element value. Without a
// document: default_text, even when empty. With one: the value of the
// element reached; when the identifier is not found, default_text unless
// it is empty, else the identifier itself. A trailing "." adds no segment;
// the empty identifier is the root.
BmStr GetUiText(const char* identifier, const char* default_text);

// The program's English text of a UI text identifier that it raises
// without a default of its own; empty for any other identifier.
const char* EnglishUiText(const char* identifier);

// GetUiText with its first "%s" replaced by argument; later "%s" stay as
// written. The default is the program's English text (EnglishUiText). A
// text that is missing (empty, or the identifier itself) keeps the
// argument: "<identifier>: <argument>".
BmStr FormatUiText(const char* identifier, const char* argument);
