/*
 * Reads and writes one daemon's registry values, both through the same key path helper, so a
 * reader looks under the key a writer used; writes go to the machine key alone.
 */
#include "host/daemon_state.h"

#include "host/reg_key.h"

namespace {

BmStr StateKeyPath(const BmStr& daemon_name) {
  BmStr path = StrConcatText("Software\\Kavro\\Daemons\\", daemon_name);
  return StrConcat(path, BmStr::FromText("\\State"));
}

}  // namespace

BmStr GetDaemonStateParam(const BmStr& daemon_name, const BmStr& value_name) {
  BmStr path = StateKeyPath(daemon_name);
  BmStr text = GetRegStrValue(kHkeyLocalMachine, path, 0, value_name);
  // An empty text counts as absent, so a value stored as empty does not end the search.
  if (text.length == 0) text = GetRegStrValue(kHkeyLocalMachine, path, kRegView32, value_name);
  if (text.length == 0) text = GetRegStrValue(kHkeyCurrentUser, path, 0, value_name);
  return text;
}

int SetDaemonStateParam(const BmStr& daemon_name, const BmStr& value_name, const BmStr& value) {
  RegKey key;
  int status = CreateRegKey(kHkeyLocalMachine, StateKeyPath(daemon_name), 0, &key);
  if (status != 0) return status;
  return SetRegValue(key, value_name, value);
}
