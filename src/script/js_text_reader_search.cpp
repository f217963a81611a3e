// JsTextReader's walks over the tokens: skipping to a tag or a text, and
// collecting text or markup up to a tag or through a tag group.
#include <cstring>
#include <utility>

#include "base/bm_block.h"
#include "script/js_text_reader.h"
#include "text_reader_search.h"
#include "util/name_value_list.h"

namespace {

bool Given(const JsArgList* args, uint64_t i) {
  if (args == nullptr || args->count <= i) return false;
  int32_t kind = (*args)[i]->kind;
  return kind != kKindUndefined && kind != kKindNull;
}

// The current token is a tag of that name whose attributes meet every
// condition: present (name without case) with a value, as written, that
// matches the condition's wildcard pattern without case.
bool TagMatches(JsTextReaderHtml& html, const char* name, const NameValueList& conditions) {
  if (!html.IsTag() || !TextReaderSameTagName(html.TagName, name)) return false;
  for (const NameValuePair* condition : conditions.pairs) {
    const HtmlAttr* attr = html.FindAttr(condition->name.Text());
    if (attr == nullptr) return false;
    if (!BmStr::FromText(attr->value).MatchesPatternNoCase(condition->value.Text())) return false;
  }
  return true;
}

int SkipToTag(JsArgList* args, JsTextReader* reader, bool step_past, BmVariant* result) {
  if (args == nullptr || args->count < 1) return 16;
  BmStr name;
  if (int status = TextReaderTagNameArg(*(*args)[0], &name)) return status;
  NameValueList conditions;
  if (Given(args, 1)) {
    const BmStr text = (*args)[1]->ToStr();
    if (int status = conditions.ParsePairs({text.Text(), text.length}, ';', '=', true, false)) {
      return status;
    }
  }
  bool bool_mode = false;
  if (args->count >= 3 && (*args)[2]->ToBoolStrict(&bool_mode) != 0) return RaiseInvalidArgument(3);

  while (!TagMatches(reader->html, name.Text(), conditions)) {
    if (int status = reader->ReadNext()) {
      if (!bool_mode) return status;
      result->SetBool(false);
      return 0;
    }
  }
  if (step_past) (void)reader->ReadNext();  // the end only sets the end flag
  if (bool_mode) result->SetBool(true);
  return 0;
}

int SkipToTagMethod(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  return SkipToTag(args, TextReaderOf(object), false, result);
}

int SkipToTagInc(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) {
  return SkipToTag(args, TextReaderOf(object), true, result);
}

int SkipToPlainText(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  if (args == nullptr || args->count < 1) return 16;
  const BmStr search = (*args)[0]->ToStr();
  if (search.IsEmpty()) return 3;
  JsTextReaderHtml& html = TextReaderOf(object)->html;
  for (;;) {
    if (!html.IsTag()) {
      BmStr text;
      html.GetTokenText(&text);
      const void* hit = memmem(text.Text(), text.length, search.Text(), search.length);
      if (hit != nullptr) {
        const uint64_t after =
            static_cast<uint64_t>(static_cast<const char*>(hit) - text.Text()) + search.length;
        BmStr rest;
        if (int status = rest.AssignBytes(text.Text() + after, text.length - after)) return status;
        result->SetString(rest.TrimLeft().TrimRight());
        return 0;
      }
    }
    if (int status = html.NextToken()) return status;
  }
}

// Collects the tokens up to the named tag: written back with keep_markup,
// else tags as "<name>" and text runs raw. The reader stays on that tag.
int CollectUntilTag(JsArgList* args, JsTextReaderHtml& html, bool keep_markup, BmStr* out) {
  if (args == nullptr || args->count < 1) return 16;
  BmStr name;
  if (int status = TextReaderTagNameArg(*(*args)[0], &name)) return status;
  BmBlock collected;
  while (!(html.IsTag() && TextReaderSameTagName(html.TagName, name.Text()))) {
    if (keep_markup) {
      html.WriteToken(&collected);
    } else if (html.IsTag()) {
      uint64_t count = 0;
      BmStr tag =
          StrConcatText("<", StrConcat(BmStr::FromText(html.TagName), BmStr::FromText(">")));
      if (int status = collected.Write(tag.Text(), tag.length, &count)) return status;
    } else if (html.TokenKind == HtmlTagReader::kTokenText) {
      uint64_t count = 0;
      if (int status = collected.Write(html.TokenText(), html.TokenLength(), &count)) return status;
    }
    if (int status = html.NextToken()) return status;
  }
  if (collected.status != 0) return collected.status;
  collected.DetachStr(out);
  return 0;
}

int ReadTextUntilTag(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* result) {
  BmStr collected;
  if (int status = CollectUntilTag(args, TextReaderOf(object)->html, false, &collected))
    return status;
  HtmlTextOptions options;
  options.item_bullets = 1;
  result->SetString(TrimmedPlainText(collected, options));
  return 0;
}

int ReadHtmlUntilTag(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* result) {
  BmStr collected;
  if (int status = CollectUntilTag(args, TextReaderOf(object)->html, true, &collected))
    return status;
  result->SetString(std::move(collected));
  return 0;
}

// The current tag through its matching end tag, counted by name (byte for
// byte) only; the reader then stands after the end tag, even at the end of
// the text.
int ReadGroup(JsTextReaderHtml& html, BmStr* out) {
  const BmStr name = BmStr::FromText(html.TagName);
  BmBlock group;
  html.WriteToken(&group);
  uint64_t depth = 0;
  for (;;) {
    if (int status = html.NextToken()) return status;
    html.WriteToken(&group);
    const char* current = html.TagName;
    if (strcmp(current, name.Text()) == 0) {
      ++depth;
    } else if (current[0] == '/' && strcmp(current + 1, name.Text()) == 0) {
      if (depth == 0) break;
      --depth;
    }
  }
  (void)html.NextToken();  // the group is complete whatever follows
  if (group.status != 0) return group.status;
  group.DetachStr(out);
  return 0;
}

int ReadHtmlGroup(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&,
                  BmVariant* result) {
  BmStr group;
  if (int status = ReadGroup(TextReaderOf(object)->html, &group)) return status;
  result->SetString(std::move(group));
  return 0;
}

int ReadTagGroupPlainText(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&,
                          BmVariant* result) {
  BmStr group;
  if (int status = ReadGroup(TextReaderOf(object)->html, &group)) return status;
  result->SetString(TrimmedPlainText(group, HtmlTextOptions()));
  return 0;
}

}  // namespace

void AddTextReaderSearchMethods(JsMethodTable* methods) {
  methods->Add("SkipToTag", &SkipToTagMethod);
  methods->Add("SkipToTagInc", &SkipToTagInc);
  methods->Add("SkipToPlainText", &SkipToPlainText);
  methods->Add("ReadTextUntilTag", &ReadTextUntilTag);
  methods->Add("ReadHtmlUntilTag", &ReadHtmlUntilTag);
  methods->Add("ReadHtmlGroup", &ReadHtmlGroup);
  methods->Add("ReadTagGroupPlainText", &ReadTagGroupPlainText);
}
