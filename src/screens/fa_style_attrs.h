// Style attributes of screen-form items (POSITION, PADDING, colours, font,
// spans, the tip ...), written plain or with "-EXPR" as a script, the
// font classes, and the states an item distinguishes.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

struct FaAttrReader;
struct XmTagAttr;
class FaFormItem;

enum FaStyleCode : uint32_t {
  kStylePosition = 1,
  kStylePadding = 2,
  kStyleTextColor = 9,
  kStyleBkColor = 10,
  kStyleDebugBkColor = 11,
  kStyleBorderWidth = 12,
  kStyleShadowGradientOpacity = 19,
  kStyleFontClass = 20,
  kStyleFontWeight = 22,
  kStyleBold = 23,
  kStyleHspan = 30,
  kStyleTipText = 32,
  kStyleExtraInfo = 35,
};

// The code of a font class name; "Invalid font class: <text>" otherwise.
[[nodiscard]] int ParseFontClass(const BmStr& text, uint32_t* code);

// One attribute of the item's tag: stored when it is a style attribute;
// *localized is set for "lang-" attributes and a plain TIP-TEXT.
[[nodiscard]] int ParseStyleAttr(FaFormItem* item, const FaAttrReader& r, const XmTagAttr& attr,
                                 bool* localized);

// STATES, or the states the type gives, and TRANSFERABLE-PRESSED-STATE.
[[nodiscard]] int ParseFaStates(const FaAttrReader& r);
// Every attribute of the tag through ParseStyleAttr, then the localized
// TIP-TEXT when one was noted.
[[nodiscard]] int ParseFaStylePass(const FaAttrReader& r);
