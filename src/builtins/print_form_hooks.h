// The print-form table: the report functions turn a print-form text into
// Office HTML or RTF through it. The print-form parser and writers live
// above this folder (src/screens), which fills the table at start-up;
// while an entry is unset the report function answers 3.
#pragma once

#include <cstdint>

class BmBlock;
class BmUrl;
class JsEnvironment;

// The script a form is written for. A form's pictures are read on its
// behalf: each URL only where check_url(env, url) answers 0 (the decision
// LoadUrlText makes for that caller); any other answer ends the writing
// with that status, so a refused picture is never mistaken for one that
// does not load. A null check_url reads every URL (native callers).
struct PrintFormCaller {
  const JsEnvironment* env = nullptr;
  int (*check_url)(const JsEnvironment* env, const BmUrl& url) = nullptr;
};

struct PrintFormHooks {
  // The form text parsed and written as Office HTML (Word or Excel, as the
  // form's TARGET-FORMAT asks) into out: 0; the parse's status (8 raised
  // with the form's line; 3 an unknown target and 7 a text without tags,
  // nothing raised); 5 when out cannot grow. Reads nothing.
  int (*write_print_form_html)(const char* text, uint64_t n, BmBlock* out) = nullptr;
  // The same as RTF, whose pictures are read for caller: a refused one
  // answers the check's status (21) and nothing is written.
  int (*write_print_form_rtf)(const char* text, uint64_t n, const PrintFormCaller& caller,
                              BmBlock* out) = nullptr;
};

PrintFormHooks& GetPrintFormHooks();
