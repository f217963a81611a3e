// The attributes of an ordinary item tag beyond the common set: error
// handling, bevels, sort order, the background image. ITEM elements and
// instances by tag name keep their sample's values of these.
#include <cstring>
#include <string>

#include "app/current_application.h"
#include "screens/fa_attr_reader.h"
#include "util/xm_tag_reader.h"

namespace {

// ORDER, ORDER1, ORDER2 ... without gaps, each with its ORDER-DIR.
int ParseSortKeys(const FaAttrReader& r, std::vector<FaSortKey>* keys) {
  keys->clear();
  // With n = 0 the suffix is empty, so the names run ORDER, ORDER1, ORDER2. The first one missing
  // ends the list: with ORDER, ORDER1 and ORDER3 in the tag, two keys result and ORDER3 is not
  // read.
  for (uint64_t n = 0;; ++n) {
    const std::string suffix = n == 0 ? "" : std::to_string(n);
    const XmTagAttr* attr = r.Find(("ORDER" + suffix).c_str());
    if (attr == nullptr) return 0;
    if (attr->value.length == 0) return 3;
    keys->emplace_back();
    if (int status = CompileFaScript(attr->value, r.PositionOf(*attr), &keys->back().expr)) {
      return status;
    }
    if (const XmTagAttr* dir = r.Find(("ORDER-DIR" + suffix).c_str())) {
      const char* text = dir->value.Text();
      // "-" clears ascending, "+" or an empty text leaves the key's default, and other text such
      // as "desc" fails with 13.
      if (strcmp(text, "-") == 0) {
        keys->back().ascending = 0;
      } else if (dir->value.length != 0 && strcmp(text, "+") != 0) {
        return 13;
      }
    }
  }
}

int ReadSortOrder(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  const XmTagAttr* order = r.Find("ORDER");
  // An empty ORDER is a setting of its own: only the flag is set, and an ORDER1 or ORDER-DIR
  // beside it is not looked at.
  if (order != nullptr && order->value.length == 0) {
    item->flags[kFlagEmptyOrder] = 1;
    return 0;
  }
  if (int status = ParseSortKeys(r, &item->sortKeys)) return status;
  // No keys here means that the tag has no ORDER, so ORDER-DIR stands alone. Text other than "-"
  // counts as not descending, without the 13 of ParseSortKeys.
  if (item->sortKeys.empty()) {
    if (const XmTagAttr* dir = r.Find("ORDER-DIR")) {
      item->flags[kFlagOrderDesc] = strcmp(dir->value.Text(), "-") == 0;
    }
  }
  return 0;
}

// SUNKEN="1" wins; edit fields and lists are sunken unless told.
void ReadBevel(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  const XmTagAttr* sunken = r.Find("SUNKEN");
  const bool default_sunken = item->type == kFaEdit || item->type == kFaList;
  // A SUNKEN that is present but not one overrides the type's default, so an edit field with
  // SUNKEN="0" can be raised. Both flags are written on either path and are never 1 together.
  if ((sunken != nullptr && FaIsOne(sunken)) || (sunken == nullptr && default_sunken)) {
    item->flags[kFlagSunken] = 1;
    item->flags[kFlagRaised] = 0;
    return;
  }
  item->flags[kFlagSunken] = 0;
  item->flags[kFlagRaised] = FaIsOne(r.Find("RAISED"));
}

int ReadFurtherAttrs(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  r.Flag("NUM-SPACES", kFlagNumSpaces);
  if (const XmTagAttr* attr = r.Find("IGNORE-ERRORS")) {
    item->flags[kFlagIgnoreErrors] = FaIsOne(attr);
  } else {
    // IF and WITH take their default from the mode at the moment of parsing; other types get 0.
    item->flags[kFlagIgnoreErrors] =
        (item->type == kFaIf || item->type == kFaWith) && StandardDataDbMode.load();
  }
  if (int status = r.Script("PRINT-FORMAT-ATTR-EXPR", &item->scripts[kScriptPrintFormatAttrExpr])) {
    return status;
  }
  if (const XmTagAttr* attr = r.Find("UNIT")) item->unit = attr->value;
  ReadBevel(r);
  const XmTagAttr* active = r.Find("ACTIVE-AUTO-HEIGHT");
  item->flags[kFlagActiveAutoHeight] =
      active != nullptr ? FaIsOne(active) : item->flags[kFlagAutoHeight];
  if (r.reader->FindLocalizedAttr("ERROR-TEXT") != nullptr) {
    if (int status = r.LocalizedText("ERROR-TEXT", &item->errorText)) return status;
    item->flags[kFlagHasErrorText] = 1;
  }
  const XmTagAttr* auto_cmd = r.Find("AUTO-UPDATE-CMD");
  item->autoUpdateCmd = auto_cmd == nullptr || FaIsOne(auto_cmd);
  if (int status = ReadSortOrder(r)) return status;
  r.ResetFlag("STATIC-ORDER", kFlagStaticOrder);
  r.ResetFlag("LOCAL-SORT", kFlagLocalSort);
  r.ResetFlag("DEFAULT-SORT", kFlagDefaultSort);
  if (r.Find("BK-IMAGE-URL") != nullptr || r.Find("BK-IMAGE-URL-EXPR") != nullptr) {
    if (!item->background) item->background.emplace();
    if (int status = r.Url("BK-IMAGE-URL", &item->background->imageUrl)) return status;
    if (int status = r.Script("BK-IMAGE-URL-EXPR", &item->background->imageExpr)) return status;
  }
  const XmTagAttr* no_update = r.Find("URL-NO-UPDATE");
  // urlSettings must be filled by now: without a urlExpr in it the flag defaults to 1, with one to
  // 0.
  item->flags[kFlagUrlNoUpdate] =
      no_update != nullptr ? FaIsOne(no_update)
                           : !(item->urlSettings && item->urlSettings->urlExpr != nullptr);
  return 0;
}

}  // namespace

int FaFormItem::ParseTagAttrs(XmTagReader* reader) {
  if (int status = ParseCommonAttrs(reader)) return status;
  // An item with a sample returns before ReadFurtherAttrs, which writes defaults for missing
  // attributes: a tag without AUTO-UPDATE-CMD would turn autoUpdateCmd on, whatever the sample
  // had.
  if (sample != 0) {
    if (int status = ParseParamAttrs(reader)) return status;
  }
  return ReadFurtherAttrs(FaAttrReader{reader, this});
}
