// Small helpers shared by the parse operations of JsParser.
#pragma once

#include <memory>
#include <new>

#include "base/name_atom_table.h"
#include "base/t_array.h"
#include "script/js_parser.h"
#include "script/js_syntax_node.h"

inline constexpr int kSyntaxError = 13;
inline constexpr int kNoMemory = 5;

using NodePtr = std::unique_ptr<JsSyntaxNode>;

// A new empty node of kind at the parser's current position; null when
// memory runs out.
inline NodePtr NewNode(const JsParser& parser, int32_t kind) {
  return NodePtr(new (std::nothrow) JsSyntaxNode(kind, parser.pos));
}

inline bool AtPunct(const JsParser& parser, char c) {
  return parser.tokenKind == kTokenPunctuation && parser.punct == c;
}

inline bool AtKeyword(const JsParser& parser, int32_t keyword) {
  return parser.tokenKind == kTokenKeyword && parser.keyword == keyword;
}

inline bool AtOperator(const JsParser& parser, int32_t op) {
  return parser.tokenKind == kTokenOperator && parser.opCode == op;
}

// The atom of a non-empty name in the member-name table: 0, or 5 when the
// table could not store it.
[[nodiscard]] inline int InternName(const BmStr& name, uint64_t* atom) {
  *atom = MemberNameTable().Intern(name);
  return *atom == 0 && name.length > 0 ? kNoMemory : 0;
}

// Deletes a record of the tree with the nodes it holds.
struct JsRecordDeleter {
  void operator()(JsVarDecl* decl) const {
    delete decl->init;
    delete decl;
  }
  void operator()(JsMemberPair* pair) const {
    delete pair->key;
    delete pair->value;
    delete pair;
  }
  void operator()(JsPathElem* elem) const {
    for (JsSyntaxNode* arg : elem->args) delete arg;
    delete elem->index;
    delete elem;
  }
};
template <typename T>
using RecordPtr = std::unique_ptr<T, JsRecordDeleter>;

template <typename T>
RecordPtr<T> NewRecord() {
  return RecordPtr<T>(new (std::nothrow) T());
}

// Appends an owned record (a node, declaration or element); on failure the
// record is deleted. 0 or 5.
template <typename T, typename D>
[[nodiscard]] int AppendOwned(TArray<T*>* list, std::unique_ptr<T, D> item) {
  if (int status = list->Append(item.get())) return status;
  (void)item.release();  // the list owns it now
  return 0;
}

template <typename T>
[[nodiscard]] int AppendOwned(TArray<T*>* list, T* item) {
  return AppendOwned(list, std::unique_ptr<T>(item));
}

// A statement list or block of exactly one statement stands for that
// statement.
inline JsSyntaxNode* CollapseList(NodePtr list) {
  if (list->items.count != 1) return list.release();
  JsSyntaxNode* only = list->items[0];
  list->items.Free();
  return only;
}

// One level of nesting for the life of the object. Entered() is 13 when the
// parser is already kMaxSyntaxNesting levels deep.
class JsNestingLevel {
 public:
  explicit JsNestingLevel(JsParser* parser) : parser_(parser) { ++parser_->nesting_; }
  ~JsNestingLevel() { --parser_->nesting_; }
  JsNestingLevel(const JsNestingLevel&) = delete;
  JsNestingLevel& operator=(const JsNestingLevel&) = delete;

  [[nodiscard]] int Entered() const {
    return parser_->nesting_ > kMaxSyntaxNesting ? kSyntaxError : 0;
  }

 private:
  JsParser* parser_;
};
