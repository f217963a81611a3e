// The combo-form reader: the root tag, the content of each element, named
// types, the INHERIT, USE and SHARE directives and alt elements.
#include "screens/combo_form_loader.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "elements/element_settings.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "screens/combo_node.h"
#include "util/xm_tag_reader.h"

namespace {

// Deeper trees are refused before the reader's recursion could exhaust the
// stack.
constexpr uint64_t kMaxComboDepth = 256;

struct LayoutTag {
  const char* name;
  int32_t kind;
};

// A tag not listed here is a data element named by the tag itself, so a new entry takes that short
// spelling away from data elements. ELEM with NAME="LABEL" still makes a data element called
// LABEL. Matching is case-sensitive.
constexpr LayoutTag kLayoutTags[] = {
    {"LABEL", kComboLabel},
    {"BUTTON", kComboButton},
    {"LINK", kComboLink},
    {"IMAGE", kComboImage},
    {"ENTRY", kComboEntry},
    {"DELIM", kComboDelim},
    {"PANEL", kComboPanel},
    {"PANEL-END", kComboPanelEnd},
    {"LINE", kComboLine},
    {"LINE-END", kComboLineEnd},
    {"PAGE", kComboPage},
    {"PAGE-END", kComboPageEnd},
    {"GRID", kComboGrid},
    {"GRID-END", kComboGridEnd},
    {"ROW", kComboRow},
    {"LIST", kComboList},
    {"LIST-END", kComboListEnd},
    {"COLUMNS", kComboColumns},
    {"COL", kComboCol},
    {"SCREEN-FRAGMENT", kComboScreenFragment},
    {"PRINT-FRAGMENT", kComboPrintFragment},
    {"PRINT-TOC", kComboPrintToc},
};

struct BuiltinType {
  const char* name;
  int32_t kind;
};

// "attribute" and "binary" are plain strings by kind; ParseComboLayoutElem sets the attribute mark
// and ReadLayoutExprs the binary one. These names are tried before any path, so the TYPE of an
// element cannot reach a named type called "date", though INHERIT can.
constexpr BuiltinType kBuiltinTypes[] = {
    {"string", kComboString}, {"attribute", kComboString}, {"binary", kComboString},
    {"integer", kComboInteger}, {"real", kComboReal},      {"bool", kComboBool},
    {"alt", kComboAlt},         {"date", kComboDate},      {"method", kComboMethod},
};

// The combo forms this thread is loading, outermost first: a USE of one of
// them is a cycle (the form list would hand back the unfinished form).
thread_local std::vector<std::string> tLoadingForms;

// Ties the entry to a scope, so every return from the loader removes it again. Copying is disabled
// because a copy would pop an entry it never pushed.
struct LoadingFormEntry {
  explicit LoadingFormEntry(std::string url) { tLoadingForms.push_back(std::move(url)); }
  ~LoadingFormEntry() { tLoadingForms.pop_back(); }
  LoadingFormEntry(const LoadingFormEntry&) = delete;
  LoadingFormEntry& operator=(const LoadingFormEntry&) = delete;
};

// Gives the one spelling used both when a form is entered in tLoadingForms and when a USE is
// compared with it.
std::string UrlText(const BmUrl& url) {
  const BmStr text = url.ToText();
  return std::string(text.Text(), text.length);
}

// Takes count more nodes from the form's budget, or refuses the form.
int ReserveComboNodes(ComboFormRoot* root, uint64_t count) {
  // Written as a subtraction so that a huge count cannot wrap the sum around. It relies on
  // nodeCount never exceeding the limit, which this check preserves. Call it before making the
  // nodes.
  if (count > kMaxComboNodes - root->nodeCount) {
    return RaiseError(
        ("Combo form has more than " + std::to_string(kMaxComboNodes) + " nodes").c_str());
  }
  root->nodeCount += count;
  return 0;
}

// The nodes a copy of node makes. A root (the empty path) has joined no
// parent: every node made in its tree so far bounds it.
uint64_t CopySize(const ComboNode& node) {
  return &node == node.root ? node.root->nodeCount : node.subtreeCount;
}

// Counts the node itself, so the root has depth 1.
uint64_t Depth(const ComboNode* node) {
  uint64_t depth = 0;
  for (; node != nullptr; node = node->parent) ++depth;
  return depth;
}

int DuplicateName(uint64_t atom) {
  const BmStr name = MemberNameTable().GetName(atom);
  return RaiseError(("'" + std::string(name.Text(), name.length) + "' element already defined.").c_str());
}

// A missing attribute and any value other than "1" both give false.
bool FlagOn(XmTagReader* reader, const char* name) {
  const XmTagAttr* attr = reader->FindAttr(name);
  return attr != nullptr && strcmp(attr->value.Text(), "1") == 0;
}

// The type a path names in this file, then in the forms it uses.
int FindComboType(ComboFormRoot* root, const BmStr& path, ComboNode** out) {
  const std::string text(path.Text(), path.length);
  *out = FindComboNodeByPath(root, text);
  // The form's own tree comes first, so its types hide those of the same path in used forms; among
  // used forms the earliest USE wins. Elements are attached only once fully read, so a type has to
  // stand above the place that names it.
  for (size_t i = 0; *out == nullptr && i < root->usedForms.size(); ++i) {
    *out = FindComboNodeByPath(root->usedForms[i].root, text);
  }
  if (*out != nullptr) return 0;
  return RaiseError(("Undefined type: '" + text + "'").c_str());
}

// first && second, either alone when the other is missing.
int AndCondition(const FormExprRef& first, FormExprRef* second) {
  // With no new condition the existing one is left untouched.
  if (!first) return 0;
  if (!*second) {
    *second = first;
    return 0;
  }
  // The new condition becomes the left operand, which ApplyComboAltElements depends on to end up
  // with the conditions in document order.
  FormExpr* both = FormExpr::CreateAnd(first.get(), second->get());
  if (both == nullptr) return 5;
  *second = FormExprRef::Adopt(both);
  return 0;
}

// The position is empty because the text is generated, not taken from a line of the form.
int CompileCondition(const std::string& text, FormExprRef* out) {
  BmStr source;
  if (source.AssignBytes(text.data(), text.size()) != 0) return 5;
  return CompileFormExpr(source, JsSourcePos{}, out);
}

// The caller must have checked that TYPE is present. The clone brings the type's kind, settings
// and children, then the tag's own attributes and content are applied on top. A child in the
// content with the name of a cloned one is refused as a duplicate.
int InstantiateComboType(ComboNode* parent, XmTagReader* reader, uint64_t name,
                         std::unique_ptr<ComboNode>* out) {
  ComboNode* type = nullptr;
  if (int status = FindComboType(parent->root, reader->FindAttr("TYPE")->value, &type)) {
    return status;
  }
  // Reserved before cloning, since types can multiply quickly: if each holds two instances of the
  // one before, the copies grow as 2, 4, 8 and so on.
  if (int status = ReserveComboNodes(parent->root, CopySize(*type))) return status;
  std::unique_ptr<ComboNode> node = CloneComboNode(*type, parent);
  if (node == nullptr) return 5;
  node->opener = nullptr;
  node->data.sample = false;
  node->data.name = name;
  *out = std::move(node);
  return ParseComboElemAttrs(out->get(), reader);
}

// Makes the node for a layout tag or data element and reads it whole. The node knows its parent
// from the start but is not yet among the parent's children; ParseComboChild adds it.
int ParseComboLayoutElem(XmTagReader* reader, ComboNode* parent, std::unique_ptr<ComboNode>* out) {
  int32_t kind = -1;
  for (const LayoutTag& tag : kLayoutTags) {
    if (strcmp(reader->TagName, tag.name) == 0) kind = tag.kind;
  }
  uint64_t name = 0;
  bool attribute = false;
  if (kind < 0) {
    const char* name_text = reader->TagName;
    if (strcmp(name_text, "ELEM") == 0) {
      const XmTagAttr* attr = reader->FindAttr("NAME");
      name_text = attr != nullptr ? attr->value.Text() : "";
    }
    name = MemberNameTable().InternText(name_text);
    // Neither value is a usable name: 0 is returned as 3 and kNoAtom as 5.
    if (name == 0 || name == NameAtomTable::kNoAtom) return name == 0 ? 3 : 5;
    if (parent->ChildByName(name) != nullptr) return DuplicateName(name);
    kind = kComboRecord;
    if (const XmTagAttr* type = reader->FindAttr("TYPE")) {
      // Reset so that a TYPE matching no built-in name stays at -1 and is then looked up as a
      // path. Without TYPE the element remains a record.
      kind = -1;
      for (const BuiltinType& entry : kBuiltinTypes) {
        if (strcmp(type->value.Text(), entry.name) == 0) kind = entry.kind;
      }
      attribute = strcmp(type->value.Text(), "attribute") == 0;
      if (attribute && !XmlDataAttributes) {
        return RaiseError("Attribute element type is not allowed");
      }
      if (kind < 0) return InstantiateComboType(parent, reader, name, out);
    }
  }
  if (int status = ReserveComboNodes(parent->root, 1)) return status;
  std::unique_ptr<ComboNode> node(new (std::nothrow) ComboNode());
  if (node == nullptr) return 5;
  node->data.kind = kind;
  node->parent = parent;
  node->root = parent->root;
  node->data.name = name;
  node->data.sourcePos = reader->GetSourcePos();
  // Layout tags keep name 0, so they are not data elements, and BuildComboFormElems passes them
  // over.
  node->data.dataElem = name != 0;
  node->data.attribute = attribute;
  // Must be set before ParseComboElemAttrs, which changes it only when NUM-SPACES is present;
  // numbers therefore have it on by default.
  node->data.numSpaces = kind == kComboInteger || kind == kComboReal;
  *out = std::move(node);
  return ParseComboElemAttrs(out->get(), reader);
}

// Copies the children of the named type into node, not the type itself, hence one node less in the
// reservation.
int InheritComboType(ComboNode* node, XmTagReader* reader) {
  const XmTagAttr* type_attr = reader->FindAttr("TYPE");
  if (type_attr == nullptr) return RaiseError("'type' attribute required.");
  ComboNode* type = nullptr;
  if (int status = FindComboType(node->root, type_attr->value, &type)) return status;
  FormExprRef condition;
  if (const XmTagAttr* attr = reader->FindAttr("EXIST-REQ")) {
    const JsSourcePos position{reader->GetSourcePos().source, static_cast<int64_t>(attr->line)};
    if (int status = CompileFormExpr(attr->value, position, &condition)) return status;
  }
  if (int status = ReserveComboNodes(node->root, CopySize(*type) - 1)) return status;
  for (const auto& child : type->children) {
    std::unique_ptr<ComboNode> copy = CloneComboNode(*child, node);
    if (copy == nullptr) return 5;
    // Nameless layout nodes may repeat; only named copies are checked against the children already
    // there.
    if (copy->data.name != 0 && node->ChildByName(copy->data.name) != nullptr) {
      return DuplicateName(copy->data.name);
    }
    // The directive's EXIST-REQ is joined with each copied child's own, and only at this level:
    // deeper nodes of the copy are not changed.
    if (int status = AndCondition(condition, &copy->data.exprs[kComboExistReq])) return status;
    node->children.push_back(std::move(copy));
  }
  return reader->NextToken();
}

int ParseComboUse(ComboNode* node, XmTagReader* reader) {
  const XmTagAttr* attr = reader->FindAttr("FORM");
  if (attr == nullptr) return 3;
  BmUrl url;
  if (int status = url.Parse(attr->value.Text(), node->root->fileUrl)) return status;
  const std::string used_text = UrlText(url);
  // Checked before FetchForm, which could otherwise return to a form still being read. The current
  // form is in the list too, so a direct self-use is caught. If A uses B, B uses C and C uses A,
  // the list is A, B, C and the message reads "Combo form A uses itself through B, C".
  for (size_t i = 0; i < tLoadingForms.size(); ++i) {
    if (tLoadingForms[i] != used_text) continue;
    std::string text = "Combo form " + used_text + " uses itself";
    for (size_t j = i + 1; j < tLoadingForms.size(); ++j) {
      text += (j == i + 1 ? " through " : ", ") + tLoadingForms[j];
    }
    return RaiseError(text.c_str());
  }
  Ref<XmForm> form;
  if (int status = FetchForm(url, nullptr, &form)) return status;
  // A form without a combo tree gives null here and is refused with 3.
  auto* used = dynamic_cast<ComboFormRoot*>(form->comboForm);
  if (used == nullptr) return 3;
  if (int status = node->root->AddUsedForm(used)) return status;
  return reader->SkipElement();
}

// DOC is required and FORM optional; both are resolved against this form's own URL. With FORM, the
// form is fetched at once, kept in the entry and registered for the document URL.
int ParseComboShare(ComboNode* node, XmTagReader* reader) {
  FormShareEntry* entry = nullptr;
  if (int status = node->root->form->AddShareEntry(&entry)) return status;
  const XmTagAttr* doc = reader->FindAttr("DOC");
  if (doc == nullptr) return RaiseError("'DOC' attribute required.");
  if (int status = entry->docUrl.Parse(doc->value.Text(), node->root->fileUrl)) return status;
  if (const XmTagAttr* attr = reader->FindAttr("FORM")) {
    BmUrl form_url;
    if (int status = form_url.Parse(attr->value.Text(), node->root->fileUrl)) return status;
    Ref<XmForm> shared;
    if (int status = FetchForm(form_url, nullptr, &shared)) return status;
    entry->form = shared.Detach();  // the entry holds the reference
    if (int status = RegisterAutoDocForm(entry->docUrl, form_url, false)) return status;
  }
  return reader->SkipElement();
}

// One child tag of node, appended once its whole element has been read.
int ParseComboChild(ComboNode* node, XmTagReader* reader) {
  // The three directives return here because they add no node of their own; INHERIT appends its
  // copies itself.
  if (strcmp(reader->TagName, "INHERIT") == 0) return InheritComboType(node, reader);
  if (strcmp(reader->TagName, "USE") == 0) return ParseComboUse(node, reader);
  if (strcmp(reader->TagName, "SHARE") == 0) return ParseComboShare(node, reader);
  std::unique_ptr<ComboNode> child;
  if (int status = ParseComboLayoutElem(reader, node, &child)) return status;
  ComboFormRoot* root = node->root;
  // Samples directly under the root do not count as the top element, so there may be several
  // beside it, usable as types.
  const bool top = node == root && !child->data.sample;
  if (top && root->topElem != nullptr) {
    return RaiseError("Only one top level element is allowed .");
  }
  // Nested elements were counted when they were attached, so one level of addition is enough: a
  // record with two leaf children gets 3.
  child->subtreeCount = 1;
  for (const auto& grandchild : child->children) child->subtreeCount += grandchild->subtreeCount;
  // The mark climbs one level each time an element is attached, so it reaches every ancestor by
  // the time the root is done.
  if (child->data.page || child->data.hasPages || child->data.kind == kComboPage) {
    node->data.hasPages = true;
  }
  // Taken before the move, which leaves child empty. The children vector owns the node and topElem
  // only points at it.
  ComboNode* added = child.get();
  node->children.push_back(std::move(child));
  if (top) root->topElem = added;
  return 0;
}

// The alt child at index n: its siblings exist only while it is not true.
int ApplyAltElement(ComboNode* parent, size_t n) {
  const BmStr name = MemberNameTable().GetName(parent->children[n]->data.name);
  const std::string condition_text = std::string(name.Text(), name.length) + " != true";
  FormExprRef condition;
  if (int status = CompileCondition(condition_text, &condition)) return status;
  for (size_t i = 0; i < parent->children.size(); ++i) {
    ComboNode* child = parent->children[i].get();
    // Alts before n are skipped, so an alt depends only on earlier alts. With alt A, string s and
    // alt B in that order, s gets "A != true && B != true", B gets "A != true" and A gets nothing.
    if (i == n || (i < n && child->data.kind == kComboAlt)) continue;
    // Ends the loop rather than skipping one child: this sibling and all those after it stay free
    // of the condition.
    if (child->data.ignoreAltStart) break;
    if (int status = AndCondition(condition, &child->data.exprs[kComboExistReq])) return status;
  }
  const int32_t kind = parent->data.kind;
  // A parent of these kinds has a value of its own, so the alt also governs its enable expression,
  // in the slot that ENABLE-EXPR fills.
  if (kind == kComboString || kind == kComboInteger || kind == kComboDate) {
    return CompileCondition("Source." + condition_text, &parent->data.exprs[kComboEnableExpr]);
  }
  return 0;
}

// The root tag's content; failures without a position are framed with the
// line and the file.
int ParseComboFormRoot(ComboFormRoot* root, XmTagReader* reader) {
  // Stays 13 when the root tag has another name, and is then framed like any other failure.
  int status = 13;
  if (strcmp(reader->TagName, "QARSO-COMBO-FORM") == 0) {
    // A missing TOC-AUTO-ORDER keeps the root's initial setting, whereas the two flags below go
    // off when missing.
    if (const XmTagAttr* attr = reader->FindAttr("TOC-AUTO-ORDER")) {
      root->tocAutoOrder = strcmp(attr->value.Text(), "1") == 0;
    }
    root->showScreenToc = FlagOn(reader, "SHOW-SCREEN-TOC");
    root->landscape = FlagOn(reader, "LANDSCAPE");
    if (const XmTagAttr* attr = reader->FindAttr("STYLES-URL")) {
      if (int failed = root->stylesUrl.Parse(attr->value.Text(), root->fileUrl)) return failed;
    }
    root->data.sourcePos = reader->GetSourcePos();
    status = ParseComboChildren(root, reader);
    // Status 2 is handed back as it is, without framing.
    if (status == 0 || status == 2) return status;
  }
  BmErrorInfo* error = CurrentErrorFor(status);
  const BmStr described = error != nullptr ? error->GetFullDesc() : GetStatusText(status);
  std::string text(described.Text(), described.length);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // Either word is taken as a sign that the message already tells its position. A message framed
  // here contains "line " itself, so it is not framed a second time. The lower-case copy serves
  // only this test.
  if (lower.find("javascript") == std::string::npos && lower.find("line ") == std::string::npos) {
    text = "Error in line " + std::to_string(reader->Line + 1) + " of form " +
           root->fileUrl.ToText().Text() + ".\n" + text;
  }
  return RaiseError(text.c_str());
}

}  // namespace

// Expects the reader on the opening tag and leaves it past the matching end tag. For the root, the
// status of that last step is dropped, since nothing has to follow its end tag.
int ParseComboChildren(ComboNode* node, XmTagReader* reader) {
  const bool is_root = node == node->root;
  if (!reader->HasContent) {
    const int status = reader->NextToken();
    return is_root ? 0 : status;
  }
  // Tested only for elements with content, because those are the ones that recurse. With the root
  // at depth 1, an element at depth 256 may still have content and one at 257 may not.
  if (Depth(node) > kMaxComboDepth) return RaiseError("Element nesting is deeper than 256 levels");
  // Copied because TagName is overwritten by the next token and is needed to match the end tag.
  const std::string name = reader->TagName;
  if (int status = reader->NextToken()) return status;
  for (;;) {
    if (reader->TagName[0] == '/') {
      if (name != reader->TagName + 1) return 13;
      const int status = reader->NextToken();
      return is_root ? 0 : status;
    }
    // Each child leaves the reader at the token after it, so the loop always goes on to a new
    // sibling or the end tag.
    if (int status = ParseComboChild(node, reader)) return status;
  }
}

// Reads the whole tree before touching the form's old one, so a parse failure frees the new tree
// and keeps the former. Failures after the swap leave the new tree in place.
int LoadComboForm(XmForm* form, XmTagReader* reader) {
  std::unique_ptr<ComboFormRoot> root(new (std::nothrow) ComboFormRoot());
  if (root == nullptr) return 5;
  root->fileUrl = form->url;
  root->form = form;
  // Stays until the function returns, so forms fetched by a USE during the parse see this one as
  // still loading.
  const LoadingFormEntry loading(UrlText(form->url));
  if (int status = ParseComboFormRoot(root.get(), reader)) return status;
  ComboFormRoot* tree = root.release();
  delete form->comboForm;  // a reload replaces the former tree
  form->comboForm = tree;
  // A form without a top element is accepted; its samples can still serve as types for forms that
  // use it.
  if (tree->topElem == nullptr) return 0;
  form->screenFormUrl = form->url;
  if (int status = BuildComboFormElems(*tree->topElem, form)) return status;
  return CheckComboNesting(tree->topElem);
}

int ApplyComboAltElements(ComboNode* node) {
  // Runs from the last alt to the first. Since each condition is put in front of the existing one,
  // the first alt's condition ends up leftmost. The countdown form also handles an empty list with
  // an unsigned index.
  for (size_t i = node->children.size(); i-- > 0;) {
    if (node->children[i]->data.kind != kComboAlt) continue;
    if (int status = ApplyAltElement(node, i)) return status;
  }
  return 0;
}
