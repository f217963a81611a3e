// A syntax tree as a compact S-expression, for tests that check the shape
// of parsed trees and compare two trees.
#pragma once

#include <cstdio>
#include <string>

#include "base/name_atom_table.h"
#include "script/js_syntax_node.h"
#include "script/js_token.h"
#include "script/script_test_util.h"

// Names come out bare, while LiteralText puts string values in single quotes, so a path abc and
// the string 'abc' stay apart in the text.
inline std::string AtomText(uint64_t atom) { return Bytes(MemberNameTable().GetName(atom)); }

// ":<type>", "[]" for arrays and the class name for declared classes.
inline std::string TypeText(const JsTypeDecl& type) {
  // Type 0 stands for no declared type and adds nothing, so an untyped parameter x prints as x
  // alone.
  if (type.type == 0) return "";
  // The kind goes in as its number, so renumbering the kinds changes each expected text that holds
  // a type. An array of a class Line gives ":", the number of kKindObject, then "=Line[]".
  std::string text = ":" + std::to_string(type.type);
  if (type.type == kKindObject) text += "=" + AtomText(type.className);
  if (type.isArray) text += "[]";
  return text;
}

// Without with_types both the type and the "?" of an optional parameter are dropped, so a declared
// as optional and a declared plain both give "(a)".
inline std::string ParamsText(const TArray<JsParamDecl*>& params, bool with_types) {
  std::string text = "(";
  for (uint64_t i = 0; i < params.count; ++i) {
    if (i > 0) text += " ";
    text += AtomText(params[i]->name);
    if (with_types) {
      if (params[i]->optional) text += "?";
      text += TypeText(params[i]->type);
    }
  }
  return text + ")";
}

// The form of the text also tells the kind: the string '1', the integer 1 and the real r1 differ,
// so two trees that hold the same number in different kinds do not compare equal.
inline std::string LiteralText(const BmVariant& value) {
  switch (value.kind) {
    case kKindUndefined:
      return "undefined";
    case kKindNull:
      return "null";
    case kKindString:
      return "'" + Bytes(value.text) + "'";
    case kKindInteger:
      return std::to_string(value.integer);
    case kKindReal: {
      // Seventeen digits with sign, point and a three-digit exponent take 24 characters; the
      // leading r and the ending zero make 26, which fits. 0.1 prints as r0.10000000000000001.
      char exact[32];  // every bit of the real, so that trees compare exactly
      snprintf(exact, sizeof exact, "r%.17g", value.real);
      return exact;
    }
    case kKindBool:
      return value.boolean ? "true" : "false";
    default:
      return "?";
  }
}

// Declared types of functions are left out unless with_types: the printer
// does not write them.
inline std::string TreeText(const JsSyntaxNode* node, bool with_types = true) {
  // A missing child keeps its place as "_", so the parts of a node can be told by position: an if
  // without an else branch ends in " _)".
  if (node == nullptr) return "_";
  // Hands with_types on, so that functions nested at any depth are printed by the same choice as
  // the outermost node.
  auto sub = [with_types](const JsSyntaxNode* n) { return TreeText(n, with_types); };
  // Each item brings its own leading blank, so callers add none and an empty list leaves no trace:
  // "(list)" against "(list a b)".
  auto list = [&sub](const TArray<JsSyntaxNode*>& items) {
    std::string text;
    for (const JsSyntaxNode* item : items) text += " " + sub(item);
    return text;
  };
  // The kind decides which fields are read, and whether expr is taken as a node, an atom or an
  // operator code. A new case has to read the member that its kind fills.
  switch (node->kind) {
    case kNodeStatementList:
      return "(list" + list(node->items) + ")";
    case kNodeVar: {
      std::string text = "(var";
      for (const JsVarDecl* decl : node->declarations) {
        text += " " + AtomText(decl->name);
        if (decl->init != nullptr) text += "=" + sub(decl->init);
      }
      return text + ")";
    }
    case kNodeIf:
      return "(if " + sub(node->expr.node) + " " + sub(node->left) + " " + sub(node->right) + ")";
    case kNodeSwitch: {
      std::string text = "(switch " + sub(node->expr.node);
      // Labels are kept apart from the statements, so each is written with its index: value 1 at
      // index 0 gives "case:1@0". A label that moves changes the text even if the statements stay
      // as they were.
      for (const JsCaseLabel* label : node->caseLabels) {
        text += " case:" + LiteralText(label->value) + "@" + std::to_string(label->index);
      }
      // Written after the case labels wherever it stood among them; its place shows in the index
      // alone.
      if (node->hasDefault) text += " default@" + std::to_string(node->defaultIndex);
      return text + list(node->items) + ")";
    }
    case kNodeFor:
      return "(for " + sub(node->left) + " " + sub(node->expr.node) + " " + sub(node->right) + " " +
             sub(node->body) + ")";
    case kNodeForIn:
      // The loop's name is an atom in expr and not a child node, so it goes through AtomText
      // instead of sub.
      return "(forin " + AtomText(node->expr.atom) + " " + sub(node->right) + " " +
             sub(node->body) + ")";
    case kNodeWhile:
      return "(while " + sub(node->expr.node) + " " + sub(node->body) + ")";
    case kNodeDoWhile:
      return "(do " + sub(node->body) + " " + sub(node->expr.node) + ")";
    case kNodeWith:
      return "(with " + sub(node->expr.node) + " " + sub(node->body) + ")";
    case kNodeTry:
      return "(try " + sub(node->body) + " " + AtomText(node->expr.atom) + " " + sub(node->left) +
             " " + sub(node->right) + ")";
    case kNodeBreak:
      return "(break)";
    case kNodeContinue:
      return "(continue)";
    case kNodeReturn:
      return "(return " + sub(node->expr.node) + ")";
    case kNodeThrow:
      return "(throw " + sub(node->expr.node) + ")";
    case kNodeComma:
      return "(," + list(node->items) + ")";
    case kNodeAssign:
      return "(= " + sub(node->left) + " " + sub(node->right) + ")";
    case kNodeCompoundAssign:
      // An operator whose text is + gives "(+= a b)", while a plain assignment gives "(= a b)".
      return "(" + std::string(JsBinaryOpText(static_cast<int32_t>(node->expr.code))) + "= " +
             sub(node->left) + " " + sub(node->right) + ")";
    case kNodeConditional:
      return "(? " + sub(node->expr.node) + " " + sub(node->left) + " " + sub(node->right) + ")";
    case kNodeOperator: {
      const int64_t code = node->expr.code;
      // The operand's field depends on the operator: increments and decrements keep it in body,
      // the other unary operators in left, and binary ones use left and right.
      switch (code) {
        case kOpPreInc:
          return "(++x " + sub(node->body) + ")";
        case kOpPreDec:
          return "(--x " + sub(node->body) + ")";
        case kOpPostInc:
          return "(x++ " + sub(node->body) + ")";
        case kOpPostDec:
          return "(x-- " + sub(node->body) + ")";
        case kOpNot:
          return "(! " + sub(node->left) + ")";
        case kOpNegate:
          // A word instead of the sign, so that negation is not mistaken for a subtraction.
          return "(neg " + sub(node->left) + ")";
        case kOpDelete:
          return "(delete " + sub(node->left) + ")";
        case kOpTypeof:
          return "(typeof " + sub(node->left) + ")";
        case kOpVoid:
          return "(void " + sub(node->left) + ")";
        case kOpNew:
          return "(new " + sub(node->left) + list(node->items) + ")";
        default:
          return "(" + std::string(JsBinaryOpText(static_cast<int32_t>(code))) + " " +
                 sub(node->left) + " " + sub(node->right) + ")";
      }
    }
    case kNodeComparison: {
      std::string cmp = JsCmpText(static_cast<int32_t>(node->expr.code));
      // Relies on one blank at each end of the operator's text: " === " has five characters, and
      // the three from position 1 are kept.
      cmp = cmp.substr(1, cmp.size() - 2);  // without the blanks around it
      return "(" + cmp + " " + sub(node->left) + " " + sub(node->right) + ")";
    }
    case kNodeFunction:
      return "(function " + AtomText(node->funcName) + ParamsText(node->params, with_types) +
             (with_types ? TypeText(node->resultType) : "") + " " + sub(node->body) + ")";
    case kNodeClass:
      return "(class)";
    case kNodeArray:
      // The list's leading blanks give "[ 1 2 ]", and "[ ]" when there are no items.
      return "[" + list(node->items) + " ]";
    case kNodeObject: {
      std::string text = "{";
      for (const JsMemberPair* pair : node->members) {
        text += " " + sub(pair->key) + ":" + sub(pair->value);
      }
      return text + " }";
    }
    case kNodeLiteral:
      return LiteralText(node->value);
    case kNodePath: {
      std::string text;
      // Names are joined by dots and an index follows without one. With integer literals,
      // a.b[0].c(1) prints as "a.b[0].c( 1 )", and a call without arguments as "f( )".
      for (uint64_t i = 0; i < node->path.count; ++i) {
        const JsPathElem* elem = node->path[i];
        if (elem->elemKind == kPathIndex) {
          text += "[" + sub(elem->index) + "]";
          continue;
        }
        if (i > 0) text += ".";
        text += AtomText(elem->name);
        if (elem->elemKind == kPathCall) text += "(" + list(elem->args) + " )";
      }
      return text;
    }
    default:
      return "?";
  }
}
