// A master and two slaves killed with SIGKILL: a slave in the middle of a
// replication pass, the master right after deletions were acknowledged.
// After the restarts, each slave that started empty holds exactly the
// master's objects, large values and static files.
#include <gtest/gtest.h>

#include <string>

#include "cluster_task_steps.h"

namespace {

using namespace clustertest;

std::string MasterOfTwo(const NodeProgram& one, const NodeProgram& two) {
  auto slave = [](const char* id, const NodeProgram& node) {
    return std::string("<slave_node><id>") + id + "</id><host>127.0.0.1:" + node.port +
           "</host><access_token>" + kToken + "</access_token></slave_node>";
  };
  return "<node_id>master</node_id><is_master>1</is_master><slave_nodes>" +
         slave("slave-1", one) + slave("slave-2", two) +
         "</slave_nodes><nodes><node><id>probe</id><access_token>probe-tok</access_token>"
         "</node></nodes>";
}

// Polls (two minutes at most) until the node's contact list is the
// expected one.
std::string WaitForList(const NodeProgram& node, const std::string& list) {
  return "for i in $(seq 1200); do " + ListContacts(node) + " | grep -qx -- " +
         ShellQuote(list) + " && break; sleep 0.1; done; ";
}

TEST(ClusterKillProgramTest, KilledNodesCatchUpWithTheMaster) {
  NodeProgram one(SlaveConfig("slave-1"), true);
  NodeProgram two(SlaveConfig("slave-2"), true);
  NodeProgram master(MasterOfTwo(one, two), true);
  master.env = "TARVO_CLUSTER_TEST_FAST=1 ";
  for (const NodeProgram* node : {&one, &two, &master}) AddMemoType(*node);
  const std::string body(3000, 'q');
  master.dir.WriteFile("data/files/m.txt", "static <bytes> & more");
  std::string steps = one.StartDetached() + two.StartDetached() + master.StartDetached();
  for (const char* name : {"Ann", "Bob", "Cy", "Dan", "Eve", "Fay"}) {
    steps += AddContact(master, name);
  }
  steps += Memo(master, "op=add&title=memo&date=2026-02-01T10:00:00&body=" + body) + "; echo; ";
  // The first slave dies while the master replicates to it.
  steps += master.WaitForLog("Replication started") + one.StopDetached("KILL") +
           one.StartDetached();
  // Two deletions acknowledged, then the master dies.
  steps += DeleteContact(master, "Bob") + DeleteContact(master, "Eve") +
           master.StopDetached("KILL") + master.StartDetached();
  const std::string expected = "<td>Ann</td> <td>Cy</td> <td>Dan</td> <td>Fay</td>";
  steps += WaitForList(one, expected) + WaitForList(two, expected) +
           master.WaitForLog("Static objects are identical");
  for (const NodeProgram* node : {&master, &one, &two}) {
    steps += ListContacts(*node) + "; " + Memo(*node, "op=list") + "; echo; ";
  }
  steps += QueryObjects(master, "probe", "probe-tok") + QueryObjects(one, "master", kToken) +
           QueryObjects(two, "master", kToken) + master.StopDetached() + one.StopDetached() +
           two.StopDetached();
  const std::string out = RunCommand(steps);
  const std::string logs = master.Logs() + master.dir.ReadFile("out");
  EXPECT_EQ(out.substr(0, out.find('\n')), "memo:3000 ") << out << logs;
  size_t at = out.find('\n') + 1;
  auto next_line = [&] {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    return line;
  };
  for (const char* node : {"master", "slave-1", "slave-2"}) {
    EXPECT_EQ(next_line(), expected) << node << "\n" << out << logs;
    EXPECT_EQ(next_line(), "memo:3000 ") << node << "\n" << out << logs;
  }
  const std::string master_objects = next_line();
  EXPECT_NE(master_objects.find("Fay"), std::string::npos) << out;
  EXPECT_EQ(next_line(), master_objects) << "slave-1\n" << out;
  EXPECT_EQ(next_line(), master_objects) << "slave-2\n" << out;
  EXPECT_EQ(one.dir.ReadFile("data/files/m.txt"), "static <bytes> & more");
  EXPECT_EQ(two.dir.ReadFile("data/files/m.txt"), "static <bytes> & more");
}

}  // namespace
