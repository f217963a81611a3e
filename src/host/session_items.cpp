#include "host/session_items.h"

#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/status_code.h"
#include "host/disk_files.h"
#include "host/reg_key.h"
#include "host/runtime_helpers.h"
#include "host/system_text.h"
#include "host/unique_id.h"
#include "platform/directory_tree.h"
#include "platform/process_identity.h"

namespace {

constexpr const char* kItemsKey = "SOFTWARE\\Kavro\\SessionItemsToDelete";
constexpr uint64_t kMaxKeyNumber = 10000;
constexpr int kRandomTries = 64;

// Decimal digits only; anything else (or nothing) reads as 0.
uint64_t ParseDecimal(const BmStr& text) {
  if (text.length == 0) return 0;
  uint64_t value = 0;
  for (uint64_t i = 0; i < text.length; ++i) {
    char c = text.data[i];
    if (c < '0' || c > '9') return 0;
    if (value > UINT64_MAX / 10 - 9) return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

BmStr Decimal(uint64_t value) {
  char digits[24];
  FormatUIntDecimal(value, digits);
  return BmStr::FromText(digits);
}

BmStr ItemKeyPath(const BmStr& name) {
  BmStr path = StrConcatText(kItemsKey, BmStr::FromText("\\"));
  return StrConcat(path, name);
}

}  // namespace

uint32_t GetSessionNumber() {
  static std::mutex lock;
  static pid_t drawn_by = 0;
  static uint32_t number = 0;
  std::lock_guard<std::mutex> guard(lock);
  if (drawn_by != getpid()) {
    number = static_cast<uint32_t>(RandomInRangeCoarse(1, 100000));
    drawn_by = getpid();
  }
  return number;
}

void DeleteExpiredSessionItems(uint32_t session_number) {
  RegKey items;
  if (OpenRegKey(kHkeyCurrentUser, BmStr::FromText(kItemsKey), 0, kRegRead, &items) != 0) return;
  uint32_t index = 0;
  BmStr name;
  while (EnumRegSubKey(items, index, &name) == 0) {
    BmStr path = ItemKeyPath(name);
    RegKey item;
    if (OpenRegKey(kHkeyCurrentUser, path, 0, kRegRead, &item) != 0) {
      ++index;
      continue;
    }
    uint64_t session = ParseDecimal(QueryRegStrValue(item, BmStr::FromText("SessionID")));
    uint64_t owner = ParseDecimal(QueryRegStrValue(item, BmStr::FromText("OwnerPID")));
    uint64_t started = ParseDecimal(QueryRegStrValue(item, BmStr::FromText("OwnerStart")));
    bool owner_runs = owner != 0 && owner <= INT32_MAX &&
                      platform::IsProcessRunning(static_cast<int>(owner), started);
    if (session == session_number || owner_runs) {
      ++index;
      continue;
    }
    BmStr item_path = QueryRegStrValue(item, BmStr::FromText("ItemPath"));
    item.Close();
    if (item_path.length != 0) {
      (void)DeleteFileOnDisk(item_path);  // a directory is left to the tree removal
      (void)platform::DeleteDirectoryTree(ProcessPathToSystem(item_path.Text()));
    }
    // A deleted key moves the following ones down by one.
    if (DeleteRegKey(kHkeyCurrentUser, path, 0) != 0) ++index;
  }
}

int RegisterSessionTempItem(const BmStr& path) {
  uint32_t session = GetSessionNumber();
  DeleteExpiredSessionItems(session);

  uint64_t started = 0;
  (void)platform::GetProcessStartTicks(getpid(), &started);  // 0 when unreadable
  std::vector<std::pair<BmStr, BmStr>> values;
  values.emplace_back(BmStr::FromText("ItemPath"), path);
  values.emplace_back(BmStr::FromText("SessionID"), Decimal(session));
  values.emplace_back(BmStr::FromText("OwnerPID"), Decimal(static_cast<uint64_t>(getpid())));
  values.emplace_back(BmStr::FromText("OwnerStart"), Decimal(started));

  // Random numbers first; when they keep
  // meeting taken numbers, the first free one.
  int status = 0;
  for (int attempt = 0; attempt < kRandomTries; ++attempt) {
    uint64_t number = RandomInRangeCoarse(1, kMaxKeyNumber);
    status = CreateNewRegKey(kHkeyCurrentUser, ItemKeyPath(Decimal(number)), 0, values);
    if (status != kStatusAlreadyExists) return status;
  }
  for (uint64_t number = 1; number <= kMaxKeyNumber; ++number) {
    status = CreateNewRegKey(kHkeyCurrentUser, ItemKeyPath(Decimal(number)), 0, values);
    if (status != kStatusAlreadyExists) return status;
  }
  return status;
}
