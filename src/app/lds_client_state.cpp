/*
 * Keeps one process-wide record of four values behind a single mutex. The three texts go through
 * Read and Write, which take a member pointer to pick the field; the URL has its own pair because
 * it can be recorded only while empty.
 */
#include "app/lds_client_state.h"

#include <cstring>
#include <mutex>

namespace {

struct LdsClientState {
  std::mutex lock;
  BmStr login;
  BmStr password;
  BmStr serverAddress;
  BmUrl userObjectUrl;
};

LdsClientState& State() {
  // Never destroyed: request threads may read it while the process exits.
  static LdsClientState* state = new LdsClientState();
  return *state;
}

BmStr Read(BmStr LdsClientState::*field) {
  LdsClientState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // The returned copy is built before the guard is released, so a writer cannot change the text
  // halfway through.
  return state.*field;
}

void Write(BmStr LdsClientState::*field, const BmStr& value) {
  LdsClientState& state = State();
  BmStr copy = value;  // made outside the lock
  std::lock_guard<std::mutex> guard(state.lock);
  state.*field = std::move(copy);
}

}  // namespace

BmStr GetLdsLogin() { return Read(&LdsClientState::login); }
void SetLdsLogin(const BmStr& login) { Write(&LdsClientState::login, login); }
BmStr GetLdsPassword() { return Read(&LdsClientState::password); }
void SetLdsPassword(const BmStr& password) { Write(&LdsClientState::password, password); }
BmStr GetLdsServerAddress() { return Read(&LdsClientState::serverAddress); }

void SetLdsServerAddress(const BmStr& host) {
  // A host with a port is kept: "srv:80" stays as it is, "srv" becomes "srv:9000".
  if (std::memchr(host.Text(), ':', host.length) != nullptr) {
    Write(&LdsClientState::serverAddress, host);
  } else {
    Write(&LdsClientState::serverAddress, StrConcat(host, BmStr::FromText(":9000")));
  }
}

BmUrl GetLdsUserObjectUrl() {
  LdsClientState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.userObjectUrl;
}

bool SetLdsUserObjectUrlOnce(const BmUrl& url) {
  LdsClientState& state = State();
  BmUrl copy = url;
  std::lock_guard<std::mutex> guard(state.lock);
  // An empty scheme means nothing is recorded yet. Test and store share one lock, so of two
  // threads racing here only one gets true.
  if (!state.userObjectUrl.scheme.IsEmpty()) return false;
  state.userObjectUrl = std::move(copy);
  return true;
}

void ResetLdsClientStateForTest() {
  LdsClientState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.login = BmStr();
  state.password = BmStr();
  state.serverAddress = BmStr();
  state.userObjectUrl = BmUrl();
}
