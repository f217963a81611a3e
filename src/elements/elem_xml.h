// Element XML: reading XML text into element trees and writing them back.
//
// Format. One XML element per element, named after its form element. The
// value text comes right after the start tag, before the child tags; items
// of a MULTIPLE child are one tag each, in order. Attributes the reader and
// the writer know:
//   QARSO-FORM            form reference (form URL + "#" + element path) of
//                         a child taken from another form
//   EXT-OBJECT-ID, SIZE   a string's large field stored outside the text:
//                         "0x" + 16 upper-case hex digits, decimal size
//   INLINE-EXT-OBJECT-ID  the same id, the value given inline as text
//   TYPE                  "integer", "real", "bool", "date" of free-form
//                         (dynamic) elements; anything else is a string
//   READ-ONLY, x-m        written for the top element of a read-only
//                         document and for modified elements; not read
// Any other attribute of a tag sets the same-named single child; attributes
// of free-form elements are kept on their dynamic form elements.
//
// The reader works on an XmTagReader with ReportText on, positioned on the
// element's start tag, and leaves it on the token after the element's end
// tag. When that end tag ends the text, the reader's TagName becomes the
// pseudo end tag kElemXmlEndTag (test with IsElemXmlEnd) and the read
// answers 0. Nesting deeper than kMaxElemXmlDepth raises the depth error
// (13; free-form content continues its parent's depth), and a mismatched
// end tag or a text cut inside an element answers 13. Elements read before
// a failure stay in the tree.
//
// Tag and attribute names that match no child or form element are looked up
// without interning; only new free-form elements add names. Element trees
// are used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bm_str.h"
#include "base/t_array.h"
#include "elements/doc_load_options.h"

class BmBlock;
class XmElem;
class XmTagReader;

// The deepest element nesting the readers accept (XML and JSON); the
// writers, the tree operations and the members that add children keep to
// it too, so whatever is built can be written and read back.
inline constexpr uint32_t kMaxElemXmlDepth = 256;
// Raises "Element nesting is deeper than 256 levels" (13).
[[nodiscard]] int RaiseElemDepthError();
// Whether status is the depth error raised on this thread: loaders that
// tolerate damaged data never tolerate this one.
bool IsElemDepthError(int status);
// The atom of a free-form element or attribute name read from data (XML,
// JSON, exchange text). Atoms are never removed, so data may add at most
// "DATA-NAMES-LIMIT" new names to the member-name table (100000 when the
// setting is absent; read at the first use); beyond it the read answers 13
// naming the limit. Names already known pass always.
[[nodiscard]] int InternDataElemName(const char* bytes, uint64_t n, uint64_t* atom);
// The limit in force (tests may lower it).
extern std::atomic<uint64_t> DataNamesLimit;
// DataNamesLimit, read from the setting at the first call.
uint64_t CurrentDataNamesLimit();
// The elements one read of XML may make: "XML-NODES-LIMIT" (1000000 when
// the setting is absent; read at the first use). A read is the outermost
// ReadElemXml or ReadDynamicXml on the thread, with the readers it calls;
// past the limit it raises "The document has more than <n> elements
// (XML-NODES-LIMIT)" (13), which no loader tolerates as damage, and marks
// the thread so that the request it serves answers 413.
extern std::atomic<uint64_t> XmlNodesLimit;
bool IsElemNodeBudgetError(int status);
// Whether a read on this thread ran past the limit since the last call.
bool TakeElemNodeBudgetSpent();
// The nesting of element below its document (a document's top element is
// 0; a detached element counts from its own top).
uint32_t ElemDepth(const XmElem* element);

// The pseudo end tag set when the text ends after an element's end tag.
extern const char kElemXmlEndTag[];
bool IsElemXmlEnd(const XmTagReader& reader);

// Reads the XML element at the reader's start tag into element (whose form
// element is known): attributes to same-named children, text to the value,
// child tags to children (existing ones, new items and SINGLE children,
// children named by QARSO-FORM, free-form children under DYN-CHILDREN);
// unknown child tags are skipped. 0; 13 as above; 8 "'SIZE' attribute
// required"; 3 for EXT-OBJECT-ID on a string that has a large field; the
// status of QARSO-FORM resolution, "##" expansion and OnParseChild.
[[nodiscard]] int ReadElemXml(XmElem* element, XmTagReader* reader, const DocLoadOptions& options);

// The set of namespace prefixes the writer met: texts kept once, in
// unsigned byte order.
class SortedStrSet {
 public:
  SortedStrSet() = default;
  SortedStrSet(const SortedStrSet&) = delete;
  SortedStrSet& operator=(const SortedStrSet&) = delete;
  ~SortedStrSet();

  // Whether text is present; *position (when given) is its place or the
  // place where it would be inserted.
  bool Find(const BmStr& text, uint64_t* position) const;
  // Adds a copy unless present. 0 or 5.
  [[nodiscard]] int Add(const BmStr& text);
  uint64_t Count() const { return items_.count; }
  const BmStr& At(uint64_t i) const { return *items_.data[i]; }

 private:
  TArray<BmStr*> items_;
};

// The writer's companion: the prefixes met so far and how deep the writer
// is below the element that declares them. Created empty by the caller.
struct XmlPrefixCollector {
  SortedStrSet Prefixes;
  int32_t Nesting = 0;
};

// The namespace base of declared prefixes: base + prefix is the URI.
inline constexpr char kXmlNamespaceBase[] = "http://tarvo.dev/schemas/";
