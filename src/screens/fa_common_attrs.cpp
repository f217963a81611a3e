// The attributes every item tag accepts, in the order they are read: the
// first failure ends the item, and the fields set before it keep their new
// values.
#include <cstring>
#include <string>

#include "base/owned_str_array.h"
#include "base/str_edit.h"
#include "base/thread_error.h"
#include "screens/fa_attr_reader.h"
#include "screens/fa_style_attrs.h"
#include "util/xm_tag_reader.h"

namespace {

// Ties an attribute to the item flag it sets; two rows may share a flag, and then the later row
// wins when both attributes are present.
struct FlagRow {
  const char* name;
  FaItemFlag flag;
};

// Ties an attribute to the slot of the item's script array that receives the compiled script.
struct ScriptRow {
  const char* name;
  FaItemScript slot;
};

// One accepted word of an attribute and the number stored for it. Words are compared exactly, case
// included.
struct EnumWord {
  const char* word;
  uint32_t code;
};

// Reading flags cannot fail; the constant 0 lets a step end with this call. Rows are applied in
// table order.
int ReadFlags(const FaAttrReader& r, const FlagRow* rows, size_t n) {
  for (size_t i = 0; i < n; ++i) r.Flag(rows[i].name, rows[i].flag);
  return 0;
}

// Stops at the first script that does not compile. Slots of earlier rows keep their new scripts,
// and slots whose attribute is absent keep their old ones.
int ReadScripts(const FaAttrReader& r, const ScriptRow* rows, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (int status = r.Script(rows[i].name, &r.item->scripts[rows[i].slot])) return status;
  }
  return 0;
}

// A word of the list sets the field; another word is an error when error
// is given (with the value when append_value), else ignored.
template <size_t N>
int ReadEnum(const FaAttrReader& r, const char* name, const EnumWord (&words)[N], uint32_t* field,
             const char* error = nullptr, bool append_value = false) {
  // The field is written only on a match, so both an absent attribute and an unknown word leave
  // its earlier value, whether or not an error is raised.
  const XmTagAttr* attr = r.Find(name);
  if (attr == nullptr) return 0;
  for (const EnumWord& word : words) {
    if (strcmp(attr->value.Text(), word.word) == 0) {
      *field = word.code;
      return 0;
    }
  }
  if (error == nullptr) return 0;
  if (!append_value) return RaiseError(error);
  // The message is joined from both parts: "Invalid direction: " with the value "diagonal" gives
  // "Invalid direction: diagonal".
  return RaiseError((std::string(error) + attr->value.Text()).c_str());
}

int ReadNameList(const FaAttrReader& r, const char* name, std::vector<uint64_t>* out) {
  const XmTagAttr* attr = r.Find(name);
  if (attr == nullptr) return 0;
  OwnedStrArray parts;
  SplitStr(attr->value, ',', &parts);
  // Atoms are gathered aside and moved to the target at the end, so a failure halfway leaves the
  // old list whole. A successful read replaces the list; it does not add to it.
  std::vector<uint64_t> atoms;
  for (uint64_t i = 0; i < parts.count; ++i) {
    uint64_t atom = 0;
    if (int status = InternFaName(parts.At(i), &atom)) return status;
    atoms.push_back(atom);
  }
  *out = std::move(atoms);
  return 0;
}

// Number 0 stands for failure here and becomes status 5, so a command that was read successfully
// is never 0.
int CommandNumber(const BmStr& value, uint32_t* out) {
  *out = RegisterCommandName(value);
  return *out != 0 ? 0 : 5;
}

// Step 1: the sample flag (every child of a SELECTOR is a sample) and the
// item flags.
int ReadIdentityFlags(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  if (const XmTagAttr* attr = r.Find("SAMPLE")) item->sample = FaIsOne(attr);
  // This comes after SAMPLE is read so that it wins: under a SELECTOR even SAMPLE="0" ends as a
  // sample. The parent must therefore be linked before the attributes are read.
  if (item->parent != nullptr && item->parent->type == kFaSelector) item->sample = 1;
  static constexpr FlagRow kRows[] = {
      {"DROP-DOWN", kFlagDropDown},
      {"DROP-DOWN-BASE", kFlagDropDownBase},
      {"OWN-TITLE", kFlagOwnTitle},
      {"LIVE-TITLE", kFlagLiveTitle},
      {"BUILD-ONCE", kFlagBuildOnce},
      {"SOURCE-FROM-BASE-ITEM", kFlagSourceFromBaseItem},
      {"DETACH-FROM-DOC", kFlagDetachFromDoc},
      {"ADAPTIVE", kFlagAdaptive},
      {"UNIFY-COLUMNS", kFlagUnifyColumns},
      {"CHILD-STD-POS", kFlagChildStdPos},
      {"CORE-FOCUS", kFlagCoreFocus},
  };
  return ReadFlags(r, kRows, std::size(kRows));
}

// Steps 2 to 4: names, the source, texts and the image.
int ReadNamesAndTexts(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  if (int status = r.Name("NAME", &item->nameAtom)) return status;
  if (int status = r.Script("NAME-EXPR", &item->scripts[kScriptNameExpr])) return status;
  if (int status = r.Name("INNER-ALIAS", &item->innerAlias)) return status;
  if (int status = ReadNameList(r, "INNER-ZONE", &item->innerZones)) return status;
  // For this item type SOURCE is not compiled here, and the script slot keeps what it had.
  if (item->type != kFaSubst) {
    if (int status = r.Script("SOURCE", &item->scripts[kScriptSource])) return status;
  }
  // The title goes through the language lookup and the "##" expansion, unlike VALUE below, which
  // is taken exactly as written.
  if (int status = r.LocalizedText("TITLE", &item->title)) return status;
  if (int status = r.Script("TITLE-EXPR", &item->scripts[kScriptTitleExpr])) return status;
  if (int status = r.Script("EMPTY-TEXT-EXPR", &item->scripts[kScriptEmptyTextExpr])) return status;
  if (int status = r.Url("IMAGE-URL", &item->imageUrl)) return status;
  if (int status = r.Script("IMAGE-URL-EXPR", &item->scripts[kScriptImageUrlExpr])) return status;
  if (const XmTagAttr* attr = r.Find("VALUE")) item->value = attr->value;
  return r.Script("VALUE-EXPR", &item->scripts[kScriptValueExpr]);
}

// Step 5: "1" and "2" are the two built-in commands; other names are
// numbered by the registry.
int ReadCommands(const FaAttrReader& r) {
  const XmTagAttr* attr = r.Find("CMD");
  // CMD-NAME is a second spelling that counts only when CMD is absent; with both on a tag, CMD
  // decides.
  if (attr == nullptr) attr = r.Find("CMD-NAME");
  if (attr != nullptr) {
    const char* text = attr->value.Text();
    if (strcmp(text, "1") == 0 || strcmp(text, "2") == 0) {
      // The digit's character code less that of '0' gives the number: "2" becomes 2 without going
      // through the registry.
      r.item->cmd = static_cast<uint32_t>(text[0] - '0');
      return 0;
    }
    return CommandNumber(attr->value, &r.item->cmd);
  }
  // Reached only when the tag has neither CMD nor CMD-NAME, since the branch above returns in
  // every case.
  if (const XmTagAttr* handle = r.Find("HANDLE-CMD")) {
    return CommandNumber(handle->value, &r.item->handleCmd);
  }
  return 0;
}

// Step 6.
int ReadAlignments(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  // These four lists are read without an error text, so ReadEnum returns 0 for any word and its
  // result can be dropped. A word outside the list, such as "left" here, leaves the field as it
  // was.
  static constexpr EnumWord kAlign[] = {{"center", 2}, {"right", 3}};
  static constexpr EnumWord kTextAlign[] = {{"center", 2}, {"right", 3}, {"justified", 4}};
  static constexpr EnumWord kVertAlign[] = {{"top", 1}, {"center", 2}, {"bottom", 3}};
  static constexpr EnumWord kChildVertAlign[] = {
      {"top", 1}, {"center", 2}, {"bottom", 3}, {"justify", 4}};
  (void)ReadEnum(r, "ALIGN", kAlign, &item->align);
  if (int status = r.Script("ALIGN-EXPR", &item->scripts[kScriptAlignExpr])) return status;
  (void)ReadEnum(r, "TEXT-ALIGN", kTextAlign, &item->textAlign);
  if (int status = r.Script("TEXT-ALIGN-EXPR", &item->scripts[kScriptTextAlignExpr])) {
    return status;
  }
  (void)ReadEnum(r, "VERT-ALIGN", kVertAlign, &item->vertAlign);
  (void)ReadEnum(r, "CHILD-VERT-ALIGN", kChildVertAlign, &item->childVertAlign);
  // Unlike the flag after it, this one is cleared when the tag does not mention it, so an earlier
  // setting does not carry over.
  r.ResetFlag("CHILD-EXACT-WIDTH", kFlagChildExactWidth);
  r.Flag("HIDE-OVERFLOW-CHILDREN", kFlagHideOverflowChildren);
  return 0;
}

// Step 7: the actions; DESTROY-ACTION only stands in for a missing
// ON-UPDATE-SOURCE.
int ReadActions(const FaAttrReader& r) {
  // The rows are split in two tables so that the update script is compiled between them. The order
  // decides which error is reported when several scripts are wrong, and which slots are already
  // filled by then.
  static constexpr ScriptRow kBefore[] = {
      {"KEY", kScriptKey},
      {"ACTION", kScriptAction},
      {"SET-SEL-ACTION", kScriptSetSelAction},
      {"OPEN-ACTION", kScriptOpenAction},
      {"DELETE-ACTION", kScriptDeleteAction},
  };
  static constexpr ScriptRow kAfter[] = {
      {"CHECK-VALUE-ACTION", kScriptCheckValueAction},
      {"SET-VALUE-ACTION", kScriptSetValueAction},
      {"UPDATE-ACTION", kScriptUpdateAction},
  };
  if (int status = ReadScripts(r, kBefore, std::size(kBefore))) return status;
  // Both attributes feed one slot. ON-UPDATE-SOURCE wins by being present; with neither on the
  // tag, the lookup of DESTROY-ACTION finds nothing and the slot is left alone.
  const char* update = r.Find("ON-UPDATE-SOURCE") != nullptr ? "ON-UPDATE-SOURCE" : "DESTROY-ACTION";
  if (int status = r.Script(update, &r.item->scripts[kScriptOnUpdateSource])) return status;
  return ReadScripts(r, kAfter, std::size(kAfter));
}

// Step 8: scrolling, margins, spacing and the border.
int ReadFrame(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  r.Flag("RUN-MASTER-ACTIONS", kFlagRunMasterActions);
  r.Flag("HORIZ-SCROLL", kFlagHorizScroll);
  r.TriState("VERT-SCROLL", &item->vertScroll);
  r.TriState("SCROLL-BAR-AUTO-HIDE", &item->scrollBarAutoHide);
  r.Flag("PAIR-WRAPPER", kFlagPairWrapper);
  r.TriState("EXPANDED", &item->expanded);
  // An explicit STD-MARGINS decides. Without it, the mere presence of LEFT-MARGIN stores 1, the
  // same value that STD-MARGINS="0" would give; the margin's own value is not read here.
  if (r.Find("STD-MARGINS") != nullptr) {
    r.TriState("STD-MARGINS", &item->stdMargins);
  } else if (r.Find("LEFT-MARGIN") != nullptr) {
    item->stdMargins = 1;
  }
  r.TriState("V2-SPACING", &item->v2Spacing);
  // V3-SPACING falls back to the V2 value, so V2-SPACING has to be read first. With only
  // V2-SPACING="1" both fields become 0; with neither attribute the V3 field still takes over
  // whatever the V2 field holds.
  if (r.Find("V3-SPACING") != nullptr) {
    r.TriState("V3-SPACING", &item->v3Spacing);
  } else {
    item->v3Spacing = item->v2Spacing;
  }
  r.TriState("BORDER", &item->border);
  if (const XmTagAttr* attr = r.Find("BORDER-SHAPE")) {
    // "circle" is the one shape accepted; any other word, the empty one included, ends the item
    // with an error.
    if (strcmp(attr->value.Text(), "circle") != 0) return RaiseError("Invalid border shape");
    item->flags[kFlagCircleBorder] = 1;
  }
  r.Flag("ASPECT-RATIO", kFlagAspectRatio);
  if (const XmTagAttr* attr = r.Find("SPACING")) {
    // Other words are ignored without an error and do not clear the flag.
    if (strcmp(attr->value.Text(), "short") == 0) item->flags[kFlagShortSpacing] = 1;
  }
  r.Flag("OUTER-STD-MARGINS-BY-DEFAULT", kFlagOuterStdMarginsByDefault);
  r.Flag("LIST-CELL-PADDING", kFlagListCellPadding);
  return 0;
}

// Steps 9 to 11: build events, behaviour and conditions.
int ReadBehaviour(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  static constexpr ScriptRow kEvents[] = {
      {"OnCreate", kScriptOnCreate},         {"OnBeforeBuild", kScriptOnBeforeBuild},
      {"OnBuild", kScriptOnBuild},           {"ON-SEL-CHANGE", kScriptOnSelChange},
      {"ON-COPY", kScriptOnCopy},
  };
  // The event scripts come before the flags below, so a script that does not compile leaves those
  // flags untouched.
  if (int status = ReadScripts(r, kEvents, std::size(kEvents))) return status;
  r.Flag("PASSIVE", kFlagPassive);
  r.Flag("CLOSE-DROP-DOWN", kFlagCloseDropDown);
  r.TriState("RIGHT-CLICK", &item->rightClick);
  static constexpr FlagRow kFlags[] = {
      {"AUTO-UPDATE", kFlagAutoUpdate},
      {"EVALUATE-ONCE", kFlagEvaluateOnce},
      {"UPDATE-SEL-ENABLED-STATES", kFlagUpdateSelEnabledStates},
      {"PERSISTENT-STATE", kFlagPersistentState},
      {"MOVEABLE", kFlagMoveable},
      {"SEPARATOR", kFlagSeparator},
      {"VERTICAL", kFlagVertical},
      {"SIMPLE-LIST", kFlagSimpleList},
  };
  (void)ReadFlags(r, kFlags, std::size(kFlags));
  static constexpr ScriptRow kConditions[] = {
      {"SHOW-CONDITION", kScriptShowCondition},
      {"ENABLE-EXPR", kScriptEnableExpr},
      {"CHECKED-EXPR", kScriptCheckedExpr},
  };
  if (int status = ReadScripts(r, kConditions, std::size(kConditions))) return status;
  r.Flag("READ-ONLY", kFlagReadOnly);
  // Both tip flags are set afresh from each tag: absent means off, whereas READ-ONLY above keeps
  // its earlier value when absent.
  r.ResetFlag("TIP-DEFAULT", kFlagTipDefault);
  r.ResetFlag("TIP-CLIPPED-TEXT", kFlagTipClippedText);
  return r.Script("READ-ONLY-EXPR", &item->scripts[kScriptReadOnlyExpr]);
}

// Step 12: the label; cells read their column's title instead.
int ReadLabel(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  // The item's type selects the attribute names, so it must be set before this step. For a cell
  // LABEL-TITLE is never looked at, yet the text lands in the same label fields.
  const bool cell = item->type == kFaCell;
  if (int status = r.LocalizedText(cell ? "COL-TITLE" : "LABEL-TITLE", &item->labelTitle)) {
    return status;
  }
  if (int status = r.Script(cell ? "COL-TITLE-EXPR" : "LABEL-TITLE-EXPR",
                            &item->scripts[kScriptLabelTitleExpr])) {
    return status;
  }
  r.Flag("FREE-CHILD-LABELS", kFlagFreeChildLabels);
  r.Flag("AUTO-LABEL", kFlagAutoLabel);
  static constexpr EnumWord kSides[] = {{"free", 1}, {"top", 2}, {"left", 3}};
  // An error text is given here, so a misspelt side stops the item instead of being passed over as
  // in the alignments.
  if (int status = ReadEnum(r, "LABEL-SIDE", kSides, &item->labelSide, "Invalid label side")) {
    return status;
  }
  if (int status = r.Url("LABEL-IMAGE-URL", &item->labelImageUrl)) return status;
  if (int status = r.Script("LABEL-IMAGE-URL-EXPR", &item->scripts[kScriptLabelImageUrlExpr])) {
    return status;
  }
  if (const XmTagAttr* attr = r.Find("ZONE")) item->zone = attr->value;
  return 0;
}

// Step 13: placement flags; KEEP-WITH-PREV overrides KEEP-TO-PREV.
int ReadPlacement(const FaAttrReader& r) {
  // The order of the two rows sharing a flag matters: KEEP-TO-PREV="1" with KEEP-WITH-PREV="0"
  // ends switched off, because the later row writes last.
  static constexpr FlagRow kRows[] = {
      {"KEEP-RIGHT", kFlagKeepRight},
      {"KEEP-TO-PREV", kFlagKeepToPrev},
      {"KEEP-WITH-PREV", kFlagKeepToPrev},
      {"KEEP-WITH-NEXT", kFlagKeepWithNext},
      {"FULL-WIDTH", kFlagFullWidth},
      {"FIXED-WIDTH", kFlagFixedWidth},
      {"FULL-CELL-WIDTH", kFlagFullCellWidth},
      {"FULL-HEIGHT", kFlagFullHeight},
      {"FULL-HSPAN", kFlagFullHspan},
      {"IGNORE-PARENT-PADDING", kFlagIgnoreParentPadding},
      {"FLAT", kFlagFlat},
      {"UNIFORM-SPACE-ALLOC", kFlagUniformSpaceAlloc},
  };
  (void)ReadFlags(r, kRows, std::size(kRows));
  r.TriState("MULTILINE", &r.item->multiline);
  if (int status = r.Script("MULTILINE-EXPR", &r.item->scripts[kScriptMultilineExpr])) {
    return status;
  }
  // Cleared when absent, unlike the placement flags in the table above.
  r.ResetFlag("END-ELLIPSIS", kFlagEndEllipsis);
  return 0;
}

// Step 14: a WIDTH or WIDTH-EXPR ends FULL-CELL-WIDTH; a WIDTH or HEIGHT
// drops the expression a sample lent, and the expression that follows on
// the same tag sets it again.
int ReadSizes(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  if (r.Find("WIDTH") != nullptr) {
    // The measure is parsed before anything is dropped, so a bad WIDTH leaves the old expression
    // and flag in place.
    if (int status = r.Measure("WIDTH", &item->width)) return status;
    item->scripts[kScriptWidthExpr] = nullptr;
    item->flags[kFlagFullCellWidth] = 0;
  }
  // This must follow the WIDTH block, which clears the same slot. With both attributes on a tag
  // the item ends with the fixed width and the expression together.
  if (r.Find("WIDTH-EXPR") != nullptr) {
    if (int status = r.Script("WIDTH-EXPR", &item->scripts[kScriptWidthExpr])) return status;
    item->flags[kFlagFullCellWidth] = 0;
  }
  if (int status = r.Measure("MIN-WIDTH", &item->minWidth)) return status;
  if (int status = r.Measure("MAX-WIDTH", &item->maxWidth)) return status;
  if (const XmTagAttr* attr = r.Find("HEIGHT")) {
    // "auto" is not a measure: it sets a flag and leaves the height field as it is, and
    // ParseMeasure is not called for it.
    if (strcmp(attr->value.Text(), "auto") == 0) {
      item->flags[kFlagAutoHeight] = 1;
    } else if (int status = ParseMeasure(attr->value, &item->height)) {
      return status;
    }
    // Done for "auto" as well as for a measure. HEIGHT-EXPR has to be read after this line, or its
    // script would be lost.
    item->scripts[kScriptHeightExpr] = nullptr;
  }
  if (int status = r.Script("HEIGHT-EXPR", &item->scripts[kScriptHeightExpr])) return status;
  if (int status = r.Measure("MIN-HEIGHT", &item->minHeight)) return status;
  if (int status = r.Script("MIN-HEIGHT-EXPR", &item->scripts[kScriptMinHeightExpr])) {
    return status;
  }
  if (int status = r.Measure("MAX-HEIGHT", &item->maxHeight)) return status;
  if (int status = r.Script("HORIZ-POS-EXPR", &item->scripts[kScriptHorizPosExpr])) return status;
  return r.Script("VERT-POS-EXPR", &item->scripts[kScriptVertPosExpr]);
}

// Step 15: window decorations and switching.
int ReadDecorations(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  r.Flag("CAPTION", kFlagCaption);
  r.Flag("SHADOW", kFlagShadow);
  static constexpr EnumWord kDirections[] = {{"up", 0}, {"down", 1}, {"left", 2}, {"right", 3}};
  // The outer check is needed because "up" is stored as 0: the number alone cannot tell a given
  // direction from an untouched field, so a separate flag records it. The flag is set only after
  // the word was accepted.
  if (r.Find("BK-GRADIENT-DIRECTION") != nullptr) {
    if (int status = ReadEnum(r, "BK-GRADIENT-DIRECTION", kDirections, &item->gradientDirection,
                              "Invalid direction: ", true)) {
      return status;
    }
    item->flags[kFlagGradientGiven] = 1;
  }
  r.Flag("SCROLL-BAR-OVERLAP", kFlagScrollBarOverlap);
  r.Flag("EXACT-WIDTH", kFlagExactWidth);
  static constexpr EnumWord kCorners[] = {
      {"top-left", 0}, {"top-right", 1}, {"bottom-right", 2}, {"bottom-left", 3}};
  // An unknown corner is an error without the value in its text, since append_value is left at
  // false.
  if (int status = ReadEnum(r, "POSITION-BASE", kCorners, &item->positionBase,
                            "Invalid POSITION-BASE attribute value")) {
    return status;
  }
  static constexpr EnumWord kSwitches[] = {
      {"none", 0}, {"source", 1}, {"frame", 2}, {"selector", 3}};
  if (int status = ReadEnum(r, "SWITCH-TYPE", kSwitches, &item->switchType, "Invalid switch type")) {
    return status;
  }
  r.Flag("NO-DEFAULT-ENTRY", kFlagNoDefaultEntry);
  return r.Name("OVERFLOW-INDICATOR-TYPE", &item->overflowIndicatorType);
}

// Step 16.
int ReadMouseAndKeys(const FaAttrReader& r) {
  // Attribute names are matched as spelt in this table, with mixed case for most handlers and
  // capitals with hyphens for one.
  static constexpr ScriptRow kRows[] = {
      {"OnMouseDown", kScriptOnMouseDown},
      {"OnMouseHold", kScriptOnMouseHold},
      {"OnPressedMouseMove", kScriptOnPressedMouseMove},
      {"OnDoubleClick", kScriptOnDoubleClick},
      {"OnRightMouseDown", kScriptOnRightMouseDown},
      {"OnContextMenu", kScriptOnContextMenu},
      {"OnVisualStateChange", kScriptOnVisualStateChange},
      {"OnKeyDown", kScriptOnKeyDown},
      {"AUTO-COMPLETE-SOURCE", kScriptAutoCompleteSource},
      {"OnClose", kScriptOnClose},
      {"OnCommand", kScriptOnCommand},
      {"OnCheckCommand", kScriptOnCheckCommand},
  };
  return ReadScripts(r, kRows, std::size(kRows));
}

// Step 17: the URL, link and font settings, each made on first use.
int ReadSubRecords(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  if (r.Find("URL") != nullptr || r.Find("URL-EXPR") != nullptr) {
    // An existing record is kept and only the attributes on this tag change it; emplacing again
    // would wipe a URL or script set earlier. An item with neither attribute gets no record at
    // all.
    if (!item->urlSettings) item->urlSettings.emplace();
    if (int status = r.Url("URL", &item->urlSettings->url)) return status;
    if (int status = r.Script("URL-EXPR", &item->urlSettings->urlExpr)) return status;
  }
  // Any one of the three attributes makes the record, so a link may exist with a target but no
  // address.
  if (r.Find("HREF") != nullptr || r.Find("HREF-EXPR") != nullptr || r.Find("TARGET") != nullptr) {
    if (!item->link) item->link.emplace();
    if (int status = r.Url("HREF", &item->link->href)) return status;
    if (int status = r.Script("HREF-EXPR", &item->link->hrefExpr)) return status;
    if (const XmTagAttr* attr = r.Find("TARGET")) item->link->target = attr->value;
  }
  // Applies to a link made just now or earlier, and is reset to off when the attribute is absent.
  // On its own the attribute makes no link.
  if (item->link) item->link->checkAlways = FaIsOne(r.Find("HREF-CHECK-ALWAYS"));
  static constexpr const char* kFontAttrs[] = {"FONT-NAME", "ITALIC", "ITALIC-EXPR", "UNDERLINE",
                                               "STRIKE-OUT", "STRIKE-OUT-EXPR"};
  bool font = false;
  // One attribute of the list is enough to make the font record. A new font attribute must be
  // added here too, or it would be skipped on a tag that has no other.
  for (const char* name : kFontAttrs) font = font || r.Find(name) != nullptr;
  if (!font) return 0;
  if (!item->font) item->font.emplace();
  // A reference into the item, so values read before a failing expression stay in its font
  // settings.
  FaFontSettings& settings = *item->font;
  if (const XmTagAttr* attr = r.Find("FONT-NAME")) settings.name = attr->value;
  if (const XmTagAttr* attr = r.Find("ITALIC")) settings.italic = FaIsOne(attr);
  if (int status = r.Script("ITALIC-EXPR", &settings.italicExpr)) return status;
  if (const XmTagAttr* attr = r.Find("UNDERLINE")) settings.underline = FaIsOne(attr);
  if (const XmTagAttr* attr = r.Find("STRIKE-OUT")) settings.strikeOut = FaIsOne(attr);
  return r.Script("STRIKE-OUT-EXPR", &settings.strikeOutExpr);
}

// Step 20.
int ReadImageAttrs(const FaAttrReader& r) {
  // For other item types these attributes are passed over without an error.
  if (r.item->type != kFaImage) return 0;
  r.Flag("ALLOW-EMPTY", kFlagAllowEmpty);
  r.Flag("DEVICE-PIXELS", kFlagDevicePixels);
  return r.Script("EFFECTS-EXPR", &r.item->scripts[kScriptEffectsExpr]);
}

using Step = int (*)(const FaAttrReader&);

// The order is part of the behaviour: it settles which error is reported first and what is already
// stored by then. The two Fa entries are steps 18 and 19, the states and the style pass, shared
// through the style header.
constexpr Step kSteps[] = {
    ReadIdentityFlags, ReadNamesAndTexts, ReadCommands,     ReadAlignments,
    ReadActions,       ReadFrame,         ReadBehaviour,    ReadLabel,
    ReadPlacement,     ReadSizes,         ReadDecorations,  ReadMouseAndKeys,
    ReadSubRecords,    ParseFaStates,     ParseFaStylePass, ReadImageAttrs,
};

}  // namespace

// Runs the steps with one reader bound to this item. The item's type, parent and form must be set
// beforehand, since steps choose attributes by type, inherit the sample state from a SELECTOR and
// resolve URLs against the form.
int FaFormItem::ParseCommonAttrs(XmTagReader* reader) {
  const FaAttrReader r{reader, this};
  for (Step step : kSteps) {
    // A failing step's status goes straight to the caller with no roll-back, so an item that
    // failed is partly filled.
    if (int status = step(r)) return status;
  }
  return 0;
}
