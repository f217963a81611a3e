// FaFormItem: one item of a screen form's tree (a label, an edit box, a
// row, a panel, a control structure such as IF or LOOP).
//
// Items are made by the screen-form parse on the thread that holds the
// form's lock and are read-only once the form is parsed. Compiled scripts
// and type-extension records are shared with copies made from an item
// (samples and their instances), so they are counted: each lives until its
// last holder goes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/js_source_pos.h"
#include "screens/fa_measure.h"
#include "util/bm_url.h"

class JsSyntaxNode;
struct ScreenForm;

// A compiled script attribute, shared by an item and its copies.
using FaScript = std::shared_ptr<const JsSyntaxNode>;
// Takes over a tree that ParseScript made (null gives an empty script).
FaScript AdoptFaScript(JsSyntaxNode* tree);

enum FaItemType : uint32_t {
  kFaLabel = 1,
  kFaImage = 2,
  kFaEdit = 3,
  kFaDelim = 4,
  kFaSplit = 5,
  kFaEntry = 6,
  kFaMenu = 7,
  kFaMenuEntry = 8,
  kFaColumns = 9,
  kFaCol = 10,
  kFaList = 11,
  kFaRow = 12,
  kFaCell = 13,
  kFaFrame = 15,
  kFaCommandHandler = 16,
  kFaCodeEdit = 17,
  kFaHyper = 18,
  kFaWebBrowser = 19,
  kFaFilePreview = 20,
  kFaBr = 21,
  kFaPanel = 23,
  kFaComplexItem = 24,
  kFaLine = 25,
  kFaMultiLine = 26,
  kFaTable = 27,
  kFaTableRow = 28,
  kFaGroup = 29,
  kFaSeparator = 30,
  kFaAdaptiveBlock = 31,
  kFaColumnBlock = 32,
  kFaPage = 33,
  kFaSelector = 34,
  kFaMdiContainer = 35,
  kFaContainer = 36,
  kFaIf = 37,
  kFaElse = 38,
  kFaWith = 39,
  kFaLoop = 40,
  kFaLoopHierSubst = 41,
  kFaLoopBody = 42,
  kFaSubst = 43,
  kFaInsertItems = 44,
};

// Options that may be on, off or not given.
constexpr uint8_t kFaNotGiven = 2;

// The boolean item flags, indexes into FaFormItem::flags.
enum FaItemFlag : uint32_t {
  kFlagDropDown,
  kFlagDropDownBase,
  kFlagOwnTitle,
  kFlagLiveTitle,
  kFlagBuildOnce,
  kFlagSourceFromBaseItem,
  kFlagDetachFromDoc,
  kFlagAdaptive,
  kFlagUnifyColumns,
  kFlagChildStdPos,
  kFlagCoreFocus,
  kFlagCount,
};

// Settings of LIST and GRID items.
struct FaListSettings {
  uint8_t fast = kFaNotGiven;
  uint8_t asyncUpdate = kFaNotGiven;
};

// Settings of rows.
struct FaRowSettings {
  uint8_t multiple = 0;
};

// Settings of IF, WITH, LOOP, LOOP-HIER-SUBST, SUBST and INSERT-ITEMS.
struct FaControlRecord {
  FaScript expr;
  uint64_t varAtom = 0;
};

// Sub-records made on first use; copies get their own.
struct FaFontSettings {
  BmStr name;
};
struct FaLinkSettings {
  BmUrl href;
};
struct FaUrlSettings {
  BmUrl url;
};
struct FaBkSettings {
  uint32_t color = 0;
};

class FaFormItem : public BmObject {
 public:
  // A new item of type in form under parent (either may be null); takes
  // the form's next item number.
  FaFormItem(uint32_t item_type, ScreenForm* owner, FaFormItem* parent);
  // A copy of source's attributes, without its children, numbered in form.
  FaFormItem(const FaFormItem& source, ScreenForm* owner, FaFormItem* parent);
  ~FaFormItem() override;

  BmStr GetClassName() const override;
  bool IsArray() override { return true; }
  bool HasDirectAccess() override { return true; }

  [[nodiscard]] virtual int GetChildCount(uint32_t* count);
  // The child at index with one added reference and index + 1; 4 past the
  // end.
  [[nodiscard]] virtual int GetChild(uint32_t index, BmVariant* out, uint32_t* next);
  [[nodiscard]] virtual int GetChildRef(uint32_t index, BmVariant* out);
  [[nodiscard]] virtual int SetChild(uint32_t index, const BmVariant& value);
  // Items publish no script members: 15.
  [[nodiscard]] virtual int GetMember(uint64_t atom, BmVariant* out);
  [[nodiscard]] virtual int SetMember(uint64_t atom, const BmVariant& value);
  [[nodiscard]] virtual int CallMember(uint64_t atom, VariantArray* args, BmVariant* out);

  // Every attribute of source (not the tree links, number or children).
  void CopyAttributes(const FaFormItem& source);

  FaFormItem* FindByNameAtom(uint64_t atom) const;
  FaFormItem* FindLoopHierSubst() const;
  // Dotted path of child names; "*" or an empty part is the unnamed child.
  FaFormItem* FindByPath(const BmStr& path);

  // A deep copy of source under parent in form (the parent's form when
  // form is null; 3 with neither).
  [[nodiscard]] static int CloneTree(const FaFormItem& source, FaFormItem* parent,
                                     ScreenForm* form, FaFormItem** out);

  // Takes over child; marks this item as holding a page when child does.
  [[nodiscard]] int AppendChild(FaFormItem* child);

  // --- Identity and tree.
  uint32_t type = 0;
  ScreenForm* form = nullptr;
  FaFormItem* parent = nullptr;
  uint64_t nameAtom = 0;
  FaScript nameExpr;
  uint64_t innerAlias = 0;
  std::vector<uint64_t> innerZones;
  std::vector<FaFormItem*> children;  // owned
  uint8_t sample = 0;
  const FaFormItem* sampleSource = nullptr;

  uint8_t flags[kFlagCount] = {};
  uint32_t itemNumber = 0;

  // --- Texts, behaviour and layout.
  BmStr title;
  FaScript titleExpr;
  BmStr value;
  FaScript valueExpr;
  uint8_t rightClick = kFaNotGiven;
  uint8_t multiline = kFaNotGiven;
  uint8_t vertScroll = kFaNotGiven;
  uint8_t scrollBarAutoHide = kFaNotGiven;
  uint8_t expanded = kFaNotGiven;
  uint8_t stdMargins = kFaNotGiven;
  uint8_t v2Spacing = kFaNotGiven;
  uint8_t v3Spacing = kFaNotGiven;
  uint8_t border = kFaNotGiven;
  uint8_t autoUpdate = 1;
  uint8_t autoUpdateCmd = 1;
  uint8_t separator = 0;
  uint8_t freeChildLabels = 0;
  FaMeasure width;
  FaMeasure height;
  FaScript widthExpr;
  FaScript heightExpr;
  uint32_t cmdName = 0;
  uint32_t handleCmd = 0;

  // --- Sub-records, made on first use.
  std::unique_ptr<FaFontSettings> font;
  std::unique_ptr<FaLinkSettings> link;
  std::unique_ptr<FaUrlSettings> urlSettings;
  std::shared_ptr<FaBkSettings> background;  // a loop body shares its loop's

  uint8_t containsPage = 0;
  uint8_t isCheck = 0;
  uint8_t isLink = 0;

  // --- Type extension, shared with copies.
  float horizSpacingMultiplier = 0;
  std::shared_ptr<FaListSettings> listSettings;
  std::shared_ptr<FaRowSettings> rowSettings;
  std::shared_ptr<FaControlRecord> control;

  JsSourcePos sourcePos;
};

// The number of a command name in the process-wide registry (1-based),
// added when new. 0 when memory runs out.
uint32_t RegisterCommandName(const BmStr& name);

// The type that tag gives under parent, or 0 when the tag is no item tag
// there.
uint32_t FaItemTypeOfTag(const char* tag, const FaFormItem* parent, bool multiline);
