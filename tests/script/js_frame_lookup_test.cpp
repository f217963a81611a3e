// Call frames are reused by the next call at the same depth, look-up cache
// and all. A name a callee finds in its callers' frames must be found
// afresh in each call: the cases call one reader from callers that hold the
// name in different records, or not at all, at the same depth.
#include <gtest/gtest.h>

#include "script/script_harness.h"

namespace {

TEST(JsFrameLookupTest, AReusedFrameFindsItsOwnCallersNames) {
  ScriptHarness harness;
  EXPECT_EQ(harness.Run("var v = 'global';\n"
                        "function show() { return v + v; }\n"
                        "function a() { var pad = 1; var v = 'a'; return show(); }\n"
                        "function b() { var v = 'b'; return show(); }\n"
                        "function c() { var w = 'c'; return show(); }\n"
                        "function d(v) { return show(); }\n"
                        "print(a() + ',' + b() + ',' + c() + ',' + d('d') + ',' + a());"),
            "aa,bb,globalglobal,dd,aa\n");
}

}  // namespace
