// The expression half of the parser: from the comma list down to primary
// expressions and reference paths.
#include <memory>

#include "js_parse_helpers.h"
#include "script/js_environment.h"
#include "script/js_parse_script.h"
#include "script/js_parser.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"

namespace {

// The binary levels from || down to the multiplicative operators: the token
// kind and the range of codes each reads, and the node kind it makes.
struct BinaryLevel {
  // One row of the table. Both ends of the code range are inclusive.
  int32_t tokenKind;
  int32_t first;
  int32_t last;
  int32_t nodeKind;
};

// Rows run from the loosest binding to the tightest, and a row's index is the level
// ParseBinaryLevel compares, so their order is the language's precedence. Ranges of the same token
// kind must not overlap, as LevelAt takes the first match.
constexpr BinaryLevel kBinaryLevels[] = {
    {kTokenOperator, kOpOr, kOpOr, kNodeOperator},                // ParseLogicalOr
    {kTokenOperator, kOpAnd, kOpAnd, kNodeOperator},              // ParseLogicalAnd
    {kTokenOperator, kOpBitOr, kOpBitOr, kNodeOperator},          // ParseBitOr
    {kTokenOperator, kOpBitXor, kOpBitXor, kNodeOperator},        // ParseBitXor
    {kTokenOperator, kOpBitAnd, kOpBitAnd, kNodeOperator},        // ParseBitAnd
    {kTokenComparison, kCmpEq, kCmpStrictNe, kNodeComparison},    // ParseEquality
    {kTokenComparison, kCmpLt, kCmpInstanceof, kNodeComparison},  // ParseRelational
    {kTokenOperator, kOpShl, kOpUShr, kNodeOperator},             // ParseShift
    {kTokenOperator, kOpAdd, kOpSub, kNodeOperator},              // ParseAdditive
    {kTokenOperator, kOpMul, kOpMod, kNodeOperator},              // ParseMultiplicative
};
constexpr int kBinaryLevelCount = sizeof(kBinaryLevels) / sizeof(kBinaryLevels[0]);

// The level of the binary operator at the current token, -1 for none.
int LevelAt(const JsParser& parser) {
  for (int level = 0; level < kBinaryLevelCount; ++level) {
    const BinaryLevel& row = kBinaryLevels[level];
    if (parser.tokenKind != row.tokenKind) continue;
    const int32_t code = row.tokenKind == kTokenComparison ? parser.cmpCode : parser.opCode;
    if (code >= row.first && code <= row.last) return level;
  }
  return -1;
}

// Whether assigning to target would replace a built-in function of the
// Global environment.
bool AssignsToNativeGlobal(const JsSyntaxNode& target) {
  // Only a path of one element can name a global itself; "a.b = 1" changes a member and passes.
  if (AllowGlobalNamesOverride() || target.path.count != 1) return false;
  const JsPathElem* elem = target.path[0];
  if (elem->elemKind == kPathIndex) return false;
  const JsVariable* variable = GlobalEnvironment().FindVariable(elem->name);
  // The flags are compared whole, not as a mask: a variable with any further flag set does not
  // count as built in.
  return variable != nullptr && variable->flags == JsVariable::kDeclaredFunction;
}

bool IsPrefixOperator(int32_t op) {
  return op == kOpPreInc || op == kOpPreDec || op == kOpNot || op == kOpDelete || op == kOpTypeof ||
         op == kOpVoid;
}

}  // namespace

int JsParser::ParseExpression(JsSyntaxNode** out) {
  NodePtr list = NewNode(*this, kNodeComma);
  if (!list) return kNoMemory;
  for (;;) {
    // Also tested after each comma, so "a, ;" is accepted with one item. A list that ends here
    // with no item at all is a syntax error.
    if (AtPunct(*this, ';') || AtPunct(*this, '}')) break;
    JsSyntaxNode* item = nullptr;
    if (int status = ParseAssignment(&item)) return status;
    if (int status = AppendOwned(&list->items, item)) return status;
    if (!AtPunct(*this, ',')) break;
    if (int status = NextToken()) return status;
  }
  if (list->items.count == 0) return kSyntaxError;
  *out = CollapseList(std::move(list));
  return 0;
}

int JsParser::ParseAssignment(JsSyntaxNode** out) {
  // Parentheses, array elements, call arguments and both branches of "?:" come back through
  // ParseAssignment, so counting the level here bounds the recursion of nested source text.
  JsNestingLevel level(this);
  if (int status = level.Entered()) return status;

  JsSyntaxNode* parsed = nullptr;
  if (int status = ParseConditional(&parsed)) return status;
  NodePtr target(parsed);
  if (tokenKind != kTokenAssign && tokenKind != kTokenCompoundAssign) {
    *out = target.release();
    return 0;
  }
  // The left side was read as an ordinary expression, since the assignment sign shows up only
  // after it. It is checked afterwards, so "1 = x" and "a + b = c" fail here.
  if (target->kind != kNodePath) return kSyntaxError;
  if (AssignsToNativeGlobal(*target)) return kSyntaxError;
  NodePtr node = NewNode(*this, tokenKind == kTokenAssign ? kNodeAssign : kNodeCompoundAssign);
  if (!node) return kNoMemory;
  // The operator code must be copied before NextToken replaces the current token.
  if (tokenKind == kTokenCompoundAssign) node->expr.code = opCode;
  node->left = target.release();
  if (int status = NextToken()) return status;
  // Recursing for the right side groups to the right: "a = b = c" becomes a = (b = c).
  if (int status = ParseAssignment(&node->right)) return status;
  *out = node.release();
  return 0;
}

int JsParser::ParseConditional(JsSyntaxNode** out) {
  JsSyntaxNode* condition = nullptr;
  if (int status = ParseLogicalOr(&condition)) return status;
  NodePtr held(condition);
  if (!AtPunct(*this, '?')) {
    *out = held.release();
    return 0;
  }
  if (int status = NextToken()) return status;
  NodePtr node = NewNode(*this, kNodeConditional);
  if (!node) return kNoMemory;
  node->expr.node = held.release();
  // Both branches are full assignments, so "a ? b : c ? d : e" reads as a ? b : (c ? d : e). The
  // condition goes in expr.node, the branches in left and right.
  if (int status = ParseAssignment(&node->left)) return status;
  if (!AtPunct(*this, ':')) return kSyntaxError;
  if (int status = NextToken()) return status;
  if (int status = ParseAssignment(&node->right)) return status;
  *out = node.release();
  return 0;
}

int JsParser::ParseLogicalOr(JsSyntaxNode** out) { return ParseBinaryLevel(0, out); }

// Precedence climbing over the table: the same left-associative trees as
// one function per level, with a stack frame per operand instead of one per
// level.
int JsParser::ParseBinaryLevel(int min_level, JsSyntaxNode** out) {
  JsSyntaxNode* first = nullptr;
  if (int status = ParseUnary(&first)) return status;
  NodePtr tree(first);

  // Every operator of a chain makes the tree one level deeper on the left.
  const uint32_t entry_nesting = nesting_;
  int status = 0;
  for (;;) {
    const int level = LevelAt(*this);
    // LevelAt's -1 is below every min_level, so any token that is not a binary operator ends the
    // loop too.
    if (level < min_level) break;
    const BinaryLevel& row = kBinaryLevels[level];
    const int32_t code = row.tokenKind == kTokenComparison ? cmpCode : opCode;
    // A long chain such as a + b + c + ... doesn't recurse here, yet its tree grows deep, so each
    // operator counts against the same limit as nested source. Errors leave by break, not return,
    // so that the count is restored below.
    if (++nesting_ > kMaxSyntaxNesting) {
      status = kSyntaxError;
      break;
    }
    if ((status = NextToken())) break;
    JsSyntaxNode* right = nullptr;
    // The right operand takes only tighter operators. In "a - b - c" it stops at b, as "-" is
    // level 8 and 9 is asked for, which gives (a - b) - c; in "a + b * c" it takes all of b * c.
    if ((status = ParseBinaryLevel(level + 1, &right))) break;
    NodePtr node = NewNode(*this, row.nodeKind);
    if (!node) {
      // The right operand is still a bare pointer here, whereas the left tree has an owner.
      delete right;
      status = kNoMemory;
      break;
    }
    node->expr.code = code;
    node->left = tree.release();
    node->right = right;
    tree = std::move(node);
  }
  nesting_ = entry_nesting;
  if (status) return status;
  *out = tree.release();
  return 0;
}

// Reads at most one prefix, then a primary, then an optional postfix "++" or "--". The postfix is
// applied first, so "-a++" negates the result of a++.
int JsParser::ParseUnary(JsSyntaxNode** out) {
  int32_t prefix = -1;
  if (tokenKind == kTokenOperator) {
    if (opCode == kOpNew) return ParseNew(out);
    // Subtraction and negation share one token. Where an operand is expected it means negation;
    // after an operand, ParseBinaryLevel takes it as subtraction.
    if (opCode == kOpSub) {
      prefix = kOpNegate;
    } else if (IsPrefixOperator(opCode)) {
      prefix = opCode;
    }
    if (prefix >= 0) {
      if (int status = NextToken()) return status;
    }
  }

  JsSyntaxNode* primary = nullptr;
  if (int status = ParsePrimary(&primary)) return status;
  NodePtr operand(primary);
  if (AtOperator(*this, kOpPreInc) || AtOperator(*this, kOpPreDec)) {
    // The token carries the prefix code wherever it stands; its place after the operand makes it
    // the postfix operator.
    const int32_t code = opCode == kOpPreInc ? kOpPostInc : kOpPostDec;
    if (int status = NextToken()) return status;
    NodePtr postfix = NewNode(*this, kNodeOperator);
    if (!postfix) return kNoMemory;
    postfix->expr.code = code;
    postfix->body = operand.release();
    operand = std::move(postfix);
  }
  if (prefix < 0) {
    *out = operand.release();
    return 0;
  }

  // Folded at parse time: "-5" becomes the integer literal -5 with no operator node. A literal
  // that is neither integer nor real, such as "-'a'", is a syntax error here.
  if (prefix == kOpNegate && operand->kind == kNodeLiteral) {
    // A negative number is a literal of its own.
    BmVariant& literal = operand->value;
    if (literal.kind == kKindInteger) {
      literal.integer = -literal.integer;  // literals are at most INT64_MAX
    } else if (literal.kind == kKindReal) {
      literal.real = -literal.real;
    } else {
      return kSyntaxError;
    }
    *out = operand.release();
    return 0;
  }
  NodePtr node = NewNode(*this, kNodeOperator);
  if (!node) return kNoMemory;
  node->expr.code = prefix;
  // Increments and decrements keep their operand in body, as the postfix form above does; the
  // other prefix operators keep it in left.
  if (prefix == kOpPreInc || prefix == kOpPreDec) {
    node->body = operand.release();
  } else {
    node->left = operand.release();
  }
  *out = node.release();
  return 0;
}

int JsParser::ParseNew(JsSyntaxNode** out) {
  if (int status = NextToken()) return status;
  JsSyntaxNode* parsed = nullptr;
  if (int status = ParsePath(&parsed)) return status;
  NodePtr path(parsed);
  NodePtr node = NewNode(*this, kNodeOperator);
  if (!node) return kNoMemory;
  node->expr.code = kOpNew;
  // The arguments of the last call are the constructor's.
  JsPathElem* last = path->path[path->path.count - 1];
  // For "new a.b(1, 2)" the element b turns from a call into a plain name and its two arguments
  // move to the node's items. Without parentheses, as in "new a.b", items stays empty. ParsePath
  // yields at least one element, so the last one exists.
  if (last->elemKind == kPathCall) {
    last->elemKind = kPathName;
    node->items.data = last->args.data;
    node->items.count = last->args.count;
    // The array now belongs to the node; the element must forget it, or both would free it.
    last->args.data = nullptr;
    last->args.count = 0;
  }
  node->left = path.release();
  *out = node.release();
  return 0;
}

// Only ParsePath reads "." and "[" suffixes, so a literal, a parenthesised expression or an array
// literal cannot be followed by a member access or an index.
int JsParser::ParsePrimary(JsSyntaxNode** out) {
  if (tokenKind == kTokenLiteral) {
    NodePtr node = NewNode(*this, kNodeLiteral);
    if (!node) return kNoMemory;
    node->value = value;
    if (int status = NextToken()) return status;
    *out = node.release();
    return 0;
  }
  if (AtPunct(*this, '(')) {
    if (int status = NextToken()) return status;
    JsSyntaxNode* inner = nullptr;
    if (int status = ParseExpression(&inner)) return status;
    NodePtr held(inner);
    if (!AtPunct(*this, ')')) return kSyntaxError;
    if (int status = NextToken()) return status;
    *out = held.release();
    return 0;
  }
  if (AtPunct(*this, '[')) return ParseArrayLiteral(out);
  if (AtPunct(*this, '{')) return ParseObjectLiteral(out);
  if (AtKeyword(*this, kKeywordFunction)) return ParseFunction(out);
  return ParsePath(out);
}

int JsParser::ParseArrayLiteral(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeArray);
  if (!node) return kNoMemory;
  for (;;) {
    // Steps over the opening bracket first and over commas later, so "[]" and "[1, 2, ]" are
    // accepted, the latter with two elements. A gap as in "[1, , 2]" fails, since no expression
    // starts with a comma.
    if (int status = NextToken()) return status;
    if (AtPunct(*this, ']')) break;
    JsSyntaxNode* element = nullptr;
    if (int status = ParseAssignment(&element)) return status;
    if (int status = AppendOwned(&node->items, element)) return status;
    if (AtPunct(*this, ']')) break;
    if (!AtPunct(*this, ',')) return kSyntaxError;
  }
  if (int status = NextToken()) return status;
  *out = node.release();
  return 0;
}

int JsParser::ParseObjectLiteral(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeObject);
  if (!node) return kNoMemory;
  if (int status = NextToken()) return status;
  // Any punctuation ends the list of members, which covers "{}" and a trailing comma; the check
  // after the loop then insists on the closing brace. A key goes through ParsePrimary, so it may
  // be a literal or a name.
  while (tokenKind != kTokenPunctuation) {
    RecordPtr<JsMemberPair> pair = NewRecord<JsMemberPair>();
    if (!pair) return kNoMemory;
    if (int status = ParsePrimary(&pair->key)) return status;
    if (!AtPunct(*this, ':')) return kSyntaxError;
    if (int status = NextToken()) return status;
    if (int status = ParseAssignment(&pair->value)) return status;
    if (tokenKind != kTokenPunctuation) return kSyntaxError;
    if (int status = AppendOwned(&node->members, std::move(pair))) return status;
    if (!AtPunct(*this, ',')) break;
    if (int status = NextToken()) return status;
  }
  if (!AtPunct(*this, '}')) return kSyntaxError;
  if (int status = NextToken()) return status;
  *out = node.release();
  return 0;
}

// Reads name, parameters, optional result type and block in that order; each step leaves the
// current token at the start of the next.
int JsParser::ParseFunction(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodeFunction);
  if (!node) return kNoMemory;
  if (int status = NextToken()) return status;
  if (tokenKind != kTokenIdentifier) return kSyntaxError;  // functions are named
  if (int status = InternName(name, &node->funcName)) return status;
  if (int status = NextToken()) return status;
  if (int status = ParseParams(&node->params)) return status;
  if (int status = ParseTypeDecl(&node->resultType)) return status;
  if (!AtPunct(*this, '{')) return kSyntaxError;
  if (int status = ParseBlock(&node->body)) return status;
  *out = node.release();
  return 0;
}

int JsParser::ParseCallArgs(TArray<JsSyntaxNode*>* out) {
  if (int status = NextToken()) return status;  // the opening parenthesis
  if (!AtPunct(*this, ')')) {
    for (;;) {
      JsSyntaxNode* arg = nullptr;
      if (int status = ParseAssignment(&arg)) return status;
      if (int status = AppendOwned(out, arg)) return status;
      if (AtPunct(*this, ')')) break;
      if (!AtPunct(*this, ',')) return kSyntaxError;
      // A comma must be followed by another argument: unlike array literals and parameter lists,
      // "f(a, )" is a syntax error.
      if (int status = NextToken()) return status;
    }
  }
  return NextToken();
}

// Builds one element per step: "a[0].f(1)" gives the name a, an index and a call of f. A call is
// recognised only directly after a name, so in "a[0](1)" the path ends before the parenthesis.
int JsParser::ParsePath(JsSyntaxNode** out) {
  NodePtr node = NewNode(*this, kNodePath);
  if (!node) return kNoMemory;
  for (;;) {
    RecordPtr<JsPathElem> elem = NewRecord<JsPathElem>();
    if (!elem) return kNoMemory;
    if (tokenKind == kTokenIdentifier) {
      elem->elemKind = kPathName;
      if (int status = InternName(name, &elem->name)) return status;
      if (int status = NextToken()) return status;
      if (AtPunct(*this, '(')) {
        elem->elemKind = kPathCall;
        if (int status = ParseCallArgs(&elem->args)) return status;
      }
    } else if (AtPunct(*this, '[')) {
      elem->elemKind = kPathIndex;
      if (int status = NextToken()) return status;
      // A whole expression, commas included, may stand between the brackets.
      if (int status = ParseExpression(&elem->index)) return status;
      if (!AtPunct(*this, ']')) return kSyntaxError;
      if (int status = NextToken()) return status;
    } else {
      return kSyntaxError;
    }
    if (int status = AppendOwned(&node->path, std::move(elem))) return status;
    // The bracket is left in place because the index branch steps over it itself. A dot is
    // consumed here and must be followed by a name, which rules out "a.[0]".
    if (AtPunct(*this, '[')) continue;
    if (!AtPunct(*this, '.')) break;
    if (int status = NextToken()) return status;
    if (tokenKind != kTokenIdentifier) return kSyntaxError;
  }
  *out = node.release();
  return 0;
}
