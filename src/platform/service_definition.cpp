/*
 * Keeps each service as a systemd unit file and edits it as text. Names and texts are checked
 * before the unit is read or written, since they become a path and lines of the file. Reading
 * splits the file into lines and undoes the escaping that writing applied, so texts survive the
 * round trip; a change sets single lines in that list and writes the whole text back. Callers pass
 * the folder with each call: the folder setting is only stored and handed out here, under the lock
 * it shares with the stop command.
 */
#include "platform/service_definition.h"

#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string_view>

#include "platform/atomic_file.h"

extern char** environ;

namespace platform {

namespace {

std::mutex& ConfigLock() {
  static std::mutex lock;
  return lock;
}
// Use the returned reference only with ConfigLock held; the same goes for StopCommand.
std::string& FolderSetting() {
  static std::string folder = "/etc/systemd/system";
  return folder;
}
std::vector<std::string>& StopCommand() {
  static std::vector<std::string> command = {"systemctl", "--no-block", "stop"};
  return command;
}

bool IsValidName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == ':' || c == '_' || c == '.' || c == '-' || c == '@';
    if (!ok) return false;
  }
  return true;
}

bool HasControl(const std::string& text) {
  for (char c : text) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
    // count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string UnitPath(const std::string& folder, const std::string& name) {
  return folder + "/" + name + ".service";
}

std::string EscapeDescription(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

// Takes pairs from the left, so "%%%%" gives "%%"; a single '%' in the file is kept as it is.
std::string UnescapeDescription(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

// Only a space bounds a word here. "a;b ; 5% $x" becomes "a;b \; 5%% $$x": the first ';' is inside
// a word and stays.
std::string EscapeCommand(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool word_start = i == 0 || text[i - 1] == ' ';
    bool word_end = i + 1 == text.size() || text[i + 1] == ' ';
    if (c == '%' || c == '$' || c == '\\') {
      out.push_back(c);  // doubled
    } else if (c == ';' && word_start && word_end) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

// Undoes EscapeCommand by keeping the second character of each known pair and skipping past it. In
// "\\;" the two backslashes are used up together, which leaves "\;" and not ";".
std::string UnescapeCommand(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i + 1 < text.size()) {
      char next = text[i + 1];
      if ((c == '%' && next == '%') || (c == '$' && next == '$') ||
          (c == '\\' && (next == '\\' || next == ';'))) {
        out.push_back(next);
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

// A unit file as lines, edited by section and key.
class UnitFile {
 public:
  // A final '\n' adds no empty line, and a last line without one is still kept; Text ends each
  // line with '\n'.
  explicit UnitFile(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
      size_t eol = bytes.find('\n', pos);
      if (eol == std::string_view::npos) eol = bytes.size();
      lines_.emplace_back(bytes.substr(pos, eol - pos));
      pos = eol + 1;
    }
  }

  // The value of the first "key=" line of the section, or null.
  const std::string* Find(std::string_view section, std::string_view key,
                          std::string* value) const {
    std::string_view current;
    for (const std::string& line : lines_) {
      if (!line.empty() && line[0] == '[') {
        current = line;
        continue;
      }
      // The '=' right after the key keeps "Restart" from matching "RestartSec=0"; the size test
      // makes that index valid.
      if (current == section && line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
          line[key.size()] == '=') {
        *value = line.substr(key.size() + 1);
        // The pointer is the caller's own, so it serves as a found flag; without a match *value is
        // left unchanged.
        return value;
      }
    }
    return nullptr;
  }

  // Replaces the first "key=" line of the section, or adds one at the
  // section's end (adding the section when missing).
  void Set(const std::string& section, const std::string& key, const std::string& value) {
    std::string entry = key + "=" + value;
    size_t section_end = lines_.size();
    bool in_section = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
      const std::string& line = lines_[i];
      if (!line.empty() && line[0] == '[') {
        // The next header ends a section that lacks the key. With the lines "[Service]",
        // "ExecStart=x", "" and "[Install]", section_end is 3 and the entry goes in at 2, ahead of
        // the blank line.
        if (in_section) {
          section_end = i;
          break;
        }
        in_section = line == section;
        continue;
      }
      if (in_section && line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
          line[key.size()] == '=') {
        lines_[i] = entry;
        return;
      }
    }
    // True only when the section was never met: if it is the last one in the file, in_section is
    // still true here.
    if (!in_section && section_end == lines_.size()) {
      if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
      lines_.push_back(section);
      lines_.push_back(entry);
      return;
    }
    // Insert before trailing blank lines of the section.
    size_t at = section_end;
    while (at > 0 && lines_[at - 1].empty()) --at;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), entry);
  }

  std::string Text() const {
    std::string out;
    for (const std::string& line : lines_) out += line + "\n";
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

int LoadUnit(const std::string& folder, const std::string& name, std::string* bytes) {
  if (!IsValidName(name)) return EINVAL;
  return ReadWholeFile(UnitPath(folder, name), bytes);
}

}  // namespace

void SetServiceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(ConfigLock());
  FolderSetting() = folder;
}

std::string GetServiceFolder() {
  std::lock_guard<std::mutex> guard(ConfigLock());
  return FolderSetting();
}

void SetServiceStopCommand(const std::vector<std::string>& command) {
  std::lock_guard<std::mutex> guard(ConfigLock());
  StopCommand() = command;
}

int CheckServiceFolder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Adding or removing a directory entry needs search permission as well as write permission.
  if (access(folder.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

int ReadServiceDefinition(const std::string& folder, const std::string& name,
                          ServiceDefinition* definition) {
  std::string bytes;
  int error = LoadUnit(folder, name, &bytes);
  // On failure *definition keeps its old content; after a successful load, keys absent from the
  // file give the defaults.
  if (error != 0) return error;
  UnitFile unit(bytes);
  std::string value;
  *definition = ServiceDefinition();
  if (unit.Find("[Unit]", "Description", &value)) {
    definition->display_name = UnescapeDescription(value);
  }
  if (unit.Find("[Service]", "ExecStart", &value)) {
    definition->command_line = UnescapeCommand(value);
  }
  // The presence of the key is enough, whatever target it names.
  definition->auto_start = unit.Find("[Install]", "WantedBy", &value) != nullptr;
  definition->restart_on_failure =
      unit.Find("[Service]", "Restart", &value) != nullptr && value == "on-failure";
  return 0;
}

int CreateServiceDefinition(const std::string& folder, const std::string& name,
                            const ServiceDefinition& definition) {
  if (!IsValidName(name) || HasControl(definition.display_name) ||
      HasControl(definition.command_line)) {
    return EINVAL;
  }
  struct stat st;
  if (stat(UnitPath(folder, name).c_str(), &st) == 0) return EEXIST;
  std::string text =
      "[Unit]\nDescription=" + EscapeDescription(definition.display_name) +
      "\n\n[Service]\nType=simple\nExecStart=" + EscapeCommand(definition.command_line) + "\n";
  if (definition.restart_on_failure) text += "Restart=on-failure\nRestartSec=0\n";
  // Without automatic start no [Install] section is written, which ReadServiceDefinition reads
  // back as false.
  if (definition.auto_start) text += "\n[Install]\nWantedBy=multi-user.target\n";
  return WriteFileAtomically(UnitPath(folder, name), text, 0644);
}

int ChangeServiceDefinition(const std::string& folder, const std::string& name,
                            const std::string& display_name, const std::string& command_line) {
  // The name is checked in LoadUnit, before the path is built.
  if (HasControl(display_name) || HasControl(command_line)) return EINVAL;
  std::string bytes;
  int error = LoadUnit(folder, name, &bytes);
  if (error != 0) return error;
  UnitFile unit(bytes);
  unit.Set("[Unit]", "Description", EscapeDescription(display_name));
  unit.Set("[Service]", "ExecStart", EscapeCommand(command_line));
  return WriteFileAtomically(UnitPath(folder, name), unit.Text(), 0644);
}

int SetServiceRestartOnFailure(const std::string& folder, const std::string& name) {
  std::string bytes;
  int error = LoadUnit(folder, name, &bytes);
  if (error != 0) return error;
  UnitFile unit(bytes);
  unit.Set("[Service]", "Restart", "on-failure");
  unit.Set("[Service]", "RestartSec", "0");
  return WriteFileAtomically(UnitPath(folder, name), unit.Text(), 0644);
}

int DeleteServiceDefinition(const std::string& folder, const std::string& name) {
  if (!IsValidName(name)) return EINVAL;
  if (unlink(UnitPath(folder, name).c_str()) != 0) return errno;
  return 0;
}

int StopServiceUnit(const std::string& folder, const std::string& name) {
  if (!IsValidName(name)) return EINVAL;
  struct stat st;
  if (stat(UnitPath(folder, name).c_str(), &st) != 0) return errno;
  std::vector<std::string> command;
  {
    std::lock_guard<std::mutex> guard(ConfigLock());
    // Copied so that the lock is free while the command runs.
    command = StopCommand();
  }
  // With no command configured, the unit name added next would itself become the program to run.
  if (command.empty()) return ESRCH;
  command.push_back(name + ".service");
  std::vector<char*> argv;
  // The pointers lead into the strings of command, so they are taken only after the push_back,
  // which may move those strings.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return ESRCH;
  int status = 0;
  // A signal handler may interrupt the wait; the child must still be reaped, and its status is
  // known only once waitpid succeeds.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ESRCH;
  }
  // Death by a signal counts as failure, like a nonzero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ESRCH;
}

}  // namespace platform
