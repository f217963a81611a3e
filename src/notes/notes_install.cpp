#include "notes/notes_install.h"

#include "app/app_global_settings.h"
#include "notes/notes_api.h"
#include "notes/notes_member_helpers.h"
#include "notes/notes_objects.h"
#include "web/server_services.h"

namespace {

constexpr uint16_t kUserNameRoom = 1024;

// Both texts go to the library as they stand; the password is never
// logged nor put into an error.
int32_t SwitchToIdFile(const BmStr& id_file, const BmStr& password) {
  char user_name[kUserNameRoom] = {};
  return NotesApi().SECKFMSwitchToIDFile(id_file.Text(), password.Text(), user_name, kUserNameRoom,
                                         0, nullptr);
}

}  // namespace

void InstallNotes() {
  NotesHooks& hooks = GetNotesHooks();
  hooks.load_notes_api = &LoadNotesApi;
  hooks.switch_to_id_file = &SwitchToIdFile;
  hooks.raise_notes_error = &RaiseNotesError;
  GetServerServiceHooks().register_notes_classes = &RegisterNotesClasses;
  // The Notes classes' access row, for the gate test's walk (room for it
  // is kept: eight tables).
  (void)RegisterCodeAccessTable([](CodeAccessRowVisitor visit, void* context) {
    visit({"script classes", kNotesClassAccess.name, kNotesClassAccess.access}, context);
  });
}
