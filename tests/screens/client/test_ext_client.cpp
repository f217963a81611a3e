// A stand-in desktop client for the connector's tests: it registers a window
// and records every message it receives, one line each, in the log file:
//
//   <message> <wParam> <lParam> <text of <exchange>/<wParam>, without a
//   leading UTF-8 byte-order mark>
//
//   test_ext_client --class C --title T --exchange <ExtExec folder> --log F
//
// The log line is written whole and flushed before the next message is
// taken. Message 0x5102 ends the program, as do 60 s without a message.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/window_registry.h"

namespace {

constexpr uint32_t kQuitMessage = 0x5102;

std::string CodeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string text = bytes.str();
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string class_name, title, exchange, log;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--class") class_name = argv[i + 1];
    if (name == "--title") title = argv[i + 1];
    if (name == "--exchange") exchange = argv[i + 1];
    if (name == "--log") log = argv[i + 1];
  }
  platform::RegisteredWindow window;
  if (int error = window.Create(class_name, title)) {
    fprintf(stderr, "test_ext_client: cannot register: %s\n", strerror(error));
    return 1;
  }
  for (;;) {
    platform::WindowMessage message;
    if (window.Receive(&message, 60000) != 0) return 0;
    if (message.message == kQuitMessage) return 0;
    const std::string line = std::to_string(message.message) + " " +
                             std::to_string(message.wparam) + " " + std::to_string(message.lparam) +
                             " " + CodeFile(exchange + "/" + std::to_string(message.wparam)) + "\n";
    std::ofstream(log, std::ios::app | std::ios::binary) << line << std::flush;
  }
}
