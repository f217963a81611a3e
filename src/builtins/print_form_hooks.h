// The print-form table: the report functions turn a print-form text into
// Office HTML or RTF through it. The print-form parser and writers live
// above this folder (src/screens), which fills the table at start-up;
// while an entry is unset the report function answers 3.
#pragma once

#include <cstdint>

class BmBlock;

struct PrintFormHooks {
  // The form text parsed and written as Office HTML (Word or Excel, as the
  // form's TARGET-FORMAT asks) into out: 0; the parse's status (8 raised
  // with the form's line; 3 an unknown target and 7 a text without tags,
  // nothing raised); 5 when out cannot grow.
  int (*write_print_form_html)(const char* text, uint64_t n, BmBlock* out) = nullptr;
  // The same as RTF.
  int (*write_print_form_rtf)(const char* text, uint64_t n, BmBlock* out) = nullptr;
};

PrintFormHooks& GetPrintFormHooks();
