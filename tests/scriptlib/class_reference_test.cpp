// Class names read from a library: each read gives a reference of its own,
// whichever thread makes it and whichever drops it.
#include <mutex>
#include <thread>
#include <vector>

#include "library_harness.h"
#include "script/js_class_declaration.h"

namespace {

// Bare has no constructor, so its v stays undefined until a script sets it. This shows whether an
// object is a fresh one.
class ClassReferenceTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(Register(Write("lib.js",
                             "namespace shapes {\n"
                             "  class Point { x: integer; y: integer;\n"
                             "    constructor(x?, y?) { this.x = x; this.y = y; }\n"
                             "    Sum(): integer { return this.x + this.y; } }\n"
                             "  class Bare { v: integer; }\n"
                             "}\n")),
              "");
  }
};

// The loop adds the sums 1, 2 and 3, which gives 6. C is dropped while E, read from the same name,
// is still in use, and F is read right after the drop, when a freed block could be given out
// again. E must still build a Point (2 + 3 = 5), and D and F a Bare.
TEST_F(ClassReferenceTest, KeptReferencesStayTheirClassWhileOthersComeAndGo) {
  EXPECT_EQ(Run("var C = shapes.Point;\n"
                "var t = 0; var p;\n"
                "for (var i = 0; i < 3; i++) { p = new shapes.Point(i, 1); t += p.Sum(); }\n"
                "var D = shapes.Bare;\n"
                "var b = new D(); b.v = 5;\n"
                "var E = shapes.Point;\n"
                "C = undefined;\n"
                "var F = shapes.Bare;\n"
                "var e = new E(2, 3); var d = new D(); var f = new F();\n"
                "print(t + ' ' + b.v + ' ' + e.Sum() + ' ' + (d.v === undefined) + ' ' +\n"
                "      (f.v === undefined));\n"),
            "6 5 5 true true\n");
}

// References made on one thread and dropped on another, with the threads
// ending while they hold spare blocks: the sanitizer build tells a block
// used twice or lost.
TEST_F(ClassReferenceTest, ReferencesCrossThreads) {
  // The library is looked up once on the test's own thread; the workers reach it through this
  // value, so it may be released only after they have ended.
  BmVariant library;
  ASSERT_EQ(GetCurrentCodeCollection()->GetProperty(MemberNameTable().InternText("shapes"),
                                                    &library),
            0);
  const uint64_t point = MemberNameTable().InternText("Point");
  const uint64_t sum = MemberNameTable().InternText("Sum");
  std::mutex handed_lock;
  std::vector<BmObject*> handed;
  // One slot for each thread, so counting needs no lock; the slots are read after the joins.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // t is captured by value, because the loop goes on changing it while the threads start.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        BmVariant reference;
        if (library.object->GetProperty(point, &reference) != 0) {
          failures[t]++;
          continue;
        }
        BmVariant x, y, object, total;
        x.SetInteger(i);
        y.SetInteger(t);
        JsArgList args, none;
        (void)args.Append(&x);
        (void)args.Append(&y);
        // The order matters: the method is called only on an object that was constructed, and
        // total is compared only after a call that succeeded. With i = 7 and t = 3 the sum has to
        // be 10.
        if (ConstructFromClassReference(reference.object, &args, &object) != 0 ||
            CallClassObjectMethod(object.object, sum, &none, JsSourcePos(), &total) != 0 ||
            total.integer != i + t) {
          failures[t]++;
        }
        ReleaseValueObject(object);
        // Even passes hand their reference over, 100 from each thread; odd passes drop it where it
        // was made.
        if (i % 2 == 0) {
          std::lock_guard<std::mutex> guard(handed_lock);
          handed.push_back(reference.object);  // dropped by another thread
        } else {
          ReleaseValueObject(reference);
        }
        // The guard above ended with its block. It must not reach this far, since a std::mutex
        // cannot be locked twice by the same thread.
        std::lock_guard<std::mutex> guard(handed_lock);
        // Once more than eight are waiting, the oldest is dropped by whichever thread comes by.
        if (handed.size() > 8) {
          handed.front()->Release();
          handed.erase(handed.begin());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // After the joins no other thread touches the list, so the rest is dropped without the lock.
  for (BmObject* reference : handed) reference->Release();
  ReleaseValueObject(library);
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
