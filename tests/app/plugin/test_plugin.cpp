// A plug-in program for the connector's tests: it registers a window and
// answers each request message by the code it finds in "req.xml".
//
//   test_plugin --class C --title T --exchange <ExtCall folder> [--id-file F]
//
// Codes: "echo:<text>" answers "<pid>|<T>|<text>"; "fail:<text>" answers
// the error <text>; "silent" writes nothing; "hold" writes the response
// and keeps it locked until the program ends; "slow" keeps it locked for
// 300 ms while writing. Message 0x5102 ends the program, as do 60 s
// without a message. With --id-file, the window id is written there once
// the window exists.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window_registry.h"

namespace {

constexpr uint32_t kCallMessage = 0x5101;
constexpr uint32_t kQuitMessage = 0x5102;

std::vector<int> held;  // responses kept locked ("hold")

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Unescape(const std::string& text) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.compare(i, strlen(entity), entity) == 0) {
        out += c;
        i += strlen(entity);
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

std::string CodeOf(const std::string& request) {
  const size_t open = request.find("<code_str>");
  const size_t close = request.find("</code_str>");
  if (open == std::string::npos || close == std::string::npos) return "";
  return Unescape(request.substr(open + 10, close - open - 10));
}

// The response appears under its name already locked, so the server never
// reads it half written.
void WriteResponse(const std::string& folder, const std::string& error, const std::string& data,
                   int hold_ms, bool keep) {
  const std::string temporary = folder + "/resp.part";
  const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) return;
  if (rename(temporary.c_str(), (folder + "/resp.xml").c_str()) != 0) return;
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ext_call_resp><err_desc>" + Escape(error) +
      "</err_desc><resp_data_str>" + Escape(data) + "</resp_data_str></ext_call_resp>\r\n";
  if (hold_ms > 0) usleep(static_cast<useconds_t>(hold_ms) * 1000);
  if (write(fd, xml.data(), xml.size()) != static_cast<ssize_t>(xml.size())) return;
  if (keep) {
    held.push_back(fd);
    return;
  }
  close(fd);  // lets go of the lock
}

void Answer(const std::string& exchange, uint64_t tick) {
  const std::string folder = exchange + "/" + std::to_string(tick);
  const std::string code = CodeOf(ReadAll(folder + "/req.xml"));
  if (code.rfind("echo:", 0) == 0) {
    WriteResponse(folder, "",
                  std::to_string(getpid()) + "|" + std::to_string(tick) + "|" + code.substr(5), 0,
                  false);
  } else if (code.rfind("fail:", 0) == 0) {
    WriteResponse(folder, code.substr(5), "", 0, false);
  } else if (code == "hold") {
    WriteResponse(folder, "", "held", 0, true);
  } else if (code == "slow") {
    WriteResponse(folder, "", "slow", 300, false);
  }
  // "silent" and anything else: no answer.
}

}  // namespace

int main(int argc, char** argv) {
  std::string class_name, title, exchange, id_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--class") class_name = argv[i + 1];
    if (name == "--title") title = argv[i + 1];
    if (name == "--exchange") exchange = argv[i + 1];
    if (name == "--id-file") id_file = argv[i + 1];
  }
  platform::RegisteredWindow window;
  if (int error = window.Create(class_name, title)) {
    fprintf(stderr, "test_plugin: cannot register: %s\n", strerror(error));
    return 1;
  }
  if (!id_file.empty()) std::ofstream(id_file) << window.id();
  for (;;) {
    platform::WindowMessage message;
    if (window.Receive(&message, 60000) != 0) return 0;
    if (message.message == kQuitMessage) return 0;
    if (message.message == kCallMessage) Answer(exchange, message.wparam);
  }
}
