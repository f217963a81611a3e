// The operations of the contact list's web service.

// The number of stored contacts.
function CountContacts() {
  CurMethodResult.count = OpenCodeLib('x-app://contacts/contacts_lib.js').ContactCount();
}

// The name of the contact with this key; the empty text when there is none.
function FindContactName(key) {
  var record = OpenCodeLib('x-app://contacts/contacts_lib.js').FindByKey(key);
  CurMethodResult.name = record != null ? '' + record.name : '';
}
