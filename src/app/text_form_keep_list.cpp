/*
 * Keeps script-made forms alive in a process-wide list that has no timer: time passes for it only
 * when another form is added. Each addition first sweeps the entries under the mutex, collecting
 * expired forms in a local array, then releases those forms with the mutex free, and at last lists
 * the new form under a second hold of it.
 */
#include "app/text_form_keep_list.h"

#include <mutex>

#include "base/t_array.h"
#include "forms/xm_form.h"

namespace {

constexpr uint64_t kKeepMs = 5000;

struct KeptForm {
  XmForm* form;  // one reference
  uint64_t keepMs;
  uint64_t unreferencedSince;  // 0: not yet seen held by the list alone
};

struct KeepList {
  std::mutex lock;
  TArray<KeptForm*> entries;
};

KeepList& List() {
  static KeepList* list = new KeepList();  // lives as long as the process
  return *list;
}

}  // namespace

int KeepTextForm(XmForm* form, uint64_t now) {
  KeepList& list = List();
  TArray<XmForm*> released;
  {
    std::lock_guard<std::mutex> guard(list.lock);
    for (uint64_t i = 0; i < list.entries.count;) {
      KeptForm* entry = list.entries[i];
      // A count of 1 is the list's own reference, so a higher count means somebody still uses the
      // form.
      if (entry->form->RefCount() != 1) {
        ++i;
        continue;
      }
      if (entry->unreferencedSince == 0) {
        entry->unreferencedSince = now;
        ++i;
        continue;
      }
      // A form first seen alone at 1000 stays at 6000 and goes at 6001. If the array cannot grow,
      // the entry stays for a later sweep.
      if (now - entry->unreferencedSince <= entry->keepMs || released.Append(entry->form) != 0) {
        ++i;
        continue;
      }
      list.entries.RemoveAt(i);  // the entry moved in is looked at next
    }
  }
  for (XmForm* dead : released) dead->Release();  // outside the lock
  auto* entry = new KeptForm{form, kKeepMs, 0};
  std::lock_guard<std::mutex> guard(list.lock);
  if (int status = list.entries.Append(entry)) {
    delete entry;
    return status;
  }
  // Done before the mutex is let go, so that no sweep can take the caller's single reference for
  // the list's own.
  form->AddRef();
  return 0;
}

uint64_t KeptTextFormCount() {
  KeepList& list = List();
  std::lock_guard<std::mutex> guard(list.lock);
  return list.entries.count;
}

void ClearKeptTextForms() {
  KeepList& list = List();
  TArray<XmForm*> forms;
  {
    std::lock_guard<std::mutex> guard(list.lock);
    for (KeptForm* entry : list.entries) {
      if (forms.Append(entry->form) != 0) entry->form->Release();
      delete entry;
    }
    list.entries.Free();
  }
  for (XmForm* form : forms) form->Release();
}
