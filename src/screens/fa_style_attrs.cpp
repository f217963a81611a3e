/*
 * Turns the style attributes of a tag into styled values on a form item. ParseFaStylePass sends
 * each attribute to ParseStyleAttr, which finds its code and kind in kStyleAttrs, then either
 * compiles an "-EXPR" script or lets ParsePlain choose a parser by kind. Names outside the table
 * are passed over without an error. Tip texts and "lang-" attributes only raise a flag during the
 * loop, and the tip is read once after it. ParseFaStates separately works out the item's state
 * flags from STATES or from the item type.
 */
#include "screens/fa_style_attrs.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <string>

#include "base/number_text.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"
#include "base/thread_error.h"
#include "forms/form_load_env.h"
#include "screens/fa_attr_reader.h"
#include "util/xm_tag_reader.h"

namespace {

enum StyleKind : uint8_t {
  kKindMeasure,
  kKindPair,
  kKindSides,
  kKindFlag,
  kKindColor,
  kKindFraction,
  kKindFontClass,
  kKindInteger,
  kKindText,
  // Has no plain form: EXTRA-INFO must be written as EXTRA-INFO-EXPR, and ParsePlain rejects it
  // otherwise.
  kKindExprOnly,
};

struct StyleAttr {
  const char* name;
  uint32_t code;
  StyleKind kind;
};

// The code picks the styled value on the item and the kind picks the parser. ROTATION and
// TEXT-ROTATION share code 25, so a tag with both keeps whichever plain value comes later.
constexpr StyleAttr kStyleAttrs[] = {
    {"POSITION", 1, kKindPair},
    {"PADDING", 2, kKindSides},
    {"HORIZ-SPACING", 3, kKindMeasure},
    {"PREV-HORIZ-SPACING", 4, kKindMeasure},
    {"VERT-SPACING", 5, kKindMeasure},
    {"SPACE-BEFORE", 6, kKindMeasure},
    {"SPACE-AFTER", 7, kKindMeasure},
    {"SHRINK", 8, kKindFlag},
    {"TEXT-COLOR", 9, kKindColor},
    {"BK-COLOR", 10, kKindColor},
    {"DEBUG-BK-COLOR", 11, kKindColor},
    {"BORDER-WIDTH", 12, kKindMeasure},
    {"BORDER-COLOR", 13, kKindColor},
    {"BORDER-RADIUS", 14, kKindMeasure},
    {"INNER-BORDER", 15, kKindFlag},
    {"SHADOW-BLUR-RADIUS", 16, kKindMeasure},
    {"SHADOW-OFFSET", 17, kKindPair},
    {"SHADOW-COLOR", 18, kKindColor},
    {"SHADOW-GRADIENT-OPACITY", 19, kKindFraction},
    {"FONT-CLASS", 20, kKindFontClass},
    {"FONT-SIZE", 21, kKindMeasure},
    {"FONT-WEIGHT", 22, kKindInteger},
    {"BOLD", 23, kKindFlag},
    {"CURSOR", 24, kKindText},
    {"ROTATION", 25, kKindInteger},
    {"TEXT-ROTATION", 25, kKindInteger},
    {"PRECISION", 26, kKindInteger},
    {"HIER", 27, kKindFlag},
    {"CLICKABLE", 28, kKindFlag},
    {"OVERFLOW-FADE", 29, kKindFlag},
    {"HSPAN", 30, kKindInteger},
    {"VSPAN", 31, kKindInteger},
    {"TIP-TEXT", 32, kKindText},
    {"MAX-LINES", 33, kKindInteger},
    {"EXTRA-INFO-VALUE", 34, kKindInteger},
    {"EXTRA-INFO", 35, kKindExprOnly},
    {"DELIM-HEIGHT", 36, kKindMeasure},
    {"UPDATE-TIMEOUT", 37, kKindInteger},
};

// The position decides the code: ParseFontClass returns index + 1, so "normal" is 1 and
// "large-bold" is 11. Inserting or reordering entries renumbers the classes after them.
constexpr const char* kFontClasses[] = {
    "normal", "alt",         "bold",         "value", "small",      "smaller",
    "normal-small-bold",     "small-bold",   "smaller-bold",  "large", "large-bold",
};

// The fixed colour that DEBUG-BK-COLOR="1" stands for.
constexpr uint64_t kDebugBkColor = 0xFFC942;

// Takes a length because the caller drops an "-EXPR" suffix by shortening n, not by copying the
// name: PADDING-EXPR is looked up with n = 7.
const StyleAttr* FindStyleAttr(const char* name, size_t n) {
  for (const StyleAttr& entry : kStyleAttrs) {
    if (strlen(entry.name) == n && memcmp(entry.name, name, n) == 0) return &entry;
  }
  return nullptr;
}

// ParseMeasure accepts a minus sign, so single measures and sides are checked here. Pairs are not,
// which lets POSITION and SHADOW-OFFSET be negative.
int NonNegative(const FaMeasure& measure) {
  return measure.value < 0 ? RaiseError("Negative value is not allowed") : 0;
}

// The out array must have room for max_parts entries. A wrong number of pieces returns 13 before
// any entry is written, while a bad piece leaves those before it filled in.
int SplitMeasures(const BmStr& text, FaMeasure* out, uint64_t max_parts, uint64_t* parts) {
  OwnedStrArray pieces;
  SplitStr(text, ' ', &pieces);
  *parts = pieces.count;
  if (pieces.count < 1 || pieces.count > max_parts) return 13;
  for (uint64_t i = 0; i < pieces.count; ++i) {
    if (int status = ParseMeasure(pieces.At(i), &out[i])) return status;
  }
  return 0;
}

int ParsePair(const BmStr& text, FaStyledValue* value) {
  FaMeasure parts[2];
  uint64_t n = 0;
  if (int status = SplitMeasures(text, parts, 2, &n)) return status;
  value->measures[0] = parts[0];
  // A single measure serves for both halves: "4px" is stored as 4 and 4.
  value->measures[1] = n == 2 ? parts[1] : parts[0];
  return 0;
}

// Written top, right, bottom, left as CSS does; kept left, top, right,
// bottom.
int ParseSides(const BmStr& text, FaStyledValue* value) {
  FaMeasure parts[4];
  uint64_t n = 0;
  if (int status = SplitMeasures(text, parts, 4, &n)) return status;
  const FaMeasure top = parts[0];
  // Missing sides are taken from those given: "1px 2px 3px" has top 1, right 2, bottom 3 and left
  // 2, and is stored as 2, 1, 2, 3.
  const FaMeasure right = n >= 2 ? parts[1] : top;
  const FaMeasure bottom = n >= 3 ? parts[2] : top;
  const FaMeasure left = n == 4 ? parts[3] : right;
  value->measures[0] = left;
  value->measures[1] = top;
  value->measures[2] = right;
  value->measures[3] = bottom;
  for (const FaMeasure& side : value->measures) {
    if (int status = NonNegative(side)) return status;
  }
  return 0;
}

int ParseFraction(const BmStr& text, float* out) {
  if (text.length == 0) return 13;
  const char* end = text.Text() + text.length;
  const auto [stop, error] = std::from_chars(text.Text(), end, *out);
  // The number has to use up the whole text, so "0.5x" is refused with 13 although from_chars
  // reads 0.5 from it.
  if (error != std::errc() || stop != end) return 13;
  if (*out < 0 || *out > 1) return RaiseError("Value must be between 0 and 1");
  return 0;
}

// An optional sign and decimal digits only; held at the 32-bit bounds.
int ParseStyleInteger(const BmStr& text, int64_t* out) {
  const char* p = text.Text();
  const char* end = p + text.length;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  if (p == end) return 13;
  int64_t value = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return 13;
    // Once past INT32_MAX the value stops growing, but the loop goes on so that a later non-digit
    // is still refused. "99999999999" stops at 9999999999 and is then held at 2147483647; with a
    // minus sign it becomes -2147483648.
    if (value <= INT32_MAX) value = value * 10 + (*p - '0');
  }
  value = negative ? -value : value;
  *out = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value;
  return 0;
}

int ParsePlain(const StyleAttr& style, const BmStr& text, FaStyledValue* value) {
  switch (style.kind) {
    case kKindMeasure:
      if (int status = ParseMeasure(text, &value->measures[0])) return status;
      return NonNegative(value->measures[0]);
    case kKindPair:
      return ParsePair(text, value);
    case kKindSides:
      return ParseSides(text, value);
    case kKindFlag:
      // Stricter than FaIsOne tests elsewhere: text other than "0" and "1" is an error here, not a
      // cleared flag.
      if (strcmp(text.Text(), "1") != 0 && strcmp(text.Text(), "0") != 0) {
        return RaiseError("Invalid boolean attribute value");
      }
      value->number = text.Text()[0] == '1';
      return 0;
    case kKindColor: {
      // The "1" shorthand is tested before ParseColor and applies to DEBUG-BK-COLOR alone; other
      // colour attributes hand "1" to ParseColor.
      if (style.code == kStyleDebugBkColor && strcmp(text.Text(), "1") == 0) {
        value->number = kDebugBkColor;
        return 0;
      }
      uint32_t color = 0;
      if (int status = ParseColor(text, &color)) return status;
      value->number = color;
      return 0;
    }
    case kKindFraction:
      return ParseFraction(text, &value->fraction);
    case kKindFontClass: {
      uint32_t code = 0;
      if (int status = ParseFontClass(text, &code)) return status;
      value->number = code;
      return 0;
    }
    case kKindInteger:
      return ParseStyleInteger(text, &value->number);
    case kKindText:
      value->text = text;
      return 0;
    case kKindExprOnly:
      return RaiseError("Expression required");
  }
  return 3;
}

// The tip in the user's language replaces what the pass stored for it.
int ParseTipText(const FaAttrReader& r) {
  const XmTagAttr* attr = r.reader->FindLocalizedAttr("TIP-TEXT");
  if (attr == nullptr) return 0;
  BmStr text;
  // Expanded into a local first, so a failure leaves the item's existing tip as it was.
  if (int status = ExpandHashCodeExprs(attr->value, r.PositionOf(*attr), &text)) return status;
  FaStyledValue* tip = r.item->ObtainStyledValue(kStyleTipText);
  if (tip == nullptr) return 5;
  tip->text = std::move(text);
  return 0;
}

}  // namespace

// Names are matched whole and by case. The code is left unwritten when the name is unknown.
int ParseFontClass(const BmStr& text, uint32_t* code) {
  for (uint32_t i = 0; i < std::size(kFontClasses); ++i) {
    if (strcmp(text.Text(), kFontClasses[i]) == 0) {
      *code = i + 1;
      return 0;
    }
  }
  return RaiseError((std::string("Invalid font class: ") + text.Text()).c_str());
}

// Handles one attribute. It only ever raises the localized flag and does not lower it, so one flag
// can serve a whole loop over the tag.
int ParseStyleAttr(FaFormItem* item, const FaAttrReader& r, const XmTagAttr& attr,
                   bool* localized) {
  const char* name = attr.name;
  if (strncmp(name, "lang-", 5) == 0) {
    *localized = true;
    return 0;
  }
  size_t n = strlen(name);
  const bool expr = n > 5 && strcmp(name + n - 5, "-EXPR") == 0;
  if (expr) n -= 5;
  const StyleAttr* style = FindStyleAttr(name, n);
  if (style == nullptr) return 0;
  // The plain tip waits for ParseTipText, which picks the language; TIP-TEXT-EXPR goes on and is
  // compiled below like other expressions.
  if (style->code == kStyleTipText && !expr) {
    *localized = true;
    return 0;
  }
  // Asked for only once the name is known, so unrelated attributes add no styled value to the
  // item.
  FaStyledValue* value = item->ObtainStyledValue(style->code);
  if (value == nullptr) return 5;
  if (expr) return CompileFaScript(attr.value, r.PositionOf(attr), &value->expr);
  return ParsePlain(*style, attr.value, value);
}

int ParseFaStates(const FaAttrReader& r) {
  FaFormItem* item = r.item;
  if (const XmTagAttr* attr = r.Find("STATES")) {
    static constexpr struct {
      const char* word;
      uint8_t flag;
    } kStates[] = {{"normal", 0}, {"hover", kStateHover}, {"pressed", kStatePressed},
                   {"focused", kStateFocused}, {"disabled", kStateDisabled}};
    OwnedStrArray words;
    SplitStr(attr->value, ',', &words);
    for (uint64_t i = 0; i < words.count; ++i) {
      bool known = false;
      for (const auto& state : kStates) {
        if (strcmp(words.At(i).Text(), state.word) != 0) continue;
        // Flags are added to those the item already has. "normal" adds 0, so STATES="normal" gives
        // no state of its own but still keeps the defaults by item type below from applying.
        item->states |= state.flag;
        known = true;
      }
      if (!known) {
        return RaiseError((std::string("Unknown item state: ") + words.At(i).Text()).c_str());
      }
    }
  } else if (item->type == kFaEdit || item->type == kFaCodeEdit) {
    const XmTagAttr* border = r.Find("BORDER");
    // An edit field gets the focused state when BORDER is missing or one; with BORDER="0" its
    // states stay as they were.
    if (border == nullptr || FaIsOne(border)) item->states = kStateFocused;
  } else if (item->type == kFaSplit) {
    if (!FaIsOne(r.Find("FIXED"))) item->states = kStateHover | kStatePressed;
  }
  // Tested on the final states, so a pressed state from STATES, from the split default or from
  // before all count.
  if (item->states & kStatePressed) {
    r.Flag("TRANSFERABLE-PRESSED-STATE", kFlagTransferablePressedState);
  }
  return 0;
}

int ParseFaStylePass(const FaAttrReader& r) {
  bool localized = false;
  for (uint64_t i = 0; i < r.reader->AttrCount; ++i) {
    if (int status = ParseStyleAttr(r.item, r, r.reader->Attrs[i], &localized)) return status;
  }
  // The tip is read after the loop, so it is handled once however many "lang-" attributes the tag
  // has.
  return localized ? ParseTipText(r) : 0;
}
