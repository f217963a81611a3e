// Helpers shared by the script engine tests.
#pragma once

#include <string>
#include <vector>

#include "base/bm_str.h"
#include "base/bm_variant.h"
#include "script/js_parser.h"

inline std::string Bytes(const BmStr& s) { return std::string(s.Text(), s.length); }

// One token as short text: I:name, K:code, L:<kind>:value, O:code,
// C:code (compound assignment), M:code (comparison), A, P:char, E.
inline std::string DescribeToken(const JsParser& p) {
  switch (p.tokenKind) {
    case kTokenIdentifier: return "I:" + Bytes(p.name);
    case kTokenKeyword: return "K:" + std::to_string(p.keyword);
    case kTokenLiteral:
      switch (p.value.kind) {
        case kKindString: return "L:s:" + Bytes(p.value.text);
        case kKindInteger: return "L:i:" + std::to_string(p.value.integer);
        case kKindReal: return "L:r:" + std::to_string(p.value.real);
        case kKindBool: return std::string("L:b:") + (p.value.boolean ? "true" : "false");
        case kKindNull: return "L:null";
        default: return "L:undefined";
      }
    case kTokenOperator: return "O:" + std::to_string(p.opCode);
    case kTokenComparison: return "M:" + std::to_string(p.cmpCode);
    case kTokenAssign: return "A";
    case kTokenCompoundAssign: return "C:" + std::to_string(p.opCode);
    case kTokenPunctuation: return std::string("P:") + p.punct;
    case kTokenEnd: return "E";
    default: return "?";
  }
}

// Every token of text up to the end, or up to the failing status, which is
// appended as "#<status>".
inline std::vector<std::string> Tokenize(const std::string& text) {
  std::vector<std::string> tokens;
  JsParser parser;
  if (parser.SetText(text.data(), text.size()) != 0) return {"#alloc"};
  for (;;) {
    if (int status = parser.NextToken()) {
      tokens.push_back("#" + std::to_string(status));
      return tokens;
    }
    tokens.push_back(DescribeToken(parser));
    if (parser.tokenKind == kTokenEnd) return tokens;
  }
}
