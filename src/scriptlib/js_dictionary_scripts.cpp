#include "scriptlib/js_dictionary_scripts.h"

#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "script/js_environment.h"
#include "script/js_method_args.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "scriptlib/js_dictionary.h"

namespace {

// Text parsed with no source position; the caller owns the tree.
int ParseText(const BmVariant& text, JsSyntaxNode** tree) {
  return ParseScript(text.ToStr(), JsSourcePos(), tree);
}

struct Creation {
  const BmVariant* text;
  JsEnvironment* env;
};

// Parsed only when the key is missing, so a present key costs no parse.
int CreateByScript(void* context, BmVariant* value) {
  auto* creation = static_cast<Creation*>(context);
  JsSyntaxNode* tree = nullptr;
  if (int status = ParseText(*creation->text, &tree)) return status;
  int status = tree->Run(creation->env, value);
  JsSyntaxNode::Delete(tree);
  return status;
}

struct Condition {
  const JsSyntaxNode* tree;
  JsEnvironment* env;
};

// The condition runs in an environment of its own under the caller's: the
// value's members answer as names when it is an object, and "This" holds
// the value.
int TestByScript(void* context, const BmVariant& value, bool* remove) {
  auto* condition = static_cast<Condition*>(context);
  static const uint64_t this_atom = MemberNameTable().InternText("This");
  JsEnvironment env;
  if (int status = env.Init(condition->env)) return status;
  if (value.kind == kKindObject && value.object != nullptr) {
    if (int status = env.scopeObjects.Append(value.object)) return status;
  }
  if (int status = env.AddVariable(this_atom, value, JsVariable::kDeclaredFunction)) return status;
  BmVariant result;
  if (int status = condition->tree->Run(&env, &result)) return status;
  int status = result.ToBool(remove);
  ReleaseValueObject(result);
  if (status != 0) PushCallStackFrame(status, condition->tree->pos, 0, 0);
  return status;
}

}  // namespace

int ObtainByKeyMethod(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                      BmVariant* result) {
  if (Restricted(env)) return kStatusRestricted;
  if (ArgCount(args) < 2) return kStatusArgumentCount;
  Creation creation{(*args)[1], env};
  return static_cast<JsDictionary*>(self)->Obtain(*(*args)[0], &CreateByScript, &creation, result);
}

int DeleteMethod(BmObject* self, JsArgList* args, JsEnvironment* env, const JsSourcePos&,
                 BmVariant*) {
  if (Restricted(env)) return kStatusRestricted;
  if (ArgCount(args) < 1) return kStatusArgumentCount;
  JsSyntaxNode* tree = nullptr;
  // A syntax error is reported before the lock is taken.
  if (int status = ParseText(*(*args)[0], &tree)) return status;
  Condition condition{tree, env};
  int status = static_cast<JsDictionary*>(self)->RemoveWhere(&TestByScript, &condition);
  JsSyntaxNode::Delete(tree);
  return status;
}
