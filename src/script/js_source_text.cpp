// Printing a syntax tree back as one line of source text.
//
// The text reads back to an equal tree: operands whose precedence could
// bind differently are written between "( " and " )", and a conditional
// member value of an object literal between "(" and ")". Blanks and
// separators follow a fixed layout that other programs compare against.
//
// Beyond that layout, a few operands are wrapped because the text would
// otherwise read back as another tree: a comparison under a prefix, postfix
// or arithmetic operator (!(a < b) is not !a < b), a negative number after a
// prefix or a binary minus (a - -1 is not a--1), a conditional or assignment
// as the condition of a conditional, a postfix operand that is not a primary
// expression, and a parenthesised comma list where a list item stands.
#include <charconv>
#include <cmath>
#include <new>
#include <string>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "script/js_syntax_node.h"
#include "script/js_token.h"
#include "script/script_string_escape.h"

namespace {

// The shortest text that reads back to the same real, in a form the
// tokenizer reads as a real: with a "." or an exponent (100.0 is not the
// integer 100, 1e19 is no integer that overflows), and without the "+" of
// an exponent, which script text does not take.
std::string RealLiteralText(double value) {
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  std::string out(text, end);
  if (size_t plus = out.find('+'); plus != std::string::npos) out.erase(plus, 1);
  if (out.find_first_of(".eni") == std::string::npos) out += ".0";
  return out;
}

class SourcePrinter {
 public:
  std::string out;

  void Node(const JsSyntaxNode* node);

 private:
  void Text(const char* text) { out += text; }
  void Str(const BmStr& text) { out.append(text.Text(), text.length); }
  void Name(uint64_t atom) { Str(MemberNameTable().GetName(atom)); }
  void Literal(const BmVariant& value);
  // The operand, between "( " and " )" when its kind is at most max_kind.
  void Operand(const JsSyntaxNode* node, int32_t max_kind);
  // The operand between "( " and " )" when wrap is true.
  void Wrapped(const JsSyntaxNode* node, bool wrap);
  // One item of a list separated by commas.
  void Item(const JsSyntaxNode* node) { Operand(node, kNodeComma); }
  void Separated(const TArray<JsSyntaxNode*>& nodes, const char* separator);
  void Branch(const JsSyntaxNode* node);
  void Path(const JsSyntaxNode* node);
  void Operator(const JsSyntaxNode* node);
};

void SourcePrinter::Literal(const BmVariant& value) {
  switch (value.kind) {
    case kKindUndefined: Text("undefined"); break;
    case kKindNull: Text("null"); break;
    case kKindString:
      Text("'");
      Str(EscapeScriptString(value.text, '\''));
      Text("'");
      break;
    case kKindInteger: Str(Int64ToStr(value.integer)); break;
    case kKindReal: out += RealLiteralText(value.real); break;
    case kKindBool: Text(value.boolean ? "true" : "false"); break;
    default: break;  // dates and objects have no literal form
  }
}

void SourcePrinter::Operand(const JsSyntaxNode* node, int32_t max_kind) {
  if (node != nullptr && node->kind <= max_kind) {
    Text("( ");
    Node(node);
    Text(" )");
  } else {
    Node(node);
  }
}

void SourcePrinter::Wrapped(const JsSyntaxNode* node, bool wrap) {
  if (wrap) {
    Text("( ");
    Node(node);
    Text(" )");
  } else {
    Node(node);
  }
}

bool IsNegativeNumber(const JsSyntaxNode* node) {
  if (node == nullptr || node->kind != kNodeLiteral) return false;
  const BmVariant& value = node->value;
  return (value.kind == kKindInteger && value.integer < 0) ||
         (value.kind == kKindReal && std::signbit(value.real));
}

// Whether an operand must be wrapped to read back the same: kinds up to
// max_kind, and the cases named at the top of the file.
bool NeedsWrap(const JsSyntaxNode* node, int32_t max_kind, bool after_sign) {
  if (node == nullptr) return false;
  return node->kind <= max_kind || (after_sign && IsNegativeNumber(node));
}

void SourcePrinter::Separated(const TArray<JsSyntaxNode*>& nodes, const char* separator) {
  for (uint64_t i = 0; i < nodes.count; ++i) {
    if (i > 0) Text(separator);
    Item(nodes[i]);
  }
}

void SourcePrinter::Branch(const JsSyntaxNode* node) {
  if (node != nullptr && node->kind <= kNodeComma) {
    Text("{ ");
    Node(node);
    Text(" }");
  } else {
    Node(node);
  }
}

void SourcePrinter::Path(const JsSyntaxNode* node) {
  for (uint64_t i = 0; i < node->path.count; ++i) {
    const JsPathElem* elem = node->path[i];
    if (elem->elemKind == kPathIndex) {
      Text("[");
      Node(elem->index);
      Text("]");
      continue;
    }
    if (i > 0) Text(".");
    Name(elem->name);
    if (elem->elemKind == kPathCall) {
      Text("(");
      Separated(elem->args, ", ");
      Text(")");
    }
  }
}

void SourcePrinter::Operator(const JsSyntaxNode* node) {
  const int64_t code = node->expr.code;
  const char* prefix = nullptr;
  const JsSyntaxNode* operand = node->left;
  switch (code) {
    case kOpPreInc: prefix = "++"; operand = node->body; break;
    case kOpPreDec: prefix = "--"; operand = node->body; break;
    case kOpNegate: prefix = "-"; break;
    case kOpNot:
    case kOpNot2: prefix = "!"; break;
    case kOpDelete: prefix = "delete "; break;
    case kOpTypeof: prefix = "typeof "; break;
    case kOpVoid: prefix = "void "; break;
    case kOpNew:
      Text("new ");
      Operand(node->left, kNodeOperator);
      if (node->items.count > 0) {
        Text("(");
        Separated(node->items, ", ");
        Text(")");
      }
      return;
    case kOpPostInc:
    case kOpPostDec:
      Wrapped(node->body, NeedsWrap(node->body, kNodeComparison, true));
      Text(code == kOpPostInc ? "++" : "--");
      return;
    default:
      break;
  }
  if (prefix != nullptr) {
    Text(prefix);
    Wrapped(operand, NeedsWrap(operand, kNodeComparison, true));
    return;
  }
  const char* op = JsBinaryOpText(static_cast<int32_t>(code));
  if (op == nullptr) return;  // codes that no parser makes print nothing
  // Comparisons bind tighter than the logical and bitwise operators only.
  const int32_t max_kind = code >= kOpShl ? kNodeComparison : kNodeOperator;
  Wrapped(node->left, NeedsWrap(node->left, max_kind, false));
  Text(op);
  Wrapped(node->right, NeedsWrap(node->right, max_kind, code == kOpSub));
}

void SourcePrinter::Node(const JsSyntaxNode* node) {
  if (node == nullptr) return;
  switch (node->kind) {
    case kNodeStatementList:
      Text("{ ");
      for (const JsSyntaxNode* statement : node->items) {
        Node(statement);
        Text("; ");
      }
      Text(" }");
      break;
    case kNodeVar:
      Text("var ");
      for (uint64_t i = 0; i < node->declarations.count; ++i) {
        const JsVarDecl* decl = node->declarations[i];
        if (i > 0) Text(", ");
        Name(decl->name);
        if (decl->init != nullptr) {
          Text(" = ");
          Item(decl->init);
        }
      }
      break;
    case kNodeIf:
      Text("if ( ");
      Node(node->expr.node);
      Text(") ");
      Branch(node->left);
      if (node->right != nullptr) {
        Text(" else ");
        Branch(node->right);
      }
      break;
    case kNodeSwitch:
      Text("switch ( ");
      Node(node->expr.node);
      Text(") { ");
      for (uint64_t j = 0; j < node->items.count; ++j) {
        for (const JsCaseLabel* label : node->caseLabels) {
          if (label->index != j) continue;
          Text("case ");
          Literal(label->value);
          Text(": ");
        }
        if (node->hasDefault && node->defaultIndex == j) Text("default: ");
        Node(node->items[j]);
        Text("; ");
      }
      Text(" }");
      break;
    case kNodeFor:
      Text("for ( ");
      Node(node->left);
      Text("; ");
      Node(node->expr.node);
      Text("; ");
      Node(node->right);
      Text(" ) ");
      Node(node->body);
      break;
    case kNodeForIn:
      Text("for ( ");
      Name(node->expr.atom);
      Text(" in ");
      Node(node->right);
      Text(" ) ");
      Node(node->body);
      break;
    case kNodeWhile:
      Text("while ( ");
      Node(node->expr.node);
      Text(" ) ");
      Node(node->body);
      break;
    case kNodeDoWhile:
      Text("do ");
      Node(node->body);
      Text(" while ( ");
      Node(node->expr.node);
      Text(" ) ");
      break;
    case kNodeWith:
      Text("with ( ");
      Node(node->expr.node);
      Text(" ) {");
      Node(node->body);
      Text("}");
      break;
    case kNodeTry:
      Text("try {");
      Node(node->body);
      Text(" } catch ( ");
      Name(node->expr.atom);
      Text(" ) { ");
      Node(node->left);
      Text(" }");
      if (node->right != nullptr) {
        Text(" finally ");
        Node(node->right);
      }
      break;
    case kNodeBreak: Text("break"); break;
    case kNodeContinue: Text("continue"); break;
    case kNodeReturn:
      Text("return");
      if (node->expr.node != nullptr) {
        Text(" ");
        Node(node->expr.node);
      }
      Text(";");
      break;
    case kNodeThrow:
      Text("throw ");
      Node(node->expr.node);
      break;
    case kNodeComma: Separated(node->items, ", "); break;
    case kNodeAssign:
      Node(node->left);
      Text(" = ( ");
      Node(node->right);
      Text(" )");
      break;
    case kNodeCompoundAssign: {
      Node(node->left);
      const char* op = JsBinaryOpText(static_cast<int32_t>(node->expr.code));
      Text(op != nullptr ? op : "");
      Text("= ");
      Item(node->right);
      break;
    }
    case kNodeConditional:
      Operand(node->expr.node, kNodeConditional);
      Text(" ? ");
      Item(node->left);
      Text(" : ");
      Item(node->right);
      break;
    case kNodeOperator: Operator(node); break;
    case kNodeComparison: {
      Operand(node->left, kNodeComparison);
      const char* cmp = JsCmpText(static_cast<int32_t>(node->expr.code));
      Text(cmp != nullptr ? cmp : "");
      Operand(node->right, kNodeComparison);
      break;
    }
    case kNodeFunction:
      Text("function ");
      Name(node->funcName);
      Text(" (");
      for (uint64_t i = 0; i < node->params.count; ++i) {
        Text(" ");
        Name(node->params[i]->name);
        if (i + 1 < node->params.count) Text(",");
        Text(" ");
      }
      Text(")");
      Text(" { ");
      Node(node->body);
      Text(" }");
      break;
    case kNodeClass: break;
    case kNodeArray:
      Text("[ ");
      Separated(node->items, ", ");
      Text(" ]");
      break;
    case kNodeObject:
      Text("({ ");
      for (uint64_t i = 0; i < node->members.count; ++i) {
        const JsMemberPair* pair = node->members[i];
        if (i > 0) Text(", ");
        Node(pair->key);
        Text(" : ");
        if (pair->value != nullptr && pair->value->kind == kNodeConditional) {
          Text("(");
          Node(pair->value);
          Text(")");
        } else {
          Item(pair->value);
        }
      }
      Text(" })");
      break;
    case kNodeLiteral: Literal(node->value); break;
    case kNodePath: Path(node); break;
    default: break;
  }
}

}  // namespace

BmStr JsSyntaxNode::ToSourceText() const {
  BmStr result;
  try {
    SourcePrinter printer;
    printer.Node(this);
    (void)result.AssignBytes(printer.out.data(), printer.out.size());  // empty on failure
  } catch (const std::bad_alloc&) {
    // Out of memory while printing: an empty text, as for a failed copy.
  }
  return result;
}
