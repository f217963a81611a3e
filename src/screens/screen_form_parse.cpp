// The parse frame of a screen form: the root tag and its window attributes,
// the item elements, the children loop of an item body, and the framing of
// a failure with its line.
#include <strings.h>

#include <cstring>
#include <new>
#include <string>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "screens/screen_form.h"
#include "script/js_parse_script.h"
#include "util/xm_tag_reader.h"

namespace {

// Deeper trees are refused before the parse's recursion could exhaust the
// stack.
constexpr uint32_t kMaxItemDepth = 256;

constexpr char kRootTag[] = "QARSO-SCREEN";

// Ties a root attribute to the slot of ScreenForm's scripts that its compiled text goes to.
struct RootScript {
  const char* attr;
  ScreenFormScript slot;
};

constexpr RootScript kRootScripts[] = {
    {"INIT-ACTION", kScreenInitAction},
    {"BEFORE-INIT-ACTION", kScreenBeforeInitAction},
    {"CLOSE-ACTION", kScreenCloseAction},
    {"BEFORE-SAVE-ACTION", kScreenBeforeSaveAction},
    {"SAVE-ACTION", kScreenSaveAction},
    {"OK-ACTION", kScreenOkAction},
    {"EXIT-ACTION", kScreenExitAction},
    {"IS-DOC-CHANGED-EXPR", kScreenIsDocChangedExpr},
};

// The member pointer lets one loop in ParseRootAttrs set all the flags of the table.
struct RootFlag {
  const char* attr;
  uint8_t ScreenForm::*field;
};

// Flags that are off unless the attribute is "1". CAPTION is not among them because it is on when
// missing.
constexpr RootFlag kRootFlags[] = {
    {"MAXIMIZED", &ScreenForm::maximized},
    {"RESIZE", &ScreenForm::resize},
    {"CUSTOM-FRAME", &ScreenForm::customFrame},
    {"USE-CONTENT-SIZE", &ScreenForm::useContentSize},
    {"OWNED", &ScreenForm::owned},
    {"DLG-BUTTONS", &ScreenForm::dlgButtons},
    {"PRINT-FORM", &ScreenForm::printForm},
    {"FREQUENT-UPDATE", &ScreenForm::frequentUpdate},
    {"PAGE-LAYOUT", &ScreenForm::pageLayout},
};

// A missing attribute and any text other than exactly "1", such as "true" or "01", count as no.
bool IsOne(const XmTagAttr* attr) {
  return attr != nullptr && strcmp(attr->value.Text(), "1") == 0;
}

bool IsTag(const XmTagReader& reader, const char* name) {
  return strcmp(reader.TagName, name) == 0;
}

// A null result from AdoptFaScript becomes 5, the status used throughout for a failed allocation.
int CompileScript(const BmStr& text, const JsSourcePos& position, FaScript* out) {
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseScript(text, position, &tree)) return status;
  *out = AdoptFaScript(tree);
  return *out != nullptr ? 0 : 5;
}

// A missing attribute is no error and leaves out untouched.
int CompileAttr(XmTagReader* reader, const char* name, const JsSourcePos& position,
                FaScript* out) {
  const XmTagAttr* attr = reader->FindAttr(name);
  return attr != nullptr ? CompileScript(attr->value, position, out) : 0;
}

int ParseUrlAttr(XmTagReader* reader, const char* name, const BmUrl& base, BmUrl* out) {
  const XmTagAttr* attr = reader->FindAttr(name);
  return attr != nullptr ? out->Parse(attr->value.Text(), base) : 0;
}

// A form built from text takes its source from QARSO-SOURCE-URL.
int ApplySourceUrl(XmTagReader* reader) {
  // A source URL the reader already has wins; the attribute counts only while the scheme is empty.
  if (!reader->SourceUrl.scheme.IsEmpty()) return 0;
  const XmTagAttr* attr = reader->FindAttr("QARSO-SOURCE-URL");
  return attr != nullptr ? reader->SourceUrl.Parse(attr->value.Text(), BmUrl()) : 0;
}

// Expects the reader on the root tag and form's url already set, since the icon and layout URLs
// are parsed against it. The scripts share the position of the root tag, as it is taken once for
// all of them.
int ParseRootAttrs(ScreenForm* form, XmTagReader* reader) {
  const JsSourcePos position = reader->GetSourcePos();
  for (const RootScript& script : kRootScripts) {
    if (int status = CompileAttr(reader, script.attr, position, &form->scripts[script.slot])) {
      return status;
    }
  }
  if (int status = ParseUrlAttr(reader, "WINDOW-ICON-URL", form->url, &form->windowIconUrl)) {
    return status;
  }
  if (int status = CompileAttr(reader, "WINDOW-ICON-URL-EXPR", position, &form->windowIconExpr)) {
    return status;
  }
  // CAPTION missing gives 1, "1" gives 1 and anything else 0.
  form->caption = reader->FindAttr("CAPTION") == nullptr || IsOne(reader->FindAttr("CAPTION"));
  for (const RootFlag& flag : kRootFlags) form->*flag.field = IsOne(reader->FindAttr(flag.attr));
  // A maximized form is resizable even with RESIZE "0". This has to follow the flag loop, which
  // would write resize again.
  if (form->maximized) form->resize = 1;
  if (int status = ParseUrlAttr(reader, "LAYOUT-URL", form->url, &form->layoutUrl)) return status;
  if (const XmTagAttr* attr = reader->FindAttr("TITLE-BAR-TYPE")) form->titleBarType = attr->value;
  return 0;
}

int CollectExtraAttrs(ScreenForm* form, const XmTagReader& reader) {
  for (uint64_t i = 0; i < reader.AttrCount; ++i) {
    const XmTagAttr& attr = reader.Attrs[i];
    // The prefix is matched without case, so "X-Note" is kept too, under the spelling it has in
    // the form.
    if (strncasecmp(attr.name, "x-", 2) != 0) continue;
    try {
      form->extraAttrs.emplace_back(BmStr::FromText(attr.name), attr.value);
    } catch (const std::bad_alloc&) {
      return 5;
    }
  }
  return 0;
}

// Counts the item itself: the root has depth 1, its children 2.
uint32_t Depth(const FaFormItem* item) {
  uint32_t depth = 0;
  for (; item != nullptr; item = item->parent) ++depth;
  return depth;
}

// Handles one child element. The loop in ParseSpecialChild does not advance the reader itself, so
// whatever handles the child must leave the reader past it, or the loop would meet the same tag
// again.
int ParseChild(FaFormItem* item, XmTagReader* reader) {
  if (IsTag(*reader, "INHERIT")) return InheritSample(item, reader);
  if (IsTag(*reader, "USE")) return UseForm(item, reader);
  if (IsTag(*reader, "ATTRIBUTE")) return item->ParseAttrDecl(reader);
  if (IsTag(*reader, "ATTRIBUTE-MAPPING")) return item->ParseAttrMapping(reader);
  if (IsTag(*reader, "ACCELERATOR")) return reader->SkipElement();
  FaFormItem* child = nullptr;
  const int status = ParseFaItemElem(reader, item->form, item, &child);
  // A tag that makes no item is passed over and does not fail the form.
  if (status == 4) return 0;
  if (status != 0) return status;
  return item->AppendChild(child);
}

// The message of a failed parse, with the line where the reader stood
// unless the message already tells a position.
int FrameError(const ScreenForm& form, const XmTagReader& reader, int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  const BmStr described = error != nullptr ? error->GetFullDesc() : GetStatusText(status);
  std::string text(described.Text(), described.length);
  const BmStr lower = described.ToLower();
  const std::string lowered(lower.Text(), lower.length);
  if (lowered.find("javascript") == std::string::npos && lowered.find("line ") == std::string::npos) {
    text = "Error in line " + std::to_string(reader.Line + 1) + " of screen form " +
           form.url.ToText().Text() + ".\n" + text;
  }
  return RaiseError(text.c_str());
}

// Reads the root tag, then hands the root item to ParseTypeAttrs, which takes its attributes and
// the whole body. Everything needed from the root tag has to be read before that call, as the
// reader moves on to other tags.
int ParseRoot(ScreenForm* form, XmTagReader* reader) {
  if (int status = reader->NextToken()) return status;
  if (!IsTag(*reader, kRootTag)) return 13;
  if (int status = ApplySourceUrl(reader)) return status;
  if (int status = ParseRootAttrs(form, reader)) return status;
  form->hasPages = 0;
  if (int status = CollectExtraAttrs(form, *reader)) return status;
  if (int status = ParseTypeAttrs(form->root, reader)) return status;
  // A maximized form drops the root's own size, both fixed and computed. It must come after
  // ParseTypeAttrs so that nothing read there remains.
  if (form->maximized) {
    form->root->width = FaMeasure();
    form->root->height = FaMeasure();
    form->root->scripts[kScriptWidthExpr] = nullptr;
    form->root->scripts[kScriptHeightExpr] = nullptr;
  }
  return 0;
}

int ParseLoadedScreenForm(ScreenForm* form, XmTagReader* reader) {
  const int status = ParseRoot(form, reader);
  // Status 2 goes back as it is, without a framed message.
  if (status == 0 || status == 2) return status;
  return FrameError(*form, *reader, status);
}

// Runs before any reading: ParseSpecialChild recognises the root by form's root pointer, and error
// messages name form's url. A root left by a failed parse is released by the form's destructor.
int MakeRoot(ScreenForm* form, const BmUrl& source_url) {
  form->url = source_url;
  form->itemCounter = 0;
  form->root = new (std::nothrow) FaFormItem(kFaPanel, form, nullptr);
  return form->root != nullptr ? 0 : 5;
}

// Looks only at the direct children of the root. SkipElement jumps over each child whole, so a
// SAMPLE mark deeper down is not seen and no items or scripts are built. A sample without a NAME
// is passed over.
int ScanSamples(ScreenForm* form, XmTagReader* reader) {
  if (int status = reader->NextToken()) return status;
  if (!IsTag(*reader, kRootTag)) return 13;
  if (int status = ApplySourceUrl(reader)) return status;
  if (!reader->HasContent) return 0;
  // Copied before NextToken, which replaces the reader's current tag name.
  const std::string root_end = std::string("/") + reader->TagName;
  if (int status = reader->NextToken()) return status;
  while (reader->TagName[0] != '/') {
    if (IsOne(reader->FindAttr("SAMPLE"))) {
      if (const XmTagAttr* name = reader->FindAttr("NAME")) {
        const uint64_t atom = MemberNameTable().Intern(name->value);
        if (atom == NameAtomTable::kNoAtom) return 5;
        try {
          form->sampleNames.push_back(atom);
        } catch (const std::bad_alloc&) {
          return 5;
        }
      }
    }
    if (int status = reader->SkipElement()) return status;
  }
  // The loop stops on any end tag, so only here is it checked that the tag closes the root;
  // another one gives 13.
  return root_end == reader->TagName ? 0 : 13;
}

}  // namespace

int ParseScreenFormElem(ScreenForm* form, TFile* stream, const BmUrl& source_url) {
  if (int status = MakeRoot(form, source_url)) return status;
  XmTagReader reader;
  if (int status = reader.LoadText(stream, source_url)) return FrameError(*form, reader, status);
  return ParseLoadedScreenForm(form, &reader);
}

int ParseScreenFormText(ScreenForm* form, const BmStr& text, const BmUrl& source_url) {
  if (int status = MakeRoot(form, source_url)) return status;
  XmTagReader reader;
  if (int status = reader.LoadBytes(text.Text(), text.length, source_url)) {
    return FrameError(*form, reader, status);
  }
  return ParseLoadedScreenForm(form, &reader);
}

// Makes no root item, and expects the caller to have set form's url, as LoadScreenForm does.
int ScanSampleScreenForm(ScreenForm* form, TFile* stream) {
  form->itemCounter = 0;
  XmTagReader reader;
  int status = reader.LoadText(stream, form->url);
  if (status == 0) status = ScanSamples(form, &reader);
  if (status == 0 || status == 2) return status;
  return FrameError(*form, reader, status);
}

// Handles ITEM first, then tags with a built-in type; type 0 sends the tag on to
// ParseSampleTagItem. A new item gets its parent at construction, but ParseChild appends it only
// after its body is read.
int ParseFaItemElem(XmTagReader* reader, ScreenForm* form, FaFormItem* parent, FaFormItem** out) {
  const bool multiline = IsOne(reader->FindAttr("MULTILINE")) || IsOne(reader->FindAttr("ADAPTIVE"));
  if (IsTag(*reader, "ITEM")) return ParseSampleItem(reader, form, parent, out);
  const uint32_t type = FaItemTypeOfTag(reader->TagName, parent, multiline);
  if (type == 0) return ParseSampleTagItem(reader, form, parent, out);
  auto* item = new (std::nothrow) FaFormItem(type, form, parent);
  if (item == nullptr) return 5;
  // Taken before ParseTypeAttrs moves the reader away from the item's tag.
  item->sourcePos = reader->GetSourcePos();
  if (int status = ParseTypeAttrs(item, reader)) {
    item->Release();
    return status;
  }
  *out = item;
  return 0;
}

// Recurses through ParseChild and ParseFaItemElem for nested items. For an ordinary item the
// reader ends on the token after the element, ready for the parent's loop; for the root it stays
// on the end tag.
int ParseSpecialChild(FaFormItem* item, XmTagReader* reader) {
  const bool is_root = item->form != nullptr && item == item->form->root;
  // An element without content has no end tag to look for, so it returns before the depth check
  // and adds no recursion.
  if (!reader->HasContent) return is_root ? 0 : reader->NextToken();
  // The root counts as level 1, so an item at level 256 may still have a body and one at level 257
  // may not.
  if (Depth(item) > kMaxItemDepth) return RaiseError("Item nesting is deeper than 256 levels");
  const std::string end_tag = std::string("/") + reader->TagName;
  if (int status = reader->NextToken()) return status;
  while (reader->TagName[0] != '/') {
    if (int status = ParseChild(item, reader)) return status;
  }
  // Catches crossed tags: a body opened by one tag and closed by another gives 13.
  if (end_tag != reader->TagName) return 13;
  return is_root ? 0 : reader->NextToken();
}
