// UI texts of an application: the UI text document that GetUiText reads
// (base/ui_text.h), the UI language file that translates texts, and the
// merge of UI text documents into the application's texts.
//
// A UI text document is XML without a form: an element names a text, its
// children the texts below it; the text stands in the attributes
// "lang-<id>:VALUE" (the UI language's), "lang-en:VALUE" (the fallback
// while a language file is in use) or "VALUE". Texts may hold "##code##"
// segments, replaced by the code's result when merged. A language file
// ("ui_text_<id>.xml", for an id other than en, ru and ua) is merged first
// and wins; its "OTHER" element lists translations for FindUiTextValue.
//
// Locking: merges (start-up, modules, scripts) change the document in place
// under the application's UI-text lock held exclusively, element by
// element, with "##" code run outside it; readers (GetUiText through the
// runtime hook, FindUiTextValue) take it shared for each step. Texts are
// only ever added or changed, never removed.
#pragma once

#include "base/bm_str.h"
#include "util/bm_url.h"

class XmApplication;
class XmElem;

// The current application's UI text document, "<UiText></UiText>", then
// its language file when uiLanguage is none of "en", "ru" and "ua" (exact
// case). A language file that cannot be loaded is the answer (start-up
// stops), the switch staying on.
[[nodiscard]] int InitUiTexts();
// Opens url privately and merges its root into the current application's
// UI texts; the load's failure unchanged.
[[nodiscard]] int LoadUiTextDoc(const BmUrl& url);
// The application's main UI text document, "/qa_ui_text.xml" of the design
// database "app", when its file exists (0 when it does not).
[[nodiscard]] int LoadMainUiTextDoc();
// The translation of a text through the language file's "OTHER" entries:
// an entry matching both texts at once, else the first matching the Russian
// text, else the first matching the (non-empty) English one; true with its
// "VALUE" passed through FinishUiText.
bool FindUiTextValue(const BmStr& ru_text, const BmStr& en_text, BmStr* out);
// "||" becomes CR LF, then SubstituteProductName.
BmStr FinishUiText(const BmStr& text);
// With the current application's identity exactly "Brenmoor", every
// "Olvane" becomes "Brenmoor".
BmStr SubstituteProductName(const BmStr& text);

// Sets the runtime's ui_text_document and ui_language hooks and the XML
// reader's UI language hooks (util/ui_language_hooks.h) to the current
// application's (InstallAppHooks calls it).
void InstallUiTextHooks();
