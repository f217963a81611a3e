/*
 * Keeps a per-user list of temporary paths in the registry so that a later process can delete what
 * an earlier one left behind. Registering a path sweeps the list first, then adds one key with the
 * path, the session number and the owner's process id and start ticks. The sweep reads those same
 * values back to tell leftovers from items still in use. Several processes may change the list at
 * once, so a number is claimed by creating its key, not by looking beforehand.
 */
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
#include "platform/registry_store.h"

namespace {

constexpr const char* kItemsKey = "SOFTWARE\\Kavro\\SessionItemsToDelete";
constexpr uint64_t kMaxKeyNumber = 10000;
constexpr int kRandomTries = 16;

// Decimal digits only; anything else (or nothing) reads as 0.
uint64_t ParseDecimal(const BmStr& text) {
  if (text.length == 0) return 0;
  uint64_t value = 0;
  for (uint64_t i = 0; i < text.length; ++i) {
    char c = text.data[i];
    if (c < '0' || c > '9') return 0;
    // Stops before the next step could wrap around. The bound is slightly early, so the very
    // largest 64-bit numbers, such as 18446744073709551615, also read as 0.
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

// The smallest item number that no item holds; 0 when all are taken.
uint64_t FirstFreeItemNumber() {
  platform::RegistryTree tree;
  // An unreadable registry gives 0 as well, so the caller stops trying in both cases.
  if (platform::LoadRegistryRoot(platform::RegistryRoot::kCurrentUser, &tree) != 0) return 0;
  const platform::RegistryNode* items = tree.Find(false, kItemsKey);
  if (items == nullptr) return 1;
  // One slot more than the highest number lets the number itself be the index; slot 0 stays
  // unused. With keys 1, 2 and 4 the scan below answers 3.
  std::vector<bool> taken(kMaxKeyNumber + 1, false);
  for (const auto& item : items->subkeys) {
    uint64_t number = ParseDecimal(SystemToProcessText(item->name));
    if (number != 0 && number <= kMaxKeyNumber) taken[number] = true;
  }
  for (uint64_t number = 1; number <= kMaxKeyNumber; ++number) {
    if (!taken[number]) return number;
  }
  return 0;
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
  // A forked child inherits number and drawn_by, but its process id differs, so it draws again.
  if (drawn_by != getpid()) {
    number = static_cast<uint32_t>(RandomInRangeCoarse(1, 100000));
    drawn_by = getpid();
  }
  return number;
}

void DeleteExpiredSessionItems(uint32_t session_number) {
  // One snapshot of the list, then one deletion per expired item: the
  // list is read once however long it is.
  platform::RegistryTree tree;
  if (platform::LoadRegistryRoot(platform::RegistryRoot::kCurrentUser, &tree) != 0) return;
  const platform::RegistryNode* items = tree.Find(false, kItemsKey);
  if (items == nullptr) return;
  for (const auto& item : items->subkeys) {
    auto number = [&](const char* name) {
      const std::string* text = item->FindValue(name);
      return text != nullptr ? ParseDecimal(SystemToProcessText(*text)) : 0;
    };
    uint64_t owner = number("OwnerPID");
    // A missing or malformed value reads as 0 and so names no owner. The upper bound keeps the
    // cast to int from changing the number.
    bool owner_runs = owner != 0 && owner <= INT32_MAX &&
                      platform::IsProcessRunning(static_cast<int>(owner), number("OwnerStart"));
    // An item without a readable SessionID counts as session 0, which is outside the drawn range,
    // so only a running owner can keep it.
    if (number("SessionID") == session_number || owner_runs) continue;
    const std::string* item_path = item->FindValue("ItemPath");
    if (item_path != nullptr && !item_path->empty()) {
      // A directory is left to the tree removal.
      (void)DeleteFileOnDisk(SystemToProcessText(*item_path));
      (void)platform::DeleteDirectoryTree(
          ProcessPathToSystem(SystemToProcessText(*item_path).Text()));
    }
    // Not reported.
    (void)DeleteRegKey(kHkeyCurrentUser, ItemKeyPath(SystemToProcessText(item->name)), 0);
  }
}

int RegisterSessionTempItem(const BmStr& path) {
  uint32_t session = GetSessionNumber();
  // Passing this process's own number keeps the paths it registered earlier out of the sweep.
  DeleteExpiredSessionItems(session);

  uint64_t started = 0;
  (void)platform::GetProcessStartTicks(getpid(), &started);  // 0 when unreadable
  std::vector<std::pair<BmStr, BmStr>> values;
  values.emplace_back(BmStr::FromText("ItemPath"), path);
  values.emplace_back(BmStr::FromText("SessionID"), Decimal(session));
  values.emplace_back(BmStr::FromText("OwnerPID"), Decimal(static_cast<uint64_t>(getpid())));
  values.emplace_back(BmStr::FromText("OwnerStart"), Decimal(started));

  // Random numbers first; when they keep meeting taken numbers, the first
  // free one (again when another process takes it first).
  int status = 0;
  for (int attempt = 0; attempt < kRandomTries; ++attempt) {
    uint64_t number = RandomInRangeCoarse(1, kMaxKeyNumber);
    status = CreateNewRegKey(kHkeyCurrentUser, ItemKeyPath(Decimal(number)), 0, values);
    // Only a taken number is worth another try; success and every other failure end the search
    // here.
    if (status != kStatusAlreadyExists) return status;
  }
  for (int attempt = 0; attempt < kRandomTries; ++attempt) {
    uint64_t number = FirstFreeItemNumber();
    // Status still holds kStatusAlreadyExists from the random tries, so giving up here is returned
    // as a failure, not as 0.
    if (number == 0) break;
    status = CreateNewRegKey(kHkeyCurrentUser, ItemKeyPath(Decimal(number)), 0, values);
    if (status != kStatusAlreadyExists) return status;
  }
  return status;
}
