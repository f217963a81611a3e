// JSON of element trees.
//
// Shape: a record (or a document) is an object whose members are its
// single children in child order, then one array per MULTIPLE child form
// element (in form order) holding its instances; a simple array (one
// MULTIPLE child form element) is an array of its items; a value is a
// scalar as the script JSON writer writes it, integers beyond +-4294967295
// as quoted decimal text. TEMP elements and variants are left out; without
// write-empty, so are members without data and records whose members are
// all left out. No blanks or line breaks are written; member names are
// written as JSON strings (escaped like values).
//
// Reading takes the tokens of the script language (single quotes and
// comments pass), appends array items and instances to those present,
// overwrites single members and skips members the form does not know,
// except under a free-form record (DYN-CHILDREN or dynamic), where they
// become dynamic children typed by their value (objects records); arrays
// and names that are no element names are skipped there too.
// Malformed punctuation answers 13 without a message; a value token of no
// JSON kind raises "Invalid JSON". Nesting deeper than kMaxElemXmlDepth
// raises the depth error (13), so stored text cannot exhaust the stack.
#pragma once

#include <cstdint>

class BmBlock;
class BmObject;

struct ElemJsonOptions {
  // Members without data too: scalars without a value, [] and {}.
  uint8_t WriteEmpty = 0;
  // The output text's code page; 0 the process's.
  uint64_t CodePage = 0;
  // Records deeper than this are written null (log "tarvo": "XmElem Json
  // export Max Depth exceeded").
  uint32_t MaxDepth = 16;
};

// The element JSON writer of the script JSON export (write-empty on);
// installed at start-up with RegisterElemJsonWriter.
[[nodiscard]] int WriteElemJsonForScript(BmObject* element, BmBlock* block, uint64_t code_page,
                                         uint32_t max_depth);
// Sets scriptlib's element writer hook to WriteElemJsonForScript.
void RegisterElemJsonWriter();
