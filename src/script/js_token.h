// The token vocabulary of the script language.
//
// The numeric codes are stored in syntax nodes and compared by the evaluator;
// they are part of the tree's contract and must not be renumbered.
#pragma once

#include <cstdint>

enum JsTokenKind : int32_t {
  kTokenIdentifier = 0,
  kTokenKeyword = 1,
  kTokenLiteral = 2,
  kTokenOperator = 3,
  kTokenComparison = 4,
  kTokenAssign = 5,          // '=' alone
  kTokenCompoundAssign = 6,  // an operator directly followed by '='
  kTokenPunctuation = 7,
  kTokenEnd = 8,
  // 9 is not used.
  kTokenPreparedNode = 10,  // code pages only
  kTokenOpenTag = 11,       // code pages only
  kTokenCloseTag = 12,      // code pages only
};

enum JsKeyword : int32_t {
  kKeywordBreak = 0,
  kKeywordCase = 1,
  kKeywordCatch = 2,
  kKeywordContinue = 3,
  kKeywordDebugger = 4,
  kKeywordDefault = 5,
  kKeywordDo = 6,
  kKeywordFor = 7,
  kKeywordFunction = 8,
  kKeywordIf = 9,
  kKeywordIn = 10,
  kKeywordElse = 11,
  kKeywordFinally = 12,
  kKeywordReturn = 13,
  kKeywordSwitch = 14,
  // 15 is not used.
  kKeywordThrow = 16,
  kKeywordTry = 17,
  kKeywordVar = 18,
  kKeywordWhile = 19,
  kKeywordWith = 20,
};

// Operator codes of Operator and CompoundAssign tokens and of operator nodes.
// 0 to 12 are binary; the compound ones are 2 to 12.
enum JsOpCode : int32_t {
  kOpOr = 0,       // ||
  kOpAnd = 1,      // &&
  kOpBitOr = 2,    // |
  kOpBitXor = 3,   // ^
  kOpBitAnd = 4,   // &
  kOpShl = 5,      // <<
  kOpShr = 6,      // >>
  kOpUShr = 7,     // >>>
  kOpAdd = 8,      // +
  kOpSub = 9,      // -
  kOpMul = 10,     // *
  kOpDiv = 11,     // /
  kOpMod = 12,     // %
  kOpPreInc = 13,  // ++ (prefix in nodes)
  kOpPreDec = 14,  // -- (prefix in nodes)
  // 15 never occurs.
  kOpNot = 16,  // ! and ~
  kOpNot2 = 17,  // never made by the tokenizer or parser; printed as "!"
  kOpNegate = 18,  // set by the parser
  kOpNew = 19,
  kOpDelete = 20,
  kOpTypeof = 21,
  kOpVoid = 22,
  kOpPostInc = 23,  // set by the parser
  kOpPostDec = 24,  // set by the parser
};

enum JsCmpCode : int32_t {
  kCmpEq = 0,          // ==
  kCmpStrictEq = 1,    // ===
  kCmpNe = 2,          // !=
  kCmpStrictNe = 3,    // !==
  kCmpLt = 4,          // <
  kCmpLe = 5,          // <=
  kCmpGt = 6,          // >
  kCmpGe = 7,          // >=
  kCmpInstanceof = 8,  // the word instanceof
};

// The texts of the codes, for printing; null for a code without text.
const char* JsKeywordText(int32_t keyword);
const char* JsBinaryOpText(int32_t op);
const char* JsCmpText(int32_t cmp);
