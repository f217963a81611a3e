// Steps of the cluster-task program tests: node configurations, contacts
// made, deleted and listed through the sample's pages, the objects a node's
// API lists, and the master's job queue.
#pragma once

#include <filesystem>
#include <string>

#include "node_program.h"

namespace clustertest {

namespace fs = std::filesystem;

inline constexpr char kToken[] = "tok-slave-1";

inline std::string SlaveConfig(const std::string& id) {
  return "<node_id>" + id + "</node_id><master_node><id>master</id><access_token>" + kToken +
         "</access_token></master_node>";
}

// A master of one slave; the probe node lets the test read the master's
// objects through its API.
inline std::string MasterConfig(const NodeProgram& slave) {
  return "<node_id>master</node_id><is_master>1</is_master><slave_nodes><slave_node>"
         "<id>slave-1</id><host>127.0.0.1:" +
         slave.port + "</host><access_token>" + kToken +
         "</access_token></slave_node></slave_nodes>"
         "<nodes><node><id>probe</id><access_token>probe-tok</access_token></node></nodes>";
}

inline std::string AddContact(const NodeProgram& node, const std::string& name) {
  return "curl -s -o /dev/null -d 'id=&key=" + name + "&name=" + name +
         "&email=&phone_work=&phone_mobile=' " + node.base + "contact.htm; ";
}

inline std::string DeleteContact(const NodeProgram& node, const std::string& name) {
  return "id=$(curl -s " + node.base + "contacts.htm | grep -o 'id=[0-9]*\">" + name +
         "<' | grep -o '[0-9][0-9]*' | head -1); curl -s -o /dev/null -d id=$id " + node.base +
         "delete.htm; ";
}

inline std::string ListContacts(const NodeProgram& node) {
  return "curl -s " + node.base + "contacts.htm | grep -o '<td>[A-Z][a-z]*</td>' | paste -sd ' '";
}

// Every contact with its XML as the node's API lists it.
inline std::string QueryObjects(const NodeProgram& node, const std::string& src, const char* token) {
  return "curl -s -X POST -H 'Authorization: Bearer " + std::string(token) + "' " +
         ShellQuote(node.base + "api/cluster/QueryDbObjects?SrcNodeID=" + src +
                    "&ObjectTypeID=contact&IncludeData=1") +
         " | grep -o '<Objects>.*</Objects>'; ";
}

inline std::string QueueDir(const NodeProgram& node) {
  for (const auto& entry : fs::recursive_directory_iterator(node.dir.path())) {
    if (entry.is_directory() && entry.path().filename() == "cluster" &&
        entry.path().parent_path().filename() == "queue") {
      return entry.path().string();
    }
  }
  return "";
}

inline int CountJobs(const std::string& dir) {
  int count = 0;
  if (!fs::is_directory(dir)) return 0;
  for (const auto& entry : fs::directory_iterator(dir)) count += entry.path().extension() == ".xjob";
  return count;
}

// A dated object type with a large field, added to a sample copy, and a
// page that makes and lists its objects (title and body length), shows one
// body by title and changes one body and date by title.
inline void AddMemoType(const NodeProgram& node, const std::string& storage = "xdb",
                        const std::string& body_attrs = "LARGE=\"1\"") {
  std::string text = node.dir.ReadFile("samples/app/contacts/contacts_module.xml");
  const std::string entry =
      "<entry><form_url>x-app://contacts/memo.xmd</form_url><db_name>data</db_name></entry>";
  text.insert(text.find("</object_types>"), entry);
  node.dir.WriteFile("samples/app/contacts/contacts_module.xml", text);
  node.dir.WriteFile("samples/app/contacts/memo.xmd",
                     "<QARSO-FORM TITLE=\"Memo\" STORAGE-TYPE=\"" + storage + "\"><memo>"
                     "<id TYPE=\"integer\"/><title TYPE=\"string\"/>"
                     "<last_mod_date TYPE=\"date\"/><body TYPE=\"string\" " + body_attrs + "/>"
                     "</memo></QARSO-FORM>");
  node.dir.WriteFile(
      "samples/web/memo.htm",
      "<% var f = Request.Form, op = f.GetOptProperty('op'), list = '', r, d, b;\n"
      "if (op == 'add') { d = OpenNewDoc('x-app://contacts/memo.xmd');\n"
      "  d.BindToDbObjectType('data', 'memo'); d.TopElem.title = f.title;\n"
      "  d.TopElem.last_mod_date = f.date; d.TopElem.body = f.body; d.Save(); }\n"
      "for (r in memos) { d = OpenDoc(ObjectDocUrl('data', 'memo', r.id));\n"
      "  b = '' + d.TopElem.body;\n"
      "  if (op == 'set' && d.TopElem.title == f.title) { d.TopElem.body = f.body;\n"
      "    d.TopElem.last_mod_date = f.date; d.Save(); b = '' + d.TopElem.body; }\n"
      "  if (op == 'show' && d.TopElem.title == f.title) list = b;\n"
      "  if (op != 'show') list += d.TopElem.title + ':' + b.length + ' '; }\n"
      "%><%= list %>");
}

inline std::string Memo(const NodeProgram& node, const std::string& form) {
  return "curl -s -d '" + form + "' " + node.base + "memo.htm";
}

}  // namespace clustertest
