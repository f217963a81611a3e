/*
 * Drives a script dictionary by method atom and argument list, as a script call would, and checks
 * the returned status, the stored values and their order. The fixture gives a test its own
 * dictionary and an environment whose scope object answers f(), so creator texts can be evaluated
 * and their runs counted. Helpers wrap the calls and turn the contents into one string for
 * comparison. Later tests swap in other environments or run whole scripts through a harness.
 */
#include "scriptlib/js_dictionary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "script/js_array.h"
#include "script/script_harness.h"
#include "script/script_value_util.h"
#include "scriptlib/js_dictionary_scripts.h"
#include "scriptlib/script_library.h"

namespace {

// A scope object answering f(): counts its calls, takes a moment (so that
// callers on other threads arrive while it runs) and gives "made".
class CountingScope : public BmObject {
 public:
  // Atomic because f() may be reached from whichever thread comes first, while the test reads the
  // count from the main thread.
  std::atomic<int> calls{0};
  int CallMethod(uint64_t atom, VariantArray*, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) override {
    // Another name leaves the count and the result alone and gives 15.
    if (atom != AtomOf("f")) return 15;
    // Counted before the sleep, so a second caller arriving during the 20 ms would show up as a
    // count of 2.
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    result->SetText("made");
    return 0;
  }
};

class JsDictionaryTest : public ::testing::Test {
 protected:
  // Runs once for the suite, before SetUp links env_ to the global environment and before scripts
  // call SRWLock() or Dictionary().
  static void SetUpTestSuite() {
    ASSERT_EQ(InitScriptEnvironments(), 0);
    ASSERT_EQ(RegisterScriptLibraryClasses(), 0);
  }
  void SetUp() override {
    ASSERT_EQ(env_.Init(&GlobalEnvironment()), 0);
    ASSERT_EQ(env_.scopeObjects.Append(scope_), 0);
  }
  void TearDown() override {
    // The environment goes first, as its scope list refers to scope_; then the reference from new
    // is given up.
    env_.Free();
    scope_->Release();
  }

  // Copies the arguments into a list that is freed right after the call, so a result must not
  // depend on it. Without an env the call runs in env_. An object result comes with a reference of
  // its own, which is why tests that get objects pass a HeldValue.
  int Call(const char* method, std::vector<BmVariant> args, BmVariant* result,
           JsEnvironment* env = nullptr) {
    VariantArray list;
    for (const BmVariant& arg : args) EXPECT_EQ(AppendVariantCopy(&list, arg), 0);
    int status = dict_->CallMethod(AtomOf(method), &list, env != nullptr ? env : &env_,
                                   JsSourcePos(), result);
    FreeVariantArray(&list);
    return status;
  }
  // The text is script source, evaluated when the key is missing: "'two'" stores the text two, the
  // inner quotes being the script's.
  int Obtain(BmVariant key, const char* text, BmVariant* result) {
    return Call("ObtainByKey", {key, StrValue(text)}, result);
  }
  // The values in key order, as their texts joined by blanks.
  std::string Values() {
    // Holds the array until the texts have been read from it.
    HeldValue all;
    EXPECT_EQ(Call("SelectAll", {}, &all.value), 0);
    std::string out;
    const auto* array = static_cast<JsArray*>(all.value.object);
    BmVariant v;
    for (uint64_t i = 0; i < array->Count(); ++i) {
      if (!out.empty()) out += ' ';
      out += TextOf(array->View(i, &v).ToStr());
    }
    return out;
  }
  int64_t Length() {
    BmVariant n;
    EXPECT_EQ(dict_->GetProperty(AtomOf("length"), &n), 0);
    return n.integer;
  }

  CountingScope* scope_ = new CountingScope();
  JsEnvironment env_;
  Owned<JsDictionary> dict_{JsDictionary::New()};
};

TEST_F(JsDictionaryTest, ObtainBuildsAMissingValueOnceAcrossThreads) {
  // Eight threads ask for key 5 while f() is slow. The ones that find the value in the making have
  // to wait for it and share it; if one ran the creator itself, calls would pass 1.
  std::vector<std::thread> threads;
  std::atomic<int> agreed{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // A thread gets its own environment with env_ as the parent, through which f is still found.
      JsEnvironment env;
      ASSERT_EQ(env.Init(&env_), 0);
      VariantArray args;
      ASSERT_EQ(AppendVariantCopy(&args, IntValue(5)), 0);
      ASSERT_EQ(AppendVariantCopy(&args, StrValue("f()")), 0);
      BmVariant value;
      EXPECT_EQ(dict_->CallMethod(AtomOf("ObtainByKey"), &args, &env, JsSourcePos(), &value), 0);
      if (TextOf(value.ToStr()) == "made") ++agreed;
      FreeVariantArray(&args);
    });
  }
  // The threads write to agreed and use the fixture by reference, so they must end before the
  // counts are read.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(scope_->calls, 1);
  EXPECT_EQ(agreed, 8);

  // 5.0 is the key 5: found, not built again.
  BmVariant value;
  ASSERT_EQ(Call("FindByKey", {RealValue(5.0)}, &value), 0);
  EXPECT_EQ(TextOf(value.text), "made");
  ASSERT_EQ(Obtain(RealValue(5.0), "f()", &value), 0);
  EXPECT_EQ(scope_->calls, 1);
  EXPECT_EQ(Length(), 1);
}

TEST_F(JsDictionaryTest, KeysAndTheirOrder) {
  BmVariant r;
  // Case matters; kinds order undefined, null, strings, numbers, bools.
  ASSERT_EQ(Obtain(StrValue("a"), "'lower'", &r), 0);
  ASSERT_EQ(Obtain(StrValue("A"), "'upper'", &r), 0);
  ASSERT_EQ(Obtain(IntValue(2), "'two'", &r), 0);
  ASSERT_EQ(Obtain(RealValue(1.5), "'one and a half'", &r), 0);
  ASSERT_EQ(Obtain(BoolValue(true), "'yes'", &r), 0);
  ASSERT_EQ(Obtain(NullValue(), "'null'", &r), 0);
  ASSERT_EQ(Obtain(StrValue(""), "'empty'", &r), 0);
  // An object without a value of its own stands for undefined: all such
  // keys are one; an object with a value stands for that value.
  Owned<JsObject> plain(JsObject::New());
  Owned<JsArray> other(JsArray::New());
  ASSERT_EQ(Obtain(ObjectValue(plain.get()), "'undefined'", &r), 0);
  ASSERT_EQ(Obtain(ObjectValue(other.get()), "'again'", &r), 0);
  EXPECT_EQ(TextOf(r.text), "undefined");
  // The key's value is 2, so the entry made with the integer 2 is found and its text comes back
  // instead of 'not used'.
  ValueObject* boxed = new ValueObject(IntValue(2));
  ASSERT_EQ(Obtain(ObjectValue(boxed), "'not used'", &r), 0);
  boxed->Release();
  EXPECT_EQ(TextOf(r.text), "two");

  // Entries were added in mixed order. Among strings the empty one comes first and "A" (65)
  // precedes "a" (97); among numbers 1.5 precedes 2. Ten calls left eight entries, since the array
  // and the boxed 2 met keys already there.
  EXPECT_EQ(Values(), "undefined null empty upper lower one and a half two yes");
  EXPECT_EQ(Length(), 8);

  // Every key is found again, and removed once.
  ASSERT_EQ(Call("FindByKey", {StrValue("")}, &r), 0);
  EXPECT_EQ(TextOf(r.text), "empty");
  ASSERT_EQ(Call("FindByKey", {NullValue()}, &r), 0);
  EXPECT_EQ(TextOf(r.text), "null");
  ASSERT_EQ(Call("DeleteByKey", {StrValue("A")}, &r), 0);
  EXPECT_TRUE(r.boolean);
  ASSERT_EQ(Call("DeleteByKey", {StrValue("A")}, &r), 0);
  EXPECT_FALSE(r.boolean);
  // A missing key is no failure for FindByKey: the status stays 0 and the result is undefined.
  ASSERT_EQ(Call("FindByKey", {StrValue("A")}, &r), 0);
  EXPECT_EQ(r.kind, kKindUndefined);
  EXPECT_EQ(Length(), 7);
}

TEST_F(JsDictionaryTest, FailedCreationStoresNothing) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The first text fails to parse, the second fails when run. A null message means that the
  // wording is not checked.
  const Case cases[] = {
      {"1 +", "JavaScript syntax error."},
      {"nosuchname", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BmVariant r;
    // Both cases use the key k, so an entry left by the first would make the second succeed.
    int status = Obtain(StrValue("k"), c.text, &r);
    EXPECT_NE(status, 0);
    if (c.message != nullptr) {
      // Position 0 makes rfind a prefix test; what follows the message is free.
      EXPECT_EQ(LastMessage().rfind(c.message, 0), 0u) << LastMessage();
    }
    EXPECT_EQ(Length(), 0);
  }
  // Statements give the value of their return.
  BmVariant r;
  ASSERT_EQ(Obtain(StrValue("k"), "var x = 4; return x * 2;", &r), 0);
  EXPECT_EQ(r.integer, 8);
  // Too few arguments give 16 even though k is stored by now and the creator text would not be
  // needed.
  EXPECT_EQ(Call("ObtainByKey", {StrValue("k")}, &r), 16);
  EXPECT_EQ(Call("FindByKey", {}, &r), 16);
  EXPECT_EQ(Call("DeleteByKey", {}, &r), 16);
  EXPECT_EQ(Call("Delete", {}, &r), 16);
}

TEST_F(JsDictionaryTest, ObjectValuesAreHeldAndHandedOutWithAReference) {
  HeldValue made;
  ASSERT_EQ(Obtain(StrValue("o"), "var o = SRWLock(); o.n = 1; return o;", &made.value), 0);
  ASSERT_EQ(made.value.kind, kKindObject);
  EXPECT_EQ(made.value.object->RefCount(), 2);  // the entry's and ours
  HeldValue found;
  ASSERT_EQ(Call("FindByKey", {StrValue("o")}, &found.value), 0);
  EXPECT_EQ(found.value.object, made.value.object);
  // The entry, made and found hold one reference each.
  EXPECT_EQ(made.value.object->RefCount(), 3);
  BmVariant removed;
  ASSERT_EQ(Call("DeleteByKey", {StrValue("o")}, &removed), 0);
  // Deleting gives up the entry's reference; made and found keep the object alive.
  EXPECT_EQ(made.value.object->RefCount(), 2);
}

TEST_F(JsDictionaryTest, DeleteRemovesTheEntriesItsConditionPicks) {
  BmVariant r;
  for (int i : {3, 12, 7, 20, 11}) {
    // The creator text is the number itself, so key 12 holds the integer 12.
    ASSERT_EQ(Obtain(IntValue(i), std::to_string(i).c_str(), &r), 0);
  }
  // r still holds the last value obtained, 11. Cleared here, it must be undefined afterwards
  // whether Delete writes a result or leaves it alone.
  r.SetUndefined();
  ASSERT_EQ(Call("Delete", {StrValue("This > 10")}, &r), 0);
  EXPECT_EQ(r.kind, kKindUndefined);
  EXPECT_EQ(Values(), "3 7");

  // A condition that is not a truth value ends Delete.
  EXPECT_EQ(Call("Delete", {StrValue("This")}, &r), 8);
  EXPECT_EQ(LastMessage(), "Value is not boolean");
  EXPECT_EQ(Values(), "3 7");
  // "0" and "1" count as truth values; other text is 3.
  ASSERT_EQ(Call("Delete", {StrValue("This == 3 ? '1' : '0'")}, &r), 0);
  EXPECT_EQ(Values(), "7");
  EXPECT_EQ(Call("Delete", {StrValue("'yes'")}, &r), 3);
  // A syntax error comes before any entry is looked at.
  EXPECT_EQ(Call("Delete", {StrValue("This >")}, &r), 8);
  EXPECT_EQ(Values(), "7");
}

TEST_F(JsDictionaryTest, ConditionNamesTheMembersOfObjectValues) {
  BmVariant r;
  for (const char* name : {"ann", "bob", "cy"}) {
    // Ages come from the name lengths: ann and bob get 30, cy gets 20. The condition therefore
    // picks ann alone, reading age as a bare name and name through This.
    std::string text = "var o = SRWLock(); o.age = " + std::to_string(strlen(name) * 10) +
                       "; o.name = '" + name + "'; return o;";
    HeldValue made;
    ASSERT_EQ(Obtain(StrValue(name), text.c_str(), &made.value), 0);
  }
  ASSERT_EQ(Call("Delete", {StrValue("age == 30 && This.name != 'bob'")}, &r), 0);
  EXPECT_EQ(Length(), 2);
  ASSERT_EQ(Call("FindByKey", {StrValue("ann")}, &r), 0);
  EXPECT_EQ(r.kind, kKindUndefined);
}

TEST_F(JsDictionaryTest, CreatorsAndConditionsMayUseTheSameDictionary) {
  // The dictionary is reachable from the scripts as "d".
  JsEnvironment env;
  ASSERT_EQ(env.Init(&env_), 0);
  BmVariant self;
  self.SetObject(dict_.get());
  ASSERT_EQ(env.AddVariable(AtomOf("d"), self, 0), 0);

  BmVariant r;
  // The creator for x stores a and z while x itself is still being made, so the dictionary must
  // accept calls from its own creators. 1 + 2 gives 3, and key order a, x, z gives "1 3 2".
  ASSERT_EQ(Call("ObtainByKey",
                 {StrValue("x"), StrValue("d.ObtainByKey('a', '1') + d.ObtainByKey('z', '2')")}, &r,
                 &env),
            0);
  EXPECT_EQ(r.integer, 3);
  EXPECT_EQ(Values(), "1 3 2");
  // A condition that deletes another entry as it goes.
  ASSERT_EQ(
      Call("Delete", {StrValue("(This == 1 && d.DeleteByKey('z')) ? false : This == 3")}, &r, &env),
      0);
  // For the value 1 the condition deletes z and then gives false, so a stays; for 3 it gives true,
  // so x goes.
  EXPECT_EQ(Values(), "1");
  // Freed while dict_ still exists, since the variable d refers to it.
  env.Free();
}

TEST_F(JsDictionaryTest, RestrictedCallersAndTheSafeEnvironment) {
  BmVariant r;
  // Key 1 exists, so a call let through by mistake would find or remove something.
  ASSERT_EQ(Obtain(IntValue(1), "'one'", &r), 0);
  JsEnvironment safe;
  ASSERT_EQ(safe.Init(&SafeEnvironment()), 0);
  for (const char* method : {"ObtainByKey", "FindByKey", "DeleteByKey", "Delete", "SelectAll"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Call(method, {IntValue(1), StrValue("'x'")}, &r, &safe), 21);
  }
  // Called directly, the script-running members refuse too.
  VariantArray args;
  // The condition true would empty the dictionary; the length of 1 below shows that it never ran.
  ASSERT_EQ(AppendVariantCopy(&args, StrValue("true")), 0);
  EXPECT_EQ(DeleteMethod(dict_.get(), &args, &safe, JsSourcePos(), &r), 21);
  FreeVariantArray(&args);
  EXPECT_EQ(Length(), 1);

  ScriptHarness global;
  EXPECT_EQ(global.Run("return Dictionary().length;"), "=> 0\n");
  ScriptHarness restricted(true);
  EXPECT_NE(restricted.Run("return Dictionary();").find("!! status"), std::string::npos);
}

TEST_F(JsDictionaryTest, ScriptsSeeValuesInKeyOrder) {
  ScriptHarness harness;
  // Creators are script text inside script strings, so '"B"' stores B. Although b is added first,
  // the loop gives the values in key order, AB; the last 0 belongs to a new, empty dictionary.
  EXPECT_EQ(
      harness.Run(
          "var d = Dictionary();\n"
          "d.ObtainByKey('b', '\"B\"'); d.ObtainByKey('a', '\"A\"');\n"
          "var s = ''; for (v in d) s += v;\n"
          "var all = d.SelectAll();\n"
          "return s + ' ' + all.length + ' ' + d.length + ' ' + Dictionary().SelectAll().length;"),
      "=> AB 2 2 0\n");
}

}  // namespace
