// Reading a combo form (".xmc"): the file's tree of element tags, the
// form's elements built from its data elements, and the check of its layout
// blocks.
#pragma once

#include <cstdint>

class XmForm;
class XmFormElem;
class XmTagReader;
struct ComboNode;

// The form reader's entry for a ".xmc" form, with the reader on the root
// tag. On success the form owns the tree (XmForm::comboForm).
[[nodiscard]] int LoadComboForm(XmForm* form, XmTagReader* reader);

// The attributes of one element tag applied to node, then its content.
[[nodiscard]] int ParseComboElemAttrs(ComboNode* node, XmTagReader* reader);
// The content of one element up to its end tag.
[[nodiscard]] int ParseComboChildren(ComboNode* node, XmTagReader* reader);
// The effect of node's alt children on their siblings, last alt first.
[[nodiscard]] int ApplyComboAltElements(ComboNode* node);

// The form elements of node's data elements under parent (the form itself
// for the top element).
[[nodiscard]] int BuildComboFormElems(const ComboNode& node, XmFormElem* parent);

// The layout blocks of node's subtree: PANEL ... PANEL-END and the like
// nest like brackets; records in GRID and LIST blocks get their kinds.
[[nodiscard]] int CheckComboNesting(ComboNode* node);
