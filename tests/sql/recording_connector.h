// A SqlConnector that opens no connection: it records every call, hands out
// numbered connections and answers statements by their text, so that the
// pool and the statement logging are checked without a server.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/raise_error.h"
#include "host/bm_thread.h"
#include "sql/sql_storage.h"

class RecordingConnector;

// A connection without a server behind it. A non-null handle marks it as open, and its destructor
// is private, so it goes away through Release and not by delete.
class RecordedConn : public SqlConnObject {
 public:
  RecordedConn(RecordingConnector* owner, int id) : owner_(owner), id_(id) { handle = this; }
  void Close() override;
  int id() const { return id_; }

 private:
  // A connection released without Close still records its "close". The owner is a plain pointer,
  // so the connector has to outlive its connections.
  ~RecordedConn() override { Close(); }
  RecordingConnector* owner_;
  int id_;
};

class RecordingConnector : public SqlConnector {
 public:
  explicit RecordingConnector(SqlStorage* owner) { storage = owner; }

  // Returns a copy made under the lock, so a test can look at it while other threads go on
  // recording.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(call);
  }

  // While set, Connect raises an error, records nothing and uses up no number.
  bool refuse_connect = false;
  // Works once: Connect clears it, adds no reference and records no new "connect".
  RecordedConn* hand_out_again = nullptr;  // Connect answers it once more

  int SetOptions(uint32_t, const BmStr&, const BmStr&, const BmStr&, const BmStr&,
                 const BmStr&) override {
    return 0;
  }
  // Numbers start at 1 and go up only for connections really made.
  int Connect(SqlConnObject** out) override {
    if (refuse_connect) return RaiseError("connection refused");
    if (hand_out_again != nullptr) {
      *out = hand_out_again;
      hand_out_again = nullptr;
      return 0;
    }
    int id = ++connections_;
    Record("connect " + std::to_string(id));
    *out = new RecordedConn(this, id);
    return 0;
  }
  void Disconnect(SqlConnObject* connection) override {
    // Recorded before the base class acts, so a "close" that follows from it comes later in the
    // list.
    Record("disconnect " + std::to_string(static_cast<RecordedConn*>(connection)->id()));
    SqlConnector::Disconnect(connection);
  }
  // "fail raised": raises "boom" with an inner error "cause"; "fail 4":
  // answers 4 without raising; anything else succeeds.
  int Execute(SqlConnObject*, const BmStr& sql) override { return Answer(sql); }
  int ExecuteWithParams(SqlConnObject*, const BmStr& sql, const VariantArray&,
                        BmObject**) override {
    return Answer(sql);
  }
  // Leaves the recordset pointer untouched even on success, so callers must have set it to null.
  int OpenRecordset(SqlConnObject*, const BmStr& sql, BmObject**) override { return Answer(sql); }
  bool IsEOF(BmObject*) override { return true; }
  int MoveFirst(BmObject*) override { return 0; }
  int MoveNext(BmObject*) override { return 7; }
  int Move(BmObject*, int64_t) override { return 7; }
  int GetField(BmObject*, const BmStr&, BmVariant*) override { return 7; }
  void CloseRecordset(BmObject*) override {}

 private:
  int Answer(const BmStr& sql) {
    std::string text = sql.Text();
    // Notes which activity the thread shows while the statement runs; without a BmThread nothing
    // is recorded.
    if (BmThread* thread = GetCurrentBmThread()) {
      Record("activity " + std::string(thread->GetActivityName().Text()));
    }
    if (text == "fail raised") {
      (void)RaiseError("cause");
      // The "cause" raised just before becomes the inner error, so the order of the two matters.
      return RaiseErrorWithInner("boom", 8);
    }
    if (text == "fail 4") return 4;
    return 0;
  }

  std::mutex lock_;
  std::vector<std::string> calls_;
  int connections_ = 0;
};

// Defined here because it needs the complete RecordingConnector. Clearing handle makes a second
// call do nothing, so an explicit Close followed by the destructor records one "close".
inline void RecordedConn::Close() {
  if (handle == nullptr) return;
  handle = nullptr;
  owner_->Record("close " + std::to_string(id_));
}

// A storage whose dialect is the recording connector.
class RecordingStorage : public SqlStorage {
 public:
  int InitDialect() override {
    connector = new RecordingConnector(this);
    return 0;
  }
  int LoadSchema() override { return 0; }
  // Usable once InitDialect has set the connector.
  RecordingConnector* Recorder() { return static_cast<RecordingConnector*>(connector); }
};
