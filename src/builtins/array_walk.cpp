/*
 * Walks an object's elements through its enumerator, runs a parsed expression against one element,
 * and collects values into a new array. References are counted by hand: Next gives the caller one,
 * Take passes it on to the array and DropValue gives it up. The destructors release the
 * enumerator, and the array if Answer has not handed it over.
 */
#include "builtins/array_walk.h"

#include <utility>

#include "base/name_atom_table.h"
#include "builtins/script_values.h"
#include "elements/elem_xml.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"

// The object in out is borrowed: no reference is added, so the caller must not release it.
int ArrayArg(JsArgList* args, uint32_t index, BmObject** out) {
  const BmVariant& value = *(*args)[index];
  if (value.kind != kKindObject || value.object == nullptr) return 3;
  *out = value.object;
  return 0;
}

void DropValue(BmVariant* value) {
  ReleaseValueObject(*value);
  value->SetUndefined();
}

ArrayWalk::~ArrayWalk() {
  if (enumerator_ != nullptr) enumerator_->Release();
}

int ArrayWalk::Start(BmObject* array) { return array->GetEnumerator(&enumerator_); }

bool ArrayWalk::Next(BmVariant* element) {
  element->SetUndefined();
  // A non-zero status is kept, so later calls answer false without asking the enumerator again.
  if (enumerator_ == nullptr || end_status_ != 0) return false;
  uint64_t next = 0;
  end_status_ = enumerator_->GetNext(cookie_, element, &next);
  if (end_status_ != 0) {
    element->SetUndefined();
    return false;
  }
  cookie_ = next;
  return true;
}

FieldExpression::~FieldExpression() {
  if (tree_ != nullptr) JsSyntaxNode::Delete(tree_);
}

int FieldExpression::Parse(const BmVariant& text, const JsSourcePos& position) {
  return ParseScript(text.ToStr(), position, &tree_);
}

int InitElementEnv(JsEnvironment* env, JsEnvironment* caller, const BmVariant& element) {
  static const uint64_t this_atom = MemberNameTable().InternText("This");
  if (int status = env->Init(caller)) return status;
  // Set after Init, so the flag is 1 whatever the caller's environment holds.
  env->restricted = 1;
  if (element.kind == kKindObject && element.object != nullptr) {
    if (int status = env->scopeObjects.Append(element.object)) return status;
  }
  return env->AddVariable(this_atom, element, 0);
}

// Parse must have succeeded first, since tree_ is used unchecked.
int FieldExpression::Evaluate(JsEnvironment* caller, const BmVariant& element,
                              BmVariant* value) const {
  JsEnvironment env;
  if (int status = InitElementEnv(&env, caller, element)) return status;
  return tree_->Run(&env, value);
}

ResultArray::~ResultArray() {
  if (array_ != nullptr) array_->Release();
}

int ResultArray::Create(const JsEnvironment* env) {
  // Whole values only: if a BmVariant took 16 bytes, a limit of 1000 would allow 62.
  maxCount_ = SafeValueLimit(env) / sizeof(BmVariant);
  array_ = JsArray::New();
  return array_ == nullptr ? 5 : 0;
}

int ResultArray::Take(BmVariant* value) {
  if (count_ >= maxCount_) {
    DropValue(value);
    return 3;
  }
  // Noted before the move, which may clear value, so that a failed append can still release the
  // object.
  BmObject* held = value->kind == kKindObject ? value->object : nullptr;
  const int status = array_->AppendHeld(std::move(*value));
  if (status == 0) ++count_;
  if (status != 0 && held != nullptr) held->Release();
  value->SetUndefined();
  return status;
}

int ResultArray::AddCopy(const BmVariant& value) {
  if (count_ >= maxCount_) return 3;
  const int status = array_->AppendCopy(value);
  if (status == 0) ++count_;
  return status;
}

int ResultArray::Answer(BmVariant* result) {
  result->SetObject(array_);
  // Cleared so that the destructor does not release the reference result now owns.
  array_ = nullptr;
  return 0;
}

int FieldArg(const BmVariant& name, uint64_t* atom) {
  const BmStr text = name.ToStr();
  if (text.length == 0) {
    *atom = 0;
    return 0;
  }
  return InternDataElemName(text.Text(), text.length, atom);
}
