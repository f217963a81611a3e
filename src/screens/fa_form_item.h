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
#include <optional>
#include <utility>
#include <vector>

#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/js_source_pos.h"
#include "screens/fa_measure.h"
#include "util/bm_url.h"

class FaFormItem;
class JsSyntaxNode;
class XmTagReader;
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

// Options that may be on, off or not given: 0 given as "1", 1 given
// otherwise, 2 not given.
constexpr uint8_t kFaNotGiven = 2;

// The flags of an item, indexes into FaItemAttrs::flags.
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
  kFlagChildExactWidth,
  kFlagHideOverflowChildren,
  kFlagRunMasterActions,
  kFlagHorizScroll,
  kFlagPairWrapper,
  kFlagCircleBorder,  // BORDER-SHAPE "circle"
  kFlagAspectRatio,
  kFlagShortSpacing,  // SPACING "short"
  kFlagOuterStdMarginsByDefault,
  kFlagListCellPadding,
  kFlagPassive,
  kFlagCloseDropDown,
  kFlagAutoUpdate,
  kFlagEvaluateOnce,
  kFlagUpdateSelEnabledStates,
  kFlagPersistentState,
  kFlagMoveable,
  kFlagSeparator,
  kFlagVertical,
  kFlagSimpleList,
  kFlagReadOnly,
  kFlagTipDefault,
  kFlagTipClippedText,
  kFlagFreeChildLabels,
  kFlagAutoLabel,
  kFlagKeepRight,
  kFlagKeepToPrev,  // KEEP-TO-PREV or KEEP-WITH-PREV
  kFlagKeepWithNext,
  kFlagFullWidth,
  kFlagFixedWidth,
  kFlagFullCellWidth,
  kFlagFullHeight,
  kFlagFullHspan,
  kFlagIgnoreParentPadding,
  kFlagFlat,
  kFlagUniformSpaceAlloc,
  kFlagEndEllipsis,
  kFlagAutoHeight,  // HEIGHT "auto"
  kFlagCaption,
  kFlagShadow,
  kFlagGradientGiven,
  kFlagScrollBarOverlap,
  kFlagExactWidth,
  kFlagNoDefaultEntry,
  kFlagTransferablePressedState,
  kFlagAllowEmpty,    // IMAGE
  kFlagDevicePixels,  // IMAGE
  kFlagNumSpaces,
  kFlagIgnoreErrors,
  kFlagSunken,
  kFlagRaised,
  kFlagActiveAutoHeight,
  kFlagHasErrorText,
  kFlagEmptyOrder,  // ORDER=""
  kFlagOrderDesc,   // ORDER-DIR="-" without sort keys
  kFlagStaticOrder,
  kFlagLocalSort,
  kFlagDefaultSort,
  kFlagUrlNoUpdate,
  kFlagCount,
};

// The compiled script attributes of an item, indexes into
// FaItemAttrs::scripts.
enum FaItemScript : uint32_t {
  kScriptNameExpr,
  kScriptSource,
  kScriptTitleExpr,
  kScriptEmptyTextExpr,
  kScriptImageUrlExpr,
  kScriptValueExpr,
  kScriptAlignExpr,
  kScriptTextAlignExpr,
  kScriptKey,
  kScriptAction,
  kScriptSetSelAction,
  kScriptOpenAction,
  kScriptDeleteAction,
  kScriptOnUpdateSource,  // or DESTROY-ACTION
  kScriptCheckValueAction,
  kScriptSetValueAction,
  kScriptUpdateAction,
  kScriptOnCreate,
  kScriptOnBeforeBuild,
  kScriptOnBuild,
  kScriptOnSelChange,
  kScriptOnCopy,
  kScriptShowCondition,
  kScriptEnableExpr,
  kScriptCheckedExpr,
  kScriptReadOnlyExpr,
  kScriptLabelTitleExpr,  // or COL-TITLE-EXPR on cells
  kScriptLabelImageUrlExpr,
  kScriptMultilineExpr,
  kScriptWidthExpr,
  kScriptHeightExpr,
  kScriptMinHeightExpr,
  kScriptHorizPosExpr,
  kScriptVertPosExpr,
  kScriptOnMouseDown,
  kScriptOnMouseHold,
  kScriptOnPressedMouseMove,
  kScriptOnDoubleClick,
  kScriptOnRightMouseDown,
  kScriptOnContextMenu,
  kScriptOnVisualStateChange,
  kScriptOnKeyDown,
  kScriptAutoCompleteSource,
  kScriptOnClose,
  kScriptOnCommand,
  kScriptOnCheckCommand,
  kScriptEffectsExpr,  // IMAGE
  kScriptPrintFormatAttrExpr,
  kScriptCount,
};

// The states an item distinguishes (bits of FaItemAttrs::states).
enum FaItemState : uint8_t {
  kStateHover = 1,
  kStatePressed = 2,
  kStateFocused = 4,
  kStateDisabled = 8,
};

// Settings of LIST and GRID items.
struct FaListSettings {
  uint8_t hierExpanded = 0;
  uint8_t singleSel = 0;
  FaScript singleSelExpr;
  uint8_t fast = kFaNotGiven;
  uint8_t asyncUpdate = kFaNotGiven;
  uint8_t fullLoad = 0;
  uint8_t useKeySel = 0;
  uint8_t moveSelOnDelete = 0;
  uint8_t isGrid = 0;
  uint8_t marks = 0;
  uint8_t varRowHeight = 0;
  uint8_t fullRowSelect = 0;
  uint8_t gridLines = 0;
  uint8_t rowMarks = 0;
  uint8_t noSel = 0;
  BmStr zero;
  FaScript rowHeightExpr;
  FaScript rowMinHeightExpr;
  BmStr catalog;
  FaScript xqueryQualExpr;
  FaScript ftFilter;
  FaScript xqueryFieldsExpr;
  FaScript onLoopArrayReady;
};

// Settings of rows.
struct FaRowSettings {
  FaScript hasHierChildrenExpr;
  FaScript expandedExpr;
  FaScript setExpandedAction;
  uint8_t innerItem = 0;
  uint8_t header = 0;
  uint8_t multiple = 0;
  FaScript delimLeftMarginExpr;
};

// Settings of IF, WITH, LOOP, LOOP-HIER-SUBST, SUBST and INSERT-ITEMS.
struct FaControlRecord {
  FaScript expr;
  uint64_t varAtom = 0;
  uint64_t levelVarAtom = 0;  // LOOP: VAR + "__HierLevel"
  uint64_t indexVarAtom = 0;  // LOOP: VAR + "__Index"
  BmStr unitName;             // SUBST: TYPE, else UNIT
  FaScript unitExpr;
  FaScript formExpr;
  FaScript formDataExpr;
  FaScript masterItemExpr;
  uint64_t matchingKey = 0;
};

// Settings of EDIT-kind items.
struct FaEditSettings {
  uint8_t activeEdit = 0;
  uint8_t password = 0;
  uint8_t filePath = 0;
  uint8_t dirPath = 0;
  uint8_t logView = 0;
  uint8_t defaultColors = 0;
  uint8_t stdPadding = 0;
  uint32_t maxLen = 0;
  uint32_t len = 0;
};

// Sub-records made on first use; copies get their own.
struct FaFontSettings {
  BmStr name;
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strikeOut = 0;
  FaScript italicExpr;
  FaScript strikeOutExpr;
};
struct FaLinkSettings {
  BmUrl href;
  FaScript hrefExpr;
  BmStr target;
  uint8_t checkAlways = 0;
};
struct FaUrlSettings {
  BmUrl url;
  FaScript urlExpr;
};
struct FaBkSettings {
  BmUrl imageUrl;
  FaScript imageExpr;
};

// A sort key of ORDER, ORDER1, ...
struct FaSortKey {
  FaScript expr;
  uint8_t ascending = 1;
};

// A parameter a sample declares (ATTRIBUTE or PARAM-).
struct FaDeclaredAttr {
  uint64_t atom = 0;
  uint32_t kind = 0;  // 0 none, 2 string, 3 integer, 5 bool
  uint8_t byParam = 0;
  uint8_t required = 0;
  uint8_t expression = 0;
  uint8_t hasDefault = 0;
  BmStr defaultText;
  JsSourcePos pos;
};

// An ATTRIBUTE-MAPPING: instance attributes routed to inner items.
struct FaAttrMapping {
  std::vector<BmStr> names;
  std::vector<uint64_t> targets;
  BmStr newName;
  BmStr newValue;
  uint8_t keepOriginal = 0;
};

// The value an instance gives a declared parameter.
struct FaDeclaredValue {
  uint64_t atom = 0;
  uint32_t kind = 0;
  BmStr text;
  int64_t integer = 0;
  uint8_t boolean = 0;
  JsSourcePos pos;
  FaScript expr;
};

// One style attribute's value (code 1 to 37), read by the code's value
// kind: measures (a pair in the first two; four sides as left, top, right,
// bottom), a number (flag, integer, font class, 0x00BBGGRR colour), a
// fraction, a text, or a compiled expression.
struct FaStyledValue {
  uint32_t code = 0;
  FaMeasure measures[4];
  int64_t number = 0;
  float fraction = 0;
  BmStr text;
  FaScript expr;
};

// Everything an item's tag says about it: a copy made for a sample's
// instance copies all of it (lists and sub-records deep, compiled scripts
// and type-extension records shared).
struct FaItemAttrs {
  uint32_t type = 0;
  uint64_t nameAtom = 0;
  uint64_t innerAlias = 0;
  std::vector<uint64_t> innerZones;
  uint8_t sample = 0;
  const FaFormItem* sampleSource = nullptr;

  uint8_t flags[kFlagCount] = {};
  FaScript scripts[kScriptCount];

  BmStr title;
  BmStr labelTitle;  // LABEL-TITLE, or COL-TITLE on cells
  BmStr value;
  BmStr zone;
  BmUrl imageUrl;
  BmUrl labelImageUrl;
  uint64_t overflowIndicatorType = 0;

  uint8_t rightClick = kFaNotGiven;
  uint8_t multiline = kFaNotGiven;
  uint8_t vertScroll = kFaNotGiven;
  uint8_t scrollBarAutoHide = kFaNotGiven;
  uint8_t expanded = kFaNotGiven;
  uint8_t stdMargins = kFaNotGiven;
  uint8_t v2Spacing = kFaNotGiven;
  uint8_t v3Spacing = kFaNotGiven;
  uint8_t border = kFaNotGiven;
  uint8_t autoUpdateCmd = 1;

  uint32_t align = 0;
  uint32_t textAlign = 0;
  uint32_t vertAlign = 0;
  uint32_t childVertAlign = 0;
  uint32_t labelSide = 0;
  uint32_t gradientDirection = 0;
  uint32_t positionBase = 0;
  uint32_t switchType = 0;

  FaMeasure width;
  FaMeasure minWidth;
  FaMeasure maxWidth;
  FaMeasure height;
  FaMeasure minHeight;
  FaMeasure maxHeight;

  uint32_t cmd = 0;  // CMD or CMD-NAME
  uint32_t handleCmd = 0;

  uint8_t states = 0;
  std::vector<FaStyledValue> styledValues;

  std::vector<FaDeclaredAttr> declaredAttrs;
  std::vector<FaAttrMapping> attrMappings;
  std::vector<FaDeclaredValue> declaredValues;
  std::vector<std::pair<BmStr, BmStr>> passThrough;
  BmStr errorText;
  BmStr unit;
  std::vector<FaSortKey> sortKeys;

  std::optional<FaFontSettings> font;
  std::optional<FaLinkSettings> link;
  std::optional<FaUrlSettings> urlSettings;
  std::optional<FaBkSettings> background;

  uint8_t containsPage = 0;
  uint8_t isCheck = 0;
  uint8_t isLink = 0;

  // Type extension: inline values, or records shared with copies.
  // typeFlags by type: LABEL ALLOW-COPY, MINIMIZE-WIDTH, PAIR-START; SPLIT
  // FIXED, FULL-SPACE, THICK, TRANSPARENT; MENU GLOBAL; COL FIXED-WIDTH;
  // FRAME OPTIONAL; ADAPTIVE-BLOCK LEFT-SIDE-LABELS, COLUMNS,
  // PREFER-ONE-ITEM-PER-ROW; COLUMN-BLOCK AUTO-BREAK; HYPER and
  // WEB-BROWSER EDITABLE, NO-INIT-PAGE.
  uint8_t typeFlags[4] = {};
  uint64_t indent = 0;            // CELL
  FaScript typeScript;            // CODE-EDIT content type; browser page load
  float horizSpacingMultiplier = 0;  // GROUP
  int32_t maxColumns = 0;         // COLUMN-BLOCK
  uint32_t labelAlign = 0;        // COLUMN-BLOCK
  uint64_t viewAtom = 0;          // MENU, COMPLEX-ITEM
  uint8_t menuEntries = 0;        // COMPLEX-ITEM
  FaEditSettings edit;            // EDIT kinds
  std::shared_ptr<FaListSettings> listSettings;
  std::shared_ptr<FaRowSettings> rowSettings;
  std::shared_ptr<FaControlRecord> control;

  JsSourcePos sourcePos;
};

class FaFormItem : public BmObject, public FaItemAttrs {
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

  // The attributes every item tag accepts, read from the reader's tag.
  [[nodiscard]] int ParseCommonAttrs(XmTagReader* reader);
  // The attributes of an ordinary item tag: the common ones, a sample's
  // parameters, then the further ones.
  [[nodiscard]] int ParseTagAttrs(XmTagReader* reader);

  // Sample parameters and their values (fa_sample_params.cpp).
  [[nodiscard]] int ParseAttrDecl(XmTagReader* reader);
  [[nodiscard]] int ParseAttrMapping(XmTagReader* reader);
  [[nodiscard]] int ParseParamAttrs(XmTagReader* reader);
  [[nodiscard]] int ApplyAttrDecls(XmTagReader* reader);
  const FaAttrMapping* FindAttrMapping(const char* name) const;
  [[nodiscard]] int ApplyAttrMapping(XmTagReader* reader, uint64_t index,
                                     const FaAttrMapping& mapping);
  [[nodiscard]] int DropAttrs(const BmStr& value);
  void CollectPassThroughAttrs(XmTagReader* reader);
  // The styled value of code, emptied, or a new one appended.
  FaStyledValue* ObtainStyledValue(uint32_t code);
  // The styled value of code, or null.
  const FaStyledValue* FindStyledValue(uint32_t code) const;

  ScreenForm* form = nullptr;
  FaFormItem* parent = nullptr;
  std::vector<FaFormItem*> children;  // owned
  uint32_t itemNumber = 0;
};

// The number of a command name in the process-wide registry (1-based),
// added when new. 0 when memory runs out.
uint32_t RegisterCommandName(const BmStr& name);

// The type that tag gives under parent, or 0 when the tag is no item tag
// there.
uint32_t FaItemTypeOfTag(const char* tag, const FaFormItem* parent, bool multiline);
