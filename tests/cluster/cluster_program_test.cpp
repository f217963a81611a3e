// The program as a cluster node: `tarvo` run from a folder of its own (the
// configuration lives beside the program), its start refused for a broken
// configuration, and its cluster API answering curl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cluster_task_steps.h"
#include "node_program.h"

namespace {

namespace fs = std::filesystem;
using namespace clustertest;

// Runs the real program on configurations given inline and judges it from outside: by its exit
// code, its answers to curl, its logs and the files left in its folder. Apart from the refused
// starts, a test joins node.Start(), its requests and kStop into one shell script and runs it with
// a single RunCommand, so the requests meet one process in a fixed order. The expected text is one
// string whose lines follow that order, closed by rc=0, so a step added or moved needs its line
// added or moved too. Changes to the sample's files are made before that run.
TEST(ClusterProgramTest, ABrokenConfigurationStopsTheStart) {
  struct Case {
    // XML for the node's configuration. The fragments write is_master as both 1 and true, and a
    // peer under nodes is checked even when the node is no master.
    const char* config;
    const char* message;
  } cases[] = {
      {"<node_id></node_id>", "Empty cluster node id"},
      {"<node_id>m</node_id><is_master>1</is_master><slave_nodes><slave_node><id>s</id>"
       "<access_token>t</access_token></slave_node></slave_nodes>",
       "Empty cluster node host"},
      {"<node_id>m</node_id><is_master>true</is_master><slave_nodes><slave_node><id>s</id>"
       "<host>h</host></slave_node></slave_nodes>",
       "Empty cluster node access token"},
      {"<node_id>s</node_id><nodes><node><access_token>t</access_token></node></nodes>",
       "Empty peer cluster node id"},
      {"<node_id>m</node_id><is_master>1</is_master>", "No slave nodes defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new node for each case, so a message logged for one configuration cannot satisfy the check
    // of the next.
    NodeProgram node(c.config);
    // Should the program accept the configuration and keep running, timeout ends it and the result
    // is rc=124 rather than a hang. Its own output is thrown away, which leaves the echoed code as
    // the only text to compare.
    EXPECT_EQ(RunCommand("timeout 120 " + node.Program() + " >/dev/null 2>&1; echo rc=$?"), "rc=1");
    EXPECT_NE(node.Logs().find(c.message), std::string::npos) << node.Logs();
  }
}

// The counterpart of "No slave nodes defined": the same master without slave_nodes starts once a
// nodes entry gives it a peer with an id and a token.
TEST(ClusterProgramTest, AMasterWithOnlyANodesEntryLoads) {
  NodeProgram node(
      "<node_id>m</node_id><is_master>1</is_master><tenant_id>acme</tenant_id>"
      "<nodes><node><id>p</id><access_token>secret-token-1</access_token></node></nodes>");
  EXPECT_EQ(RunCommand(node.Start() + kStop), "rc=0");
  const std::string logs = node.Logs();
  EXPECT_NE(logs.find("Tenant ID: acme"), std::string::npos) << logs;
  EXPECT_NE(logs.find("Cluster configuration loaded"), std::string::npos) << logs;
  // The token is part of the configuration just loaded, so this guards against the loader logging
  // what it read.
  EXPECT_EQ(logs.find("secret-token-1"), std::string::npos);
  // The main application's data folder is the program's.
  EXPECT_TRUE(fs::is_directory(node.dir.path() / "prog" / "queue" / "cluster"));
}

TEST(ClusterProgramTest, TheApiChecksItsCallersAndServesTheSlavesMethods) {
  // The one known caller is master. Its token holds a plus sign, which would turn into a space and
  // stop matching if the header were decoded like form data.
  NodeProgram node(
      "<node_id>slave-1</node_id><is_master>0</is_master>"
      "<master_node><id>master</id><access_token>tok+en</access_token></master_node>");
  const std::string bearer = "-H 'Authorization: Bearer tok+en' ";
  const std::string form = "-H 'Content-Type: application/x-www-form-urlencoded' ";
  const std::string hello = "api/cluster/Hello?SrcNodeID=master";
  // The answers also pin the order of the checks. The GET carries no token yet gets the
  // wrong-method error, and the text/plain request fails on its type despite a good token.
  // SrcNodeID=x with a valid token is an unknown node, so the token alone does not identify the
  // caller. The scheme is case-sensitive, and tok+en2 shows that a matching prefix is not enough.
  // An empty TenantID still counts as given.
  const std::string steps =
      Call(node, "", hello) +  // GET
      Call(node, "-X POST -H 'Content-Type: text/plain' -d SrcNodeID=master " + bearer,
           "api/cluster/Hello") +
      Call(node,
           "-H 'Content-Type: application/x-www-form-urlencoded;charset=utf-8' -d "
           "SrcNodeID=master " +
               bearer,
           "api/cluster/Nope") +
      Call(node,
           "-H 'Content-Type: application/x-www-form-urlencoded ;charset=utf-8' -d "
           "SrcNodeID=master " +
               bearer,
           "api/cluster/Hello") +
      Call(node, "-X POST " + bearer, "api/cluster/Hello?SrcNodeID=x") +
      Call(node, "-X POST", hello) +
      Call(node, "-X POST -H 'Authorization: bearer tok+en'", hello) +
      Call(node, "-X POST -H 'Authorization: Bearer tok+en2'", hello) +
      Call(node, "-X POST " + bearer, hello + "&TenantID=") +
      Call(node, "-X POST " + bearer, "api/cluster/?SrcNodeID=master") +
      Call(node, "-X POST " + bearer, "api/clusterx?SrcNodeID=master") +
      // Hello answers the node's own id.
      "curl -s -X POST " + bearer + ShellQuote(node.base + hello) +
      " | grep -o '<server_node_id>[^<]*</server_node_id>'; " +
      // PutUrl: the scheme, the host and the path are checked.
      Call(node, "-X POST " + bearer + "--data-binary x",
           "api/cluster/PutUrl?SrcNodeID=master&Url=x-db-obj%3A%2F%2Fdata%2F1") +
      Call(node, "-X POST " + bearer + "--data-binary x",
           "api/cluster/PutUrl?SrcNodeID=master&Url=x-local%3A%2F%2Fother%2Fa.txt") +
      Call(node, "-X POST " + bearer + "--data-binary x",
           "api/cluster/PutUrl?SrcNodeID=master&Url=x-local%3A%2F%2Fdata%2Ffiles%2F%252E%252E%2F"
           "%252E%252E%2Fescape.txt") +
      "printf 'a&b\\r\\n<c>' >" + ShellQuote((node.dir.path() / "body").string()) + "; " +
      Call(node, "-X POST " + bearer + "--data-binary @" + (node.dir.path() / "body").string(),
           "api/cluster/PutUrl?SrcNodeID=master&Url=x-local%3A%2F%2Fdata%2Ffiles%2Fa.txt") +
      // The static files come back with line ends as references.
      "curl -s -X POST " + bearer +
      ShellQuote(node.base + "api/cluster/QueryDbStaticUrls?SrcNodeID=master") +
      " | grep -o '<Objects>.*</Objects>'; " +
      Call(node, "-X POST " + bearer,
           "api/cluster/DeleteDoc?SrcNodeID=master&Url=x-db-obj%3A%2F%2Ftrash%2F1") +
      Call(node, "-X POST " + bearer + "--data-binary '<broken'",
           "api/cluster/PutDoc?SrcNodeID=master&Url=x-local%3A%2F%2Fdata%2Fdoc.xml");
  // The shell writes the body file in the middle of the steps, just before the PutUrl that sends
  // it, so that order must stay. RunCommand's result has no final newline, hence the bare rc=0 at
  // the end of the expected text.
  const std::string out = RunCommand(node.Start() + steps + kStop);
  EXPECT_EQ(
      out,
      "500 Wrong HTTP method\n"
      "500 Wrong content type\n"
      "500 Unknown cluster API method: Nope\n"
      "500 Wrong content type\n"
      "401 Unknown node: x\n"
      "401 Authorization required\n"
      "401 Invalid credentials\n"
      "401 Invalid credentials\n"
      "500 Multi-tenant mode is off\n"
      "500 Unknown cluster API method: \n"
      "500 Web directory has not been specified\n"  // the files, not the API
      "<server_node_id>slave-1</server_node_id>\n"
      "500 Url schema is not allowed\n"
      "500 Url host is not allowed\n"
      "500 Url path is not allowed\n"
      "200\n"
      // Every CR and LF as a reference: the master reads the bytes back.
      "<Objects><Object><UrlPath>/files/a.txt</UrlPath><Data>a&amp;b&#13;&#10;&lt;c&gt;</Data>"
      "</Object></Objects>\n"
      "200\n"
      "500 Unable to parse document data: Error loading document x-local://data/doc.xml.%0AEnd "
      "of file\n"
      "rc=0")
      << node.dir.ReadFile("out");
  // The stored file must equal the eight bytes sent, CR and LF included. QueryDbStaticUrls lists
  // the same bytes escaped.
  EXPECT_EQ(node.dir.ReadFile("data/files/a.txt"), "a&b\r\n<c>");
  // The refused PutUrl sent %252E%252E, which decodes once to %2E%2E and a second time to "..".
  // Two such steps up from data/files lead to the node's own folder, so a path checked before the
  // second decoding would have left escape.txt here.
  EXPECT_FALSE(fs::exists(node.dir.path() / "escape.txt"));
  EXPECT_EQ(node.Logs().find("tok+en"), std::string::npos);
}

// Without a configuration file the API is disabled.
TEST(ClusterProgramTest, NoConfigurationDisablesTheApi) {
  // The empty string stands for having no configuration file at all, not for an empty one.
  NodeProgram node("");
  // The request has no token, yet the answer is not "Authorization required" as on a configured
  // node: the disabled service is reported before the caller is checked.
  EXPECT_EQ(RunCommand(node.Start() + Call(node, "-X POST", "api/cluster/Hello?SrcNodeID=master") +
                       kStop),
            "500 Service disabled\nrc=0");
}

// The methods that carry objects, on the sample's contacts as a slave.
TEST(ClusterProgramTest, ObjectMethodsOnTheSamplesContacts) {
  // There is no is_master element here, and the node still serves its master as a slave. The
  // second argument brings in the sample application, whose contact pages the steps use.
  NodeProgram node(
      "<node_id>slave-1</node_id><master_node><id>master</id><access_token>t</access_token>"
      "</master_node>",
      true);
  const std::string call = "curl -s -X POST -H 'Authorization: Bearer t' ";
  const std::string api = node.base + "api/cluster/";
  // The document name is the id as 16 hexadecimal digits: C8 is 200, the id inside the XML that
  // PutDoc sends. The two must agree if either is changed.
  const std::string bob = "x-db-obj%3A%2F%2Fdata%2Fcontact%2F0x00000000000000C8.xml";
  // Prints the contacts as a single line, so each use adds exactly one line to the expected
  // output. Only names of one capital A or B followed by small letters are matched.
  const std::string list =
      "curl -s " + node.base + "contacts.htm | grep -o '<td>[AB][a-z]*</td>' | paste -sd ' '; ";
  // Ann is made through the sample's page, so her id and date differ from run to run; sed replaces
  // them with fixed words before the comparison. The flags accept both true and 1, while yes is
  // refused. The contact list is printed after PutDoc and again after the first DeleteDoc, because
  // the status alone would not show that Bob came and went.
  const std::string steps =
      "curl -s -o /dev/null -d 'id=&key=ann&name=Ann&email=&phone_work=&phone_mobile=' " +
      node.base + "contact.htm; " + call +
      ShellQuote(api +
                 "QueryDbObjects?SrcNodeID=master&ObjectTypeID=contact"
                 "&IncludeLastModDate=true&IncludeData=1") +
      " | sed -E 's/<ID>[0-9]+</<ID>n</g; s/<LastModDate>[0-9T:+-]+</<LastModDate>date</g'"
      " | grep -o '<Object><ID>n</ID><LastModDate>date</LastModDate><Data>&lt;contact&gt;'; " +
      Call(node, "-X POST -H 'Authorization: Bearer t'",
           "api/cluster/QueryDbObjects?SrcNodeID=master&ObjectTypeID=contact&IncludeData=yes") +
      Call(node, "-X POST -H 'Authorization: Bearer t'",
           "api/cluster/QueryDbObjects?SrcNodeID=master&ObjectTypeID=nosuch") +
      // A document stored as it came, listed, then deleted; a failing
      // deletion is answered 200 and logged.
      call +
      "-o /dev/null -w '%{http_code}\\n' --data-binary "
      "'<contact><id>200</id><key>bob</key><name>Bob</name></contact>' " +
      ShellQuote(api + "PutDoc?SrcNodeID=master&Url=" + bob) + "; " + list + call +
      "-o /dev/null -w '%{http_code}\\n' " +
      ShellQuote(api + "DeleteDoc?SrcNodeID=master&Url=" + bob) + "; " + list + call +
      "-o /dev/null -w '%{http_code}\\n' " +
      ShellQuote(api + "DeleteDoc?SrcNodeID=master&Url=x-db-obj%3A%2F%2Fdata%2Fnosuch%2F0x1.xml") +
      "; ";
  EXPECT_EQ(RunCommand(node.Start() + steps + kStop),
            "<Object><ID>n</ID><LastModDate>date</LastModDate><Data>&lt;contact&gt;\n"
            "500 Value is not boolean\n"
            "500 Unknown object type: nosuch\n"
            "200\n"
            "<td>Ann</td> <td>Bob</td>\n"
            "200\n"
            "<td>Ann</td>\n"
            "200\n"
            "rc=0")
      << node.dir.ReadFile("out");
  // The answer to this deletion was 200, the same as for Bob's, so the log is the only place where
  // the failure can be seen.
  EXPECT_NE(node.Logs().find("Unable to delete doc x-db-obj://data/nosuch/0x1.xml. "),
            std::string::npos)
      << node.Logs();
}

// An object type with string ids: an id holding "<" and "&" comes back
// intact from QueryDbObjects (xmllint reads the answer).
TEST(ClusterProgramTest, StringIdsAreEscapedInQueryDbObjects) {
  NodeProgram node(
      "<node_id>slave-1</node_id><master_node><id>master</id><access_token>t</access_token>"
      "</master_node>",
      true);
  std::string module = node.dir.ReadFile("samples/app/contacts/contacts_module.xml");
  // Placed before the closing tag so that the new type joins the sample's own. If the tag were
  // missing, find would return npos and insert would throw, failing the test here.
  module.insert(module.find("</object_types>"),
                "<entry><form_url>x-app://contacts/tag.xmd</form_url><db_name>data</db_name>"
                "</entry>");
  node.dir.WriteFile("samples/app/contacts/contacts_module.xml", module);
  node.dir.WriteFile("samples/app/contacts/tag.xmd",
                     "<QARSO-FORM TITLE=\"Tag\" STORAGE-TYPE=\"single-xml\" OWN-ID-SPACE=\"1\"><tag>"
                     "<id TYPE=\"string\"/><name TYPE=\"string\"/></tag></QARSO-FORM>");
  // The page runs on the node and saves one object. The same raw id goes into both the id field
  // and ObjectDocUrl, so the escaping is left to the program.
  node.dir.WriteFile("samples/web/tag.htm",
                     "<% var d = OpenNewDoc('x-app://contacts/tag.xmd');\n"
                     "d.TopElem.id = 'a<&b'; d.Url = ObjectDocUrl('data', 'tag', 'a<&b');\n"
                     "d.TopElem.name = 'odd'; d.Save(); %>saved");
  // The page has to be fetched first, since it creates the object that is queried. An unescaped
  // "<" in the id would make the answer malformed and xmllint would print no id. The local-name()
  // test matches ID whatever its namespace.
  const std::string out = RunCommand(
      node.Start() + "curl -s " + node.base + "tag.htm; echo; curl -s -X POST -H " +
      "'Authorization: Bearer t' " +
      ShellQuote(node.base + "api/cluster/QueryDbObjects?SrcNodeID=master&ObjectTypeID=tag") +
      " | xmllint --xpath 'string(//*[local-name()=\"ID\"])' -; " + kStop);
  EXPECT_EQ(out, "saved\na<&b\nrc=0") << out << node.dir.ReadFile("out") << node.Logs();
}

// FieldID is a checked decimal integer on both field methods; a document
// URL that no storage holds is an error answer and the node serves on.
TEST(ClusterProgramTest, FieldIdsAreCheckedAndAUrlWithoutStorageIsRefused) {
  NodeProgram node(
      "<node_id>slave-1</node_id><master_node><id>master</id><access_token>t</access_token>"
      "</master_node>",
      true);
  // File storage takes any field id, so an accepted id is stored.
  AddMemoType(node, "xml-files", "LARGE=\"1\" EXT-DATA=\"1\"");
  const std::string auth = "-X POST -H 'Authorization: Bearer t' --data-binary x";
  const std::string doc = "x-db-obj%3A%2F%2Fdata%2Fmemo%2F0x1.xml";
  std::string steps;
  std::string want;
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold. 12x shows
  // that trailing characters are not ignored, and -1 that a sign is allowed.
  struct Case {
    const char* id;
    const char* answer;
  } cases[] = {{"99999999999999999999999", "500 Invalid FieldID: 99999999999999999999999"},
               {"18446744073709551616", "500 Invalid FieldID: 18446744073709551616"},
               {"12x", "500 Invalid FieldID: 12x"},
               {"", "500 Invalid FieldID: "},
               {"5", "200"},
               {"-1", "200"}};
  for (const Case& c : cases) {
    // Deletion comes first, so for id 5 it runs before any field was stored and still answers 200.
    // Six ids and two methods give twelve answers.
    for (const char* method : {"DeleteLargeField", "PutLargeField"}) {
      steps += Call(node, auth,
                    std::string("api/cluster/") + method + "?SrcNodeID=master&DocUrl=" + doc +
                        "&FieldID=" + c.id + "&FieldPathname=x&ContentType=text%2Fplain");
      // Built in the same pass as the request, so the two strings stay in step when a case is
      // added.
      want += std::string(c.answer) + "\n";
    }
  }
  // The URL ends in 1 instead of 0x1.xml. FieldID is a valid 5, so the refusal can only concern
  // the document.
  for (const char* method : {"DeleteLargeField", "PutLargeField"}) {
    steps += Call(node, auth,
                  std::string("api/cluster/") + method +
                      "?SrcNodeID=master&DocUrl=x-db-obj%3A%2F%2Fdata%2Fmemo%2F1&FieldID=5"
                      "&ContentType=text%2Fplain");
    want += "500 No storage holds the document x-db-obj://data/memo/1\n";
  }
  // A last Hello after all the refused requests shows that the same process still answers.
  steps += "curl -s -X POST -H 'Authorization: Bearer t' " +
           ShellQuote(node.base + "api/cluster/Hello?SrcNodeID=master") +
           " | grep -o '<server_node_id>[^<]*</server_node_id>'; ";
  want += "<server_node_id>slave-1</server_node_id>\nrc=0";
  EXPECT_EQ(RunCommand(node.Start() + steps + kStop), want) << node.dir.ReadFile("out");
  // "runtime error" is the wording the undefined behaviour sanitizer prints, so in a build with it
  // an overflow while parsing an id fails the test even when the answers are right.
  EXPECT_EQ(node.dir.ReadFile("out").find("runtime error"), std::string::npos)
      << node.dir.ReadFile("out");
  // This is the id of 23 nines, 10^23 - 1, reduced modulo 2^64. Finding it in the log would mean
  // the number had wrapped around and been used instead of refused.
  EXPECT_EQ(node.Logs().find("0x02C7E14AF67FFFFF"), std::string::npos) << node.Logs();
}

}  // namespace
