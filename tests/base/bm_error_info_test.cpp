/*
 * Raises errors and reads them back through the record that each thread keeps of its last failure.
 * A raise fills the thread's slot and returns status 8. Parameters, call stack frames and inner
 * errors are then attached to that record by passing the status along, and the description methods
 * build their texts from the chain. The later tests turn system codes and plain statuses into
 * texts, and look at the error as scripts see it. Slot and runtime hooks outlive a single test, so
 * the fixture resets them.
 */
#include "base/bm_error_info.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "base/raise_error.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/ui_text.h"
#include "object_fakes.h"
#include "support/alloc_fault.h"

namespace {

class BmErrorInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterErrorInfoMembers(); }
  // The thread's error and the hooks are shared by all tests of the process. Left set, a hook
  // would change the texts that a later test expects in English.
  void TearDown() override {
    ClearThreadError();
    GetRuntimeHooks().ui_text_document = nullptr;
    GetRuntimeHooks().system_error_text = nullptr;
    GetRuntimeHooks().write_log_line = nullptr;
  }

  // Gives a borrowed pointer, or null when the slot holds no error of status 8. The slot keeps the
  // reference, so fetch the pointer again after each raise.
  static BmErrorInfo* Current() { return CurrentErrorFor(8); }
};

// UI texts holding errors.url_locked and an empty errors.no_such_item.
class GermanErrorTexts : public UiTextDocument {
 public:
  Node Root() const override { return &root_; }
  // Nodes are the addresses of the int members below. A name that is found but has an empty text
  // (no_such_item) and a name that is not found at all (null) are two separate cases, and
  // StatusTexts checks both.
  Node FindChild(Node node, std::string_view name) const override {
    if (node == &root_) return name == "errors" ? &errors_ : nullptr;
    if (node != &errors_) return nullptr;
    if (name == "url_locked") return &url_locked_;
    return name == "no_such_item" ? &no_such_item_ : nullptr;
  }
  BmStr GetValueText(Node node) const override {
    return BmStr::FromText(node == &url_locked_ ? "URL gesperrt" : "");
  }

 private:
  // Only the addresses matter, as distinct node identities; the values are not read.
  int root_ = 0, errors_ = 0, url_locked_ = 0, no_such_item_ = 0;
};

JsSourcePos At(const char* source, int64_t line) {
  return JsSourcePos{UrlNameTable().InternText(source), line};
}

TEST_F(BmErrorInfoTest, MessageTextWithParameters) {
  ASSERT_EQ(RaiseError("Cannot open"), 8);
  EXPECT_EQ(AddErrorParamText(8, "FilePath", "a.txt"), 8);
  // A single parameter is shown by its value alone. Once a second one is added, both lines carry
  // their names.
  EXPECT_EQ(TextOf(Current()->GetMessageText()), "Cannot open:\r\na.txt");
  EXPECT_EQ(AddErrorParam(8, "Mode", IntValue(2)), 8);
  EXPECT_EQ(TextOf(Current()->GetMessageText()), "Cannot open:\r\nFilePath: a.txt\r\nMode: 2");

  ASSERT_EQ(RaiseError("Plain"), 8);
  ASSERT_NE(Current()->GetParams(), nullptr);  // exists, but has no members
  EXPECT_EQ(TextOf(Current()->GetMessageText()), "Plain");

  // Nothing was raised with status 13, so the slot gets a new error without a message, and its
  // text falls back to that of the status.
  BmErrorInfo* fresh = GetThreadError(13);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(TextOf(fresh->GetMessageText()), "Invalid format");
}

TEST_F(BmErrorInfoTest, FullDescriptionWithCallStackAndInnerChain) {
  ASSERT_EQ(RaiseError("B"), 8);
  // The status 8 passed as inner matches the current error, so "B" becomes the inner error of the
  // new "A" instead of being dropped.
  ASSERT_EQ(RaiseErrorWithInner("A", 8), 8);
  EXPECT_EQ(TextOf(Current()->GetFullDesc()), "A\r\n---\r\nB");

  PushCallStackFrame(8, At("/app/lib.js", 4), 3, AtomOf("Save"));
  // An empty source reads as "Unknown source", and the atom 0 leaves out the function name.
  PushCallStackFrame(8, At("", 0), 0, 0);
  EXPECT_EQ(TextOf(Current()->GetCallStackDesc()),
            "(Save(),  /app/lib.js,   line 5)\r\n(Unknown source,   line 1)");
  EXPECT_EQ(TextOf(Current()->GetFullDesc()),
            "A\r\n(Save(),  /app/lib.js,   line 5)\r\n(Unknown source,   line 1)\r\n---\r\nB");

  BmVariant value;
  ASSERT_EQ(Current()->GetValue(&value), 0);
  EXPECT_EQ(TextOf(value.text), TextOf(Current()->GetFullDesc()));
  EXPECT_EQ(TextOf(GetFailureText(8)), TextOf(Current()->GetFullDesc()));

  // Stands in for src/util, which sets the real hook in the program.
  GetRuntimeHooks().format_source_position = [](uint64_t, int64_t line) {
    return BmStr::FromText(line == 4 ? "lib" : "other");
  };
  // The hook receives the line counted from zero (4 and 0) and replaces both source and line. The
  // function name still comes from the frame.
  EXPECT_EQ(TextOf(Current()->GetCallStackDesc()), "(Save(),  lib)\r\n(other)");
  // TearDown does not touch this hook, so the test resets it itself.
  GetRuntimeHooks().format_source_position = nullptr;
}

TEST_F(BmErrorInfoTest, UserDescriptionPicksUserErrorsAndOneFrame) {
  ASSERT_EQ(RaiseFinalUserError("C final"), 8);
  ASSERT_EQ(RaiseUserErrorWithInner("B user", 8), 8);
  ASSERT_EQ(RaiseErrorWithInner("A plain", 8), 8);
  // The chain is A plain, B user, C final. A final user error silences all the others, so only its
  // text is left.
  EXPECT_EQ(TextOf(Current()->GetUserDesc()), "C final");
  Current()->inner->inner->final_user_error = 0;  // without a final error, B's text
  // C still counts as a user error, because RaiseFinalUserError sets both flags. A is skipped,
  // since a plain error adds nothing once the chain has a user error.
  EXPECT_EQ(TextOf(Current()->GetUserDesc()), "B user\r\nC final");

  ASSERT_EQ(RaiseError("Plain"), 8);
  PushCallStackFrame(8, At("/a.js", 0), 0, 0);
  PushCallStackFrame(8, At("/b.js", 9), 0, 0);
  // Without a user error the plain messages are shown, followed by the first frame only; /b.js is
  // left out.
  EXPECT_EQ(TextOf(Current()->GetUserDesc()), "Plain\r\n(/a.js,   line 1)");
  EXPECT_EQ(TextOf(GetFailureUserText(8)), "Plain\r\n(/a.js,   line 1)");

  ASSERT_EQ(RaiseErrorWithInner("Outer", 8), 8);  // the inner error's first frame
  EXPECT_EQ(TextOf(Current()->GetUserDesc()), "Outer\r\nPlain\r\n(/a.js,   line 1)");

  ASSERT_EQ(RaiseUserError("For users"), 8);
  PushCallStackFrame(8, At("/a.js", 0), 0, 0);
  // A user error is shown without its frame, even though one was pushed.
  EXPECT_EQ(TextOf(Current()->GetUserDesc()), "For users");
}

TEST_F(BmErrorInfoTest, CurrentErrorSlot) {
  BmErrorInfo* access = GetThreadError(19);
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->code, 19);
  EXPECT_TRUE(access->message.IsEmpty());
  EXPECT_EQ(access->user_error, 1);
  // The pointer is borrowed: with a count of 1, the record lasts only as long as the slot keeps
  // it. The request for status 3 below is therefore the point after which it is no longer used.
  EXPECT_EQ(access->RefCount(), 1);  // the slot's reference only
  EXPECT_EQ(GetThreadError(19), access);
  EXPECT_EQ(GetThreadError(3)->user_error, 0);

  // An inner code that differs from the current error gets a fresh error.
  ASSERT_EQ(RaiseErrorWithInner("Outer", 20), 8);
  // The slot held status 3 at the raise, so it did not match 20. The inner error has no message of
  // its own and reads as the text of its status.
  ASSERT_NE(Current()->inner, nullptr);
  EXPECT_EQ(Current()->inner->code, 20);
  EXPECT_EQ(TextOf(Current()->GetMessageText()), "Outer");
  EXPECT_EQ(TextOf(Current()->GetFullDesc()), "Outer\r\n---\r\nFile not found");

  // A stale error is never read as the text of a later status.
  ASSERT_EQ(RaiseError("old failure"), 8);
  EXPECT_EQ(CurrentErrorFor(20), nullptr);
  EXPECT_EQ(TextOf(GetFailureText(20)), "File not found");
  EXPECT_EQ(TextOf(GetFailureText(8)), "old failure");

  // Another thread has its own slot; its last error dies with it.
  std::thread([] {
    EXPECT_EQ(CurrentErrorFor(8), nullptr);
    EXPECT_EQ(RaiseError("elsewhere"), 8);
  }).join();
  // The raise in the other thread left this thread's slot as it was.
  EXPECT_EQ(TextOf(Current()->message), "old failure");
}

TEST_F(BmErrorInfoTest, RaiseOperations) {
  ExpectRaised(RaiseUnknownMethod("Save"), "Unknown method: Save()");
  ExpectRaised(RaiseUnknownProperty("Size"), "Unknown object property: Size");
  ASSERT_EQ(RaiseFinalUserError("f"), 8);
  EXPECT_EQ(Current()->user_error, 1);
  EXPECT_EQ(Current()->final_user_error, 1);
  EXPECT_EQ(std::string(GetLastRaisedMessageForTest()), "f");

  {
    // With the fault active the raise returns 3 instead of 8, and the slot keeps the earlier error
    // "f". A caller that gets 3 must not take the current error for its own.
    ScopedAllocFault fail;
    EXPECT_EQ(RaiseError("lost"), 3);
  }
  EXPECT_EQ(TextOf(Current()->message), "f");  // unchanged
}

TEST_F(BmErrorInfoTest, SystemErrorCodes) {
  struct Case {
    int64_t code;
    int status;
  } win32[] = {{2, 20}, {3, 20}, {5, 19}, {32, 10}, {80, 9}, {183, 9}};
  for (const Case& c : win32) {
    SCOPED_TRACE(c.code);
    // Puts an error into the slot so the loop can see that a mapped code clears it. Otherwise
    // "stale" could be read as the reason for the new status.
    ASSERT_EQ(RaiseError("stale"), 8);
    EXPECT_EQ(StatusFromWin32Error(c.code), c.status);
    EXPECT_EQ(CurrentErrorFor(8), nullptr);
    EXPECT_EQ(CurrentErrorFor(c.status), nullptr);
  }
  // A code outside the table is raised as an error with the number in its text; the hook below
  // supplies words for the same code.
  ExpectRaised(StatusFromWin32Error(112), "System error 112");
  // Stands in for the host layer (src/host), which sets the real hook in the program.
  GetRuntimeHooks().system_error_text = [](int64_t code, void*) {
    return BmStr::FromText(code == 112 ? "There is not enough space on the disk." : "?");
  };
  ExpectRaised(StatusFromWin32Error(112), "There is not enough space on the disk.");

  Case errnos[] = {{ENOENT, 20}, {ENOTDIR, 20}, {EACCES, 19}, {EPERM, 19},
                   {EEXIST, 9},  {EBUSY, 10},   {ENOSPC, 6},  {EDQUOT, 6}};
  for (const Case& c : errnos) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(RaiseError("stale"), 8);
    EXPECT_EQ(StatusFromErrno(static_cast<int>(c.code)), c.status);
    EXPECT_EQ(CurrentErrorFor(8), nullptr);
  }
  // An errno outside the table is raised with the system's own text.
  ExpectRaised(StatusFromErrno(EIO), "Input/output error");
}

TEST_F(BmErrorInfoTest, StatusTexts) {
  // Covers named statuses as well as -1 and 24 on either side of the listed range, which read as
  // "Unknown error". So does 8, whose words come from the thread's error.
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {{0, "ok"},
               {3, "Unknown error"},
               {4, "Item not found"},
               {8, "Unknown error"},
               {13, "Invalid format"},
               {17, "Url is locked"},
               {18, "Unknown error"},
               {20, "File not found"},
               {23, "Operation cancelled"},
               {-1, "Unknown error"},
               {24, "Unknown error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(TextOf(GetStatusText(c.code)), c.text);
  }

  // UI texts loaded: translated where present; a missing or empty text of
  // "Item not found" or "File not found" reads in English, never as its key.
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetRuntimeHooks().ui_text_document = []() -> const UiTextDocument* {
    // Static, because the hook hands out a bare pointer that must stay valid after it returns.
    static const GermanErrorTexts texts;
    return &texts;
  };
  EXPECT_EQ(TextOf(GetStatusText(17)), "URL gesperrt");
  EXPECT_EQ(TextOf(GetStatusText(4)), "Item not found");        // empty UI text
  EXPECT_EQ(TextOf(GetStatusText(20)), "File not found");       // missing UI text
  EXPECT_EQ(TextOf(GetStatusText(19)), "Access is denied");
  EXPECT_EQ(TextOf(GetStatusText(13)), "Invalid format");  // no identifier
}

TEST_F(BmErrorInfoTest, LogStatusWritesUserTextToDefaultLog) {
  // Static, so that the hook's lambda can reach it without a capture and still convert to a plain
  // function pointer.
  static std::string logged;
  GetRuntimeHooks().write_log_line = [](const char* log, const char* text, int level) {
    logged = std::string(log) + "|" + text + "|" + std::to_string(level);
  };
  ASSERT_EQ(RaiseUserError("Quota exceeded"), 8);
  LogStatus(8);
  EXPECT_EQ(logged, "|Quota exceeded|255");
  // The slot still holds "Quota exceeded", but for status 8. Status 6 does not match it, so the
  // log gets the text of the status.
  LogStatus(6);
  EXPECT_EQ(logged, "|Disk full|255");
}

TEST_F(BmErrorInfoTest, ScriptView) {
  ASSERT_EQ(RaiseError("inner"), 8);
  ASSERT_EQ(RaiseErrorWithInner("Broken", 8), 8);
  Ref<BmErrorInfo> error = Ref<BmErrorInfo>::Share(Current());
  EXPECT_EQ(TextOf(error->GetClassName()), "BmErrorInfo");

  BmVariant v;
  ASSERT_EQ(error->GetProperty(AtomOf("number"), &v), 0);
  // Scripts see the status plus 1000: 8 becomes 1008.
  EXPECT_EQ(v.integer, 1008);
  for (const char* name : {"message", "description", "CoreDesc", "UserDesc"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(error->GetProperty(AtomOf(name), &v), 0);
    // Of these four, only UserDesc follows the chain to the inner error; the others stop at the
    // outer message.
    EXPECT_EQ(TextOf(v.ToStr()), name[0] == 'U' ? "Broken\r\ninner" : "Broken");
  }
  ASSERT_EQ(error->GetProperty(AtomOf("CallStackDesc"), &v), 0);
  EXPECT_EQ(TextOf(v.text), "");

  ASSERT_EQ(error->GetProperty(AtomOf("InnerError"), &v), 0);
  ASSERT_EQ(v.object, error->inner);
  // Reading an object property adds a reference for the caller: one is held by the outer error,
  // one by v. ReleaseValueObject must give it back.
  EXPECT_EQ(error->inner->RefCount(), 2);
  ReleaseValueObject(v);
  ASSERT_EQ(error->GetProperty(AtomOf("Params"), &v), 0);
  ASSERT_EQ(v.object, error->params);
  EXPECT_EQ(v.object->RefCount(), 2);
  ReleaseValueObject(v);
  ASSERT_EQ(error->inner->GetProperty(AtomOf("InnerError"), &v), 0);
  // The end of the chain answers status 0 with undefined, not a failure.
  EXPECT_EQ(v.kind, kKindUndefined);

  EXPECT_EQ(error->GetProperty(AtomOf("Other"), &v), 15);
  // The members are read-only: assigning or calling an existing one answers 15, the same as an
  // unknown name.
  EXPECT_EQ(error->SetProperty(AtomOf("message"), StrValue("x")), 15);
  VariantArray args;
  EXPECT_EQ(error->CallMethod(AtomOf("message"), &args, nullptr, JsSourcePos(), &v), 15);
  // Starts as true so that the false written by HasMember can be seen.
  bool is_method = true;
  EXPECT_TRUE(error->HasMember(AtomOf("number"), &is_method));
  EXPECT_FALSE(is_method);
  EXPECT_FALSE(error->HasMember(AtomOf("Other"), &is_method));
}

}  // namespace
