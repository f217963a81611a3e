// Word driven through automation as a local server: documents to compound
// HTML and to plain text, HTML to a document, content printed or shown,
// and the name of Word's heading style.
//
// Every operation starts its own Word on the calling thread and quits it
// before returning (RunWordExecute without "print" leaves Word open for
// the user). Files go to and from Word through a fresh folder in the
// program's temporary folder, deleted afterwards or, when that fails,
// recorded for deletion by a later run (session_items.h). A file
// "_word_debug" in the program's folder makes Word visible while it works
// (not for the plain-text conversion).
//
// Statuses: Word missing or not startable 8 (see StartWordApplication); a
// document Word cannot open or save 13 (a raised error while opening for
// HTML stays 8); a failing Documents.Add or final SaveAs when building a
// document 3; other failing calls their own status.
#pragma once

#include "base/bm_str.h"
#include "platform/ole_interfaces.h"

class TFile;

// Starts a new Word ("Word.Application", local server) with one reference
// for the caller. A missing Word raises "MS Word is not installed", one
// that does not start "Unable to start MS Word application instance", each
// with the system's error inside; 8.
[[nodiscard]] int StartWordApplication(IDispatch** out);

// Appends the compound HTML of the document (Word's HTML with its images
// and files) to out. A Word 97 (version "8.") saves through its HTML
// converter after its frames are deleted; other versions save format 8.
[[nodiscard]] int ConvertWordToHtml(const BmStr& path, TFile* out);
// Writes the document's plain text to out; a failing write is kept as
// out's status.
[[nodiscard]] int GetWordPlainText(const BmStr& path, TFile* out);
// Saves a new document at destination (on the template when one is given)
// holding the compound HTML html.
[[nodiscard]] int ConvertHtmlToWord(const BmStr& destination, const BmStr& html,
                                    const BmStr& template_path);
// Puts content of content_type ("text/plain", "text/rtf", "text/html";
// anything else is inserted as HTML as it stands) into a new document.
// The action "print" (exact case) prints it and quits Word; any other
// action makes Word visible and leaves it and the document open.
[[nodiscard]] int RunWordExecute(const BmStr& action, const BmStr& content,
                                 const BmStr& content_type, const BmStr& template_path);

// "Заголовок" (code page 1251 bytes in the process code page) when Word
// knows the style "Заголовок 1", else "Heading". Worked out once per
// process, even when several threads ask first at the same time.
BmStr GetWordHeadingStyleName();
