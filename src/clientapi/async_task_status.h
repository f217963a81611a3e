// The status XML of a client API task, as GetAsyncMethodStatus and
// GetBackgroundTasksByName answer it (no blanks between elements):
//   <IsRunning>1</IsRunning><Progress><Level><TaskName>..</TaskName>
//   <ActivityName>..</ActivityName>[<ItemCount>n</ItemCount>]
//   [<CurrentItemIndex>i</CurrentItemIndex>]<CurrentItemName>..
//   </CurrentItemName></Level>...</Progress>
// and once it ended: <IsRunning>0</IsRunning>, then for a failure
// <ErrorCode>[killed]</ErrorCode><ErrorText>..</ErrorText>
// [<IsUserFriendlyErrorText>1</IsUserFriendlyErrorText>], else the result
// as <ResultData><Result ...>..</Result></ResultData> unless undefined.
#pragma once

#include "base/bm_block.h"

class MethodRunnerTask;

// was_running (may be null) gets whether the task was running at the
// moment of writing. 0, or the result writer's failure.
[[nodiscard]] int WriteAsyncTaskStatus(BmBlock* out, MethodRunnerTask* task, bool* was_running);

// The task's start as an XML date-time with its time and zone.
BmStr FormatTaskStartDate(const MethodRunnerTask& task);
