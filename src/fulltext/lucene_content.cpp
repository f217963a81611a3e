/*
 * Turns a document into lists of field names and texts for the hosted index. Collect walks the
 * element tree and hands each element to CollectLuceneContent, which picks one source of text by
 * the element's form settings: expressions, a foreign display name, a short solid value or a plain
 * string. Texts go into the document's own group, or, for large fields during a rebuild, into a
 * group of their own made by Append. Failed expressions are logged and failed value reads skipped,
 * so one bad element does not stop the walk.
 */
#include "fulltext/lucene_content.h"

#include <algorithm>

#include "base/bm_alloc.h"
#include "base/bm_error_info.h"
#include "base/charset.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "documents/xm_doc.h"
#include "elements/elem_expr.h"
#include "elements/xm_elem.h"
#include "elements/xm_string.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "util/html_text.h"

namespace {

int RunExpr(const FormExpr& code, XmElem* element, BmStr* out) {
  JsEnvironment env;
  int status = MakeDocScopeChain(&env, element);
  if (status == 0) status = code.RunToStr(&env, out);
  // Runs on failure as well, so a scope chain that was only partly made is freed too.
  env.Free();
  return status;
}

void LogExprFailure(const char* prefix, int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  // The description is copied before the thread error is cleared; a status without an error object
  // falls back to its general text.
  const BmStr detail = error != nullptr ? error->GetFullDesc() : GetStatusText(status);
  WriteLogLine("expr-err", StrConcatText(prefix, detail).Text(), 255);
  ClearThreadError();
}

bool HasBlankOrLineFeed(const BmStr& text) {
  for (uint64_t i = 0; i < text.length; ++i) {
    if (text.data[i] == ' ' || text.data[i] == '\n') return true;
  }
  return false;
}

// Named entries are appended in their order, not merged: each is its own
// name/value pair of the hosted index.
void AddNamedValue(XmElem* element, LuceneContentGroup* group) {
  const XmFormElem* form = element->FormElem;
  BmStr name;
  BmStr value;
  if (int status = RunExpr(*form->ftNameExpr.get(), element, &name)) {
    return LogExprFailure("FT-NAME-EXPR error: ", status);
  }
  if (int status = RunExpr(*form->ftValueExpr.get(), element, &value)) {
    return LogExprFailure("FT-VALUE-EXPR error: ", status);
  }
  // The limit counts bytes, not characters: 64 pass and 65 are logged and refused. An empty value
  // is left out below without a log line.
  if (value.length > kMaxFtNamedValueBytes || HasBlankOrLineFeed(value)) {
    WriteLogLine("", StrConcatText("Invalid FT value: ", value).Text(), 255);
    return;
  }
  if (value.IsEmpty()) return;
  const BmStr lower_name = name.ToLower();
  // The check above lets carriage returns through, so they are removed here: "AB\r" is stored as
  // "ab".
  const BmStr clean = value.ToLower().Replace("\r", "").Replace("\n", "");
  group->named.push_back({std::string(lower_name.Text(), lower_name.length),
                            std::string(clean.Text(), clean.length)});
}

BmStr FieldName(XmElem* element, XmElem* top) {
  BmStr path;
  // A failed path does not drop the text; the error is cleared and the path is used as it stands.
  if (element->GetRelativePath(top, &path) != 0) ClearThreadError();
  return path;
}

BmStr ValueText(XmElem* element) {
  BmVariant value;
  if (element->GetValue(&value) != 0) {
    ClearThreadError();
    // An empty text stands for failure here, and the caller's minimum length of 1 then drops it.
    return BmStr();
  }
  BmStr text = value.ToStr();
  ReleaseValueObject(value);
  return text;
}

void AddStringValue(LuceneContentCollector* collector, LuceneContentGroup* group,
                    XmElem* element, XmElem* top, LuceneCollectMode mode) {
  const XmFormElem* form = element->FormElem;
  auto* string = dynamic_cast<XmString*>(element);
  const uint64_t large_id = string != nullptr ? string->LargeFieldId : 0;
  // Skipped before any text is fetched, because the field's own job delivers it.
  if (mode == kLuceneQueueMode && large_id != 0) return;
  if (form->settings.str.binary) return;
  BmStr text;
  element->GetValueText(&text);
  if (form->settings.str.html) text = ConvertHtmlToPlainText(text, HtmlTextOptions());
  // Tested after the HTML conversion and before Append, so a field whose markup leaves no text
  // makes no group.
  if (text.IsEmpty()) return;
  LuceneContentGroup* target = large_id != 0 ? collector->Append(large_id) : group;
  if (target == nullptr) return;
  const BmStr folded = FoldYoForFt(text);
  AddLuceneContent(target, FieldName(element, top), folded.Text(), folded.length);
}

}  // namespace

// Counts the texts of both lists, without the field names.
uint64_t LuceneContentGroup::ContentBytes() const {
  uint64_t bytes = 0;
  for (const LuceneContentEntry& entry : entries) bytes += entry.content.size();
  for (const LuceneContentEntry& entry : named) bytes += entry.content.size();
  return bytes;
}

LuceneContentGroup* LuceneContentCollector::Append(uint64_t key) {
  auto group = std::make_unique<LuceneContentGroup>();
  group->key = key;
  // The vector holds pointers, so growing it does not move the groups. Collect relies on this: its
  // pointer to the document's group stays valid while large fields append more.
  groups_.push_back(std::move(group));
  return groups_.back().get();
}

int LuceneContentCollector::Collect(XmDoc* doc, LuceneCollectMode mode) {
  // Groups of an earlier walk are freed here, so pointers taken from Groups() do not survive
  // another Collect.
  groups_.clear();
  mode_ = mode;
  // Added before anything else, even for a null document, so the document's group has index 0
  // until empty groups are erased.
  LuceneContentGroup* own = Append(0);
  XmElem* top = doc != nullptr ? doc->TopElem() : nullptr;
  if (top != nullptr) {
    // Depth first without recursion: documents may nest deeply.
    std::vector<XmElem*> pending{top};
    while (!pending.empty()) {
      XmElem* element = pending.back();
      pending.pop_back();
      CollectLuceneContent(this, own, element, top);
      // Children are pushed last to first so that the first is popped next: for A, B, C the stack
      // gets C, B, A, and A's whole subtree comes before B. Joined texts and named pairs depend on
      // this document order.
      for (uint64_t i = element->Children.count; i > 0; --i) {
        pending.push_back(element->Children[i - 1]);
      }
    }
  }
  if (mode == kLuceneRebuildMode) {
    // The document's own group can go too, so after a rebuild walk the first group need not have
    // key 0.
    std::erase_if(groups_, [](const auto& group) { return group->Empty(); });
  }
  return 0;
}

void CollectLuceneContent(LuceneContentCollector* collector, LuceneContentGroup* group,
                          XmElem* element, XmElem* top) {
  const XmFormElem* form = element->FormElem;
  // Leaves out this element only; Collect still visits its children.
  if (form->ftIgnore) return;
  // The tests from here on are in order of precedence, and the first that applies decides alone,
  // even when it yields no text. With only one of the two expressions set, the later ones get
  // their turn.
  if (form->ftNameExpr && form->ftValueExpr) return AddNamedValue(element, group);
  if (form->ftExpr) {
    BmStr text;
    if (int status = RunExpr(*form->ftExpr.get(), element, &text)) {
      return LogExprFailure("FT-EXPR error: ", status);
    }
    if (!text.IsEmpty()) AddLuceneContent(group, FieldName(element, top), text.Text(), text.length);
    return;
  }
  if (form->ftForeignDispName) {
    BmStr name;
    if (element->GetForeignDispName(&name) != 0) {
      ClearThreadError();
    } else if (!name.IsEmpty()) {
      AddLuceneContent(group, FieldName(element, top), name.Text(), name.length);
    }
    return;
  }
  // Placed after the expressions and the display name, so a temp element can still contribute
  // through those but not through its own value.
  if (form->temp) return;
  if (form->ftSolid) {
    const BmStr text = ValueText(element);
    // A text above the limit is left out whole, not cut.
    if (text.length >= 1 && text.length <= kMaxFtNamedValueBytes) {
      AddLuceneContent(group, FieldName(element, top), text.Text(), text.length);
    }
    return;
  }
  if (form->type == kFormElemString && !form->foreignArray && element->HasValue()) {
    AddStringValue(collector, group, element, top, collector->mode_);
  }
}

void AddLuceneContent(LuceneContentGroup* group, const BmStr& field, const char* text,
                      uint64_t length) {
  const std::string key(field.Text(), field.length);
  auto& entries = group->entries;
  // The search gives either the field's entry or the place where it belongs, so inserting there
  // keeps the list sorted: "b" goes before "c" in a list of "a" and "c".
  auto at = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const LuceneContentEntry& entry, const std::string& k) {
                               return entry.field < k;
                             });
  if (at == entries.end() || at->field != key) at = entries.insert(at, {key, std::string()});
  // Only a field that already has text gets the separator: "red" and then "blue" give
  // "red\r\nblue".
  if (!at->content.empty()) at->content += "\r\n";
  at->content.append(text, length);
}

BmStr FoldYoForFt(const BmStr& text) {
  if (Utf8Mode) {
    // Both letters and their replacements are two bytes in UTF-8.
    BmStr out = text.Replace("\xD1\x91", "\xD0\xB5");
    // D0 and D1 are lead bytes, so in valid UTF-8 neither pair can match across two characters.
    return out.Replace("\xD0\x81", "\xD0\x95");
  }
  char16_t* wide = nullptr;
  CodePageToWide(ProcessCodePage, text.Text(), text.length, &wide);
  // A text that cannot be converted is indexed unfolded rather than lost.
  if (wide == nullptr) return text;
  for (uint64_t i = 0; i < text.length; ++i) {  // one code unit per byte here
    if (wide[i] == u'\u0451') wide[i] = u'\u0435';
    if (wide[i] == u'\u0401') wide[i] = u'\u0415';
  }
  BmStr out;
  WideToCodePage(ProcessCodePage, wide, static_cast<int64_t>(text.length), &out);
  // The conversion's buffer belongs to this function and is freed once the result has been
  // written.
  BmFreeBuffer(wide);
  return out;
}
