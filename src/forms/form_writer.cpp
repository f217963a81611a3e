// The form writer: a form or form element back as form-file XML, one tag
// per line (CR LF), one tab per ancestor, a fixed subset of the attributes
// in the reader's order. Every attribute value is escaped, URLs included, so
// the output is well-formed whatever the texts hold.
#include <string>
#include <string_view>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "util/xml_writer.h"

namespace {

// Appends to a block, keeping the first failing write's status in it.
class FormXmlOut {
 public:
  explicit FormXmlOut(BmBlock* block) : block_(block) {}

  void Put(std::string_view text) {
    uint64_t count = 0;
    const int status = block_->Write(text.data(), text.size(), &count);
    // The first failure stays. Later writes are still attempted, so a caller learns of a failure
    // from the block's status after the output, not from a return value.
    if (status != 0 && block_->status == 0) block_->status = status;
  }
  void Put(const BmStr& text) { Put(std::string_view(text.Text(), text.length)); }
  void Tabs(uint64_t n) { Put(std::string(n, '\t')); }
  // name="value" with the value escaped.
  void Attr(const char* name, const BmStr& value) {
    Put(" ");
    Put(name);
    Put("=\"");
    Put(XmlEscapeAttrValue(value.Text()));
    Put("\"");
  }
  void Attr(const char* name, const char* value) { Attr(name, BmStr::FromText(value)); }
  // An off flag leaves no attribute at all. Number, Name, Expr and Url likewise write nothing for
  // 0, atom 0, a null expression or a URL without a scheme.
  void Flag(const char* name, bool on) {
    if (on) Attr(name, "1");
  }
  void Number(const char* name, uint64_t value) {
    if (value != 0) Attr(name, std::to_string(value).c_str());
  }
  void Name(const char* name, uint64_t atom) {
    if (atom != 0) Attr(name, MemberNameTable().GetName(atom));
  }
  void Expr(const char* name, const FormExprRef& expr) {
    if (expr) Attr(name, expr->ToSourceText());
  }
  void Url(const char* name, const BmUrl& url) {
    if (!url.scheme.IsEmpty()) Attr(name, url.ToText());
  }

 private:
  BmBlock* block_;
};

// Atoms of "a" and "b" give "a,b"; an empty list gives an empty string.
std::string JoinNames(const TArray<uint64_t>& atoms) {
  std::string out;
  for (uint64_t atom : atoms) {
    if (!out.empty()) out += ',';
    const BmStr name = MemberNameTable().GetName(atom);
    out.append(name.Text(), name.length);
  }
  return out;
}

void WriteFormAttrs(FormXmlOut& out, XmForm* form) {
  if (form->uiTemplate) out.Url("QARSO-SOURCE-URL", form->url);
  out.Flag("AUTO-SAVE", form->autoSave);
  out.Flag("CATALOG", form->catalog);
  out.Name("BASE-OBJECT", form->baseObject);
  out.Flag("HIER", form->hier);
  // "parent_id" is taken as the default here, so only a different parent element is written, and
  // only for a hierarchical form.
  if (form->hier && form->parentIdElem != MemberNameTable().InternText("parent_id")) {
    out.Name("PARENT-ID-ELEM", form->parentIdElem);
  }
  out.Url("IMAGE-URL", form->imageUrl);
  out.Expr("IMAGE-URL-EXPR", form->imageUrlExpr);
  out.Url("SCREEN-FORM-URL", form->screenFormUrl);
}

// One parameter "a" gives PARAM="a", or PARAMS="a" when it was declared as a list. Two give
// PARAMS="a,b". A declared but empty list still writes PARAMS="", while an undeclared one writes
// neither attribute.
void WriteMethodAttrs(FormXmlOut& out, const XmFormElem& elem) {
  const FormElemTypeSettings::Method& m = elem.settings.method;
  out.Attr("PROPERTY", "1");
  TArray<uint64_t> params;
  for (const MethodParam* param : elem.methodParams) (void)params.Append(param->name);
  // One attribute name may stand once in a tag: several parameters go into
  // one PARAMS list, which reads back to the same parameters.
  if (m.paramListDeclared || params.count > 1) {
    out.Attr("PARAMS", JoinNames(params).c_str());
  } else if (params.count == 1) {
    out.Attr("PARAM", MemberNameTable().GetName(params[0]));
  }
  if (m.resultType != kFormElemVariant) out.Attr("TYPE", FormElemTypeName(m.resultType));
  // Both flags are the negation of their fields: EXT-CODE appears when the code is not inline,
  // NEW-STYLE when the method is not old style.
  out.Flag("EXT-CODE", !m.inlineCode);
  out.Flag("NEW-STYLE", !m.oldStyle);
  if (elem.dependencies.count != 0) out.Attr("DEPENDS", JoinNames(elem.dependencies).c_str());
}

void WriteValueTypeAttrs(FormXmlOut& out, const XmFormElem& elem) {
  const FormElemTypeSettings& s = elem.settings;
  switch (elem.type) {
    case kFormElemString:
      out.Flag("MULTILINE", s.str.multiline);
      // A string that is both multiline and large writes only MULTILINE.
      out.Flag("LARGE", s.str.large && !s.str.multiline);
      out.Number("MAX-LEN", s.str.maxLen);
      if (s.str.html) out.Attr("SUBTYPE", "html");
      out.Flag("EXT-DATA", s.str.extData);
      break;
    case kFormElemBool:
      out.Flag("NULL-FALSE", s.boolean.nullFalse);
      break;
    case kFormElemDate:
      // The time mode has more than two states, so TIME="0" is written out for the mode without
      // time, and a mode that is neither of these leaves TIME off. Flag could not express that,
      // since it drops the off value.
      if (s.date.timeMode == kTimeWithTime) out.Attr("TIME", "1");
      if (s.date.timeMode == kTimeWithoutTime) out.Attr("TIME", "0");
      break;
    case kFormElemVariant:
      out.Flag("STRICT", s.variant.strict);
      break;
    default:
      break;
  }
}

void WriteAttrs(FormXmlOut& out, XmFormElem* elem) {
  if (XmForm* form = elem->type == kFormElemForm ? elem->AsForm() : nullptr) {
    WriteFormAttrs(out, form);
  }
  if (elem->type == kFormElemMethod) {
    // The method branch comes first because a method's TYPE is its result type, written by
    // WriteMethodAttrs; the branches below would write a second TYPE into the same tag.
    WriteMethodAttrs(out, *elem);
  } else if (elem->type == kFormElemString && elem->settings.str.binary) {
    // Binary is a setting of the string type, not a type of its own, so the string attributes from
    // WriteValueTypeAttrs still follow.
    out.Attr("TYPE", "binary");
  } else if (*FormElemTypeName(elem->type) != 0) {
    out.Attr("TYPE", FormElemTypeName(elem->type));
  }
  out.Flag("SAMPLE", elem->sample);
  out.Flag("MULTIPLE", elem->IsMultiple());
  // Only the recursive element without recursion links carries the attribute. Those with links are
  // left out by WriteFormXml, so the two conditions must stay complementary.
  out.Flag("RECURSIVE-ARRAY", elem->recursive && elem->recursionLinks.count == 0);
  out.Number("EXP-MAX-LEN", elem->expMaxLen);
  out.Flag("TEMP", elem->temp);
  out.Flag("NOT-NULL", elem->notNull);
  out.Flag("OPTIONAL", elem->optional);
  out.Flag("DYN-CHILDREN", elem->dynChildren);
  out.Flag("DOC-ONLY", elem->docOnly);
  out.Name("PRIMARY-KEY", elem->primaryKey);
  if (!elem->defaultValue.IsEmpty()) out.Attr("DEFAULT", elem->defaultValue);
  out.Expr("PRIMARY-DISP-NAME", elem->primaryDispName);
  out.Expr("EXTERNAL-DISP-NAME", elem->externalDispName);
  WriteValueTypeAttrs(out, *elem);
  out.Flag("INDEXED", elem->indexed);
  out.Flag("INDEX-INCLUDE-FIELDS", elem->indexed && elem->indexIncludeFields);
  if (!elem->title.IsEmpty()) out.Attr("TITLE", elem->title);
  if (!elem->colTitle.IsEmpty()) out.Attr("COL-TITLE", elem->colTitle);
  out.Expr("EXPR", elem->expr);
  out.Expr("EXPR-INIT", elem->exprInit);
  out.Expr("FOREIGN-ARRAY", elem->foreignArray);
}

// A root gives 0, its grandchild 2. The count runs to the top of the tree, so an element written
// on its own keeps the indentation it has inside its whole form.
uint64_t CountAncestors(const XmFormElem* elem) {
  uint64_t n = 0;
  for (const XmFormElem* p = elem->parent; p != nullptr; p = p->parent) ++n;
  return n;
}

// A name the writer cannot write as written fails the output (3) instead
// of changing its markup.
bool Writable(BmBlock* block, const BmStr& name) {
  if (IsValidElemName(name)) return true;
  // The error is raised only while the block has no failure, so an earlier status is kept.
  if (block->status == 0) block->status = RaiseInvalidElemName();
  return false;
}

}  // namespace

// Must run while the start tag is still open. An attribute with an invalid name is skipped and the
// rest are still written, with the failure left in the block's status.
void XmFormElem::WriteExtraAttrs(BmBlock* block, bool keep_names) {
  FormXmlOut out(block);
  XmForm* form = AsForm();
  const bool template_root = form != nullptr && form->uiTemplate;
  for (const NameValuePair* pair : extraAttrs.pairs) {
    if (!Writable(block, pair->name)) continue;
    const std::string_view attr_name(pair->name.Text(), pair->name.length);
    // For an ordinary element with keep_names off, "color" becomes "vesk1:color", while "x-color"
    // and "a:color" stay as they are. UI items and the root of a UI template keep their names in
    // any case.
    const bool prefix = !keep_names && type != kFormElemUiItem && !template_root &&
                        attr_name.substr(0, 2) != "x-" &&
                        attr_name.find(':') == std::string_view::npos;
    out.Attr(((prefix ? "vesk1:" : "") + std::string(attr_name)).c_str(), pair->value);
  }
}

void XmFormElem::WriteFormXml(BmBlock* block, bool keep_names) {
  // The writer object holds nothing but the block pointer, so each recursive call can make its own
  // and still share one status.
  FormXmlOut out(block);
  const uint64_t depth = CountAncestors(this);
  XmForm* form = type == kFormElemForm ? AsForm() : nullptr;
  // A form is tagged QARSO-FORM whatever its name, except a named UI template, which uses its own
  // name like other elements.
  const BmStr tag = form != nullptr && !(form->uiTemplate && name != 0)
                        ? BmStr::FromText("QARSO-FORM")
                        : GetName();
  // Checked before anything is put out, so a bad name drops the element with its whole subtree and
  // leaves no half-written tag.
  if (tag.length != 0 && !Writable(block, tag)) return;
  out.Tabs(depth);
  out.Put("<");
  out.Put(tag);
  // A UI item has only its extra attributes; the fixed set is for the other element types.
  if (type != kFormElemUiItem) WriteAttrs(out, this);
  WriteExtraAttrs(block, keep_names);
  if (children.count == 0) {
    out.Put("/>\r\n");
    return;
  }
  out.Put(">\r\n");
  if (form != nullptr) {
    for (const XmForm* used : form->usedForms) {
      out.Put("<USE");
      out.Attr("FORM", used->url.ToText());
      out.Put("/>\r\n");
    }
  }
  for (XmFormElem* child : children) {
    if (child->recursive && child->recursionLinks.count != 0) continue;  // made by the reader
    child->WriteFormXml(block, keep_names);
  }
  // Reached also when the loop skipped each child, which gives a start and an end tag with nothing
  // between them.
  out.Tabs(depth);
  out.Put("</");
  out.Put(tag);
  out.Put(">\r\n");
}
