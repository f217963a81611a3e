// Large fields between two real programs: a master's EXT-DATA value reaches
// its slave's storage byte for byte under the field's id, and its deletion
// follows; a slave whose storage hands out field ids of its own keeps a
// field sent under the master's id through its copy of the document.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "cluster_task_steps.h"

namespace {

namespace fs = std::filesystem;
using namespace clustertest;

constexpr char kExtData[] = "LARGE=\"1\" EXT-DATA=\"1\"";

// Every stored large-field file of a node, by its path below the data
// folder.
std::map<std::string, std::string> FieldFiles(const NodeProgram& node) {
  std::map<std::string, std::string> files;
  const fs::path data = node.dir.path() / "data";
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    const std::string parent = entry.path().parent_path().filename().string();
    if (!entry.is_regular_file() || parent.size() < 6 ||
        parent.compare(parent.size() - 6, 6, "_files") != 0) {
      continue;
    }
    const std::string relative = fs::relative(entry.path(), data).string();
    files[relative] = node.dir.ReadFile(fs::relative(entry.path(), node.dir.path()).string());
  }
  return files;
}

std::string Body(size_t size) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string body;
  for (size_t i = 0; i < size; ++i) body += letters[(i * 7) % letters.size()];
  return body;
}

TEST(ClusterLargeFieldProgramTest, ALargeFieldAndItsDeletionReachTheSlave) {
  NodeProgram slave(SlaveConfig("slave-1"), true);
  NodeProgram master(MasterConfig(slave), true);
  master.env = "TARVO_CLUSTER_TEST_FAST=1 ";
  AddMemoType(slave, "xml-files", kExtData);
  AddMemoType(master, "xml-files", kExtData);
  const std::string body = Body(1000);
  const std::string copied = RunCommand(
      slave.StartDetached() + master.StartDetached() +
      Memo(master, "op=add&title=big&date=2026-01-01T10:00:00&body=" + body) + ">/dev/null; " +
      master.WaitForLog("Large field copied") + "for i in $(seq 1200); do " +
      Memo(slave, "op=list") + " | grep -q 'big:1000' && break; sleep 0.1; done; " +
      Memo(master, "op=show&title=big") + "; echo; " + Memo(slave, "op=show&title=big"));
  EXPECT_EQ(copied, body + "\n" + body) << copied << master.Logs() << slave.Logs();
  const auto master_files = FieldFiles(master);
  ASSERT_EQ(master_files.size(), 1u) << master.Logs();
  EXPECT_EQ(master_files.begin()->second, body);
  EXPECT_EQ(FieldFiles(slave), master_files);  // the same id, the same bytes

  // A short value releases the field: its deletion reaches the slave, which
  // holds the short value inline and no field file.
  const std::string slave_data = ShellQuote((slave.dir.path() / "data").string());
  const std::string released = RunCommand(
      "sleep 1.1; " +  // saves stamp whole seconds: the change must be newer than the copy
      Memo(master, "op=set&title=big&date=2026-01-01T10:00:00&body=tiny") + ">/dev/null; " +
      "for i in $(seq 1200); do " + Memo(slave, "op=list") + " | grep -q 'big:4' && " +
      "! find " + slave_data + " -path '*_files/*' -type f | grep -q . && break; sleep 0.1; " +
      "done; " + Memo(slave, "op=show&title=big") + "; " + master.StopDetached() +
      slave.StopDetached());
  EXPECT_EQ(released, "tiny") << master.Logs() << slave.Logs();
  EXPECT_TRUE(FieldFiles(master).empty());
  EXPECT_TRUE(FieldFiles(slave).empty()) << slave.Logs();
  const std::string logs = master.Logs();
  EXPECT_NE(logs.find("Large field copied"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("Copying failed"), std::string::npos) << logs;
  EXPECT_EQ(slave.Logs().find("Unable to delete large field"), std::string::npos) << slave.Logs();
}

// A block file hands out its own field ids: a field sent under an id it
// never gave goes in through the copy of its document, which then reads
// it, again after a repeated send.
TEST(ClusterLargeFieldProgramTest, ABlockFileSlaveKeepsAFieldSentUnderAForeignId) {
  NodeProgram slave(SlaveConfig("slave-1"), true);
  AddMemoType(slave, "xdb", kExtData);
  const std::string body = Body(1000);
  const std::string doc_url = "x-db-obj%3A%2F%2Fdata%2Fmemo%2F0x0000000000000007.xml";
  const std::string auth = "-X POST -H 'Authorization: Bearer " + std::string(kToken) + "' ";
  const std::string put_doc =
      auth + "--data-binary '<memo><id>7</id><title>far</title>"
             "<last_mod_date>2026-01-01T00:00:00</last_mod_date>"
             "<body EXT-OBJECT-ID=\"0x00000000DEADBEEF\" SIZE=\"1000\"/></memo>'";
  const std::string put_field = auth + "--data-binary " + ShellQuote(body);
  const std::string field_path = "api/cluster/PutLargeField?SrcNodeID=master&DocUrl=" + doc_url +
                                 "&FieldID=3735928559&FieldPathname=body&ContentType=text%2Fplain";
  const std::string out = RunCommand(
      slave.StartDetached() +
      Call(slave, put_doc, "api/cluster/PutDoc?SrcNodeID=master&Url=" + doc_url) +
      Call(slave, put_field, field_path) + Memo(slave, "op=show&title=far") + "; echo; " +
      Call(slave, put_field, field_path) + Memo(slave, "op=list") + "; " + slave.StopDetached());
  EXPECT_EQ(out, "200\n200\n" + body + "\n200\nfar:1000 ") << slave.Logs();
}

}  // namespace
