/*
 * Turns the state of a task into XML appended to the caller's block. WriteAsyncTaskStatus samples
 * the running flag once and then takes one branch: the progress levels, the failure or the result
 * value. Text is appended as it is made, so a failing result writer leaves the block partly
 * filled.
 */
#include "clientapi/async_task_status.h"

#include <mutex>
#include <string>

#include "base/local_time.h"
#include "base/status_code.h"
#include "clientapi/method_runner_task.h"
#include "clientapi/value_xml_put.h"
#include "script/js_value_xml.h"
#include "scriptlib/js_task_progress.h"
#include "util/xml_writer.h"

namespace {

// Only the text is escaped; the tag is written as it is and must be a valid element name.
void PutTextElement(BmBlock* out, const char* tag, const BmStr& text) {
  Put(out, "<");
  Put(out, tag);
  Put(out, ">");
  XmlEscapeTextToBlock(text, out, false);
  Put(out, "</");
  Put(out, tag);
  Put(out, ">");
}

void PutNumberElement(BmBlock* out, const char* tag, uint64_t value) {
  PutTextElement(out, tag, BmStr::FromText(std::to_string(value).c_str()));
}

void WriteProgress(BmBlock* out, MethodRunnerTask* task) {
  Put(out, "<Progress>");
  // The list lock is taken before each level's lock and held for the whole walk. Code that needs
  // both must keep this order, or two threads could block each other.
  std::lock_guard<std::recursive_mutex> list_guard(task->listLock);
  for (JsTaskProgress* level : task->progressList) {
    std::lock_guard<std::recursive_mutex> level_guard(level->lock);
    Put(out, "<Level>");
    PutTextElement(out, "TaskName", level->taskName);
    PutTextElement(out, "ActivityName", level->activityName);
    // The flag tells a count of 0 from one that was not given, which is left out.
    if (level->itemCountSet) PutNumberElement(out, "ItemCount", level->itemCount);
    if (level->currentIndexSet) PutNumberElement(out, "CurrentItemIndex", level->currentItemIndex);
    PutTextElement(out, "CurrentItemName", level->currentItemName);
    Put(out, "</Level>");
  }
  Put(out, "</Progress>");
}

void WriteFailure(BmBlock* out, const MethodRunnerTask& task) {
  Put(out, task.resultStatus == kStatusCancelled ? "<ErrorCode>killed</ErrorCode>"
                                                 : "<ErrorCode></ErrorCode>");
  const BmErrorInfo* error = task.errorInfo;
  // An error meant for the user wins over the status text, even if its code differs from
  // resultStatus.
  if (error != nullptr && (error->user_error != 0 || error->final_user_error != 0)) {
    PutTextElement(out, "ErrorText", error->GetUserDesc());
    Put(out, "<IsUserFriendlyErrorText>1</IsUserFriendlyErrorText>");
    return;
  }
  // The stored error is used only when its code equals the task's status; otherwise it describes
  // something else and the general text of the status is written.
  PutTextElement(out, "ErrorText",
                 error != nullptr && error->code == task.resultStatus
                     ? error->GetFullDesc()
                     : GetStatusText(task.resultStatus));
}

}  // namespace

int WriteAsyncTaskStatus(BmBlock* out, MethodRunnerTask* task, bool* was_running) {
  // Read once: the outcome below is final only when the flag was clear.
  const bool running = task->IsRunning();
  if (was_running != nullptr) *was_running = running;
  Put(out, running ? "<IsRunning>1</IsRunning>" : "<IsRunning>0</IsRunning>");
  if (running) {
    WriteProgress(out, task);
    return 0;
  }
  if (task->resultStatus != 0) {
    WriteFailure(out, *task);
    return 0;
  }
  // A method that returned nothing is reported by the cleared running flag alone.
  if (task->resultValue.kind == kKindUndefined) return 0;
  Put(out, "<ResultData>");
  if (int status = WriteValueXml(out, BmStr::FromText("Result"), task->resultValue)) return status;
  Put(out, "</ResultData>");
  return 0;
}

BmStr FormatTaskStartDate(const MethodRunnerTask& task) {
  DateTime date;
  // A start time that cannot be converted is replaced by the current date, so the failure does not
  // reach the caller.
  if (DateFromRawSeconds(task.startTime, &date) != 0) date = GetCurDate();
  return FormatXmlDateTime(date, 0, 0);
}
