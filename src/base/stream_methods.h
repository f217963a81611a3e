// The script methods every stream answers, and those of BmBlock.
//
// Both tables are filled once at start-up, before any script runs, and read
// without a lock afterwards. Stream methods answer 21 in a restricted
// script context (ScriptHooks::is_restricted_context); missing arguments
// give 16 and extra ones are ignored.
#pragma once

#include "base/member_handler_table.h"

// "ReadRangeToStr", "ReadAllToStr", "ReadLine", "WriteStr", "WriteBinary",
// "PrepareWriteSpace", "FlushOutput".
extern MemberHandlerTable StreamMethodTable;
// "DetachStr".
extern MemberHandlerTable BmBlockMethodTable;

void RegisterStreamMembers();
void RegisterBmBlockMembers();
