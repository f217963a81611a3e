// The item object: construction defaults, copies, lookups and the
// command-name registry.
#include "screens/fa_form_item.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "screens/screen_form.h"
#include "script/js_syntax_node.h"

namespace {

// The most items a screen form may hold, sample copies included: low enough
// that a refused form never grew the server by much.
constexpr uint32_t kMaxFormItems = 20000;

struct TagType {
  const char* tag;
  uint32_t type;
};

// Tags whose type depends on where they stand (LABEL, LINK, CHECK, COL and LINE) are not listed,
// because FaItemTypeOfTag settles them before it searches here. Tags that share a type cannot be
// told apart by type alone: GRID and LIST both give kFaList.
constexpr TagType kTagTypes[] = {
    {"IMAGE", kFaImage},
    {"EDIT", kFaEdit},
    {"COLOR-PICKER", kFaEdit},
    {"RICH-EDIT", kFaEdit},
    {"DELIM", kFaDelim},
    {"SPLIT", kFaSplit},
    {"ENTRY", kFaEntry},
    {"TREE-ENTRY", kFaEntry},
    {"TAB-ENTRY", kFaEntry},
    {"COMBO-ENTRY", kFaEntry},
    {"MENU", kFaMenu},
    {"MENU-ENTRY", kFaMenuEntry},
    {"COLUMNS", kFaColumns},
    {"LIST", kFaList},
    {"GRID", kFaList},
    {"LIST-ROW", kFaRow},
    {"ROW", kFaRow},
    {"CELL", kFaCell},
    {"FRAME", kFaFrame},
    {"COMMAND-HANDLER", kFaCommandHandler},
    {"CODE-EDIT", kFaCodeEdit},
    {"HYPER", kFaHyper},
    {"WEB-BROWSER", kFaWebBrowser},
    {"FILE-PREVIEW", kFaFilePreview},
    {"BR", kFaBr},
    {"PANEL", kFaPanel},
    {"UNIT", kFaPanel},
    {"FRAME-INIT", kFaPanel},
    {"COMPLEX-ITEM", kFaComplexItem},
    {"TABLE", kFaTable},
    {"TABLE-ROW", kFaTableRow},
    {"GROUP", kFaGroup},
    {"SEPARATOR", kFaSeparator},
    {"ADAPTIVE-BLOCK", kFaAdaptiveBlock},
    {"COLUMN-BLOCK", kFaColumnBlock},
    {"PAGE", kFaPage},
    {"SELECTOR", kFaSelector},
    {"MDI-CONTAINER", kFaMdiContainer},
    {"CONTAINER", kFaContainer},
    {"IF", kFaIf},
    {"ELSE", kFaElse},
    {"WITH", kFaWith},
    {"LOOP", kFaLoop},
    {"LOOP-HIER-SUBST", kFaLoopHierSubst},
    {"SUBST", kFaSubst},
    {"INSERT-ITEMS", kFaInsertItems},
};

// Looks at item itself first, then at its ancestors up to the root; a null item gives false.
bool InsideRow(const FaFormItem* item) {
  for (; item != nullptr; item = item->parent) {
    if (item->type == kFaRow) return true;
  }
  return false;
}

// Past containers and control items, the first other ancestor is a row.
bool LabelInRow(const FaFormItem* item) {
  // Relies on the enum's numbering: 36 to 42 runs from CONTAINER through the IF and LOOP kinds,
  // while SUBST (43) and INSERT-ITEMS (44) lie outside and stop the climb. A LABEL under IF under
  // ROW becomes a cell; under PANEL under ROW it stays a label.
  while (item != nullptr && item->type >= kFaContainer && item->type <= kFaLoopBody) {
    item = item->parent;
  }
  return item != nullptr && item->type == kFaRow;
}

// The nearest parent decides first, so a COL directly under COLUMNS stays a column even when those
// COLUMNS stand inside a row. Under another parent, a row further up makes it a cell.
uint32_t ColType(const FaFormItem* parent) {
  if (parent != nullptr && parent->type == kFaRow) return kFaCell;
  if (parent != nullptr && parent->type == kFaColumns) return kFaCol;
  return parent != nullptr && InsideRow(parent->parent) ? kFaCell : kFaCol;
}

// Runs only for new items and needs type to be set already. A copy skips it, since it would switch
// flags back on and replace the settings records that the copy shares with its source.
void ApplyTypeDefaults(FaFormItem* item) {
  item->flags[kFlagAutoUpdate] = 1;
  switch (item->type) {
    case kFaPage:
      item->flags[kFlagOwnTitle] = 1;
      break;
    case kFaSeparator:
      item->flags[kFlagSeparator] = 1;
      break;
    case kFaGroup:
      item->flags[kFlagFreeChildLabels] = 1;
      item->horizSpacingMultiplier = 3.0F;
      break;
    case kFaAdaptiveBlock:
    case kFaColumnBlock:
      item->flags[kFlagFreeChildLabels] = 1;
      break;
    case kFaList:
      item->listSettings = std::make_shared<FaListSettings>();
      break;
    case kFaRow:
      item->rowSettings = std::make_shared<FaRowSettings>();
      break;
    case kFaIf:
    case kFaWith:
    case kFaLoop:
    case kFaLoopHierSubst:
    case kFaSubst:
    case kFaInsertItems:
      item->control = std::make_shared<FaControlRecord>();
      break;
    default:
      break;
  }
}

// Distinct command names, numbered from 1 in the order they came. Parses
// on different threads register names at the same time.
struct CommandNames {
  std::mutex lock;
  std::vector<std::string> names;
};

// The language makes the first call's initialisation thread-safe, so the lock inside has only the
// names to guard.
CommandNames& Commands() {
  static auto* registry = new CommandNames();  // lives as long as the process
  return *registry;
}

}  // namespace

FaScript AdoptFaScript(JsSyntaxNode* tree) {
  if (tree == nullptr) return nullptr;
  // The tree must be freed through JsSyntaxNode::Delete, hence the custom deleter; the cast is
  // needed because the handle holds a const node. If creating the handle throws, shared_ptr runs
  // the deleter itself, so the tree does not leak.
  return FaScript(tree, [](const JsSyntaxNode* node) {
    JsSyntaxNode::Delete(const_cast<JsSyntaxNode*>(node));
  });
}

// The match is exact and case-sensitive. 0 can mean "no item" because the types start at 1; LINK
// and CHECK outside a row also end there.
uint32_t FaItemTypeOfTag(const char* tag, const FaFormItem* parent, bool multiline) {
  if (strcmp(tag, "LABEL") == 0) return LabelInRow(parent) ? kFaCell : kFaLabel;
  if (strcmp(tag, "LINK") == 0 || strcmp(tag, "CHECK") == 0) {
    return InsideRow(parent) ? uint32_t{kFaCell} : 0U;
  }
  if (strcmp(tag, "COL") == 0) return ColType(parent);
  if (strcmp(tag, "LINE") == 0) return multiline ? uint32_t{kFaMultiLine} : uint32_t{kFaLine};
  for (const TagType& entry : kTagTypes) {
    if (strcmp(tag, entry.tag) == 0) return entry.type;
  }
  return 0;
}

// Without an owner the item keeps number 0; with one, the counter is raised first and its new
// value taken.
FaFormItem::FaFormItem(uint32_t item_type, ScreenForm* owner, FaFormItem* parent_item)
    : form(owner), parent(parent_item) {
  type = item_type;
  ApplyTypeDefaults(this);
  if (owner != nullptr) itemNumber = ++owner->itemCounter;
}

// The object base starts afresh instead of being copied, and children stay empty; CopyItems adds
// them. Type and defaults arrive with the attributes.
FaFormItem::FaFormItem(const FaFormItem& source, ScreenForm* owner, FaFormItem* parent_item)
    : BmObject(), FaItemAttrs(source), form(owner), parent(parent_item) {
  if (owner != nullptr) itemNumber = ++owner->itemCounter;
}

// Gives back the reference that AppendChild took over for each child. The form and parent links
// are plain pointers and hold none.
FaFormItem::~FaFormItem() {
  for (FaFormItem* child : children) child->Release();
}

BmStr FaFormItem::GetClassName() const { return BmStr::FromText("FaFormItem"); }

void FaFormItem::CopyAttributes(const FaFormItem& source) {
  static_cast<FaItemAttrs&>(*this) = source;
}

// Reusing the entry keeps codes unique, which lets FindStyledValue stop at the first match;
// resetting it drops what an earlier value left behind. The pointer holds only until the next
// append to styledValues, and is null when memory runs out.
FaStyledValue* FaFormItem::ObtainStyledValue(uint32_t code) {
  for (FaStyledValue& entry : styledValues) {
    if (entry.code == code) {
      entry = FaStyledValue();
      entry.code = code;
      return &entry;
    }
  }
  try {
    styledValues.emplace_back();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  styledValues.back().code = code;
  return &styledValues.back();
}

const FaStyledValue* FaFormItem::FindStyledValue(uint32_t code) const {
  for (const FaStyledValue& entry : styledValues) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

int FaFormItem::GetChildCount(uint32_t* count) {
  *count = static_cast<uint32_t>(children.size());
  return 0;
}

int FaFormItem::GetChild(uint32_t index, BmVariant* out, uint32_t* next) {
  if (index >= children.size()) return 4;
  children[index]->AddRef();
  out->SetObject(children[index]);
  *next = index + 1;
  return 0;
}

// Unlike GetChild, adds no reference of its own before handing the child over.
int FaFormItem::GetChildRef(uint32_t index, BmVariant* out) {
  if (index >= children.size()) return 4;
  out->SetObject(children[index]);
  return 0;
}

int FaFormItem::SetChild(uint32_t, const BmVariant&) { return 3; }
int FaFormItem::GetMember(uint64_t, BmVariant*) { return 15; }
int FaFormItem::SetMember(uint64_t, const BmVariant&) { return 15; }
int FaFormItem::CallMember(uint64_t, VariantArray*, BmVariant*) { return 15; }

// The child's reference is consumed even on failure, so the caller must not release it after a 5.
// The child's parent link is not set here.
int FaFormItem::AppendChild(FaFormItem* child) {
  try {
    children.push_back(child);
  } catch (const std::bad_alloc&) {
    child->Release();
    return 5;
  }
  // The mark climbs one level per append, so a child needs its own children before it is appended;
  // CopyItems works in that order.
  if (child->type == kFaPage || child->containsPage != 0) containsPage = 1;
  return 0;
}

// Direct children are tried before any deeper item, so a near match beats one inside an earlier
// sibling. The item itself is not tested.
FaFormItem* FaFormItem::FindByNameAtom(uint64_t atom) const {
  for (FaFormItem* child : children) {
    if (child->nameAtom == atom) return child;
  }
  for (FaFormItem* child : children) {
    if (FaFormItem* found = child->FindByNameAtom(atom)) return found;
  }
  return nullptr;
}

// Searches depth-first in document order, finishing one child's subtree before the next child.
FaFormItem* FaFormItem::FindLoopHierSubst() const {
  for (FaFormItem* child : children) {
    if (child->type == kFaLoopHierSubst) return child;
    if (FaFormItem* found = child->FindLoopHierSubst()) return found;
  }
  return nullptr;
}

// Components are taken whole whatever their length, and looked up without
// interning: a name nothing was ever called cannot name a child.
FaFormItem* FaFormItem::FindByPath(const BmStr& path) {
  FaFormItem* item = this;
  const char* rest = path.Text();
  const char* end = rest + path.length;
  // "a.*.b" goes to child a, its first unnamed child (atom 0), then b. The first child with a
  // matching name is taken, without backtracking. An empty path returns this item.
  while (item != nullptr && rest < end) {
    const char* dot = static_cast<const char*>(memchr(rest, '.', end - rest));
    const char* stop = dot != nullptr ? dot : end;
    const uint64_t n = stop - rest;
    uint64_t atom = 0;
    const bool unnamed = n == 0 || (n == 1 && *rest == '*');
    if (!unnamed && !MemberNameTable().FindAtom(rest, n, &atom)) return nullptr;
    FaFormItem* next = nullptr;
    for (FaFormItem* child : item->children) {
      if (child->nameAtom == atom) {
        next = child;
        break;
      }
    }
    item = next;
    rest = dot != nullptr ? dot + 1 : end;
  }
  return item;
}

namespace {

// The items of source's subtree, counted up to limit + 1 at most, so that
// the walk costs no more than the copy it guards.
uint64_t CountItems(const FaFormItem& source, uint64_t limit) {
  uint64_t count = 1;
  for (const FaFormItem* child : source.children) {
    // Stopping here also keeps limit - count from wrapping below zero. With limit 2 and three
    // childless children, count goes 1, 2, 3 and the third child is not visited.
    if (count > limit) break;
    count += CountItems(*child, limit - count);
  }
  return count;
}

int CopyItems(const FaFormItem& source, FaFormItem* parent_item, ScreenForm* owner,
              FaFormItem** out) {
  auto* copy = new (std::nothrow) FaFormItem(source, owner, parent_item);
  if (copy == nullptr) return 5;
  for (const FaFormItem* child : source.children) {
    FaFormItem* child_copy = nullptr;
    int status = CopyItems(*child, copy, owner, &child_copy);
    if (status == 0) status = copy->AppendChild(child_copy);
    if (status != 0) {
      // Releasing the partial copy also releases the children already attached to it; a child that
      // failed to attach was released by AppendChild.
      copy->Release();
      return status;
    }
  }
  *out = copy;
  return 0;
}

}  // namespace

int FaFormItem::CloneTree(const FaFormItem& source, FaFormItem* parent_item, ScreenForm* owner,
                          FaFormItem** out) {
  if (owner == nullptr && parent_item != nullptr) owner = parent_item->form;
  if (owner == nullptr) return 3;
  // Samples instanced inside samples multiply: the size of the copy is
  // known before it is made, and a form past the cap is refused at once.
  const uint64_t room = owner->itemCounter < kMaxFormItems ? kMaxFormItems - owner->itemCounter : 0;
  // With the counter at 19990, room is 10: a subtree of 10 items passes and one of 11 is refused.
  // At the cap room is 0, and even a single item counts as 1.
  if (CountItems(source, room) > room) {
    return RaiseError(
        ("Screen form has more than " + std::to_string(kMaxFormItems) + " items").c_str());
  }
  return CopyItems(source, parent_item, owner, out);
}

uint32_t RegisterCommandName(const BmStr& name) {
  CommandNames& registry = Commands();
  const std::string text(name.Text(), name.length);
  // Held across both search and append, so two threads cannot add the same name twice.
  std::lock_guard<std::mutex> guard(registry.lock);
  for (size_t i = 0; i < registry.names.size(); ++i) {
    // Names are never removed or reordered, so a number stays valid once given: "A", "B", "A"
    // yield 1, 2, 1.
    if (registry.names[i] == text) return static_cast<uint32_t>(i + 1);
  }
  try {
    registry.names.push_back(text);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return static_cast<uint32_t>(registry.names.size());
}
