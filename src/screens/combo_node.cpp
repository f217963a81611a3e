/*
 * Finds and copies nodes of a combo form's tree and gathers the forms it uses. A path is followed
 * one ChildByName step per segment, comparing atoms instead of text. Copies are made from the top
 * down, so each child finds its new parent and root already set. Running out of memory while
 * copying or adding a form is returned as null or 5, not thrown.
 */
#include "screens/combo_node.h"

#include "base/name_atom_table.h"

ComboNode* ComboNode::ChildByName(uint64_t atom) const {
  for (const auto& child : children) {
    if (child->data.name == atom) return child.get();
  }
  return nullptr;
}

ComboFormRoot::ComboFormRoot() {
  data.kind = kComboRoot;
  root = this;
}

int ComboFormRoot::AddUsedForm(ComboFormRoot* other) {
  for (const UsedForm& used : usedForms) {
    if (used.root == other) return 0;
  }
  try {
    // Recorded before other's own list is walked, so forms that use each other end at the
    // duplicate check above instead of recursing forever.
    usedForms.push_back(UsedForm{other, Ref<XmForm>::Share(other->form)});
  } catch (const std::bad_alloc&) {
    return 5;
  }
  // The list may not grow while it is walked: take the other's by index.
  for (size_t i = 0; i < other->usedForms.size(); ++i) {
    if (int status = AddUsedForm(other->usedForms[i].root)) return status;
  }
  return 0;
}

ComboNode* FindComboNodeByPath(ComboNode* node, const std::string& path) {
  size_t start = 0;
  while (node != nullptr && start < path.size()) {
    size_t dot = path.find('.', start);
    if (dot == std::string::npos) dot = path.size();
    // A segment that names no atom names no child: nothing is interned.
    uint64_t atom = 0;
    if (!MemberNameTable().FindAtom(path.data() + start, dot - start, &atom)) return nullptr;
    node = node->ChildByName(atom);
    // For "a.b" the segments start at 0 and 2; a trailing dot, as in "a.", adds no segment.
    start = dot + 1;
    if (dot == path.size()) break;
  }
  return node;
}

std::unique_ptr<ComboNode> CloneComboNode(const ComboNode& source, ComboNode* new_parent) {
  std::unique_ptr<ComboNode> copy(new (std::nothrow) ComboNode());
  if (copy == nullptr) return nullptr;
  try {
    copy->data = source.data;
    copy->subtreeCount = source.subtreeCount;
    // new_parent must not be null, since the root comes from it. The opener stays null in the
    // copy, and adding the copy to new_parent's children is left to the caller.
    copy->parent = new_parent;
    copy->root = new_parent->root;
    copy->children.reserve(source.children.size());
    for (const auto& child : source.children) {
      std::unique_ptr<ComboNode> child_copy = CloneComboNode(*child, copy.get());
      if (child_copy == nullptr) return nullptr;
      copy->children.push_back(std::move(child_copy));
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return copy;
}
