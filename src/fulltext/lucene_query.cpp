/*
 * Turns the text a user typed into query text for the index in two passes. A parser that looks one
 * token ahead builds a tree of FtQueryNode, in which a group of one collapses into its operand,
 * and a recursive writer prints that tree. TranslateFtQuery chains the passes and turns a parse
 * failure into a user error; two shortcuts in it bypass the parser.
 */
#include "fulltext/lucene_query.h"

#include <cstring>
#include <string>

#include "base/thread_error.h"
#include "base/ui_text.h"
#include "fulltext/lucene_content.h"
#include "util/global_settings.h"

namespace {

constexpr int kSyntax = 13;

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// prev is 0 at the start of the text.
bool IsFtQueryOperator(char c, char prev) {
  switch (c) {
    case '!':
    case '"':
    case '&':
    case '(':
    case ')':
    case ':':
    case '|':
      return true;
    case '-':
    case '<':
    case '>':
      // These count only after a space, so "well-known" stays one word, and so does a word with
      // '-' at the very start of the text, where prev is 0.
      return prev == ' ';
    case '=':
      // Accepting '=' right after '>' lets ">=" arrive as two operator tokens.
      return prev == ' ' || prev == '>' || prev == '<';
    default:
      return false;
  }
}

enum TokenKind { kWord, kFieldName, kOperator, kEnd };

// Recursive descent with the current token in kind_, word_ and op_. Each parse method starts on
// the token it must read and leaves the first one it did not use. The text and the options are
// held by reference and must outlive the parser.
class FtQueryParser {
 public:
  FtQueryParser(const BmStr& text, const FtQueryOptions& options)
      : text_(text), options_(options) {}

  void NextToken() {
    const char* s = text_.Text();
    while (pos_ < text_.length && IsBlank(s[pos_])) ++pos_;
    if (pos_ >= text_.length) {
      kind_ = kEnd;
      return;
    }
    if (IsFtQueryOperator(s[pos_], Prev(pos_))) {
      kind_ = kOperator;
      op_ = s[pos_++];
      return;
    }
    const uint64_t start = pos_;
    while (pos_ < text_.length && !IsBlank(s[pos_]) && !IsFtQueryOperator(s[pos_], Prev(pos_))) {
      ++pos_;
    }
    (void)word_.AssignBytes(s + start, pos_ - start);
    kind_ = kWord;
    // The colon must follow at once: "title:cat" gives a field name and a word, while in "title
    // :cat" it is an operator that no operand accepts.
    if (pos_ < text_.length && s[pos_] == ':') {
      ++pos_;
      kind_ = kFieldName;
    }
  }

  int ParseOperand(FtQueryNode* node, int depth) {
    // Prefixes and groups count as operands too, so "!cat" uses two.
    if (depth > kMaxFtQueryDepth || ++operands_ > kMaxFtQueryOperands) return kSyntax;
    if (kind_ == kOperator) {
      const char op = op_;
      NextToken();
      switch (op) {
        case '(':
          return ParseGroup(node, ')', depth + 1);
        case '"':
          return ParseGroup(node, '"', depth + 1);
        case '!':
          // The operand is parsed first because a word sets wordForms from the options and would
          // undo the flag.
          if (int status = ParseOperand(node, depth + 1)) return status;
          node->wordForms = false;
          return 0;
        case '-': {
          if (int status = ParseOperand(node, depth + 1)) return status;
          if (node->negated) return kSyntax;
          // Direct children are checked as well, so "cow -(cat -dog)" is a syntax error.
          for (const auto& child : node->children) {
            if (child->negated) return kSyntax;
          }
          node->negated = true;
          return 0;
        }
        default:
          return kSyntax;
      }
    }
    if (kind_ == kFieldName) {
      // Copied, because NextToken overwrites word_.
      const BmStr name = word_;
      NextToken();
      if (int status = ParseOperand(node, depth + 1)) return status;
      // A field over a group allows no child with its own field, as in "a:(b:cat dog)".
      for (const auto& child : node->children) {
        if (!child->field.IsEmpty()) return kSyntax;
      }
      node->field = name;
      return 0;
    }
    if (kind_ == kWord) {
      if (word_.length > 0 && word_.Text()[0] == '*') return kSyntax;
      node->kind = kFtTerm;
      node->children.clear();
      node->text = word_;
      node->wordForms = options_.wordForms;
      NextToken();
      return 0;
    }
    return kSyntax;  // the end where an operand was due
  }

  // Collects operands up to closing, or to the end of the text when closing is 0. The kind starts
  // as phrase or all-of and changes with the operators found between operands; Finish then checks
  // the result. An empty group fails, since an operand is due first.
  int ParseGroup(FtQueryNode* node, char closing, int depth) {
    node->kind = closing == '"' ? kFtPhrase : kFtAllOf;
    node->children.clear();
    for (;;) {
      auto child = std::make_unique<FtQueryNode>();
      child->wordForms = options_.wordForms;
      if (int status = ParseOperand(child.get(), depth)) return status;
      node->children.push_back(std::move(child));
      if (kind_ == kEnd) {
        if (closing != 0) return kSyntax;
        break;
      }
      // One '|' or OR turns the whole group into any-of: "cat dog | cow" becomes three
      // alternatives.
      if ((kind_ == kOperator && op_ == '|') || (kind_ == kWord && IsOr())) {
        if (node->kind == kFtPhrase) return kSyntax;
        node->kind = kFtAnyOf;
        NextToken();
        continue;
      }
      // Exactly one operand may stand before '>'. The next turn of the loop reads the bound, and
      // Finish insists on two children.
      if (node->kind == kFtAllOf && kind_ == kOperator && op_ == '>') {
        if (node->children.size() != 1) return kSyntax;
        node->kind = kFtComparison;
        NextToken();
        node->comparison = 6;
        if (kind_ == kOperator && op_ == '=') {
          node->comparison = 7;
          NextToken();
        }
        continue;
      }
      if (closing != 0 && kind_ == kOperator && op_ == closing) {
        NextToken();
        break;
      }
    }
    return Finish(node);
  }

 private:
  char Prev(uint64_t at) const { return at == 0 ? 0 : text_.Text()[at - 1]; }
  bool IsOr() const { return word_.length == 2 && memcmp(word_.Text(), "OR", 2) == 0; }

  static int Finish(FtQueryNode* node) {
    if (node->children.size() == 1) {
      const bool phrase = node->kind == kFtPhrase;
      // The child is moved out first because node owns it: assigning over node directly would
      // destroy the source during the move.
      std::unique_ptr<FtQueryNode> child = std::move(node->children[0]);
      *node = std::move(*child);
      // A single quoted word becomes an exact term, which is written without the automatic '*'.
      if (phrase && node->kind == kFtTerm) {
        node->exact = true;
        node->wordForms = false;
      }
      return 0;
    }
    switch (node->kind) {
      case kFtComparison:
        if (node->children.size() != 2 || node->children[0]->kind != kFtTerm) return kSyntax;
        return 0;
      case kFtAllOf:
        // Later children may be negated but not the first: "cat -dog" passes, " -dog cat" fails.
        return node->children[0]->negated ? kSyntax : 0;
      case kFtPhrase:
        for (auto& child : node->children) {
          if (child->kind != kFtTerm || child->negated) return kSyntax;
          child->exact = true;
          child->wordForms = node->wordForms;
        }
        return 0;
      case kFtAnyOf:
        for (const auto& child : node->children) {
          if (child->negated) return kSyntax;
        }
        return 0;
      default:
        return 0;
    }
  }

  const BmStr& text_;
  const FtQueryOptions& options_;
  uint64_t pos_ = 0;
  size_t operands_ = 0;
  TokenKind kind_ = kEnd;
  BmStr word_;
  char op_ = 0;
};

void Write(std::string* out, const BmStr& text) { out->append(text.Text(), text.length); }

// Writes '-', then the field, then the content. A negated or fielded group gets its own
// parentheses besides those its parent adds, so "cat f:(dog cow)" gives cat* AND (f:(dog* AND
// cow*)).
void WriteNode(const FtQueryNode& node, const FtQueryOptions& options, std::string* out) {
  bool wrap = false;
  if (node.negated) {
    *out += '-';
    wrap = node.IsGroup();
  }
  if (!node.field.IsEmpty()) {
    Write(out, node.field);
    *out += ':';
    wrap = wrap || node.IsGroup();
  }
  if (wrap) *out += '(';
  switch (node.kind) {
    case kFtAllOf:
    case kFtAnyOf:
      for (size_t i = 0; i < node.children.size(); ++i) {
        if (i != 0) *out += node.kind == kFtAllOf ? " AND " : " OR ";
        const FtQueryNode& child = *node.children[i];
        if (child.IsGroup()) *out += '(';
        WriteNode(child, options, out);
        if (child.IsGroup()) *out += ')';
      }
      break;
    case kFtPhrase:
      *out += '"';
      for (size_t i = 0; i < node.children.size(); ++i) {
        if (i != 0) *out += ' ';
        const FtQueryNode& child = *node.children[i];
        if (child.kind != kFtTerm) *out += '(';
        WriteNode(child, options, out);
        if (child.kind != kFtTerm) *out += ')';
      }
      *out += '"';
      break;
    case kFtComparison: {
      Write(out, EscapeLuceneTerm(node.children[0]->text));
      *out += ":[";
      const BmStr& bound = node.children[1]->text;
      Write(out, EscapeLuceneTerm(bound));
      *out += " TO ";
      // The upper end has one 'z' per byte of the bound: "price > 100" gives price:[100 TO zzz].
      out->append(bound.length, 'z');
      *out += ']';
      break;
    }
    default: {
      Write(out, EscapeLuceneTerm(node.text));
      const bool has_star = memchr(node.text.Text(), '*', node.text.length) != nullptr;
      // By default "cat" becomes cat*, while "to" is too short and "c*t" already has its wildcard.
      if (!node.exact && !options.wholeWords && !has_star && node.text.length > 2) *out += '*';
      break;
    }
  }
  if (wrap) *out += ')';
}

bool StartsWith(const BmStr& text, const char* prefix) {
  const size_t n = strlen(prefix);
  return text.length >= n && memcmp(text.Text(), prefix, n) == 0;
}

}  // namespace

FtQueryOptions ReadFtQueryOptions() {
  FtQueryOptions options;
  options.wholeWords = IsGlobalSettingOn("QUERY-WHOLE-WORDS");
  const char* forms = GlobalSettings.GetValue("FT-WORD-FORMS");
  // A missing setting counts as on.
  options.wordForms = forms == nullptr || IsSwitchValueOn(forms);
  return options;
}

int ParseFtQuery(const BmStr& text, const FtQueryOptions& options, FtQueryNode* out) {
  // Kept in a named local because the parser refers to it until the parse ends.
  const BmStr folded = FoldYoForFt(text);
  FtQueryParser parser(folded, options);
  // Loads the first token, which ParseGroup expects to find.
  parser.NextToken();
  *out = FtQueryNode();
  out->wordForms = options.wordForms;
  if (int status = parser.ParseGroup(out, 0, 0)) return status;
  // A lone negated operand has been lifted into out by Finish, so " -cat" is caught here.
  return out->negated ? kSyntax : 0;
}

void WriteLuceneQuery(const FtQueryNode& node, const FtQueryOptions& options, BmStr* out) {
  std::string text;
  WriteNode(node, options, &text);
  (void)out->AssignBytes(text.data(), text.size());
}

// '*' is left alone so that wildcards in the query survive; "well-known" becomes well\-known.
BmStr EscapeLuceneTerm(const BmStr& text) {
  std::string out;
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.Text()[i];
    if (c == '"' || c == '+' || c == '-' || c == '\\') out += '\\';
    out += c;
  }
  BmStr escaped;
  (void)escaped.AssignBytes(out.data(), out.size());
  return escaped;
}

int TranslateFtQuery(const BmStr& text, BmStr* out) {
  // Tested before the prefix, so with this setting on a leading "LUCENE:" stays in the text.
  if (IsGlobalSettingOn("FTI-DIRECT-QUERY")) {
    *out = text;
    return 0;
  }
  if (StartsWith(text, "LUCENE:")) {
    (void)out->AssignBytes(text.Text() + 7, text.length - 7);
    return 0;
  }
  const FtQueryOptions options = ReadFtQueryOptions();
  FtQueryNode root;
  if (ParseFtQuery(text, options, &root) != 0) {
    const BmStr message = GetUiText("errors.invalid_query_syntax", "Invalid query syntax");
    return RaiseFinalUserError(message.Text());
  }
  WriteLuceneQuery(root, options, out);
  return 0;
}
