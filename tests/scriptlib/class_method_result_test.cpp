// What a class method's call answers when its body ends: a returned value
// of the declared result type as it is, one of another type converted, and
// no return at all undefined when the result has no type, converted (or
// refused) when it has one. The frame's road moves the value out itself
// and leaves only conversions to the class library.
#include <gtest/gtest.h>

#include <string>

#include "library_harness.h"

namespace {

class ClassMethodResultTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(Register(Write("res.js", R"(
namespace res {
  class R {
    n: integer;
    constructor() { this.n = 4; }
    Untyped() { }
    Empty(): string { }
    EmptyReturned(): string { return undefined; }
    Zero(): integer { }
    ZeroReturned(): integer { return undefined; }
    Text(): string { return this.n; }
    Same(): integer { return this.n; }
    Self(): res.R { return this; }
    Words() { return 'w' + this.n; }
  }
}
)")),
              "");
  }
};

TEST_F(ClassMethodResultTest, ReturnedAndMissingValuesTakeTheDeclaredType) {
  struct Case {
    const char* expression;
    const char* expected;
  };
  const Case cases[] = {
      {"r.Untyped() === undefined", "=> true\n"},
      {"r.Text() + 1", "=> 41\n"},
      {"r.Same() + 1", "=> 5\n"},
      {"r.Self().Self().n", "=> 4\n"},
      {"r.Words() + r.Words()", "=> w4w4\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(std::string("var r = new res.R(); return ") + c.expression + ";"), c.expected)
        << c.expression;
  }
}

// A typed result without a return takes the conversion (or the refusal)
// of an undefined value returned.
TEST_F(ClassMethodResultTest, NoReturnConvertsAsUndefinedReturned) {
  for (const char* name : {"Empty", "EmptyReturned"}) {
    EXPECT_EQ(Run(std::string("var r = new res.R(); return r.") + name + "();"), "=> undefined\n")
        << name;
  }
  for (const char* name : {"Zero", "ZeroReturned"}) {
    const std::string answer = Run(std::string("var r = new res.R(); return r.") + name + "();");
    EXPECT_EQ(answer.rfind("!! status 8\nInvalid return value.\n(" + std::string(name) + "(),", 0),
              0u)
        << answer;
    EXPECT_NE(answer.find("Type mismatch"), std::string::npos) << answer;
  }
}

}  // namespace
