/*
 * Turns keyword, operator and comparison codes into text by indexing fixed tables, whose order
 * must therefore match the enums.
 */
#include "script/js_token.h"

#include <cstddef>

namespace {

constexpr const char* kBinaryOpTexts[] = {"||", "&&", "|", "^", "&", "<<", ">>",
                                          ">>>", "+", "-", "*", "/", "%"};
// These texts carry their own blanks; the operator texts above do not.
constexpr const char* kCmpTexts[] = {" == ", " === ", " != ", " !== ", " < ",
                                     " <= ", " > ", " >= ", " instanceof "};
// The null fills unused code 15, which keeps "throw" at 16.
constexpr const char* kKeywordTexts[] = {
    "break", "case", "catch", "continue", "debugger", "default", "do",
    "for",   "function", "if", "in", "else", "finally", "return",
    "switch", nullptr, "throw", "try", "var", "while", "with"};

template <typename T, size_t N>
const char* At(const T (&table)[N], int32_t code) {
  // N is the table's own length, so operator code 13, one past "%", gives null.
  return code >= 0 && static_cast<size_t>(code) < N ? table[code] : nullptr;
}

}  // namespace

const char* JsKeywordText(int32_t keyword) { return At(kKeywordTexts, keyword); }
const char* JsBinaryOpText(int32_t op) { return At(kBinaryOpTexts, op); }
const char* JsCmpText(int32_t cmp) { return At(kCmpTexts, cmp); }
