// Background task lists and the filename parameter of large-field replies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clientapi/async_task_list.h"
#include "clientapi/client_api_rfc2231.h"

namespace {

// No thread is started. The running flag is set by hand, so the tests decide through Finish when a
// task ends. Adopt takes over the reference that New returns.
AsyncTaskRef NewTask(uint64_t id, const char* lib, const char* method) {
  AsyncTaskRef task = AsyncTaskRef::Adopt(MethodRunnerTask::New());
  task->trackingId = id;
  task->libName = BmStr::FromText(lib);
  task->methodName = BmStr::FromText(method);
  task->running.store(true);
  return task;
}

std::vector<uint64_t> Ids(const std::vector<AsyncTaskRef>& tasks) {
  std::vector<uint64_t> ids;
  for (const AsyncTaskRef& task : tasks) {
    ids.push_back(task->trackingId);
  }
  return ids;
}

TEST(AsyncTaskListTest, ListsRunningFirstOlderFirstAndDropsLongEnded) {
  uint64_t now = 1000;
  // The list reads the test's variable by reference, so assigning to it moves the list's time. It
  // is declared before the holder and therefore outlives the list.
  Ref<AsyncTaskList> holder = Ref<AsyncTaskList>::Adopt(new AsyncTaskList([&now] { return now; }));
  AsyncTaskList& list = *holder.get();
  AsyncTaskRef done_old = NewTask(1, "Lib", "Run");
  AsyncTaskRef run_old = NewTask(2, "", "Run");
  AsyncTaskRef done_new = NewTask(3, "Lib", "Run");
  AsyncTaskRef run_new = NewTask(4, "Lib", "Run");
  AsyncTaskRef other_method = NewTask(5, "Lib", "Other");
  AsyncTaskRef other_lib = NewTask(6, "Zed", "Run");
  // The additions are 10 ms apart, from 1000 to 1050, which gives the tasks distinct ages; the
  // clock then stands at 1060.
  for (const AsyncTaskRef& task : {done_old, run_old, done_new, run_new, other_method, other_lib}) {
    ASSERT_EQ(list.Add(task.get()), 0);
    now += 10;
  }
  list.Finish(done_old.get(), 0);
  now += 1000;
  list.Finish(done_new.get(), 0);

  std::vector<AsyncTaskRef> found;
  ASSERT_EQ(FindAsyncTasks(&list, "MyLibrary", "Run", &found), 0);
  // Tasks 2 and 4 run and come first, then the ended 1 and 3. Task 5 has another method, and "Zed"
  // is not part of "MyLibrary", while "Lib" is.
  EXPECT_EQ(Ids(found), (std::vector<uint64_t>{2, 4, 1, 3}));

  // 301 seconds after the first end: it is gone, even by id.
  now = done_old->endTick + 301000;
  // The vector still holds the four earlier tasks; the expected three show that the search
  // replaces its content and does not append.
  ASSERT_EQ(FindAsyncTasks(&list, "MyLibrary", "Run", &found), 0);
  EXPECT_EQ(Ids(found), (std::vector<uint64_t>{2, 4, 3}));
  EXPECT_FALSE(list.FindById(1));
  EXPECT_EQ(list.FindById(3).get(), done_new.get());
}

// A caller that never asks: appending drops what ended over 300 s ago.
TEST(AsyncTaskListTest, AddingDropsTasksEndedLongAgo) {
  uint64_t now = 1000;
  Ref<AsyncTaskList> holder = Ref<AsyncTaskList>::Adopt(new AsyncTaskList([&now] { return now; }));
  AsyncTaskList& list = *holder.get();
  AsyncTaskRef running = NewTask(1, "", "Run");
  AsyncTaskRef kept = NewTask(2, "", "Run");
  AsyncTaskRef dropped = NewTask(3, "", "Run");
  for (const AsyncTaskRef& task : {running, kept, dropped}) ASSERT_EQ(list.Add(task.get()), 0);
  list.Finish(dropped.get(), 0);
  now += 2000;
  list.Finish(kept.get(), 0);
  // The end at 1000 puts the clock at 302000. No lookup happens before the next Add, so it is the
  // addition that has to clean up.
  now = dropped->endTick + 301000;  // kept ended 299 s ago
  AsyncTaskRef first = NewTask(9, "", "Other");
  ASSERT_EQ(list.Add(first.get()), 0);
  EXPECT_TRUE(list.FindById(2));
  EXPECT_FALSE(list.FindById(3));
  list.Finish(first.get(), 0);
  for (uint64_t id = 10; id < 1010; ++id) {
    AsyncTaskRef task = NewTask(id, "", "Other");
    ASSERT_EQ(list.Add(task.get()), 0);
    list.Finish(task.get(), 0);
    now += 1000;  // each ends a second after the one before
  }
  // The running task has been listed far longer than 300 s, but age counts from the end of a task,
  // so it stays.
  EXPECT_EQ(list.FindById(1).get(), running.get());
  EXPECT_FALSE(list.FindById(2));  // 301 s and more by now
  EXPECT_FALSE(list.FindById(3));
  EXPECT_FALSE(list.FindById(10));
  // The test's own reference to this task ended with the loop body, so the list must hold one
  // itself.
  EXPECT_TRUE(list.FindById(1009));
  // Never more than the running task and those of the last 300 s.
  size_t listed = 0;
  // Ends lie one second apart. When task 1009 is added at 1301000, those that ended at 1001000 or
  // later remain, which are tasks 709 to 1009, or 301 in number.
  for (uint64_t id = 10; id < 1010; ++id) listed += list.FindById(id) ? 1 : 0;
  EXPECT_LE(listed, 301U);
}

// A task's library is found as a part of the requested library text; an
// empty one matches every request.
TEST(AsyncTaskListTest, LibrariesMatchAsPartsOfTheRequestedText) {
  Ref<AsyncTaskList> holder = Ref<AsyncTaskList>::Adopt(new AsyncTaskList([] { return 1000; }));
  AsyncTaskRef named = NewTask(1, "lib.js", "Run");
  AsyncTaskRef unnamed = NewTask(2, "", "Run");
  for (const AsyncTaskRef& task : {named, unnamed}) ASSERT_EQ(holder->Add(task.get()), 0);
  // The match has one direction. "/x/lib.js" contains "lib.js", so both tasks are found; "lib" is
  // merely a part of "lib.js", so only the task without a library is.
  struct Case {
    const char* requested;
    std::vector<uint64_t> ids;
  } cases[] = {{"/x/lib.js", {1, 2}}, {"lib", {2}}, {"", {2}}, {"other.js", {2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    std::vector<AsyncTaskRef> found;
    ASSERT_EQ(FindAsyncTasks(holder.get(), c.requested, "Run", &found), 0);
    EXPECT_EQ(Ids(found), c.ids);
  }
}

TEST(AsyncTaskListTest, ResizeGrowsAndShrinks) {
  Ref<AsyncTaskList> list = Ref<AsyncTaskList>::Adopt(new AsyncTaskList());
  ASSERT_EQ(list->Resize(20), 0);
  // After shrinking to zero the list has to accept an addition again, and the single result below
  // shows that the resizing left no extra entries behind.
  ASSERT_EQ(list->Resize(0), 0);
  ASSERT_EQ(list->Add(NewTask(7, "", "M").get()), 0);
  std::vector<AsyncTaskRef> found;
  ASSERT_EQ(FindAsyncTasks(list.get(), "", "M", &found), 0);
  EXPECT_EQ(found.size(), 1U);
}

TEST(AsyncTaskListTest, TrackingIdTextsParseWholeOrAnswer13) {
  // The refused texts include one hexadecimal digit too many for 64 bits, the decimal number just
  // above UINT64_MAX, a bare prefix and a leading space, which strtoull would have skipped.
  struct Case {
    const char* text;
    int status;
    uint64_t id;
  } cases[] = {
      {"0x00000000DEADbeef", 0, 0xDEADBEEFULL},
      {"42", 0, 42},
      {"0xFFFFFFFFFFFFFFFF", 0, UINT64_MAX},
      {"", 13, 0},
      {"0x", 13, 0},
      {"12a", 13, 0},
      {"0x1G", 13, 0},
      {"0x1FFFFFFFFFFFFFFFF", 13, 0},
      {"18446744073709551616", 13, 0},
      {" 1", 13, 0},
  };
  for (const Case& c : cases) {
    uint64_t id = 0;
    EXPECT_EQ(ParseTrackingId(c.text, &id), c.status) << c.text;
    // The output value is compared on success only; the test promises nothing about it after a
    // refusal.
    if (c.status == 0) {
      EXPECT_EQ(id, c.id) << c.text;
    }
  }
}

TEST(EncodeRfc2231ValueTest, QuotesAsciiAndPercentEncodesOthers) {
  // One character outside ASCII switches the whole value to the starred form. There a space
  // becomes %20, while in the quoted form it stays and just the inner quotes get a backslash.
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"a.txt", "filename=\"a.txt\""},
      {"my file.pdf", "filename=\"my file.pdf\""},
      {"say \"hi\".txt", "filename=\"say \\\"hi\\\".txt\""},
      {"\xC3\xA9t\xC3\xA9 1.txt", "filename*=utf-8''%C3%A9t%C3%A9%201.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeRfc2231Value("filename", c.value), c.expected) << c.value;
  }
}

TEST(EncodeRfc2231ValueTest, HookReplacesAndRestoresRule) {
  SetEncodeRfc2231Value(
      [](std::string_view name, std::string_view) { return std::string(name) + "=X"; });
  EXPECT_EQ(EncodeRfc2231Value("filename", "a"), "filename=X");
  // The hook is shared by the whole process, so it must be taken out again or later tests would
  // get the replaced result. Passing nullptr brings back the built-in rule.
  SetEncodeRfc2231Value(nullptr);
  EXPECT_EQ(EncodeRfc2231Value("filename", "a"), "filename=\"a\"");
}

}  // namespace
