/*
 * Records calls as timed open and close events, one list per thread, and writes them out as a
 * speedscope JSON file. Calls arrive through CallMethod: Init empties the recording and restarts
 * its clock, Start adds an open event and hands out a token, End turns that token into close
 * events, and Flush closes what is still open and writes the file. Frames are stored once and
 * events refer to them by index. One mutex guards the recording, so several threads may report to
 * the same object.
 */
#include "builtins/call_map_collector.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/bm_object.h"
#include "base/charset.h"
#include "base/log_registry.h"
#include "base/t_file.h"
#include "base/name_atom_table.h"
#include "host/disk_files.h"
#include "script/js_environment.h"

namespace {

// Bounds of one recording: past them new calls are not recorded.
constexpr size_t kMaxFrames = 65536;
// Counts the openings of the whole recording, not those still open. Each adds one open and at most
// one close event, so 1048576 openings give at most 2097152 events.
constexpr size_t kMaxOpenings = 1u << 20;

struct Event {
  bool open;
  uint32_t frame;
  uint64_t at;  // microseconds since Init
};

struct ThreadProfile {
  std::vector<Event> events;
  std::vector<std::pair<uint64_t, uint32_t>> open;  // token, frame
};

// Identity of a frame: calls with the same name, source and line share one entry. Name and source
// are atoms of two different tables, as WriteSpeedscope shows.
struct FrameKey {
  uint64_t name;
  uint64_t source;
  int64_t line;
  bool operator<(const FrameKey& other) const {
    return std::tie(name, source, line) < std::tie(other.name, other.source, other.line);
  }
};

bool ArgText(VariantArray* args, uint32_t index, const char* expected) {
  if (args->count <= index) return false;
  const BmStr text = (*args)[index]->ToStr();
  return text.length == std::strlen(expected) && std::memcmp(text.Text(), expected, text.length) == 0;
}

// A missing or unreadable argument counts as 0, which as a token matches nothing because tokens
// start at 1.
int64_t ArgInteger(VariantArray* args, uint32_t index) {
  int64_t value = 0;
  if (args->count <= index || (*args)[index]->GetInt64(&value) != 0) return 0;
  return value;
}

// A JSON string of a process-code-page name: UTF-8, with quotes,
// backslashes and control bytes escaped.
void AppendJsonName(const BmStr& text, std::string* out) {
  BmStr utf8;
  EncodeCharsetStr(&utf8, 65001, text);
  *out += '"';
  for (uint64_t i = 0; i < utf8.length; ++i) {
    // Unsigned, since with a signed char the UTF-8 bytes above 0x7F would be negative and fall
    // into the control-byte branch.
    const auto c = static_cast<unsigned char>(utf8.Text()[i]);
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      *out += escaped;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

class CallMapCollector : public BmObject {
 public:
  BmStr GetClassName() const override { return BmStr::FromText("DotNetObject"); }

  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                 const JsSourcePos& position, BmVariant* result) override {
    static const uint64_t init = MemberNameTable().InternText("Init");
    static const uint64_t start = MemberNameTable().InternText("Start");
    static const uint64_t end = MemberNameTable().InternText("End");
    static const uint64_t flush = MemberNameTable().InternText("Flush");
    // Refused before the method is matched, so a restricted context can neither record nor write a
    // file here.
    if (env != nullptr && env->restricted != 0) return 21;
    if (atom == start) {
      result->SetInteger(static_cast<int64_t>(Open(args)));
    } else if (atom == end) {
      Close(static_cast<uint64_t>(ArgInteger(args, 0)));
    } else if (atom == init) {
      const bool known = ArgText(args, 0, "speedscope") && ArgText(args, 1, "flatten");
      // An unknown format or mode answers 0 and leaves the current recording as it was.
      if (known) Reset();
      result->SetInteger(known ? 1 : 0);
    } else if (atom == flush) {
      return Flush(result);
    } else {
      return BmObject::CallMethod(atom, args, env, position, result);
    }
    return 0;
  }

 private:
  // Needs the lock, because Reset rewrites began_. The steady clock keeps times from running
  // backwards when the system time is changed.
  uint64_t Now() const {
    auto elapsed = std::chrono::steady_clock::now() - began_;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
  }

  // next_token_ runs on across recordings: were it set back, a late End from the previous
  // recording could close a frame of the new one.
  void Reset() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    frame_list_.clear();
    threads_.clear();
    profiles_.clear();
    tokens_.clear();
    openings_ = 0;
    began_ = std::chrono::steady_clock::now();
  }

  uint64_t Open(VariantArray* args) {
    const FrameKey key{static_cast<uint64_t>(ArgInteger(args, 2)),
                       static_cast<uint64_t>(ArgInteger(args, 0)), ArgInteger(args, 1)};
    std::lock_guard lock(mutex_);
    if (openings_ >= kMaxOpenings) return 0;
    auto found = frames_.find(key);
    if (found == frames_.end()) {
      // Only a new frame is refused when the list is full; calls of known frames are still
      // recorded.
      if (frame_list_.size() >= kMaxFrames) return 0;
      found = frames_.emplace(key, static_cast<uint32_t>(frame_list_.size())).first;
      frame_list_.push_back(key);
    }
    const size_t profile = ProfileOfThisThread();
    const uint64_t token = next_token_++;
    profiles_[profile].events.push_back({true, found->second, Now()});
    profiles_[profile].open.emplace_back(token, found->second);
    tokens_.emplace(token, profile);
    ++openings_;
    return token;
  }

  // Closes the token's frame and, should an end have gone missing, the
  // frames opened above it, so every thread's events stay nested.
  void Close(uint64_t token) {
    std::lock_guard lock(mutex_);
    auto found = tokens_.find(token);
    if (found == tokens_.end()) return;  // an earlier recording's call
    // The token's own profile is used, not the calling thread's. The reference is taken before the
    // loop, whose erase makes found invalid.
    ThreadProfile& profile = profiles_[found->second];
    const uint64_t at = Now();
    // With tokens 1, 2 and 3 open on a thread, End(2) closes 3 and then 2 at the same time and
    // leaves 1 open; a later End(3) finds no token and does nothing.
    while (!profile.open.empty()) {
      const auto [open_token, frame] = profile.open.back();
      profile.open.pop_back();
      tokens_.erase(open_token);
      profile.events.push_back({false, frame, at});
      if (open_token == token) break;
    }
  }

  // Call with the lock held. Thread ids may be reused after a thread ends, so a later thread can
  // continue an earlier one's profile.
  size_t ProfileOfThisThread() {
    auto [it, added] = threads_.emplace(std::this_thread::get_id(), profiles_.size());
    if (added) profiles_.emplace_back();
    return it->second;
  }

  int Flush(BmVariant* result) {
    std::string text;
    {
      // The lock covers closing and formatting only; the file is written after it is released, so
      // recording threads do not wait for the disk. The events stay in place, so another Flush
      // without an Init writes them again.
      std::lock_guard lock(mutex_);
      const uint64_t at = Now();
      for (ThreadProfile& profile : profiles_) {
        while (!profile.open.empty()) {
          profile.events.push_back({false, profile.open.back().second, at});
          profile.open.pop_back();
        }
      }
      tokens_.clear();
      WriteSpeedscope(at, &text);
    }
    BmStr path;
    if (int status = WriteFile(text, &path)) return status;
    result->SetString(path);
    return 0;
  }

  // The caller holds the lock and passes a time no earlier than the last event. Frames go out in
  // list order because events name them by position.
  void WriteSpeedscope(uint64_t end, std::string* out) const {
    *out += "{\"$schema\":\"https://www.speedscope.app/file-format-schema.json\","
            "\"exporter\":\"tarvo\",\"name\":\"Call map\",\"activeProfileIndex\":0,"
            "\"shared\":{\"frames\":[";
    for (size_t i = 0; i < frame_list_.size(); ++i) {
      const FrameKey& key = frame_list_[i];
      *out += i == 0 ? "{\"name\":" : ",{\"name\":";
      AppendJsonName(MemberNameTable().GetName(key.name), out);
      *out += ",\"file\":";
      AppendJsonName(UrlNameTable().GetName(key.source), out);
      *out += ",\"line\":" + std::to_string(key.line) + "}";
    }
    *out += "]},\"profiles\":[";
    for (size_t i = 0; i < profiles_.size(); ++i) {
      *out += i == 0 ? "" : ",";
      *out += "{\"type\":\"evented\",\"name\":\"Thread " + std::to_string(i + 1) +
              "\",\"unit\":\"microseconds\",\"startValue\":0,\"endValue\":" +
              std::to_string(end) + ",\"events\":[";
      const std::vector<Event>& events = profiles_[i].events;
      for (size_t e = 0; e < events.size(); ++e) {
        *out += e == 0 ? "{\"type\":\"" : ",{\"type\":\"";
        *out += events[e].open ? "O" : "C";
        *out += "\",\"frame\":" + std::to_string(events[e].frame) +
                ",\"at\":" + std::to_string(events[e].at) + "}";
      }
      *out += "]}";
    }
    *out += "]}\n";
  }

  // A new file of the log folder named by the time and a sequence number.
  static int WriteFile(const std::string& text, BmStr* path) {
    static std::atomic<uint64_t> sequence{0};
    BmStr dir = GetLogDir();
    const int made = CreateDirectoryPath(dir);
    if (made != 0 && made != 9) return made;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    for (int attempt = 0;; ++attempt) {
      const std::string name = std::string(dir.Text(), dir.length) + "/callmap-" + stamp + "-" +
                               std::to_string(getpid()) + "-" + std::to_string(++sequence) +
                               ".speedscope.json";
      if (path->AssignBytes(name.data(), name.size()) != 0) return 5;
      TFile* file = nullptr;
      const int opened = OpenWin32FileStream(*path, &file, kFileModeReadWrite, kFileCreate);
      // Status 9 leads to another try under the next sequence number, up to 100 retries; after
      // that 9 is returned like any other failure.
      if (opened == 9 && attempt < 100) continue;
      if (opened != 0) return opened;
      uint64_t written = 0;
      int status = file->Write(text.data(), text.size(), &written);
      // The file is closed even when the write failed, and the write's status is then the one
      // reported.
      const int closed = file->Close();
      return status != 0 ? status : closed;
    }
  }

  std::mutex mutex_;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  std::map<FrameKey, uint32_t> frames_;
  std::vector<FrameKey> frame_list_;
  std::unordered_map<std::thread::id, size_t> threads_;
  std::vector<ThreadProfile> profiles_;
  std::unordered_map<uint64_t, size_t> tokens_;  // open token -> profile
  uint64_t next_token_ = 1;
  size_t openings_ = 0;
};

}  // namespace

int CreateCallMapCollector(BmObject** out) {
  *out = new (std::nothrow) CallMapCollector();
  return *out == nullptr ? 5 : 0;
}
