// The master's cluster task between two real programs on loopback: the
// greeting (again while the slave is down), queued deletions sent in order
// with an unusable job set aside, and replication passes that leave the
// slave holding the master's contacts and static files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "cluster_task_steps.h"

namespace {

namespace fs = std::filesystem;
using namespace clustertest;

TEST(ClusterTaskProgramTest, AMasterKeepsItsSlaveInStep) {
  NodeProgram slave(SlaveConfig("slave-1"), true);
  NodeProgram master(MasterConfig(slave), true);
  master.env = "TARVO_CLUSTER_TEST_FAST=1 ";
  // The slave is down: the master queues its deletion and keeps greeting.
  RunCommand(master.StartDetached() + master.WaitForLog("ClusterTask error: ") +
             AddContact(master, "Ann") + AddContact(master, "Bob") + AddContact(master, "Cy") +
             DeleteContact(master, "Bob") + master.StopDetached());
  const std::string first = master.Logs() + master.dir.ReadFile("out");
  ASSERT_NE(first.find("ClusterTask error: "), std::string::npos) << first;
  const std::string queue = QueueDir(master);
  ASSERT_EQ(CountJobs(queue), 1) << queue;
  // A job that can never be sent goes ahead of the deletion.
  fs::rename(fs::path(queue) / "000000001.xjob", fs::path(queue) / "000000002.xjob");
  const std::string bad = "{\"Action\":\"x\",\"DocUrl\":\"x-db-obj://data/contact/0x1.xml\"}";
  master.dir.WriteFile(fs::relative(fs::path(queue) / "000000001.xjob", master.dir.path()).string(),
                       "Properties: " + bad + "\r\nContent-Length: 0\r\n\r\n");
  master.dir.WriteFile("data/files/m.txt", "master <file> & bytes");
  slave.dir.WriteFile("data/files/s.txt", "only here");

  const std::string out = RunCommand(
      slave.StartDetached() + AddContact(slave, "Zed") + master.StartDetached() +
      master.WaitForLog("Replication finished") + ListContacts(slave) + "; " +
      // A deletion while both run reaches the slave.
      DeleteContact(master, "Cy") + "for i in $(seq 1200); do " + ListContacts(slave) +
      " | grep -qx '<td>Ann</td>' && break; sleep 0.1; done; " + ListContacts(slave) + "; " +
      master.WaitForLog("Static objects are identical") + QueryObjects(master, "probe", "probe-tok") +
      QueryObjects(slave, "master", kToken) + master.StopDetached() + slave.StopDetached());
  const std::string logs = master.Logs() + master.dir.ReadFile("out");
  const size_t lines = out.find('\n');
  ASSERT_NE(lines, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, lines), "<td>Ann</td> <td>Cy</td>") << out;
  const std::string rest = out.substr(lines + 1);
  EXPECT_EQ(rest.substr(0, rest.find('\n')), "<td>Ann</td>") << out;
  // The two listings, XML and all, are the same.
  const size_t second = rest.find('\n', rest.find('\n') + 1);
  const std::string master_objects = rest.substr(rest.find('\n') + 1, second - rest.find('\n') - 1);
  EXPECT_NE(master_objects.find("Ann"), std::string::npos) << out;
  EXPECT_EQ(rest.substr(second + 1), master_objects) << out;

  for (const char* text : {"Peer node greeting done: slave-1", "Unknown job action:x",
                           "Replication started", "Static url copied:/files/m.txt",
                           "WARNING: static url has to be deleted: /files/s.txt",
                           "WARNING: object has to be deleted: x-db-obj://data/contact/",
                           "Object copied:/contact/"}) {
    EXPECT_NE(logs.find(text), std::string::npos) << text << "\n" << logs;
  }
  EXPECT_EQ(logs.find(kToken), std::string::npos);
  EXPECT_EQ(slave.dir.ReadFile("data/files/m.txt"), "master <file> & bytes");
  EXPECT_EQ(slave.dir.ReadFile("data/files/s.txt"), "only here");
  EXPECT_EQ(CountJobs(queue), 0);
  EXPECT_EQ(CountJobs(queue + "-failed"), 1);
  // The deletion of Bob, whom the slave never held, arrived and was logged.
  EXPECT_NE(slave.Logs().find("Unable to delete doc x-db-obj://data/contact/"), std::string::npos)
      << slave.Logs();
}

TEST(ClusterTaskProgramTest, DatedObjectsWithLargeValuesReachAnEmptySlave) {
  NodeProgram slave(SlaveConfig("slave-1"), true);
  NodeProgram master(MasterConfig(slave), true);
  master.env = "TARVO_CLUSTER_TEST_FAST=1 ";
  AddMemoType(slave);
  AddMemoType(master);
  const std::string body(1000, 'b');
  const std::string out = RunCommand(
      slave.StartDetached() + master.StartDetached() +
      Memo(master, "op=add&title=old&date=2015-03-01T10:00:00&body=" + body) + "; echo; " +
      Memo(master, "op=add&title=short&date=2026-01-01T10:00:00&body=tiny") + "; echo; " +
      "for i in $(seq 1200); do " +
      Memo(slave, "op=list") + " | grep -q 'short:4' && break; sleep 0.1; done; " +
      Memo(slave, "op=list") + "; " + master.StopDetached() + slave.StopDetached());
  EXPECT_EQ(out, "old:1000 \nold:1000 short:4 \nold:1000 short:4 ")
      << out << master.Logs();
  const std::string logs = master.Logs();
  EXPECT_NE(logs.find("memo: Modified objects found"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("Copying failed"), std::string::npos) << logs;
}

// A slave whose copy of a dated object is newer keeps it: the master sends
// nothing and says so.
TEST(ClusterTaskProgramTest, ANewerCopyAtTheSlaveIsKept) {
  NodeProgram slave(SlaveConfig("slave-1"), true);
  NodeProgram master(MasterConfig(slave), true);
  master.env = "TARVO_CLUSTER_TEST_FAST=1 ";
  AddMemoType(slave);
  AddMemoType(master);
  const std::string id =
      "id=$(curl -s -X POST -H 'Authorization: Bearer probe-tok' " +
      ShellQuote(master.base +
                 "api/cluster/QueryDbObjects?SrcNodeID=probe&ObjectTypeID=memo&IncludeData=1") +
      " | grep -o '<ID>[0-9]*</ID>' | grep -o '[0-9][0-9]*'); ";
  const std::string newer =
      "curl -s -o /dev/null -X POST -H 'Authorization: Bearer " + std::string(kToken) +
      "' --data-binary '<memo><id>'$id'</id><title>newer</title>"
      "<last_mod_date>2029-01-01T00:00:00</last_mod_date><body>yy</body></memo>' " +
      "\"" + slave.base + "api/cluster/PutDoc?SrcNodeID=master&Url=x-db-obj%3A%2F%2Fdata%2Fmemo%2F" +
      "$(printf '0x%016X' $id).xml\"; ";
  const std::string out = RunCommand(
      slave.StartDetached() + master.StartDetached() +
      Memo(master, "op=add&title=future&date=2028-01-01T00:00:00&body=x") + "; echo; " +
      "for i in $(seq 1200); do " + Memo(slave, "op=list") +
      " | grep -q 'future:1' && break; sleep 0.1; done; " + id + newer + Memo(slave, "op=list") +
      "; echo; " +
      // Saves stamp the time: touched again, the object is among the next
      // pass's changes, older than the slave's copy.
      Memo(master, "op=set&title=future&date=2028-01-01T00:00:00&body=x") +
      ">/dev/null; " + master.WaitForLog("WARNING: Object at the destination is newer") +
      master.WaitForLog("Replication finished") + Memo(slave, "op=list") + "; " +
      master.StopDetached() + slave.StopDetached());
  EXPECT_EQ(out, "future:1 \nnewer:2 \nnewer:2 ") << out << master.Logs();
  EXPECT_NE(master.Logs().find("WARNING: Object at the destination is newer"), std::string::npos)
      << master.Logs();
}

TEST(ClusterTaskProgramTest, ASlaveWithAnotherIdIsNotGreeted) {
  NodeProgram slave(SlaveConfig("other"));
  NodeProgram master(MasterConfig(slave));
  master.env = "TARVO_CLUSTER_TEST_FAST=1 ";
  RunCommand(slave.StartDetached() + master.StartDetached() +
             master.WaitForLog("Cluster node id mismatch: ") + master.StopDetached() +
             slave.StopDetached());
  const std::string logs = master.Logs() + master.dir.ReadFile("out");
  EXPECT_NE(logs.find("ClusterTask error: Cluster node id mismatch: slave-1 other"),
            std::string::npos)
      << logs;
  EXPECT_EQ(logs.find("Peer node greeting done"), std::string::npos);
}

// A master of the two slaves.
std::string MasterOfSlaves(const NodeProgram& one, const NodeProgram& two) {
  std::string config = "<node_id>master</node_id><is_master>1</is_master><slave_nodes>";
  for (const auto& [id, node] : {std::pair{"slave-1", &one}, std::pair{"slave-2", &two}}) {
    config += std::string("<slave_node><id>") + id + "</id><host>127.0.0.1:" + node->port +
              "</host><access_token>" + kToken + "</access_token></slave_node>";
  }
  return config + "</slave_nodes><nodes><node><id>probe</id><access_token>probe-tok</access_token>"
                  "</node></nodes>";
}

// The number of times a node's logs and console hold text.
std::string CountLog(const NodeProgram& node, const std::string& text) {
  return "cat " + ShellQuote((node.dir.path() / "logs").string()) + "/*.log " +
         ShellQuote((node.dir.path() / "out").string()) + " 2>/dev/null | grep -cF -- " +
         ShellQuote(text);
}

// Waits (two minutes at most) until the text appears more often than now.
std::string WaitForMore(const NodeProgram& node, const std::string& text) {
  return "n=$(" + CountLog(node, text) + "); for i in $(seq 1200); do [ $(" +
         CountLog(node, text) + ") -gt $n ] && break; sleep 0.1; done; ";
}

// The md5 of every contact with its XML as a node's API lists it.
std::string ContactsMd5(const NodeProgram& node, const std::string& src, const char* token) {
  return "curl -s -X POST -H 'Authorization: Bearer " + std::string(token) + "' " +
         ShellQuote(node.base + "api/cluster/QueryDbObjects?SrcNodeID=" + src +
                    "&ObjectTypeID=contact&IncludeData=1") +
         " | grep -o '<Objects>.*</Objects>' | md5sum | cut -c1-32; ";
}

// Waits until the two nodes list the same contacts.
std::string WaitForSameContacts(const NodeProgram& a, const NodeProgram& b) {
  return "for i in $(seq 1200); do [ \"$(" + ListContacts(a) + ")\" = \"$(" + ListContacts(b) +
         ")\" ] && break; sleep 0.1; done; ";
}

// Three real nodes: static files of every kind arrive byte-exact and stay
// identical; a slave restarted between calls is served on the next call;
// a slave that is down across a killed master holds back only itself; a
// slave's copy changed without a new date is mended by the next pass.
TEST(ClusterTaskProgramTest, ThreeNodesEndEqualWhateverStopsBetween) {
  NodeProgram one(SlaveConfig("slave-1"), true);
  NodeProgram two(SlaveConfig("slave-2"), true);
  NodeProgram master(MasterOfSlaves(one, two), true);
  master.env = "TARVO_CLUSTER_TEST_FAST=1 ";
  for (NodeProgram* node : {&one, &two, &master}) AddMemoType(*node);
  std::string random(300, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 167 + 13) % 256);
  const std::map<std::string, std::string> files = {
      {"plain.txt", "plain text"},       {"crlf.txt", "line one\r\nline two\r\n"},
      {"cr.txt", "lone\rcarriage"},      {"ctl.txt", std::string("bell\x07 and \x01 nul\0", 16)},
      {"utf8.txt", "gr\xC3\xBC\xC3\x9F dich \xE2\x82\xAC"}, {"empty.txt", ""},
      {"random.bin", random}};
  for (const auto& [name, bytes] : files) master.dir.WriteFile("data/files/" + name, bytes);
  const std::string well_formed =
      "curl -s -X POST -H 'Authorization: Bearer " + std::string(kToken) + "' " +
      ShellQuote(one.base + "api/cluster/QueryDbStaticUrls?SrcNodeID=master") +
      " | xmllint --noout - && echo well-formed; ";

  // Static files, then slave-2 restarted between two passes: nothing is
  // copied again.
  const std::string first = RunCommand(
      one.StartDetached() + two.StartDetached() + master.StartDetached() +
      master.WaitForLog("Replication finished") + WaitForMore(master, "Replication finished") +
      WaitForMore(master, "Replication finished") + CountLog(master, "Static url copied:") +
      "; " + well_formed + two.StopDetached() + two.StartDetached() +
      WaitForMore(master, "Replication finished") + WaitForMore(master, "Replication finished") +
      CountLog(master, "Static url copied:"));
  const size_t line = first.find('\n');
  ASSERT_NE(line, std::string::npos) << first;
  EXPECT_GE(std::stoi(first.substr(0, line)), static_cast<int>(2 * files.size())) << first;
  EXPECT_EQ(first.substr(line), "\nwell-formed\n" + first.substr(0, line)) << master.Logs();
  for (const NodeProgram* node : {&one, &two}) {
    for (const auto& [name, bytes] : files) {
      EXPECT_EQ(node->dir.ReadFile("data/files/" + name), bytes) << name;
    }
  }
  std::string logs = master.Logs() + master.dir.ReadFile("out");
  EXPECT_EQ(logs.find("kept connection"), std::string::npos) << logs;
  EXPECT_GE(std::stoi(RunCommand(CountLog(master, "Static objects are identical"))),
            static_cast<int>(2 * files.size()));

  // Slave-2 down, deletions queued (slave-1 stopped meanwhile, so that
  // they wait for it), the master killed and started again after slave-1:
  // slave-1 gets them and its pass within the restarted task's first two
  // cycles (counted in the master's log from the restart on), slave-2
  // once it is back, and the queue empties.
  const std::string log = "$(grep -l 'Cluster task cycle' " +
                          ShellQuote((master.dir.path() / "logs").string()) +
                          "/*.log | head -1)";
  const std::string since_restart = "tail -n +$((lines + 1)) " + log;
  const std::string second = RunCommand(
      two.StopDetached() + AddContact(master, "Ann") + AddContact(master, "Bob") +
      AddContact(master, "Cy") + WaitForSameContacts(master, one) + one.StopDetached() +
      DeleteContact(master, "Bob") + DeleteContact(master, "Cy") + master.StopDetached("KILL") +
      "lines=$(cat " + log + " | wc -l); " + one.StartDetached() + master.StartDetached() +
      WaitForSameContacts(master, one) + ListContacts(one) + "; for i in $(seq 1200); do " +
      since_restart +
      " | grep -q 'Cluster task cycle 2 ended' && break; sleep 0.1; done; " + since_restart +
      " | awk '/Cluster task cycle [0-9]+ ended/ { c++ } "
      "/Cluster jobs sent to slave-1:/ && !j { j = c + 1 } "
      "/Replication pass done: slave-1/ && !p { p = c + 1 } "
      "END { print \"cycles \" j \" \" p }'; " +
      two.StartDetached() + WaitForSameContacts(master, two) + ListContacts(two) + "; ");
  const size_t counted = second.find("\ncycles ");
  ASSERT_NE(counted, std::string::npos) << second << master.Logs();
  const size_t next = second.find('\n', counted + 1);
  ASSERT_NE(next, std::string::npos) << second;
  EXPECT_EQ(second.substr(0, counted) + second.substr(next), "<td>Ann</td>\n<td>Ann</td>")
      << master.Logs();
  // The cycle of slave-1's first jobs and of its first pass.
  int jobs_cycle = 0, pass_cycle = 0;
  ASSERT_EQ(sscanf(second.c_str() + counted, "\ncycles %d %d", &jobs_cycle, &pass_cycle), 2)
      << second << master.Logs();
  EXPECT_GE(jobs_cycle, 1);
  EXPECT_LE(jobs_cycle, 2) << master.Logs();
  EXPECT_GE(pass_cycle, 1);
  EXPECT_LE(pass_cycle, 2) << master.Logs();
  const std::string queue = QueueDir(master);
  const std::string drained = RunCommand("for i in $(seq 1200); do ls " + ShellQuote(queue) +
                                         " | grep -q xjob || break; sleep 0.1; done; ls " +
                                         ShellQuote(queue) + " | grep -c xjob");
  EXPECT_EQ(drained, "0") << master.Logs();

  // Slave-1's copy of a memo changed with its date kept: the first pass of
  // the restarted master compares the records and sends the master's.
  const std::string memo_id =
      "id=$(curl -s -X POST -H 'Authorization: Bearer probe-tok' " +
      ShellQuote(master.base +
                 "api/cluster/QueryDbObjects?SrcNodeID=probe&ObjectTypeID=memo&IncludeData=1") +
      " | grep -o '<ID>[0-9]*</ID>' | grep -o '[0-9][0-9]*'); ";
  const std::string date =
      "date=$(curl -s -X POST -H 'Authorization: Bearer " + std::string(kToken) + "' " +
      ShellQuote(one.base +
                 "api/cluster/QueryDbObjects?SrcNodeID=master&ObjectTypeID=memo"
                 "&IncludeLastModDate=1") +
      " | grep -o '<LastModDate>[^<]*' | cut -d'>' -f2); ";
  const std::string change =
      "curl -s -o /dev/null -X POST -H 'Authorization: Bearer " + std::string(kToken) +
      "' --data-binary '<memo><id>'$id'</id><title>changed</title><last_mod_date>'$date"
      "'</last_mod_date><body>b</body></memo>' \"" + one.base +
      "api/cluster/PutDoc?SrcNodeID=master&Url=x-db-obj%3A%2F%2Fdata%2Fmemo%2F" +
      "$(printf '0x%016X' $id).xml\"; ";
  const std::string third = RunCommand(
      Memo(master, "op=add&title=kept&date=2026-01-01T10:00:00&body=b") + ">/dev/null; " +
      "for i in $(seq 1200); do " + Memo(one, "op=list") +
      " | grep -q 'kept:1' && break; sleep 0.1; done; " + memo_id + date + change +
      Memo(one, "op=list") + "; echo; " + master.StopDetached() + master.StartDetached() +
      "for i in $(seq 1200); do " + Memo(one, "op=list") +
      " | grep -q 'kept:1' && break; sleep 0.1; done; " + Memo(one, "op=list") + "; echo; " +
      WaitForMore(master, "Replication finished") + WaitForMore(master, "Replication finished") +
      "{ " + ContactsMd5(master, "probe", "probe-tok") + ContactsMd5(one, "master", kToken) +
      ContactsMd5(two, "master", kToken) + "} | sort -u | wc -l; " +
      master.StopDetached() + one.StopDetached() + two.StopDetached());
  EXPECT_EQ(third, "changed:1 \nkept:1 \n1") << master.Logs();
}

}  // namespace
