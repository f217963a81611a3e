// A compiled call of a few arguments tests the stack itself (its own
// reading of the stack's depth, not the guard's): with the recursion count
// off, that test alone must stop a script that calls itself without end
// before the thread's stack runs out, whatever the stack's size, and the
// failure must unwind to a catch that can run further calls.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "base/thread_error.h"
#include "script/js_recursion_guard.h"
#include "script/script_harness.h"
#include "script/stack_thread.h"

namespace {

TEST(JsHeldCallStackTest, EndlessRecursionStopsBeforeTheStackEnds) {
  SetRecursionCheck(false);
  // One argument and three; a call whose answer the caller still combines,
  // so no level returns before the stack test stops the descent.
  const char* const scripts[] = {
      "var depth = 0;\n"
      "function down(n) { depth++; return down(n + 1) + 1; }\n"
      "var r = ''; try { down(0); } catch (e) { r = 'stopped'; }\n"
      "function twice(n) { return n * 2; }\n"
      "print(r + ',' + (depth > 300) + ',' + twice(21));",
      "var depth = 0;\n"
      "function down(a, b, c) { depth++; return down(a + 1, b, c) + b; }\n"
      "var r = ''; try { down(0, 1, 'x'); } catch (e) { r = 'stopped'; }\n"
      "function twice(n) { return n * 2; }\n"
      "print(r + ',' + (depth > 300) + ',' + twice(21));",
  };
  for (size_t stack : {size_t{1} << 20, size_t{8} << 20}) {
    for (const char* script : scripts) {
      SCOPED_TRACE(std::to_string(stack) + "\n" + script);
      std::string out;
      RunOnStack(stack, [&] {
        ScriptHarness harness;
        out = harness.Run(script);
      });
      EXPECT_EQ(out, "stopped,true,42\n");
    }
  }
  EXPECT_EQ(GetRecursionCount(), 0u);
}

}  // namespace
