// The statement half of the parser: programs, blocks and statements.
#include <cstring>
#include <memory>

#include "base/bm_str.h"
#include "base/thread_error.h"
#include "js_parse_helpers.h"
#include "script/js_parse_script.h"
#include "script/js_parser.h"
#include "script/js_syntax_node.h"

namespace {

// "class" is not in the tokenizer's keyword table, so it arrives as an identifier and is matched
// by its text. The kind is tested first because name keeps the bytes of the last word while a
// later token, such as a number, is current.
bool IsClassWord(const JsParser& parser) {
  return parser.tokenKind == kTokenIdentifier && strcmp(parser.name.Text(), "class") == 0;
}

}  // namespace

// Needs the first token to have been read already. *out is written only after the whole text has
// parsed; an early return drops the partial list.
int JsParser::ParseProgram(JsSyntaxNode** out) {
  NodePtr list = NewNode(*this, kNodeStatementList);
  if (!list) return kNoMemory;
  while (tokenKind != kTokenEnd) {
    if (int status = ParseListItem(list.get())) return status;
  }
  *out = CollapseList(std::move(list));
  return 0;
}

int JsParser::ParseListItem(JsSyntaxNode* list) {
  // ParseStatement takes the semicolon that ends its statement, so only extra ones get here:
  // `a;;b` adds two items to the list, not three.
  if (AtPunct(*this, ';')) return NextToken();
  JsSyntaxNode* statement = nullptr;
  if (int status = ParseStatement(&statement)) return status;
  return AppendOwned(&list->items, statement);
}

int JsParser::ParseParenExpression(JsSyntaxNode** out) {
  if (!AtPunct(*this, '(')) return kSyntaxError;
  if (int status = NextToken()) return status;
  if (int status = ParseExpression(out)) return status;
  if (!AtPunct(*this, ')')) return kSyntaxError;
  return NextToken();
}

// Steps over the current token without looking at it, so call it only at '{', as ParseStatement
// does. The items are gathered just as in ParseProgram, with '}' as the end instead of the end of
// the text.
int JsParser::ParseBlock(JsSyntaxNode** out) {
  if (int status = NextToken()) return status;  // the opening brace
  NodePtr list = NewNode(*this, kNodeStatementList);
  if (!list) return kNoMemory;
  while (!AtPunct(*this, '}')) {
    if (int status = ParseListItem(list.get())) return status;
  }
  if (int status = NextToken()) return status;
  *out = CollapseList(std::move(list));
  return 0;
}

int JsParser::ParseStatement(JsSyntaxNode** out) {
  // Nested bodies and blocks come back through this method, so counting a level here bounds the
  // recursion of the statement parser.
  JsNestingLevel level(this);
  if (int status = level.Entered()) return status;

  if (tokenKind == kTokenPreparedNode) {
    // Ownership moves out of the parser before NextToken, because the hook may store another node
    // in the field. If NextToken fails, the local holder frees the node, and the cleared field
    // keeps the destructor from freeing it again.
    NodePtr prepared(preparedNode);
    preparedNode = nullptr;
    if (int status = NextToken()) return status;
    *out = prepared.release();
    return 0;
  }
  // These three forms return without the semicolon step at the end. A ';' after a block is
  // therefore left for the caller, and a list passes over it as an empty item.
  if (tokenKind == kTokenOpenTag) return ParseLoopTag(out);
  if (IsClassWord(*this)) return ParseClassDeclaration(out);
  if (AtPunct(*this, '{')) return ParseBlock(out);

  JsSyntaxNode* statement = nullptr;
  int status = 0;
  if (tokenKind == kTokenKeyword) {
    switch (keyword) {
      case kKeywordBreak:
      case kKeywordContinue: {
        // The node kind is picked before NextToken, which may overwrite keyword.
        NodePtr node = NewNode(*this, keyword == kKeywordBreak ? kNodeBreak : kNodeContinue);
        if (!node) return kNoMemory;
        if ((status = NextToken())) return status;
        statement = node.release();
        break;
      }
      case kKeywordReturn: {
        NodePtr node = NewNode(*this, kNodeReturn);
        if (!node) return kNoMemory;
        const int64_t line = pos.line;
        if ((status = NextToken())) return status;
        // A value that starts on a later line is a statement of its own.
        if (!AtPunct(*this, ';') && !AtPunct(*this, '}') && pos.line == line) {
          if ((status = ParseExpression(&node->expr.node))) return status;
        }
        statement = node.release();
        break;
      }
      case kKeywordThrow: {
        NodePtr node = NewNode(*this, kNodeThrow);
        if (!node) return kNoMemory;
        if ((status = NextToken())) return status;
        // Unlike return, throw reads its value even when that starts on a later line.
        if ((status = ParseExpression(&node->expr.node))) return status;
        statement = node.release();
        break;
      }
      case kKeywordDo:
        status = ParseDo(&statement);
        break;
      case kKeywordFor:
        status = ParseFor(&statement);
        break;
      case kKeywordIf:
        status = ParseIf(&statement);
        break;
      case kKeywordSwitch:
        status = ParseSwitch(&statement);
        break;
      case kKeywordTry:
        status = ParseTry(&statement);
        break;
      case kKeywordVar:
        status = ParseVar(&statement);
        break;
      case kKeywordWhile:
        status = ParseWhile(&statement);
        break;
      case kKeywordWith:
        status = ParseWith(&statement);
        break;
      default:
        // Keywords that start no statement of their own, such as function, are left to the
        // expression parser to accept or refuse.
        status = ParseExpression(&statement);
        break;
    }
  } else {
    status = ParseExpression(&statement);
  }
  if (status) return status;
  // The holder frees the statement if reading past the semicolon fails. The semicolon is optional,
  // and taking it here is what lets ParseIf see else, and ParseDo see while, right after a body
  // such as `x;`.
  NodePtr held(statement);
  if (AtPunct(*this, ';')) {
    if ((status = NextToken())) return status;
  }
  *out = held.release();
  return 0;
}

// Stops in front of the closing ';' instead of taking it: ParseStatement treats it as optional,
// while ParseFor requires it as the separator after its first part.
int JsParser::ParseVar(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeVar);
  if (!node) return kNoMemory;
  if (int status = NextToken()) return status;
  for (;;) {
    if (tokenKind != kTokenIdentifier) return kSyntaxError;
    RecordPtr<JsVarDecl> decl = NewRecord<JsVarDecl>();
    if (!decl) return kNoMemory;
    if (int status = InternName(name, &decl->name)) return status;
    // The tokenizer has no special kind for "this", so it is refused by its text. The test must
    // come before NextToken, which may replace name.
    if (strcmp(name.Text(), "this") == 0) return RaiseError("Invalid variable name");
    if (int status = NextToken()) return status;
    if (tokenKind == kTokenAssign) {
      if (int status = NextToken()) return status;
      // An initializer is one assignment expression, not a comma list; otherwise in `var a = 1, b
      // = 2` the first initializer would swallow the comma and the second declaration.
      if (int status = ParseAssignment(&decl->init)) return status;
    }
    if (int status = AppendOwned(&node->declarations, std::move(decl))) return status;
    if (!AtPunct(*this, ',')) break;
    if (int status = NextToken()) return status;
  }
  *out = node.release();
  return 0;
}

int JsParser::ParseIf(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeIf);
  if (!node) return kNoMemory;
  if (int status = NextToken()) return status;
  if (int status = ParseParenExpression(&node->expr.node)) return status;
  if (int status = ParseStatement(&node->left)) return status;
  // An else goes to the nearest if: in `if (a) if (b) x; else y;` the inner call meets the else
  // first and takes it. Without an else, right is not set.
  if (AtKeyword(*this, kKeywordElse)) {
    if (int status = NextToken()) return status;
    if (int status = ParseStatement(&node->right)) return status;
  }
  *out = node.release();
  return 0;
}

// All statements of the switch go into one flat list, and each label stores the index of the first
// statement after it. For `case 1: a; case 2: case 3: b; default: c;` the labels get 0, 1 and 1,
// and defaultIndex is 2. Falling through is then just going on in the list.
int JsParser::ParseSwitch(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeSwitch);
  if (!node) return kNoMemory;
  if (int status = NextToken()) return status;
  if (!AtPunct(*this, '(')) return RaiseError("'(' expected.");
  if (int status = NextToken()) return status;
  if (int status = ParseExpression(&node->expr.node)) return status;
  if (!AtPunct(*this, ')')) return RaiseError("')' expected.");
  if (int status = NextToken()) return status;
  if (!AtPunct(*this, '{')) return RaiseError("'{' expected.");
  if (int status = NextToken()) return status;
  while (!AtPunct(*this, '}')) {
    if (AtKeyword(*this, kKeywordCase)) {
      if (int status = NextToken()) return status;
      // A label is exactly one literal token, so an identifier or a signed number such as -1,
      // which begins with an operator token, is refused.
      if (tokenKind != kTokenLiteral) {
        return RaiseError("Literal value expected in 'case' statement.");
      }
      for (const JsCaseLabel* label : node->caseLabels) {
        if (label->value.Equals(value)) {
          BmStr message = StrConcat(StrConcatText("Case '", value.ToStr()),
                                    BmStr::FromText("' already declared."));
          return RaiseError(message);
        }
      }
      auto label = std::unique_ptr<JsCaseLabel>(new (std::nothrow) JsCaseLabel());
      if (!label) return kNoMemory;
      // The value is stored before NextToken, which may overwrite the parser's value field.
      label->value = value;
      label->index = node->items.count;
      if (int status = AppendOwned(&node->caseLabels, std::move(label))) return status;
      if (int status = NextToken()) return status;
      if (!AtPunct(*this, ':')) return RaiseError("':' expected.");
      if (int status = NextToken()) return status;
    } else if (AtKeyword(*this, kKeywordDefault)) {
      // The separate flag is needed because defaultIndex 0 is a valid position, namely when
      // default comes first.
      if (node->hasDefault) return RaiseError("Duplicate 'default' statement.");
      node->hasDefault = 1;
      node->defaultIndex = node->items.count;
      if (int status = NextToken()) return status;
      if (!AtPunct(*this, ':')) return RaiseError("':' expected.");
      if (int status = NextToken()) return status;
    } else if (AtPunct(*this, ';')) {
      // A stray semicolon adds no item, so the stored label indexes stay right.
      if (int status = NextToken()) return status;
    } else {
      JsSyntaxNode* statement = nullptr;
      if (int status = ParseStatement(&statement)) return status;
      if (int status = AppendOwned(&node->items, statement)) return status;
    }
  }
  if (int status = NextToken()) return status;
  *out = node.release();
  return 0;
}

// Builds one of two node kinds that use the fields differently. The counting form has the start in
// left, the condition in expr.node and the step in right; the for-in form has the variable in
// expr.atom and the collection in right. Code that reads expr must look at kind first.
int JsParser::ParseFor(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeFor);
  if (!node) return kNoMemory;
  if (int status = NextToken()) return status;
  if (!AtPunct(*this, '(')) return kSyntaxError;
  if (int status = NextToken()) return status;

  bool counting = true;
  if (AtKeyword(*this, kKeywordVar)) {
    // A var list leads only to the counting form; for-in is recognized only after an expression.
    if (int status = ParseVar(&node->left)) return status;
  } else if (!AtPunct(*this, ';')) {
    if (int status = ParseExpression(&node->left)) return status;
    if (AtKeyword(*this, kKeywordIn)) {
      // for (name in collection): the variable is one plain name.
      const JsSyntaxNode* init = node->left;
      if (init->kind != kNodePath || init->path.count != 1 ||
          init->path[0]->elemKind != kPathName) {
        return kSyntaxError;
      }
      // The name is copied out first because init points at the node deleted on the next line.
      // Clearing left afterwards keeps the for node from holding a dangling pointer if a later
      // step fails.
      const uint64_t variable = init->path[0]->name;
      delete node->left;
      node->left = nullptr;
      node->kind = kNodeForIn;
      node->expr.atom = variable;
      counting = false;
      if (int status = NextToken()) return status;
      if (int status = ParseExpression(&node->right)) return status;
    }
  }
  if (counting) {
    // Each of the three parts may be empty, but both semicolons must be there: `for (;;)` sets
    // neither left, expr.node nor right.
    if (!AtPunct(*this, ';')) return kSyntaxError;
    if (int status = NextToken()) return status;
    if (!AtPunct(*this, ';')) {
      if (int status = ParseExpression(&node->expr.node)) return status;
      if (!AtPunct(*this, ';')) return kSyntaxError;
    }
    if (int status = NextToken()) return status;
    if (!AtPunct(*this, ')')) {
      if (int status = ParseExpression(&node->right)) return status;
    }
  }
  if (!AtPunct(*this, ')')) return kSyntaxError;
  if (int status = NextToken()) return status;
  if (int status = ParseStatement(&node->body)) return status;
  *out = node.release();
  return 0;
}

int JsParser::ParseWhile(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeWhile);
  if (!node) return kNoMemory;
  if (int status = NextToken()) return status;
  if (int status = ParseParenExpression(&node->expr.node)) return status;
  if (int status = ParseStatement(&node->body)) return status;
  *out = node.release();
  return 0;
}

int JsParser::ParseDo(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeDoWhile);
  if (!node) return kNoMemory;
  if (int status = NextToken()) return status;
  if (int status = ParseStatement(&node->body)) return status;
  // The body has already taken its own semicolon, so while must be the current token here. A
  // semicolon after the condition is left to ParseStatement.
  if (!AtKeyword(*this, kKeywordWhile)) return kSyntaxError;
  if (int status = NextToken()) return status;
  if (int status = ParseParenExpression(&node->expr.node)) return status;
  *out = node.release();
  return 0;
}

int JsParser::ParseWith(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeWith);
  if (!node) return kNoMemory;
  if (int status = NextToken()) return status;
  if (int status = ParseParenExpression(&node->expr.node)) return status;
  if (!AtPunct(*this, '{')) return kSyntaxError;  // the body is always a block
  // The brace was only tested, not consumed, so ParseStatement finds it and hands over to
  // ParseBlock.
  if (int status = ParseStatement(&node->body)) return status;
  *out = node.release();
  return 0;
}

// The protected statement goes into body, the catch variable into expr.atom, the handler into left
// and the optional finally part into right. A catch is required even when finally follows.
int JsParser::ParseTry(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeTry);
  if (!node) return kNoMemory;
  if (int status = NextToken()) return status;
  if (int status = ParseStatement(&node->body)) return status;
  if (!AtKeyword(*this, kKeywordCatch)) return RaiseError("'catch' expected.");
  if (int status = NextToken()) return status;
  if (!AtPunct(*this, '(')) return RaiseError("'(' expected.");
  if (int status = NextToken()) return status;
  if (tokenKind != kTokenIdentifier) return RaiseError("Variable name expected.");
  if (int status = InternName(name, &node->expr.atom)) return status;
  if (int status = NextToken()) return status;
  if (!AtPunct(*this, ')')) return RaiseError("')' expected.");
  if (int status = NextToken()) return status;
  if (int status = ParseStatement(&node->left)) return status;
  if (AtKeyword(*this, kKeywordFinally)) {
    if (int status = NextToken()) return status;
    if (int status = ParseStatement(&node->right)) return status;
  }
  *out = node.release();
  return 0;
}

int JsParser::ParseLoopTag(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeForIn);
  if (!node) return kNoMemory;
  // The attributes belong to the current token, so both are used up before the NextToken call
  // below, which may read another tag.
  const NameValuePair* variable = tagAttributes.Find("VAR");
  if (variable == nullptr) return RaiseError("'VAR' attribute expected.");
  if (int status = InternName(variable->value, &node->expr.atom)) return status;
  const NameValuePair* collection = tagAttributes.Find("EXPR");
  if (collection == nullptr) return RaiseError("'EXPR' attribute expected.");
  // The attribute is parsed as a whole script by a second parser, so this parser's current token
  // is not disturbed. Passing pos makes its errors point into the page, and its nesting count
  // starts again at 0.
  if (int status = ParseScript(collection->value, pos, &node->right)) return status;

  NodePtr list = NewNode(*this, kNodeStatementList);
  if (!list) return kNoMemory;
  // Tokens of the body overwrite name, so the tag name is kept for the check at the closing tag.
  BmStr tag = name;
  if (int status = NextToken()) return status;
  // An inner loop tag consumes its own closing tag through ParseListItem, so the first one seen
  // here has to match this tag. Running out of text before that is a syntax error.
  while (tokenKind != kTokenCloseTag) {
    if (tokenKind == kTokenEnd) return kSyntaxError;
    if (int status = ParseListItem(list.get())) return status;
  }
  // The names must agree byte for byte, including case.
  if (name.length != tag.length || memcmp(name.Text(), tag.Text(), tag.length) != 0) {
    return RaiseError("Closing tag expected.");
  }
  node->body = CollapseList(std::move(list));
  if (int status = NextToken()) return status;
  *out = node.release();
  return 0;
}
