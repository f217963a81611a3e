// The steps every array function shares: walking the array argument,
// running a field expression once per element in an environment of the
// element's own, and building the new array a function answers.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/bm_variant.h"
#include "builtins/builtin_constructors.h"

class JsArray;
class JsEnvironment;
class JsSyntaxNode;

// The array argument at index: 3 (no message) when it is not an object.
[[nodiscard]] int ArrayArg(JsArgList* args, uint32_t index, BmObject** out);

// Hands out the value's object reference (if any) and leaves it undefined.
void DropValue(BmVariant* value);

// GetEnumerator, then GetNext until its first non-zero status. The end (and
// an object that cannot be walked, which reads as empty) ends it quietly;
// any other status is a failure the function answers (failure()).
class ArrayWalk {
 public:
  ArrayWalk() = default;
  ~ArrayWalk();
  ArrayWalk(const ArrayWalk&) = delete;
  ArrayWalk& operator=(const ArrayWalk&) = delete;

  [[nodiscard]] int Start(BmObject* array);
  // The next element, an object with one reference for the caller; false at
  // the end (the element is then undefined).
  bool Next(BmVariant* element);
  // The status that ended the walk (or 0 while it runs).
  int end_status() const { return end_status_; }
  // 0 while the walk runs and after its end; the failure that stopped it
  // (a block a lazy query result could not read) otherwise.
  [[nodiscard]] int failure() const { return EnumerationFailure(end_status_); }
  BmObject* enumerator() const { return enumerator_; }

 private:
  BmObject* enumerator_ = nullptr;
  uint64_t cookie_ = 0;
  int end_status_ = 0;
};

// A field expression or condition, parsed once per call.
class FieldExpression {
 public:
  FieldExpression() = default;
  ~FieldExpression();
  FieldExpression(const FieldExpression&) = delete;
  FieldExpression& operator=(const FieldExpression&) = delete;

  // The argument's text parsed at position; the parser's status on a syntax error.
  [[nodiscard]] int Parse(const BmVariant& text, const JsSourcePos& position);
  bool parsed() const { return tree_ != nullptr; }
  const JsSyntaxNode* tree() const { return tree_; }
  // The value for element, run in a fresh environment under caller: the
  // variable This holds the element, an object element is the last scope
  // object, and the restricted flag is always set, so a field expression
  // never reaches what its own caller may not.
  [[nodiscard]] int Evaluate(JsEnvironment* caller, const BmVariant& element,
                             BmVariant* value) const;

 private:
  JsSyntaxNode* tree_ = nullptr;
};

// Starts env as an element environment of caller for element.
[[nodiscard]] int InitElementEnv(JsEnvironment* env, JsEnvironment* caller,
                                 const BmVariant& element);

// A new script array that the call answers; released unless handed over.
class ResultArray {
 public:
  ResultArray() = default;
  ~ResultArray();
  ResultArray(const ResultArray&) = delete;
  ResultArray& operator=(const ResultArray&) = delete;

  // With env, the array is a value that env's script builds: past the
  // values "SAFE-VALUE-LIMIT" leaves room for, Take and AddCopy answer 3.
  [[nodiscard]] int Create(const JsEnvironment* env = nullptr);
  // Moves value in: an object keeps the reference the value held. On
  // failure the reference is dropped; either way value ends undefined.
  [[nodiscard]] int Take(BmVariant* value);
  // Appends a copy; an object gains a reference of its own.
  [[nodiscard]] int AddCopy(const BmVariant& value);
  JsArray* array() const { return array_; }
  // Gives the array (one reference) to result; 0.
  int Answer(BmVariant* result);

 private:
  JsArray* array_ = nullptr;
  uint64_t count_ = 0;
  uint64_t maxCount_ = UINT64_MAX;
};

// The atom of a field-name argument; the empty text is atom 0. A name no
// atom has yet is made only within the process's limit of data names,
// since scripts may pass names that came from outside (13 past it).
[[nodiscard]] int FieldArg(const BmVariant& name, uint64_t* atom);
