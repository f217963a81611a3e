/*
 * Takes a text apart by a pattern of literals and captures. ParseScanPattern turns the pattern
 * into an item list, Scan walks text and items together from left to right without backtracking,
 * and the kept captures become strings in a script array. ScanTextByPattern owns the item list
 * between these steps and frees it on success and failure alike. The two script functions differ
 * only in how they treat a failed scan.
 */
#include "builtins/scan_functions.h"

#include <cstring>
#include <new>
#include <string>

#include "script/js_array.h"

namespace {

// Adds one item and clears the pending literal. The list owns the item only once Append succeeds,
// so the earlier failure paths delete it here.
int AppendItem(TArray<ScanPatternItem*>* items, bool capture, bool skip, std::string* literal) {
  auto* item = new (std::nothrow) ScanPatternItem();
  if (item == nullptr) return 5;
  item->isCapture = capture ? 1 : 0;
  item->skip = skip ? 1 : 0;
  if (!capture && item->literal.AssignBytes(literal->data(), literal->size()) != 0) {
    delete item;
    return 5;
  }
  literal->clear();
  if (items->Append(item) != 0) {
    delete item;
    return 5;
  }
  return 0;
}

// A pending literal, when there is one, becomes an item.
int FlushLiteral(TArray<ScanPatternItem*>* items, std::string* literal) {
  // Skipping an empty literal keeps the rule that literal items are never empty.
  return literal->empty() ? 0 : AppendItem(items, false, false, literal);
}

int AppendValue(const char* bytes, uint64_t n, VariantArray* values) {
  BmVariant* value = nullptr;
  if (AppendNewVariant(values, &value) != 0) return 5;
  BmStr text;
  if (text.AssignBytes(bytes, n) != 0) return 5;
  value->SetString(std::move(text));
  return 0;
}

// For example, "id=%s;%s" on "id=42;x" matches "id=", captures "42" up to ";", and then captures
// "x". Text left over after a final literal is not an error.
int Scan(const BmStr& text, const TArray<ScanPatternItem*>& items, VariantArray* values) {
  const char* rest = text.Text();
  uint64_t left = text.length;
  for (uint64_t i = 0; i < items.count; ++i) {
    const ScanPatternItem& item = *items[i];
    if (!item.isCapture) {
      // The length is compared first so that memcmp does not read past the end of the text.
      if (left < item.literal.length || memcmp(rest, item.literal.Text(), item.literal.length) != 0) {
        return 3;
      }
      rest += item.literal.length;
      left -= item.literal.length;
      continue;
    }
    const ScanPatternItem* next = i + 1 < items.count ? items[i + 1] : nullptr;
    // Without a literal after it, a capture takes the whole rest. In "%s%s" the first therefore
    // takes everything and the second gets an empty string.
    uint64_t taken = left;
    uint64_t consumed = left;
    if (next != nullptr && !next->isCapture) {
      const char* found = left == 0 ? nullptr : strstr(rest, next->literal.Text());
      if (found == nullptr) return 13;
      // The capture ends at the first occurrence of the literal: "%s-%s" on "a-b-c" gives "a" and
      // "b-c".
      taken = static_cast<uint64_t>(found - rest);
      consumed = taken + next->literal.length;
      ++i;  // the literal goes with the capture
    }
    if (!item.skip) {
      if (int status = AppendValue(rest, taken, values)) return status;
    }
    rest += consumed;
    left -= consumed;
  }
  return 0;
}

int ScanToArray(const JsArgList& args, BmVariant* result, bool optional) {
  if (args.count < 2) return 16;
  JsArray* array = nullptr;
  const int status = JsArray::NewFilled(
      [&](VariantArray* values) {
        return ScanTextByPattern(args[0]->ToStr(), args[1]->ToStr(), values);
      },
      &array);
  // The optional form turns any scan failure into success with no result set. Too few arguments
  // still answer 16 in both forms.
  if (status != 0) return optional ? 0 : status;
  result->SetObject(array);
  return 0;
}

}  // namespace

int ParseScanPattern(const BmStr& pattern, TArray<ScanPatternItem*>* items) {
  std::string literal;
  const char* p = pattern.Text();
  const char* end = p + pattern.length;
  while (p < end) {
    if (*p != '%') {
      literal += *p++;
      continue;
    }
    if (p + 1 < end && p[1] == '%') {
      literal += '%';
      p += 2;
      continue;
    }
    const bool skip = p + 1 < end && p[1] == '*';
    const char* s = p + (skip ? 2 : 1);
    // Only 's' may follow '%' or '%*', so a lone '%' at the end of the pattern is invalid.
    if (s >= end || *s != 's') return 3;
    // The literal gathered so far must go in before the capture, or the items would be out of
    // pattern order.
    if (int status = FlushLiteral(items, &literal)) return status;
    if (int status = AppendItem(items, true, skip, &literal)) return status;
    p = s + 1;
  }
  return FlushLiteral(items, &literal);
}

void FreeScanPatternItems(TArray<ScanPatternItem*>* items) {
  for (ScanPatternItem* item : *items) delete item;
  items->Free();
}

int ScanTextByPattern(const BmStr& text, const BmStr& pattern, VariantArray* values) {
  if (int status = ResizeVariantArray(values, 0)) return status;
  TArray<ScanPatternItem*> items;
  int status = ParseScanPattern(pattern, &items);
  if (status == 0) status = Scan(text, items, values);
  // Runs after a parse failure too, since items may have been appended before the bad part was
  // reached.
  FreeScanPatternItems(&items);
  return status;
}

TARVO_BUILTIN(StrScanFunction) {
  (void)atom, (void)env, (void)position;
  return ScanToArray(*args, result, false);
}

TARVO_BUILTIN(StrOptScanFunction) {
  (void)atom, (void)env, (void)position;
  return ScanToArray(*args, result, true);
}
