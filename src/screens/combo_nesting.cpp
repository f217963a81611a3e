// The layout blocks of a combo form: PANEL, LINE, PAGE, GRID and LIST open
// blocks that their "-END" tags close among the same siblings.
#include <string>
#include <vector>

#include "base/thread_error.h"
#include "screens/combo_form_loader.h"
#include "screens/combo_node.h"
#include "util/bm_url.h"

namespace {

// One kind of layout block. The text is the closing tag as a user writes it, for the error about a
// closer that matches nothing.
struct BlockTag {
  int32_t opener;
  int32_t closer;
  const char* text;
};

constexpr BlockTag kBlocks[] = {
    {kComboPanel, kComboPanelEnd, "<PANEL-END/>"}, {kComboLine, kComboLineEnd, "<LINE-END/>"},
    {kComboPage, kComboPageEnd, "<PAGE-END/>"},    {kComboGrid, kComboGridEnd, "<GRID-END/>"},
    {kComboList, kComboListEnd, "<LIST-END/>"},
};

std::string Position(const ComboNode& node) {
  const BmStr text = FormatSourcePosition(node.data.sourcePos.source, node.data.sourcePos.line);
  return std::string(text.Text(), text.length);
}

}  // namespace

// The stack of open blocks lives for one node's children, so a block opened under one parent
// cannot be closed under another. A sample node passes at once and its subtree stays unchecked.
int CheckComboNesting(ComboNode* node) {
  if (node->data.sample || node->children.empty()) return 0;
  std::vector<ComboNode*> open;
  for (const auto& owned : node->children) {
    ComboNode* child = owned.get();
    if (int status = CheckComboNesting(child)) return status;
    const int32_t kind = child->data.kind;
    bool handled = false;
    for (const BlockTag& block : kBlocks) {
      if (kind == block.opener) {
        open.push_back(child);
        handled = true;
      } else if (kind == block.closer) {
        // A closer must match the innermost open block: after PANEL and LINE, a PANEL-END finds
        // LINE on top and fails, as does a closer with nothing open.
        if (open.empty() || open.back()->data.kind != block.opener) {
          return RaiseUserError(
              ("Unbalanced " + std::string(block.text) + ". " + Position(*child)).c_str());
        }
        child->opener = open.back();
        open.pop_back();
        handled = true;
      }
    }
    // Only the innermost open block decides: a record in a PANEL that itself stands in a GRID
    // keeps its kind.
    if (handled || open.empty() || !child->IsRecord()) continue;
    if (open.back()->data.kind == kComboGrid) {
      child->data.kind = kComboGridRecord;
    } else if (open.back()->data.kind == kComboList) {
      if (child->data.multiplicity != 2) {
        return RaiseUserError(("Only MULTIPLE record is allowed inside LIST." + Position(*child)).c_str());
      }
      child->data.kind = kComboListRecord;
    }
  }
  if (open.empty()) return 0;
  // Blocks left open after the last child are an error, and the innermost one is named first.
  return RaiseUserError(("Unbalanced element. " + Position(*open.back()) + "\r\n(In " +
                         Position(*node) + ")")
                            .c_str());
}
