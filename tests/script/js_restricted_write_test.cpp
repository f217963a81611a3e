// Property writes from a restricted script reach a setter marked as
// restricted, whatever the form of the assignment.
#include <gtest/gtest.h>

#include <string>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "script/js_member_tables.h"
#include "script/script_harness.h"

namespace {

// One numeric property whose setter refuses restricted writers (21), as a
// host object's path setter does.
class GuardedObject : public BmObject {
 public:
  int64_t value = 1;
  int GetProperty(uint64_t atom, BmVariant* out) override {
    if (atom != MemberNameTable().InternText("x")) return 15;
    out->SetInteger(value);
    return 0;
  }
  int SetProperty(uint64_t atom, const BmVariant& v) override {
    if (atom != MemberNameTable().InternText("x")) return 15;
    if (IsRestrictedPropertyRead()) return 21;
    return v.ToInt64(&value);
  }
};

struct WriteCase {
  const char* text;
  bool safe;
  int64_t after;  // value of o.x after the run; 1 when refused
};

TEST(RestrictedWriteTest, EveryAssignmentFormAsksTheSetterAsTheCallerIs) {
  ASSERT_EQ(InitScriptEnvironments(), 0);
  const WriteCase cases[] = {
      {"o.x = 5", true, 1},  {"o.x += 1", true, 1},  {"o.x++", true, 1},     {"--o.x", true, 1},
      {"o.x *= 3", true, 1}, {"o.x = 5", false, 5},  {"o.x += 1", false, 2}, {"o.x++", false, 2},
      {"--o.x", false, 0},   {"o.x *= 3", false, 3},
  };
  for (const WriteCase& c : cases) {
    ScriptHarness harness(c.safe);
    auto* object = new GuardedObject();
    BmVariant value;
    value.SetObject(object);
    ASSERT_EQ(harness.env.AddVariable(MemberNameTable().InternText("o"), value, 0), 0);
    std::string out = harness.Run(c.text);
    EXPECT_EQ(object->value, c.after) << c.text << (c.safe ? " (safe)" : "") << "\n" << out;
    if (c.safe) {
      EXPECT_NE(out.find("status 21"), std::string::npos) << c.text << "\n" << out;
    }
    object->Release();
  }
}

}  // namespace
