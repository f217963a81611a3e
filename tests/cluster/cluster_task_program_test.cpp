// The master's cluster task between two real programs on loopback: the
// greeting (again while the slave is down), queued deletions sent in order
// with an unusable job set aside, and replication passes that leave the
// slave holding the master's contacts and static files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
