// The tree of a combo form (".xmc"): one node per element tag of the file,
// data elements and layout tags alike, under a root that the form owns.
//
// Built once while the form loads and read without locks afterwards. Copies
// of a node (named types, INHERIT) share its compiled expressions, which are
// counted (FormExprRef), so every tree frees them once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bm_str.h"
#include "base/js_source_pos.h"
#include "base/ref.h"
#include "forms/form_expr.h"
#include "forms/xm_form.h"
#include "screens/fa_measure.h"
#include "util/bm_url.h"

enum ComboNodeKind : int32_t {
  kComboString = 0,  // also TYPE "attribute" and "binary"
  kComboInteger = 1,
  kComboReal = 2,
  kComboBool = 3,
  kComboAlt = 4,
  kComboDate = 5,
  kComboRecord = 6,
  kComboMethod = 7,
  kComboRoot = 8,
  kComboLabel = 9,
  kComboButton = 10,
  kComboLink = 11,
  kComboImage = 12,
  kComboEntry = 13,
  kComboDelim = 14,
  kComboPanel = 15,
  kComboPanelEnd = 16,
  kComboLine = 17,
  kComboLineEnd = 18,
  kComboPage = 19,
  kComboPageEnd = 20,
  kComboGrid = 21,
  kComboGridEnd = 22,
  kComboRow = 23,
  kComboList = 24,
  kComboListEnd = 25,
  kComboColumns = 26,
  kComboCol = 27,
  kComboScreenFragment = 28,
  kComboPrintFragment = 29,
  kComboPrintToc = 30,
  kComboGridRecord = 32,
  kComboListRecord = 33,
};

// The expression attributes of an element tag, in their slot order.
enum ComboExprSlot : int32_t {
  kComboExpr = 0,
  kComboExprInit,
  kComboPreprocessExpr,
  kComboTrigger,
  kComboUpdateAction,
  kComboExistReq,
  kComboForeignArray,
  kComboElemExpr,
  kComboEnableExpr,
  kComboReadOnlyExpr,
  kComboAction,
  kComboHrefExpr,
  kComboPrintSubstExpr,
  kComboExprSlotCount,
};

// Everything a node is besides its place in the tree: what a copy takes.
struct ComboNodeData {
  int32_t kind = kComboRecord;
  uint64_t name = 0;  // member-name atom; 0 for layout tags
  JsSourcePos sourcePos;
  std::string fragmentText;
  bool sample = false;
  bool dataElem = false;
  uint32_t multiplicity = 0;  // 0 none, 1 SINGLE, 2 MULTIPLE
  bool temp = false;
  bool notNull = false;
  bool optional = false;
  bool exportIgnoreExistReq = false;
  bool readOnly = false;
  bool attribute = false;  // TYPE "attribute": an XML attribute of its parent
  bool page = false;
  bool set = false;
  bool transparent = false;
  bool hiddenOnScreen = false;
  bool hiddenInPrint = false;
  BmStr title;
  BmStr titleExprText;
  FormExprRef titleExpr;
  BmStr value;
  bool hasPrintTitle = false;
  BmStr printTitle;
  BmStr shortTitle;
  int32_t align = 1;  // 1 left, 2 center, 3 right
  uint8_t hspan = 1;
  bool multiline = false;
  bool urlSubtype = false;
  FaMeasure width;
  FaMeasure height;
  BmUrl url;
  FormExprRef urlExpr;
  uint64_t maxLen = 0;
  bool binary = false;
  int64_t precision = 0;
  bool numSpaces = false;
  bool printTrue = false;
  bool flat = false;
  bool header = false;
  int32_t expanded = 2;  // 0 expanded, 1 collapsed, 2 unspecified
  BmStr zone;
  BmStr tocId;
  bool showTocId = true;
  bool printSepTitle = false;
  BmStr printStyle;
  BmStr defaultValue;
  bool exprShowErrors = false;
  FormExprRef exprs[kComboExprSlotCount];
  bool ignoreAltStart = false;
  bool hasPages = false;  // a PAGE below, or a record shown as a page
};

class ComboFormRoot;

struct ComboNode {
  ComboNodeData data;
  ComboFormRoot* root = nullptr;
  ComboNode* parent = nullptr;
  std::vector<std::unique_ptr<ComboNode>> children;
  ComboNode* opener = nullptr;  // of a "-END" node: the node it closes
  // Nodes in this subtree, the node included: set when the node joins its
  // parent (and taken over by a copy), so that the size of a copy is known
  // before it is made.
  uint64_t subtreeCount = 1;

  virtual ~ComboNode() = default;

  ComboNode* ChildByName(uint64_t atom) const;
  bool IsRecord() const {
    return data.kind == kComboRecord || data.kind == kComboGridRecord ||
           data.kind == kComboListRecord;
  }
};

class ComboFormRoot : public ComboNode, public FormComboTree {
 public:
  struct UsedForm {
    ComboFormRoot* root;
    Ref<XmForm> form;  // keeps the used form, and with it its tree, alive
  };

  BmUrl fileUrl;
  ComboNode* topElem = nullptr;
  std::vector<UsedForm> usedForms;  // no duplicates, in the order added
  bool tocAutoOrder = true;
  bool showScreenToc = false;
  bool landscape = false;
  BmUrl stylesUrl;
  XmForm* form = nullptr;  // the owner
  FormExprRef printScript;  // nothing fills it yet
  uint64_t nodeCount = 1;   // nodes made in this tree so far, copies included

  ComboFormRoot();

  // Adds other and, the same way, the forms it uses: each once. 0 or 5.
  [[nodiscard]] int AddUsedForm(ComboFormRoot* other);
};

// The most nodes one combo form may hold, copies of named types and
// INHERIT included: types that each hold two copies of the one before
// double with every line, so a form past this is refused before the copy.
inline constexpr uint64_t kMaxComboNodes = 50000;

// The node a dotted path names from node (the first child of each name),
// or null. An empty path names node itself.
ComboNode* FindComboNodeByPath(ComboNode* node, const std::string& path);

// A deep copy of source under new_parent (children copied too, expressions
// shared). Null when memory runs out.
std::unique_ptr<ComboNode> CloneComboNode(const ComboNode& source, ComboNode* new_parent);
