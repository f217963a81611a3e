/*
 * Walks a directory one entry ahead of its caller. Open fetches the first entry; ReadNext hands
 * out the one held in entry_name_ and entry_status_ and then fetches its successor, with pending_
 * telling whether one is held. Two free functions turn a platform file status into the program's
 * own record.
 */
#include "host/dir_enumerator.h"

#include <cerrno>
#include <cstring>

#include "base/thread_error.h"
#include "host/system_text.h"
#include "platform/civil_calendar.h"

DateTime FileTimeToDateTime(int64_t seconds) {
  platform::CivilTime civil = platform::CivilFromSeconds(seconds);
  DateTime date;
  date.year = static_cast<uint16_t>(civil.year);
  date.month = static_cast<uint8_t>(civil.month);
  date.day = static_cast<uint8_t>(civil.day);
  date.hour = static_cast<uint8_t>(civil.hour);
  date.minute = static_cast<uint8_t>(civil.minute);
  date.second = static_cast<uint8_t>(civil.second);
  date.flags = static_cast<uint8_t>(civil.weekday & 7);
  return date;
}

void FindDataToFileInfo(const char* name, const platform::FileStatus& status, BmFileInfo* info) {
  info->name = SystemToProcessText(name, strlen(name));
  info->isDirectory = status.is_directory;
  info->created = FileTimeToDateTime(status.created);
  info->modified = FileTimeToDateTime(status.modified);
  info->size = status.size;
}

int DirEnumerator::Open(const BmStr& dir) {
  // Closing first allows an object to be opened again and leaves nothing pending when this open
  // fails.
  Close();
  source = -1;
  int error = dir.IsEmpty() ? ENOENT : listing_.Open(ProcessPathToSystem(dir.Text()));
  if (error != 0) {
    int status = StatusFromErrno(error);
    if (status == 19 || status == 20) return AddErrorParamText(status, "FilePath", dir.Text());
    return status;
  }
  directory = dir;
  FetchNext();
  return 0;
}

void DirEnumerator::FetchNext() { pending_ = listing_.Next(&entry_name_, &entry_status_); }

int DirEnumerator::ReadNext(BmStr* full_path, BmFileInfo* info) {
  if (!pending_) return 4;
  BmStr name = SystemToProcessText(entry_name_.data(), entry_name_.size());
  // For the directory "a\b" and the entry "c" the result is "a/b/c"; a separator at the end is not
  // doubled.
  std::string joined = directory.Text();
  for (char& c : joined) {
    if (c == '\\') c = '/';
  }
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name.Text();
  full_path->AssignText(joined.c_str());
  if (info != nullptr) FindDataToFileInfo(entry_name_.c_str(), entry_status_, info);
  // This comes last because the fetch overwrites the name and status that were just handed out.
  FetchNext();
  return 0;
}

void DirEnumerator::Close() {
  listing_.Close();
  pending_ = false;
}
