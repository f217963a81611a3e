/*
 * Loads a native test library through DllWrapperFunction, declares its exports with RegisterProc
 * and calls them by name, checking how script values turn into native arguments and come back as
 * results or outputs. SetUp loads the library anew, so each test starts from a wrapper without
 * declarations. A procedure has to be registered before it is called; until then its name answers
 * 15. Load, Call and Register all pass their values through WithArgs, and MessageFor reads the
 * text of the error that a failing status left behind.
 */
#include "script/js_dll_wrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "host/sys_access.h"
#include "script/js_standard_environments.h"
#include "support/variant_values.h"

namespace {

BmVariant Obj(BmObject* o) {
  BmVariant x;
  x.SetObject(o);
  return x;
}
std::string Str(const BmStr& s) { return std::string(s.Text(), s.length); }

std::string MessageFor(int status) {
  BmErrorInfo* error = CurrentErrorFor(status);
  return error != nullptr ? Str(error->message) : "<none>";
}

// An object with a value of its own, as a script passes for an output.
class ValueBox : public BmObject {
 public:
  // Holds whatever is stored without converting it, so a test can check the kind that was written
  // back as well as the value.
  BmVariant value;
  int GetValue(BmVariant* out) override {
    *out = value;
    return 0;
  }
  int SetValue(const BmVariant& v) override {
    value = v;
    return 0;
  }
  ~ValueBox() override = default;
};

// Owns the reference the box is created with and releases it at the end of the scope, also when a
// failed ASSERT leaves the test early.
struct BoxRef {
  ValueBox* box = new ValueBox();
  ~BoxRef() { box->Release(); }
};

// Runs fn with the values as its argument list.
template <typename Fn>
int WithArgs(const std::vector<BmVariant>& values, Fn fn) {
  // The list holds copies and is freed after fn returns, so anything a test needs later has to
  // leave through the status or the separate result variant.
  VariantArray args;
  for (const BmVariant& v : values) EXPECT_EQ(AppendVariantCopy(&args, v), 0);
  int status = fn(&args);
  FreeVariantArray(&args);
  return status;
}

class JsDllWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegisterDllWrapperClass(), 0);
    BmVariant result;
    ASSERT_EQ(Load({StrValue(TARVO_NATIVE_TEST_LIBRARY)}, nullptr, &result), 0);
    ASSERT_TRUE(result.IsObject());
    // The reference in result passes to the fixture, and TearDown releases it.
    wrapper_ = result.object;
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed ASSERT, in which case there is no wrapper
    // to release.
    if (wrapper_ != nullptr) wrapper_->Release();
  }

  static int Load(const std::vector<BmVariant>& values, JsEnvironment* env, BmVariant* result) {
    return WithArgs(values, [&](JsArgList* args) {
      return DllWrapperFunction(0, args, env, JsSourcePos{}, result);
    });
  }
  // Without an env the call goes through as from an unrestricted caller.
  int Call(const char* name, const std::vector<BmVariant>& values, BmVariant* result,
           JsEnvironment* env = nullptr) {
    uint64_t atom = MemberNameTable().InternText(name);
    return WithArgs(values, [&](JsArgList* args) {
      return wrapper_->CallMethod(atom, args, env, JsSourcePos{}, result);
    });
  }
  // The order of texts is the procedure's name, its result type ("" for no result), then one type
  // text for each argument.
  int Register(const std::vector<const char*>& texts, JsEnvironment* env = nullptr) {
    std::vector<BmVariant> values;
    for (const char* text : texts) values.push_back(StrValue(text));
    BmVariant ignored;
    return Call("RegisterProc", values, &ignored, env);
  }

  BmObject* wrapper_ = nullptr;
};

TEST_F(JsDllWrapperTest, CallsWithIntegersAndChecksTheArgumentCount) {
  ASSERT_EQ(Register({"add", "integer", "integer", "integer"}), 0);
  BmVariant result;
  ASSERT_EQ(Call("add", {IntValue(1), IntValue(2)}, &result), 0);
  EXPECT_EQ(result.kind, kKindInteger);
  EXPECT_EQ(result.integer, 3);
  // The sum, 1099511627771, does not fit in 32 bits, so it shows that arguments and result keep
  // their full width.
  ASSERT_EQ(Call("add", {IntValue(int64_t{1} << 40), IntValue(-5)}, &result), 0);
  EXPECT_EQ(result.integer, (int64_t{1} << 40) - 5);
  EXPECT_EQ(Call("add", {IntValue(1)}, &result), 16);
  EXPECT_EQ(Call("add", {IntValue(1), IntValue(2), IntValue(3)}, &result), 16);

  // A second declaration of the name adds a record; calls find the first.
  ASSERT_EQ(Register({"add", "", "integer"}), 0);
  ASSERT_EQ(Call("add", {IntValue(4), IntValue(5)}, &result), 0);
  EXPECT_EQ(result.integer, 9);

  // An argument that is no integer fails its conversion.
  EXPECT_EQ(Call("add", {StrValue("abc"), IntValue(1)}, &result), 8);
  EXPECT_EQ(MessageFor(8), "Value is not integer");
}

TEST_F(JsDllWrapperTest, NineArgumentsArriveInOrderAndNoneIsFine) {
  // Nine integers are more than the common 64-bit calling conventions pass in registers, so some
  // of them travel on the stack.
  ASSERT_EQ(Register({"weigh9", "integer", "integer", "integer", "integer", "integer", "integer",
                      "integer", "integer", "integer", "integer"}),
            0);
  BmVariant result;
  ASSERT_EQ(Call("weigh9",
                 {IntValue(1), IntValue(2), IntValue(3), IntValue(4), IntValue(5), IntValue(6),
                  IntValue(7), IntValue(8), IntValue(9)},
                 &result),
            0);
  // Each digit comes from one argument, with the first in the units place and the ninth in front,
  // so a lost or swapped argument changes the number.
  EXPECT_EQ(result.integer, 987654321);

  ASSERT_EQ(Register({"answer", "integer"}), 0);
  ASSERT_EQ(Call("answer", {}, &result), 0);
  EXPECT_EQ(result.integer, 42);
}

TEST_F(JsDllWrapperTest, FailedDeclarationsLeaveNoRecord) {
  // The first row declares ten arguments, one more than weigh9 has. "out" alone names no type, and
  // "integer=0" switches off the only one given. Status 13 stands for an unclosed quote, whether
  // in the result or an argument text, 3 for a name the library does not export, and 16 for a
  // declaration without a result type.
  struct Case {
    std::vector<const char*> texts;
    int status;
    const char* message;
  } cases[] = {
      {{"add", "integer", "integer", "integer", "integer", "integer", "integer", "integer",
        "integer", "integer", "integer", "integer"},
       8,
       "Too many arguments"},
      {{"add", "integer", "integer", "out"}, 8, "Unknown data type"},
      {{"add", "integer", "integer", "integer=0"}, 8, "Unknown data type"},
      {{"add", "integer='unclosed", "integer", "integer"}, 13, nullptr},
      {{"add", "integer", "integer", "string='x"}, 13, nullptr},
      {{"no_such_export", "integer"}, 3, nullptr},
      {{"add"}, 16, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.size() > 3 ? c.texts[3] : c.texts[0]);
    EXPECT_EQ(Register(c.texts), c.status);
    if (c.message != nullptr) {
      EXPECT_EQ(MessageFor(c.status), c.message);
    }
    BmVariant result;
    // All rows share one wrapper, and a call still finds no "add" after each of them, so a failed
    // declaration must not leave even part of a record.
    EXPECT_EQ(Call("add", {IntValue(1), IntValue(2)}, &result), 15);
  }
}

TEST_F(JsDllWrapperTest, TypeOptionsAndTheirPrecedence) {
  // Option names ignore letter case and surrounding spaces, but values do not ignore case: "true"
  // and "1" switch a type on, "TRUE" does not. With string=0 the argument goes as an integer, and
  // 12345 comes back as -12345.
  struct Case {
    const char* name;
    const char* result_type;
    const char* arg_type;
    int status;  // of the call
    int64_t expected;
  } cases[] = {
      // string wins over integer: 12345 goes as its text.
      {"text_length", "integer", "integer;string", 0, 5},
      {"text_length", "INTEGER=true", " String=1; cdecl ", 0, 5},
      {"negate", "integer", "string=0;integer=true;object", 0, -12345},
      // "TRUE" is not "true": only object is left, and a number is no object.
      {"negate", "integer;cdecl", "string=no;integer=TRUE;object", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.arg_type);
    // A fresh wrapper each time: the first declaration of a name wins.
    BmVariant loaded;
    ASSERT_EQ(Load({StrValue(TARVO_NATIVE_TEST_LIBRARY)}, nullptr, &loaded), 0);
    // The old wrapper is released only after the new one has loaded, so wrapper_ still holds a
    // valid object for TearDown if the load fails.
    wrapper_->Release();
    wrapper_ = loaded.object;
    ASSERT_EQ(Register({c.name, c.result_type, c.arg_type}), 0);
    BmVariant result;
    ASSERT_EQ(Call(c.name, {IntValue(12345)}, &result), c.status);
    if (c.status == 0) {
      EXPECT_EQ(result.integer, c.expected);
    } else {
      EXPECT_EQ(MessageFor(3), "Argument 1: object required.");
    }
  }
}

TEST_F(JsDllWrapperTest, OutArgumentsAreWrittenBack) {
  ASSERT_EQ(Register({"scale_in_place", "", "integer;out", "integer"}), 0);
  ASSERT_EQ(Register({"keep_first_two", "integer", "string;out"}), 0);
  ASSERT_EQ(Register({"fill_both", "", "integer;out", "integer", "string;out"}), 0);
  BoxRef number;
  number.box->value = IntValue(6);
  BmVariant result;
  ASSERT_EQ(Call("scale_in_place", {Obj(number.box), IntValue(7)}, &result), 0);
  // An empty result type leaves the result undefined; the answer arrives through the box instead.
  EXPECT_EQ(result.kind, kKindUndefined);
  EXPECT_EQ(number.box->value.kind, kKindInteger);
  EXPECT_EQ(number.box->value.integer, 43);

  // The procedure writes a shorter text: the value ends at its zero byte.
  BoxRef text;
  text.box->value = StrValue("hello");
  ASSERT_EQ(Call("keep_first_two", {Obj(text.box)}, &result), 0);
  EXPECT_EQ(result.integer, 5);  // it saw the whole text
  EXPECT_EQ(text.box->value.kind, kKindString);
  EXPECT_EQ(Str(text.box->value.text), "he");
  // An empty text still gets a buffer of its own.
  text.box->value = StrValue("");
  ASSERT_EQ(Call("keep_first_two", {Obj(text.box)}, &result), 0);
  EXPECT_EQ(result.integer, 0);
  EXPECT_EQ(Str(text.box->value.text), "");

  number.box->value = IntValue(0);
  text.box->value = StrValue("abc");
  // Two outputs with a plain integer between them: each value has to return to its own box, the
  // integer to the first and the text to the third argument.
  ASSERT_EQ(Call("fill_both", {Obj(number.box), IntValue(21), Obj(text.box)}, &result), 0);
  EXPECT_EQ(number.box->value.integer, 42);
  EXPECT_EQ(Str(text.box->value.text), "Xbc");

  // An output needs an object to land in.
  EXPECT_EQ(Call("scale_in_place", {IntValue(6), IntValue(7)}, &result), 3);
  EXPECT_EQ(MessageFor(3), "Argument 1: object required.");
  // The message counts arguments from 1 and names the one at fault, here the third, although the
  // first is a proper object.
  EXPECT_EQ(Call("fill_both", {Obj(number.box), IntValue(1), StrValue("abc")}, &result), 3);
  EXPECT_EQ(MessageFor(3), "Argument 3: object required.");
}

TEST_F(JsDllWrapperTest, TextsAndObjectsAsArgumentsAndResults) {
  ASSERT_EQ(Register({"greet", "string", "string"}), 0);
  ASSERT_EQ(Register({"no_text", "string"}), 0);
  ASSERT_EQ(Register({"pointer_of", "integer", "object"}), 0);
  BmVariant result;
  ASSERT_EQ(Call("greet", {StrValue("w\xC3\xB6rld")}, &result), 0);
  EXPECT_EQ(result.kind, kKindString);
  // The two UTF-8 bytes of the letter come back unchanged.
  EXPECT_EQ(Str(result.text), "hello, w\xC3\xB6rld");
  ASSERT_EQ(Call("greet", {IntValue(17)}, &result), 0);  // a number goes as its text
  EXPECT_EQ(Str(result.text), "hello, 17");
  ASSERT_EQ(Call("no_text", {}, &result), 0);
  EXPECT_EQ(result.kind, kKindString);
  EXPECT_EQ(result.text.length, 0u);

  BoxRef box;
  ASSERT_EQ(Call("pointer_of", {Obj(box.box)}, &result), 0);
  // An object is passed as its own address, not as its value.
  EXPECT_EQ(result.integer, static_cast<int64_t>(reinterpret_cast<intptr_t>(box.box)));
}

TEST_F(JsDllWrapperTest, PropertiesAreUnknown) {
  BmVariant result;
  // RegisterProc can be called as a method but not read as a property, so it answers like an
  // unknown name.
  EXPECT_EQ(wrapper_->GetProperty(MemberNameTable().InternText("RegisterProc"), &result), 15);
  EXPECT_EQ(wrapper_->GetProperty(MemberNameTable().InternText("add"), &result), 15);
  EXPECT_EQ(Call("neverDeclared", {}, &result), 15);
}

TEST_F(JsDllWrapperTest, RestrictedCallersGetNothing) {
  // Declared without a restriction first, so that the 21 from the call below is due to the caller
  // and not to a missing record.
  ASSERT_EQ(Register({"add", "integer", "integer", "integer"}), 0);
  JsEnvironment restricted;
  restricted.restricted = 1;
  BmVariant result;
  EXPECT_EQ(Load({StrValue(TARVO_NATIVE_TEST_LIBRARY)}, &restricted, &result), 21);
  EXPECT_EQ(result.kind, kKindUndefined);
  EXPECT_EQ(Register({"negate", "integer", "integer"}, &restricted), 21);
  EXPECT_EQ(Call("add", {IntValue(1), IntValue(2)}, &result, &restricted), 21);

  uint64_t name = MemberNameTable().InternText("DllWrapper");
  EXPECT_NE(GlobalEnvironment().FindVariable(name), nullptr);
  // The class is registered as a variable of the global environment only; scripts in the other one
  // do not find the name.
  EXPECT_EQ(SafeEnvironment().FindVariable(name), nullptr);
}

TEST_F(JsDllWrapperTest, LoadFailures) {
  BmVariant result;
  EXPECT_EQ(Load({}, nullptr, &result), 16);

  std::string missing = "/nonexistent/folder/libnothing.so";
  int status = Load({StrValue(missing.c_str())}, nullptr, &result);
  EXPECT_EQ(status, 20);
  BmErrorInfo* error = CurrentErrorFor(status);
  ASSERT_NE(error, nullptr);
  BmStr path;
  // The path that failed to load travels in the error's parameters under "FilePath".
  ASSERT_EQ(GetPropertyStrByName(error->params, "FilePath", &path), 0);
  EXPECT_EQ(Str(path), missing);

  EXPECT_EQ(Load({StrValue(TARVO_NATIVE_TEST_LIBRARY), StrValue("use-alt-search-path='x")}, nullptr,
                 &result),
            13);
  ASSERT_EQ(Load({StrValue(TARVO_NATIVE_TEST_LIBRARY), StrValue("use-alt-search-path")}, nullptr,
                 &result),
            0);
  // This is a second wrapper beside the fixture's, and TearDown does not know of it, so its
  // reference is given back here.
  result.object->Release();

  // The application's restriction of file access is asked first.
  SetRestrictedFileAccess(true);  // and no allowed directory
  // result still refers to the wrapper released above. Clearing it first lets the check below show
  // that the refused load stored nothing.
  result.SetUndefined();
  EXPECT_EQ(Load({StrValue(TARVO_NATIVE_TEST_LIBRARY)}, nullptr, &result), 21);
  EXPECT_EQ(result.kind, kKindUndefined);
  // The restriction applies to the whole application; left on, it would make SetUp fail to load
  // the library for later tests.
  SetRestrictedFileAccess(false);
}

}  // namespace
