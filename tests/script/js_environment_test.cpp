/*
 * Checks how script environments take over a parent's context, own their variables, call native
 * functions and are built from a script's argument list. Fake objects that answer a chosen class
 * name stand in for the global objects, so the names in an environment's scope list show where it
 * came from and in which order it is searched. The fixture installs the standard environments once
 * for the suite; each test may add process-wide scope objects, which are cleared after it. The
 * last test builds environments on eight threads while another thread extends that shared list.
 */
#include "script/js_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_func_object.h"
#include "script/js_parser.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "script/script_test_util.h"
#include "support/variant_values.h"

namespace {

// An object that answers a chosen class name.
class NamedObject : public BmObject {
 public:
  // Keeps the pointer and not a copy, so the text must outlive the object; the callers pass string
  // literals.
  explicit NamedObject(const char* class_name) : class_name_(class_name) {}
  BmStr GetClassName() const override { return BmStr::FromText(class_name_); }

 private:
  const char* class_name_;
};

// The parts of a script array that scope-object lists read.
class FakeArray : public NamedObject {
 public:
  std::vector<BmVariant> elements;
  FakeArray() : NamedObject("JsArray") {}
  bool IsArray() override { return true; }
  int GetSize(uint64_t* count) override {
    *count = elements.size();
    return 0;
  }
  // The index is not checked here: a caller must stay below the count that GetSize reports.
  int GetElemByIndex(uint64_t index, BmVariant* out) override {
    *out = elements[index];
    return 0;
  }
};

class JsEnvironmentTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // These two objects are never released, because the standard environments go on handing them
    // to the scope lists of new children for the rest of the run.
    static NamedObject* global_object = new NamedObject("JsGlobalObject");
    static NamedObject* safe_object = new NamedObject("JsSafeGlobalObject");
    ASSERT_EQ(InitStandardEnvironments(global_object, safe_object), 0);
  }
  // Both settings are process-wide. Left in place, they would turn up in the scope lists of
  // environments that later tests build from Global.
  void TearDown() override {
    SetDocDefObject(nullptr);
    ClearGlobalScopeObjects();
  }

  static BmVariant Text(const char* text) {
    BmVariant v;
    v.SetText(text);
    return v;
  }
  // The variant leaves no lasting reference behind: in VariablesOwnTheirValues the count is 2 once
  // the temporary is gone, one for the test and one for the variable.
  static BmVariant Object(BmObject* object) {
    BmVariant v;
    v.SetObject(object);
    return v;
  }
  // The list gets its own copy of the value, so each list filled here is later given to
  // FreeVariantArray. A failed ASSERT leaves just this helper, not the test that called it.
  static void Append(JsArgList* args, const BmVariant& value) {
    ASSERT_EQ(AppendVariantCopy(args, value), 0);
  }
  // Keeps the order of the scope list, so comparing the result checks the order as well as the
  // members.
  static std::vector<std::string> ScopeNames(const JsEnvironment& env) {
    std::vector<std::string> names;
    for (BmObject* object : env.scopeObjects) names.push_back(Bytes(object->GetClassName()));
    return names;
  }
};

TEST_F(JsEnvironmentTest, InitCopiesTheParentsContext) {
  JsEnvironment root;
  // Without a parent there is nothing to copy: no scope objects, no this object and no
  // restriction.
  ASSERT_EQ(root.Init(nullptr), 0);
  EXPECT_EQ(root.parent, nullptr);
  EXPECT_EQ(root.scopeObjects.count, 0u);
  EXPECT_EQ(root.thisObject, nullptr);
  EXPECT_EQ(root.restricted, 0);

  JsEnvironment safe_child;
  ASSERT_EQ(safe_child.Init(&SafeEnvironment()), 0);
  EXPECT_EQ(safe_child.restricted, 1);
  EXPECT_EQ(ScopeNames(safe_child), (std::vector<std::string>{"JsSafeGlobalObject"}));

  NamedObject* self = new NamedObject("Self");
  JsEnvironment parent;
  ASSERT_EQ(parent.Init(&GlobalEnvironment()), 0);
  parent.thisObject = self;
  // Everything a child must not inherit is set to a value other than its default, so a field
  // copied by mistake would show below.
  parent.inLoop = parent.inSwitch = parent.functionLevel = 1;
  parent.completion = kCompletionReturn;
  JsEnvironment child;
  ASSERT_EQ(child.Init(&parent), 0);
  EXPECT_EQ(child.parent, &parent);
  EXPECT_EQ(child.thisObject, self);
  EXPECT_EQ(child.restricted, 0);
  // The this object, the restriction and the scope list come from the parent, while the loop,
  // switch and function marks and the completion start afresh.
  EXPECT_EQ(child.inLoop + child.inSwitch + child.functionLevel, 0);
  EXPECT_EQ(child.completion, kCompletionNormal);
  EXPECT_EQ(ScopeNames(child), (std::vector<std::string>{"JsGlobalObject"}));
  self->Release();
}

TEST_F(JsEnvironmentTest, VariablesOwnTheirValues) {
  NamedObject* held = new NamedObject("Held");
  {
    JsEnvironment parent;
    ASSERT_EQ(parent.Init(nullptr), 0);
    JsVariable* first = nullptr;
    ASSERT_EQ(parent.AddVariable(AtomOf("x"), Object(held), 0, &first), 0);
    EXPECT_EQ(held->RefCount(), 2);
    // The second x is appended behind the first, and the look-up from the child below still finds
    // the first one.
    ASSERT_EQ(parent.AddVariable(AtomOf("x"), Text("second"), 0), 0);
    EXPECT_EQ(parent.variables.count, 2u);  // duplicates are not rejected

    JsEnvironment child;
    // The child is declared after the parent and so is destroyed before it, which keeps its parent
    // pointer valid for its whole life.
    ASSERT_EQ(child.Init(&parent), 0);
    ASSERT_EQ(child.AddVariable(AtomOf("y"), Text("inner"), 0), 0);
    // The child has no x of its own, so the search goes on to the parent and returns the parent's
    // record itself, not a copy.
    EXPECT_EQ(child.FindVariable(AtomOf("x")), first);
    EXPECT_EQ(Bytes(child.FindVariable(AtomOf("y"))->value.text), "inner");
    EXPECT_EQ(child.FindVariable(AtomOf("nothing")), nullptr);
    // Holding an object is not enough: the value here is an object but no function.
    EXPECT_FALSE(first->IsFuncObject());
  }
  EXPECT_EQ(held->RefCount(), 1);  // Free released the variable's reference
  held->Release();
}

// Answers with the name it was called under, so one native function can be registered twice and
// still show which registration was used.
int ReturnName(uint64_t name, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  result->SetString(MemberNameTable().GetName(name));
  return 0;
}

// A string object whose one method turns a character code into text.
class FakeString : public NamedObject {
 public:
  FakeString() : NamedObject("JsString") {}
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) override {
    // The test below expects this same status from a function that does not pass its methods on to
    // a string object.
    if (atom != AtomOf("fromCharCode")) return 15;
    // Builds a text of one character and its end mark, so code 65 becomes "A".
    char text[2] = {static_cast<char>((*args)[0]->integer), 0};
    result->SetText(text);
    return 0;
  }
};

TEST_F(JsEnvironmentTest, NativeFunctionsAndTheFunctionString) {
  JsEnvironment env;
  ASSERT_EQ(env.Init(nullptr), 0);
  ASSERT_EQ(env.AddNativeFunctionByName("String", &ReturnName), 0);
  ASSERT_EQ(env.AddNativeFunctionByName("Other", &ReturnName), 0);
  JsVariable* string_var = env.FindVariable(AtomOf("String"));
  ASSERT_NE(string_var, nullptr);
  EXPECT_EQ(string_var->flags, JsVariable::kDeclaredFunction);
  ASSERT_TRUE(string_var->IsFuncObject());
  auto* function = static_cast<JsFuncObject*>(string_var->value.object);
  // The variable holds the one reference to the new function object, so the environment frees it.
  EXPECT_EQ(function->RefCount(), 1);
  EXPECT_EQ(function->isNative, 1);
  BmVariant result;
  // The argument list may be null here because ReturnName does not read it.
  ASSERT_EQ(function->target.native(function->name, nullptr, &env, JsSourcePos(), &result), 0);
  EXPECT_EQ(Bytes(result.text), "String");

  JsArgList args;
  BmVariant code;
  code.SetInteger(65);
  Append(&args, code);
  // Calling a method on the function named String makes it ask this factory for a string object
  // and pass the call on. The lambda captures nothing, as a plain function pointer requires.
  SetEmptyStringFactory([]() -> BmObject* { return new FakeString(); });
  result.SetUndefined();
  EXPECT_EQ(function->CallMethod(AtomOf("fromCharCode"), &args, &env, JsSourcePos(), &result), 0);
  EXPECT_EQ(Bytes(result.text), "A");
  BmObject* other = env.FindVariable(AtomOf("Other"))->value.object;
  // Other has the same native function but refuses the method, so it is the name String that
  // decides, not the function behind it.
  EXPECT_EQ(other->CallMethod(AtomOf("fromCharCode"), &args, &env, JsSourcePos(), &result), 15);
  // The factory is process-wide and must not reach later tests.
  SetEmptyStringFactory(nullptr);
  FreeVariantArray(&args);
}

TEST_F(JsEnvironmentTest, MakeEnvironmentFromArgs) {
  NamedObject* doc = new NamedObject("XmDoc");
  NamedObject* doc_def = new NamedObject("XmDocDefObject");
  NamedObject* registered = new NamedObject("Registered");
  NamedObject* extra = new NamedObject("Extra");
  FakeArray* extras = new FakeArray();
  extras->elements.push_back(Object(extra));
  // A valid object comes before the number, so the failure happens after one entry has already
  // been read.
  FakeArray* bad_extras = new FakeArray();
  bad_extras->elements.push_back(Object(extra));
  BmVariant number;
  number.SetInteger(5);
  bad_extras->elements.push_back(number);
  SetDocDefObject(doc_def);
  ASSERT_EQ(AppendGlobalScopeObject(registered), 0);

  struct Case {
    std::vector<BmVariant> args;  // the environment name at index 1
    int status;
    std::vector<std::string> scopes;  // or the error and its inner error
    // Null means that the inner error is not checked.
    const char* inner = nullptr;
    bool restricted = false;
  };
  const BmVariant none;
  // A missing, undefined or empty name and the text "undefined" all select Global. Its list runs
  // from the global object over the document definition and the registered objects to the document
  // and the extras; Safe leaves the process-wide ones out. Names are case-sensitive: "global" is
  // unknown, while "Global" gets as far as the extras check. Messages count arguments from 1, so
  // the name at index 1 is #2, the document #3 and the extras #4.
  const Case cases[] = {
      {{}, 0, {"JsGlobalObject", "XmDocDefObject", "Registered"}},
      {{none, none}, 0, {"JsGlobalObject", "XmDocDefObject", "Registered"}},
      {{none, Text("")}, 0, {"JsGlobalObject", "XmDocDefObject", "Registered"}},
      {{none, Text("undefined")}, 0, {"JsGlobalObject", "XmDocDefObject", "Registered"}},
      {{none, Text("Safe")}, 0, {"JsSafeGlobalObject"}, nullptr, true},
      {{none, Text("Doc"), Object(doc), Object(extras)},
       0,
       {"JsGlobalObject", "XmDocDefObject", "Registered", "XmDoc", "Extra"}},
      {{none, Text("global")}, 8, {"Invalid argument #2"}, "Unknown standard environment: global"},
      {{none, Text("Doc"), Text("doc")}, 8, {"Invalid argument #3"}, "Value is not an object"},
      {{none, Text("Doc"), Object(extra)}, 8, {"Invalid argument #3"}, "XmDoc object expected"},
      {{none, Text("ScreenItem")}, 8, {"Invalid argument #3"},
       "Environment is not supported on server"},
      {{none, Text("Global"), none, Object(doc)}, 8, {"Invalid argument #4"},
       "JsArray object expected"},
      {{none, Text("Safe"), none, Object(bad_extras)}, 8, {"Array entry is not an object"}},
  };
  for (const Case& c : cases) {
    // The first case has no arguments at all, so index 1 may be read only after the size check.
    SCOPED_TRACE(c.args.size() > 1 ? Bytes(c.args[1].ToStr()) : "(missing)");
    JsArgList args;
    for (const BmVariant& arg : c.args) Append(&args, arg);
    JsEnvironment* env = nullptr;
    EXPECT_EQ(MakeEnvironmentFromArgs(&args, 1, &env), c.status);
    FreeVariantArray(&args);
    if (c.status != 0) {
      // A failed call must not hand out a partly built environment, as nobody would delete it.
      EXPECT_EQ(env, nullptr);
      BmErrorInfo* error = CurrentErrorFor(8);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(Bytes(error->message), c.scopes[0]);
      if (c.inner != nullptr) {
        ASSERT_NE(error->inner, nullptr);
        EXPECT_EQ(Bytes(error->inner->message), c.inner);
      }
      continue;
    }
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(ScopeNames(*env), c.scopes);
    EXPECT_EQ(env->restricted, c.restricted ? 1 : 0);
    EXPECT_EQ(env->parent, c.restricted ? &SafeEnvironment() : &GlobalEnvironment());
    // The document given to Doc also becomes the this object. That case is the one whose list ends
    // in "Extra".
    EXPECT_EQ(env->thisObject, c.scopes.back() == "Extra" ? static_cast<BmObject*>(doc) : nullptr);
    // The caller owns the environment and deletes it while the scope objects it lists are still
    // alive.
    delete env;
  }
  for (BmObject* o : std::vector<BmObject*>{doc, doc_def, registered, extra, extras, bad_extras}) {
    o->Release();
  }
}

// One tree, parsed once, read by many threads, each in its own environment
// built from the shared Global environment while another thread registers
// global scope objects.
TEST_F(JsEnvironmentTest, OneTreeRunsInEnvironmentsOnEightThreads) {
  std::unique_ptr<JsSyntaxNode> tree(new JsSyntaxNode(kNodeVar, JsSourcePos()));
  for (const char* name : {"a", "b", "c"}) {
    auto* decl = new JsVarDecl();
    decl->name = AtomOf(name);
    decl->init = new JsSyntaxNode(kNodeLiteral, JsSourcePos());
    decl->init->value.SetText(name);
    ASSERT_EQ(tree->declarations.Append(decl), 0);
  }
  // Taken before any thread starts, so the runners compare against a text made without concurrent
  // readers.
  const std::string expected = Bytes(tree->ToSourceText());

  std::atomic<bool> done{false};
  std::thread registrar([&] {
    for (int i = 0; i < 200; ++i) {
      NamedObject* object = new NamedObject("Registered");
      EXPECT_EQ(AppendGlobalScopeObject(object), 0);
      // The global list has to keep its own reference, because this one is given up right after
      // the append.
      object->Release();
    }
    done = true;
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> runners;
  for (int t = 0; t < 8; ++t) {
    runners.emplace_back([&] {
      // Each runner does at least 50 rounds and goes on until all 200 registrations are over, so
      // building and registering overlap.
      for (int round = 0; round < 50 || !done; ++round) {
        JsArgList args;
        JsEnvironment* env = nullptr;
        // The empty list has no name at index 0, which selects Global.
        if (MakeEnvironmentFromArgs(&args, 0, &env) != 0) {
          ++failures;
          return;
        }
        const JsSyntaxNode* shared = tree.get();
        for (const JsVarDecl* decl : shared->declarations) {
          // The environment needs its own copy of the literal's value: it is deleted at the end of
          // the round, while other threads still read the tree.
          if (env->AddVariable(decl->name, decl->init->value, 0) != 0) ++failures;
        }
        for (const JsVarDecl* decl : shared->declarations) {
          JsVariable* v = env->FindVariable(decl->name);
          if (v == nullptr || v->value.text.length != 1) ++failures;
        }
        if (Bytes(shared->ToSourceText()) != expected) ++failures;
        // The exact count depends on how far the registrar has come; just the global object is
        // certain.
        if (env->scopeObjects.count < 1) ++failures;
        delete env;
      }
    });
  }
  registrar.join();
  // The threads use this function's locals by reference, so all of them must end before the total
  // is read and the locals go.
  for (std::thread& runner : runners) runner.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(expected, "var a = 'a', b = 'b', c = 'c'");
}

}  // namespace
