/*
 * Turns the text of an XQuery into a tree of XqNode, and can tell whether such a text is just one
 * literal value. The parser pulls tokens one at a time from the lexer, and its methods follow
 * operator precedence, each calling the next tighter one down to steps and literals. ParseXQuery
 * then checks the depth of the tree, folds constants and tries to bind a FLWOR root to a catalog,
 * in that order. ParseXQueryLiteralValue inspects the finished tree. Failures travel up as nonzero
 * status codes, which ParseXQuery wraps in one syntax error.
 */
#include "xquery/xq_parser.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "documents/document_hooks.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_spec.h"
#include "xquery/xq_catalog_planner.h"
#include "xquery/xq_functions.h"
#include "xquery/xq_lexer.h"

namespace {

// Status for tokens left over after a complete top-level query, such as the 2 in "1 2".
constexpr int kTrailingTokens = 3;

XqNodePtr NewNode(int32_t kind) { return std::make_unique<XqNode>(kind); }

XqNodePtr Binary(int32_t kind, uint32_t op, XqNodePtr left, XqNodePtr right) {
  XqNodePtr node = NewNode(kind);
  node->op = op;
  node->left = std::move(left);
  node->right = std::move(right);
  return node;
}

// Gives null when the bytes cannot be copied, which the callers turn into status 5. Empty text
// skips the copy and leaves the value a default BmStr.
XqNodePtr StringLiteral(const std::string& text) {
  XqNodePtr node = NewNode(kXqLiteral);
  BmStr value;
  if (!text.empty() && value.AssignBytes(text.data(), text.size()) != 0) return nullptr;
  node->value.SetString(std::move(value));
  return node;
}

// Operands joined by one n-ary or/and: an operand that is itself such a
// node gives its items instead of itself.
void AppendFlattened(XqNode* target, XqNodePtr operand) {
  // Parentheses leave no node of their own, so in "(a and b) and c" the first operand arrives as
  // an and node and the result is one node with items a, b, c. In "(a or b) and c" the ops differ,
  // and the or node stays whole as a single item.
  if (operand->kind == kXqOperator && operand->op == target->op &&
      (operand->op == kXqOr || operand->op == kXqAnd)) {
    for (XqNodePtr& item : operand->items) target->items.push_back(std::move(item));
    return;
  }
  target->items.push_back(std::move(operand));
}

bool IsFunction(const XqNode* call, const char* name) {
  const BmStr text = call->NameText(call->funcName);
  // The lengths must match first: that keeps memcmp within both texts and stops a mere prefix from
  // passing as the name.
  return text.length == strlen(name) && memcmp(text.Text(), name, text.length) == 0;
}

// Keywords arrive as ordinary name tokens, so a word counts as a keyword only where a caller asks
// for it. In "div div div" the outer two are read as steps and the middle one as the operator.
bool IsName(const XqLexer& lexer, const char* keyword) {
  return lexer.kind == kXqTokName && lexer.nameText == keyword;
}

// The code is the position in the table, "child" giving 1 and "attribute" 5. It is stored in the
// same field as the kXqAxis constants, so the order of the table has to agree with them. An
// unknown name gives -1.
int32_t AxisCode(const std::string& name) {
  static constexpr const char* kAxes[] = {"self",   "child",     "descendant", "descendant-or-self",
                                          "parent", "attribute"};
  for (int32_t i = 0; i < 6; ++i) {
    if (name == kAxes[i]) return i;
  }
  return -1;
}

// Each parse method expects the first token of its construct to be current already and, on
// success, leaves the first token after it current. Zero means success; after any other status
// *out must not be used, since some methods fill it before their last read fails. One parser
// serves one query, because the local name ids and the nesting count belong to that text.
class XqParser {
 public:
  XqParser(const char* text, uint64_t length) : lexer_(text, length) {}

  int Parse(XqNodePtr* out) {
    // Loads the first token, which the parse methods take for granted.
    if (int status = Next()) return status;
    return ParseExprList(0, out);
  }

 private:
  // Counts the nesting of the routine it guards.
  class Nesting {
   public:
    // Counts even when the limit is then exceeded. The destructor takes the count back on every
    // way out, early error returns included, so sibling expressions do not add up.
    explicit Nesting(XqParser* parser) : parser_(parser) { ++parser_->nesting_; }
    ~Nesting() { --parser_->nesting_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    // A count equal to kMaxXqNesting still passes; one more fails.
    bool TooDeep() const { return parser_->nesting_ > kMaxXqNesting; }

   private:
    XqParser* parser_;
  };

  int Next() { return lexer_.NextToken(); }
  bool AtSymbol(char c) const { return lexer_.kind == kXqTokSymbol && lexer_.symbol == c; }
  static int TooDeep() { return RaiseError("Query is nested too deeply."); }

  int Expect(char c, const char* message) {
    if (!AtSymbol(c)) return RaiseError(message);
    return Next();
  }
  int ExpectName(const char* keyword, const char* message) {
    if (!IsName(lexer_, keyword)) return RaiseError(message);
    return Next();
  }

  // Leaves the terminator as the current token for the caller to consume. No items give an empty
  // sequence node, a single item comes back as itself without a wrapper, and two or more become
  // the items of one sequence node.
  int ParseExprList(char terminator, XqNodePtr* out) {
    if (AtSymbol(terminator)) {
      *out = NewNode(kXqSequence);
      return 0;
    }
    XqNodePtr first;
    if (int status = ParseOr(&first)) return status;
    XqNodePtr sequence;
    for (;;) {
      if (AtSymbol(terminator)) break;
      // A comma separates items, but a direct element may also follow without one, so two elements
      // written side by side form a sequence of two.
      if (AtSymbol(',')) {
        if (int status = Next()) return status;
      } else if (lexer_.kind != kXqTokStartTagOpen) {
        // Terminator 0 marks the top level, where there is no closing character to name in a
        // message.
        if (terminator == 0) return kTrailingTokens;
        const std::string message = std::string("'") + terminator + "' expected.";
        return RaiseError(message.c_str());
      }
      XqNodePtr item;
      if (int status = ParseOr(&item)) return status;
      // The sequence node is made only when a second item turns up. The first item moves in ahead
      // of it, which keeps the source order.
      if (sequence == nullptr) {
        sequence = NewNode(kXqSequence);
        sequence->items.push_back(std::move(first));
      }
      sequence->items.push_back(std::move(item));
    }
    *out = sequence != nullptr ? std::move(sequence) : std::move(first);
    return 0;
  }

  // Consumes both braces. An empty pair gives an empty sequence node, so a successful call does
  // not leave *out null.
  int ParseEnclosed(XqNodePtr* out) {
    if (!AtSymbol('{')) return RaiseError("'{' expected.");
    if (int status = Next()) return status;
    if (int status = ParseExprList('}', out)) return status;
    return Next();
  }

  // or and and chains: one n-ary node each.
  int ParseJoined(uint32_t op, XqNodePtr* out) {
    const char* keyword = op == kXqOr ? "or" : "and";
    XqNodePtr first;
    // The or level reads its operands at the and level, which makes and bind tighter: "a or b and
    // c" becomes an or node with the items a and (b and c). Without the keyword after it, the
    // first operand is passed up unchanged.
    if (int status = op == kXqOr ? ParseJoined(kXqAnd, &first) : ParseFlwor(&first)) return status;
    if (!IsName(lexer_, keyword)) {
      *out = std::move(first);
      return 0;
    }
    XqNodePtr joined = NewNode(kXqOperator);
    joined->op = op;
    AppendFlattened(joined.get(), std::move(first));
    while (IsName(lexer_, keyword)) {
      if (int status = Next()) return status;
      XqNodePtr operand;
      if (int status = op == kXqOr ? ParseJoined(kXqAnd, &operand) : ParseFlwor(&operand)) {
        return status;
      }
      AppendFlattened(joined.get(), std::move(operand));
    }
    *out = std::move(joined);
    return 0;
  }
  // Every nested expression (parentheses, braces, arguments, branches,
  // clause sources) passes here: the nesting count lives on this road.
  int ParseOr(XqNodePtr* out) {
    Nesting nesting(this);
    if (nesting.TooDeep()) return TooDeep();
    return ParseJoined(kXqOr, out);
  }

  // Appends one clause per variable in source order, so "for $a in x, $b in y let $c := z" gives
  // three. Later clauses may be for or let in any mix.
  int ParseClauses(XqNode* flwor) {
    while (IsName(lexer_, "for") || IsName(lexer_, "let")) {
      // Taken before Next replaces the keyword token; it holds for all variables that follow this
      // one keyword.
      const bool is_let = lexer_.nameText == "let";
      if (int status = Next()) return status;
      do {
        XqClause clause;
        clause.isLet = is_let ? 1 : 0;
        if (lexer_.kind != kXqTokVariable) return RaiseError("Variable name expected.");
        if (int status = Variable(&clause.var, &clause.varText)) return status;
        if (int status = Next()) return status;
        // A position variable belongs to for alone. After let, "at" is not accepted and the check
        // for ":=" fails.
        if (!is_let && IsName(lexer_, "at")) {
          if (int status = Next()) return status;
          if (lexer_.kind != kXqTokVariable) return RaiseError("Variable name expected.");
          if (int status = Variable(&clause.posVar, &clause.posVarText)) return status;
          if (int status = Next()) return status;
        }
        if (is_let) {
          if (lexer_.kind != kXqTokAssign) return RaiseError("':=' expected.");
          if (int status = Next()) return status;
        } else if (int status = ExpectName("in", "'in' expected.")) {
          return status;
        }
        if (int status = ParseOr(&clause.source)) return status;
        flwor->clauses.push_back(std::move(clause));
        if (AtSymbol(',')) {
          if (int status = Next()) return status;
        }
      } while (lexer_.kind == kXqTokVariable);
    }
    return 0;
  }

  // Does nothing when there is no order clause. The word "stable" is consumed but leaves no mark
  // in the node.
  int ParseOrderSpecs(XqNode* flwor) {
    if (IsName(lexer_, "stable")) {
      if (int status = Next()) return status;
    }
    if (!IsName(lexer_, "order")) return 0;
    if (int status = Next()) return status;
    if (int status = ExpectName("by", "'by' expected.")) return status;
    for (;;) {
      XqOrderSpec spec;
      if (int status = ParseOr(&spec.key)) return status;
      // Without a direction word, spec.ascending keeps the default of XqOrderSpec.
      if (IsName(lexer_, "ascending") || IsName(lexer_, "descending")) {
        spec.ascending = lexer_.nameText == "ascending" ? 1 : 0;
        if (int status = Next()) return status;
      }
      flwor->orderSpecs.push_back(std::move(spec));
      if (!AtSymbol(',')) return 0;
      if (int status = Next()) return status;
    }
  }

  int ParseFlwor(XqNodePtr* out) {
    if (!IsName(lexer_, "for") && !IsName(lexer_, "let")) return ParseQuantified(out);
    // The return body recurses into ParseFlwor directly, not through ParseOr, so a run of "for ...
    // return for ... return" would go uncounted without this guard.
    Nesting nesting(this);
    if (nesting.TooDeep()) return TooDeep();
    XqNodePtr flwor = NewNode(kXqFlwor);
    if (int status = ParseClauses(flwor.get())) return status;
    if (IsName(lexer_, "where")) {
      if (int status = Next()) return status;
      if (int status = ParseOr(&flwor->where)) return status;
    }
    if (int status = ParseOrderSpecs(flwor.get())) return status;
    if (int status = ExpectName("return", "'return' expected.")) return status;
    if (int status = ParseFlwor(&flwor->left)) return status;
    *out = std::move(flwor);
    return 0;
  }

  int ParseQuantified(XqNodePtr* out) {
    if (!IsName(lexer_, "some") && !IsName(lexer_, "every")) return ParseIfOrCompare(out);
    // Read before Next, and handed on so that all variables of one quantifier get the same node
    // kind.
    const int32_t kind = lexer_.nameText == "some" ? kXqSome : kXqEvery;
    if (int status = Next()) return status;
    return ParseQuantifiedVar(kind, out);
  }

  // One variable of a quantifier; a further one nests in its test.
  int ParseQuantifiedVar(int32_t kind, XqNodePtr* out) {
    // Needed because each further variable recurses here without passing ParseOr.
    Nesting nesting(this);
    if (nesting.TooDeep()) return TooDeep();
    XqNodePtr node = NewNode(kind);
    if (lexer_.kind != kXqTokVariable) return RaiseError("Variable name expected.");
    if (int status = Variable(&node->varName, &node->nameText)) return status;
    if (int status = Next()) return status;
    if (int status = ExpectName("in", "'in' expected.")) return status;
    if (int status = ParseOr(&node->inExpr)) return status;
    if (AtSymbol(',')) {
      if (int status = Next()) return status;
      // "some $a in x, $b in y satisfies t" becomes some $a in x whose where is some $b in y,
      // whose where in turn is t. The test therefore sits in the innermost node.
      if (int status = ParseQuantifiedVar(kind, &node->where)) return status;
    } else if (IsName(lexer_, "satisfies")) {
      if (int status = Next()) return status;
      if (int status = ParseQuantified(&node->where)) return status;
    } else {
      return RaiseError("'satisfies' expected.");
    }
    *out = std::move(node);
    return 0;
  }

  int ParseIfOrCompare(XqNodePtr* out) {
    if (!IsName(lexer_, "if")) {
      XqNodePtr left;
      if (int status = ParseRange(&left)) return status;
      // One comparison at most: in "a = b = c" the second "=" is left for the caller, which has no
      // rule for it and ends in an error.
      if (lexer_.kind != kXqTokCompare) {
        *out = std::move(left);
        return 0;
      }
      XqNodePtr compare = NewNode(kXqCompare);
      // The operator belongs to the current token, so it is copied before Next moves on.
      compare->cmpOp = lexer_.compareOp;
      compare->left = std::move(left);
      if (int status = Next()) return status;
      if (int status = ParseRange(&compare->right)) return status;
      *out = std::move(compare);
      return 0;
    }
    // The else branch calls this method again without ParseOr, so a long "else if" ladder is
    // counted here.
    Nesting nesting(this);
    if (nesting.TooDeep()) return TooDeep();
    XqNodePtr node = NewNode(kXqIf);
    if (int status = Next()) return status;
    if (int status = Expect('(', "'(' expected.")) return status;
    if (int status = ParseOr(&node->condition)) return status;
    if (int status = Expect(')', "')' expected.")) return status;
    if (int status = ExpectName("then", "'then' expected.")) return status;
    if (int status = ParseOr(&node->left)) return status;
    if (int status = ExpectName("else", "'else' expected.")) return status;
    if (int status = ParseIfOrCompare(&node->right)) return status;
    *out = std::move(node);
    return 0;
  }

  // A right-grouped chain "a op b op c" as a op (b op c), read in a loop.
  template <typename ParseOperand, typename OperatorOf>
  int ParseRightChain(ParseOperand parse_operand, OperatorOf operator_of, XqNodePtr* out) {
    // There is one operand more than there are operators. Because the chain is read in a loop, its
    // length does not raise the nesting count; TreeDepth catches the depth of the tree that
    // results.
    std::vector<XqNodePtr> operands;
    std::vector<std::pair<int32_t, uint32_t>> operators;  // kind, op
    for (;;) {
      XqNodePtr operand;
      if (int status = (this->*parse_operand)(&operand)) return status;
      operands.push_back(std::move(operand));
      // operator_of only looks at the token and consumes nothing. It may set kind even when it
      // returns false, so both values count only after true.
      int32_t kind = 0;
      uint32_t op = 0;
      if (!operator_of(lexer_, &kind, &op)) break;
      operators.emplace_back(kind, op);
      if (int status = Next()) return status;
    }
    // Builds from the right end. With operands a, b, c and operators p, q, node starts as c,
    // becomes (b q c) at i = 2 and a p (b q c) at i = 1.
    XqNodePtr node = std::move(operands.back());
    for (size_t i = operators.size(); i > 0; --i) {
      node = Binary(operators[i - 1].first, operators[i - 1].second, std::move(operands[i - 1]),
                    std::move(node));
    }
    *out = std::move(node);
    return 0;
  }

  // Binds looser than the arithmetic operators, so "1 to n + 1" is a range from 1 to the sum.
  int ParseRange(XqNodePtr* out) {
    return ParseRightChain(
        &XqParser::ParseAdditive,
        [](const XqLexer& lexer, int32_t* kind, uint32_t* /*op*/) {
          *kind = kXqRange;
          return IsName(lexer, "to");
        },
        out);
  }

  int ParseAdditive(XqNodePtr* out) {
    return ParseRightChain(
        &XqParser::ParseMultiplicative,
        [](const XqLexer& lexer, int32_t* kind, uint32_t* op) {
          *kind = kXqOperator;
          if (lexer.kind != kXqTokSymbol || (lexer.symbol != '+' && lexer.symbol != '-')) {
            return false;
          }
          *op = lexer.symbol == '+' ? kXqAdd : kXqSubtract;
          return true;
        },
        out);
  }

  int ParseMultiplicative(XqNodePtr* out) {
    return ParseRightChain(
        &XqParser::ParseUnary,
        [](const XqLexer& lexer, int32_t* kind, uint32_t* op) {
          *kind = kXqOperator;
          if (lexer.kind == kXqTokSymbol && lexer.symbol == '*') {
            *op = kXqMultiply;
          } else if (IsName(lexer, "div")) {
            *op = kXqDiv;
          } else if (IsName(lexer, "idiv")) {
            *op = kXqIDiv;
          } else if (IsName(lexer, "mod")) {
            *op = kXqMod;
          } else {
            return false;
          }
          return true;
        },
        out);
  }

  // Accepts one optional sign, which covers a whole union: "-a | b" negates (a | b). A plus sign
  // leaves no node behind.
  int ParseUnary(XqNodePtr* out) {
    bool negate = false;
    if (AtSymbol('+') || AtSymbol('-')) {
      negate = lexer_.symbol == '-';
      if (int status = Next()) return status;
    }
    XqNodePtr node;
    if (int status = ParseIntersect(&node)) return status;
    if (IsName(lexer_, "union") || AtSymbol('|')) {
      if (int status = Next()) return status;
      XqNodePtr right;
      if (int status = ParseIntersect(&right)) return status;
      node = Binary(kXqOperator, kXqUnion, std::move(node), std::move(right));
    }
    // The operand goes into left and right stays null. ParseXQueryLiteralValue looks for this
    // shape to recognise a negative number.
    if (negate) {
      XqNodePtr not_node = NewNode(kXqOperator);
      not_node->op = kXqNot;
      not_node->left = std::move(node);
      node = std::move(not_node);
    }
    *out = std::move(node);
    return 0;
  }

  // Sits below union, so "a | b intersect c" is the union of a with (b intersect c).
  int ParseIntersect(XqNodePtr* out) {
    XqNodePtr node;
    if (int status = ParsePrimary(&node)) return status;
    if (IsName(lexer_, "intersect") || IsName(lexer_, "except")) {
      const uint32_t op = lexer_.nameText == "intersect" ? kXqIntersect : kXqExcept;
      if (int status = Next()) return status;
      XqNodePtr right;
      if (int status = ParsePrimary(&right)) return status;
      node = Binary(kXqOperator, op, std::move(node), std::move(right));
    }
    *out = std::move(node);
    return 0;
  }

  // The words element, attribute and text commit to a constructor here, before ParsePath could
  // read them as step names. For text, the enclosed expression itself is the result, with no node
  // around it.
  int ParsePrimary(XqNodePtr* out) {
    if (lexer_.kind == kXqTokStartTagOpen) return ParseDirectElement(out);
    if (IsName(lexer_, "element")) return ParseComputed(kXqElementCtor, out);
    if (IsName(lexer_, "attribute")) return ParseComputed(kXqAttributeCtor, out);
    if (IsName(lexer_, "text")) {
      if (int status = Next()) return status;
      return ParseEnclosed(out);
    }
    // A leading slash becomes a call of fn:root as the left end of the path, so "/a/b" is
    // (fn:root/a)/b. For "//a" the second slash is still current afterwards, and ParseStepItem
    // turns it into a descendant-or-self step.
    if (lexer_.kind == kXqTokSlash) {
      XqNodePtr root = NewNode(kXqCall);
      root->funcName = MemberNameTable().InternText("fn:root");
      if (int status = Next()) return status;
      return ParsePath(std::move(root), out);
    }
    return ParsePath(nullptr, out);
  }

  // Also the place where an operand that fits nothing else ends up: a token that is neither a name
  // nor a pattern gives status 13, without a message of its own.
  int ParseNameTest(XqNode* step) {
    if (lexer_.kind == kXqTokName) {
      step->testKind = kXqTestName;
      if (int status = Name(lexer_.nameText, &step->testName, &step->nameText)) return status;
    } else if (lexer_.kind == kXqTokNamePattern) {
      step->testKind = kXqTestPattern;
      if (step->testPattern.AssignBytes(lexer_.nameText.data(), lexer_.nameText.size()) != 0) {
        return 5;
      }
    } else {
      return 13;
    }
    return Next();
  }

  // Entered on the opening parenthesis and left past the closing one. Arguments go through
  // ParseOr, so a comma separates arguments instead of building a sequence: f(1, 2) has two, f((1,
  // 2)) has one.
  int ParseCallArgs(XqNode* call) {
    if (int status = Next()) return status;  // the '('
    if (AtSymbol(')')) return Next();
    for (;;) {
      XqNodePtr arg;
      if (int status = ParseOr(&arg)) return status;
      call->args.push_back(std::move(arg));
      if (AtSymbol(')')) return Next();
      if (!AtSymbol(',')) return RaiseError("')' expected.");
      if (int status = Next()) return status;
    }
  }

  // One step or primary item of a path.
  int ParseStepItem(XqNodePtr* out) {
    switch (lexer_.kind) {
      case kXqTokLiteral: {
        XqNodePtr node = NewNode(kXqLiteral);
        node->value.Assign(lexer_.literal);
        *out = std::move(node);
        return Next();
      }
      case kXqTokVariable: {
        XqNodePtr node = NewNode(kXqVarRef);
        if (int status = Variable(&node->varName, &node->nameText)) return status;
        *out = std::move(node);
        return Next();
      }
      case kXqTokAxis: {
        const int32_t axis = AxisCode(lexer_.nameText);
        if (axis < 0) {
          return RaiseError(("Unknown axis: " + lexer_.nameText + "::.").c_str());
        }
        XqNodePtr step = NewNode(kXqStep);
        step->axis = axis;
        *out = std::move(step);
        return Next();
      }
      default:
        break;
    }
    // Returns the inner expression without a node for the parentheses; a comma inside gives a
    // sequence.
    if (AtSymbol('(')) {
      if (int status = Next()) return status;
      if (int status = ParseExprList(')', out)) return status;
      return Next();
    }
    XqNodePtr step = NewNode(kXqStep);
    step->axis = kXqAxisChild;
    // ParsePath or ParsePrimary has consumed one slash already, so a slash here is the second of
    // "//". In "a//b" the step b gets the descendant-or-self axis, while a plain "a/b" keeps the
    // child axis.
    if (lexer_.kind == kXqTokSlash || AtSymbol('@')) {
      step->axis = lexer_.kind == kXqTokSlash ? kXqAxisDescendantOrSelf : kXqAxisAttribute;
      if (int status = Next()) return status;
    }
    // Must be taken before ParseNameTest, which moves on to the next token.
    const bool plain_name = lexer_.kind == kXqTokName;
    if (int status = ParseNameTest(step.get())) return status;
    if (AtSymbol('(')) {
      // The name was read as a step before the parenthesis showed it to be a call, so its id and
      // text move into the call node. Only a plain name without "@" or a second slash may be
      // called: "@f(1)" and "a//f(1)" give status 13, "a/f(1)" is accepted.
      if (!plain_name || step->axis != kXqAxisChild) return 13;
      XqNodePtr call = NewNode(kXqCall);
      call->funcName = step->testName;
      call->nameText = std::move(step->nameText);
      if (int status = ParseCallArgs(call.get())) return status;
      *out = std::move(call);
      return 0;
    }
    *out = std::move(step);
    return 0;
  }

  // Steps nest to the left: a/b/c is (a/b)/c.
  int ParsePath(XqNodePtr context, XqNodePtr* out) {
    // A context, when given, becomes the left side of the first step. Steps are read in a loop, so
    // a long path adds tree depth but no nesting, and TreeDepth has to bound it.
    XqNodePtr node;
    if (int status = ParseStepItem(&node)) return status;
    if (context != nullptr) node = Binary(kXqPath, 0, std::move(context), std::move(node));
    while (lexer_.kind == kXqTokSlash) {
      if (int status = Next()) return status;
      XqNodePtr item;
      if (int status = ParseStepItem(&item)) return status;
      node = Binary(kXqPath, 0, std::move(node), std::move(item));
    }
    *out = std::move(node);
    return 0;
  }

  int ParseAttributeValue(XqNode* attribute) {
    // Holds plain text until the first enclosed expression appears. From then on everything goes
    // into valueExpr and text stays empty, so at most one of the two is filled. The value "x{1}y"
    // starts as text x, turns into concat(x, 1) and ends as concat(concat(x, 1), y).
    std::string text;
    for (;;) {
      if (lexer_.kind == kXqTokAttrEnd) break;
      if (lexer_.kind == kXqTokAttrText) {
        if (attribute->valueExpr != nullptr) {
          XqNodePtr literal = StringLiteral(lexer_.xmlText);
          if (literal == nullptr) return 5;
          attribute->valueExpr = Binary(kXqOperator, kXqConcat, std::move(attribute->valueExpr),
                                        std::move(literal));
        } else if (text.empty()) {
          // White space at the start of the value is dropped. A run of nothing but white space
          // leaves text empty, so the next run is trimmed as well.
          const size_t first = lexer_.xmlText.find_first_not_of(" \t\n\v\f\r");
          if (first != std::string::npos) text = lexer_.xmlText.substr(first);
        } else {
          text += lexer_.xmlText;
        }
      } else if (AtSymbol('{')) {
        XqNodePtr expr;
        if (int status = ParseEnclosed(&expr)) return status;
        if (attribute->valueExpr != nullptr) {
          attribute->valueExpr = Binary(kXqOperator, kXqConcat, std::move(attribute->valueExpr),
                                        std::move(expr));
        } else if (!text.empty()) {
          XqNodePtr literal = StringLiteral(text);
          if (literal == nullptr) return 5;
          attribute->valueExpr =
              Binary(kXqOperator, kXqConcat, std::move(literal), std::move(expr));
          // The text now lives in the literal; if it stayed here, it would be stored a second time
          // as attrText below.
          text.clear();
        } else {
          attribute->valueExpr = std::move(expr);
        }
        continue;  // ParseEnclosed has read the next token
      } else {
        return RaiseError("Attribute value expected.");
      }
      if (int status = Next()) return status;
    }
    // Reached with text only when the value had no enclosed expression. An empty value leaves both
    // attrText and valueExpr as they were created.
    if (!text.empty() && attribute->attrText.AssignBytes(text.data(), text.size()) != 0) return 5;
    return Next();  // past the closing quote
  }

  int ParseElementContent(XqNode* element) {
    for (;;) {
      // The end tag stays current, because ParseDirectElement still has to compare its name.
      if (lexer_.kind == kXqTokEndTag) return 0;
      if (lexer_.kind == kXqTokElemText) {
        const std::string& text = lexer_.xmlText;
        // Cuts the white space at both ends of the run. With a text of 5 characters, leadingSpace
        // 2 and trailingSpace 1, end is 4 and the 2 characters from position 2 remain. When
        // leadingSpace reaches end nothing is left, and no node is added.
        const uint64_t end = text.size() - lexer_.trailingSpace;
        if (lexer_.leadingSpace < end) {
          // The text is a reference into the lexer, so the literal must be made before Next reads
          // another token.
          XqNodePtr literal = StringLiteral(text.substr(lexer_.leadingSpace, end - lexer_.leadingSpace));
          if (literal == nullptr) return 5;
          element->AddContent(std::move(literal));
        }
        if (int status = Next()) return status;
      } else if (lexer_.kind == kXqTokStartTagOpen) {
        XqNodePtr child;
        if (int status = ParseDirectElement(&child)) return status;
        element->AddContent(std::move(child));
      } else if (AtSymbol('{')) {
        XqNodePtr expr;
        if (int status = ParseEnclosed(&expr)) return status;
        element->AddContent(std::move(expr));
      } else {
        return RaiseError("Element text expected.");
      }
    }
  }

  int ParseDirectElement(XqNodePtr* out) {
    // Child elements come back here through ParseElementContent without passing ParseOr, so
    // element depth needs its own count.
    Nesting nesting(this);
    if (nesting.TooDeep()) return TooDeep();
    XqNodePtr element = NewNode(kXqElementCtor);
    // A copy, since the attributes and child elements overwrite lexer_.nameText before the closing
    // tag is compared with it.
    const std::string tag = lexer_.nameText;
    if (int status = Name(tag, &element->tagName, &element->nameText)) return status;
    if (int status = Next()) return status;
    for (;;) {
      if (lexer_.kind == kXqTokEmptyTagEnd) {
        *out = std::move(element);
        return Next();
      }
      if (lexer_.kind == kXqTokStartTagEnd) break;
      if (lexer_.kind != kXqTokAttrStart) return RaiseError("Attribute name expected.");
      XqNodePtr attribute = NewNode(kXqAttributeCtor);
      if (int status = Name(lexer_.nameText, &attribute->tagName, &attribute->nameText)) {
        return status;
      }
      if (int status = Next()) return status;
      if (int status = ParseAttributeValue(attribute.get())) return status;
      // Attributes are added before any child content, in source order, through the same
      // AddContent as the children.
      element->AddContent(std::move(attribute));
    }
    if (int status = Next()) return status;
    if (int status = ParseElementContent(element.get())) return status;
    if (lexer_.nameText != tag) {
      return RaiseError(("Unexpected closing tag: <" + lexer_.nameText + ">.").c_str());
    }
    *out = std::move(element);
    return Next();
  }

  // element name {...}, element {name} {...}, and the same for attribute.
  // A constructor must have a name: anything else after the keyword is a
  // syntax error.
  int ParseComputed(int32_t kind, XqNodePtr* out) {
    Nesting nesting(this);
    if (nesting.TooDeep()) return TooDeep();
    XqNodePtr node = NewNode(kind);
    if (int status = Next()) return status;
    if (lexer_.kind == kXqTokName) {
      if (int status = Name(lexer_.nameText, &node->tagName, &node->nameText)) return status;
      if (int status = Next()) return status;
    } else if (AtSymbol('{')) {
      if (int status = Next()) return status;
      // A computed name is kept as an expression in nameExpr, and tagName is not set. With a fixed
      // name it is the other way round.
      if (int status = ParseOr(&node->nameExpr)) return status;
      if (int status = Expect('}', "'}' expected.")) return status;
    } else {
      return RaiseError("Constructor name expected.");
    }
    XqNodePtr content;
    if (int status = ParseEnclosed(&content)) return status;
    // The two kinds keep their content in different fields: an element in left, an attribute in
    // valueExpr, where ParseAttributeValue also puts it for direct attributes.
    if (kind == kXqElementCtor) {
      node->left = std::move(content);
    } else {
      node->valueExpr = std::move(content);
    }
    *out = std::move(node);
    return 0;
  }

  // A tag, step or function name: its atom when the member-name table
  // knows it, else a query-local id, the text kept in *text. Looked up in
  // this query's own names first, so one text keeps one id even when
  // another thread adds it to the table meanwhile.
  int Name(const std::string& name, uint64_t* id, BmStr* text) {
    auto found = local_names_.find(name);
    if (found == local_names_.end()) {
      uint64_t atom = 0;
      // For an atom, *text is left untouched; it is filled only for local ids, whose text the
      // table did not supply.
      if (MemberNameTable().FindAtom(name.data(), name.size(), &atom)) {
        *id = atom;
        return 0;
      }
      // Ids count up from kXqLocalNameBase in order of first use: the first unknown name gets the
      // base, the next base + 1, and a repeated name finds its earlier id.
      found = local_names_.emplace(name, next_local_++).first;
    }
    *id = found->second;
    return name.empty() || text->AssignBytes(name.data(), name.size()) == 0 ? 0 : 5;
  }

  // The current token's variable: like a name, so that the variables a
  // caller declares in the context (atoms) bind, and the others are
  // numbered within the query.
  int Variable(uint64_t* id, BmStr* text) { return Name(lexer_.nameText, id, text); }

  // Holds the current token; there is no further lookahead, so its fields must be used or copied
  // before Next.
  XqLexer lexer_;
  // Number of Nesting guards alive at this moment, not a total for the query.
  uint32_t nesting_ = 0;
  std::unordered_map<std::string, uint64_t> local_names_;
  uint64_t next_local_ = kXqLocalNameBase;
};

// The longest root-to-leaf chain, walked without recursion.
uint64_t TreeDepth(XqNode* root) {
  uint64_t deepest = 0;
  // The root counts as 1, so the tree of "a/b/c", a path over a path over a step, has depth 3. An
  // explicit stack keeps the check itself from using call stack in proportion to that depth.
  std::vector<std::pair<XqNode*, uint64_t>> pending{{root, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    // The init-capture copies depth, since capturing a structured binding directly is not portable
    // before C++20. Null links are skipped here, so each popped node can be used without a test.
    node->ForEachLink([&pending, depth = depth](XqNodePtr& child) {
      if (child != nullptr) pending.emplace_back(child.get(), depth + 1);
    });
  }
  return deepest;
}

// Turns a root FLWOR that reads a catalog into a kXqCatalogFlwor node. Other roots are left alone,
// and a FLWOR deeper in the tree is not looked at.
void BindToCatalog(const BmStr& text, XqNode* root) {
  if (root->kind != kXqFlwor) return;
  XmCatalog* catalog = nullptr;
  if (!root->BindForCatalog(FindQueryCatalog, &catalog) || catalog == nullptr) {
    // Field names serve the catalog form only, so they are dropped when no catalog was found.
    root->fieldNames.clear();
    return;
  }
  // In client mode a query on a shared database keeps its ordinary FLWOR kind, so this test has to
  // come before kind and catalog are set.
  if (LdsClientMode() && catalog->database != nullptr && catalog->database->spec != nullptr &&
      catalog->database->spec->shared) {
    return;
  }
  root->kind = kXqCatalogFlwor;
  root->catalog = catalog;
  if (!root->fieldNames.empty()) CompleteCatalogFieldList(text, catalog, &root->fieldNames);
  if (root->where != nullptr) root->where->MarkRecordPaths();
  for (XqOrderSpec& spec : root->orderSpecs) {
    if (spec.key != nullptr) spec.key->MarkRecordPaths();
  }
}

}  // namespace

int ParseXQuery(const BmStr& text, XqNodePtr* out) {
  // Leaves the caller with a null tree on failure, whatever *out held before.
  out->reset();
  // The built-in functions' names must be atoms before a text names them.
  InternXQueryFunctionNames();
  XqParser parser(text.data, text.length);
  XqNodePtr root;
  int status = parser.Parse(&root);
  // The nesting count does not see operator chains and long paths, which are read in loops: "1 + 1
  // + 1 + ..." nests once but gains a level with each operand. The finished tree is therefore
  // measured too, before the later passes run on it.
  if (status == 0 && TreeDepth(root.get()) > kMaxXqTreeDepth) {
    status = RaiseError("Query is nested too deeply.");
  }
  if (status != 0) {
    root.reset();
    // Lexical errors and left-over tokens carry no text of their own: an
    // error left by an earlier call must not pass for their inner error.
    if (status != 8) ClearThreadError();
    return RaiseErrorWithInner("XQuery syntax error", status);
  }
  // Folding comes first, so that the binding works on the simplified tree.
  root->FoldConstants();
  BindToCatalog(text, root.get());
  *out = std::move(root);
  return 0;
}

// A valid query that is not a literal is no error: it returns 0 with *is_literal false and *value
// untouched. Only a text that fails to parse gives a nonzero status.
int ParseXQueryLiteralValue(const BmStr& text, bool* is_literal, BmVariant* value) {
  *is_literal = false;
  XqNodePtr root;
  if (int status = ParseXQuery(text, &root)) return status;
  const XqNode* node = root.get();
  // A negative number: (0 - <number>) as literals are written now, or the
  // negation of its literal (-5) as older texts hold it.
  const bool subtracted =
      node->kind == kXqOperator && node->op == kXqSubtract && node->left != nullptr &&
      node->right != nullptr && node->left->kind == kXqLiteral &&
      node->left->value.kind == kKindInteger && node->left->value.integer == 0 &&
      node->right->kind == kXqLiteral;
  const bool negated = subtracted || (node->kind == kXqOperator && node->op == kXqNot &&
                                      node->left != nullptr);
  // Points node at the number itself, so that one test below covers plain and negated literals. It
  // points into root, which owns the nodes.
  if (negated) node = subtracted ? node->right.get() : node->left.get();
  if (node->kind == kXqLiteral) {
    const BmVariant& literal = node->value;
    if (!negated) {
      value->Assign(literal);
    } else if (literal.kind == kKindInteger) {
      // Negates in unsigned arithmetic: 5 gives -5, and the smallest int64 wraps to itself where a
      // signed negation would overflow.
      value->SetInteger(static_cast<int64_t>(0 - static_cast<uint64_t>(literal.integer)));
    } else if (literal.kind == kKindReal) {
      value->SetReal(-literal.real);
    } else {
      // A negated literal that is neither integer nor real, such as a string, does not count as a
      // literal value.
      return 0;
    }
    *is_literal = true;
    return 0;
  }
  // xs:dateTime("...") as the key literals of logs are written.
  if (!negated && root->kind == kXqCall && root->args.size() == 1 &&
      root->args[0]->kind == kXqLiteral && root->args[0]->value.kind == kKindString &&
      IsFunction(root.get(), "xs:dateTime")) {
    // The first folding in ParseXQuery left this call standing. Under the name "date" it is folded
    // once more, and only if that produces a literal is the value handed out; otherwise
    // *is_literal stays false.
    root->funcName = MemberNameTable().InternText("date");
    root->FoldConstants();
    if (root->kind == kXqLiteral) {
      value->Assign(root->value);
      *is_literal = true;
    }
  }
  return 0;
}
