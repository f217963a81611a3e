// The contact list's functions for client programs, called through the
// client API ("/api/qarso/CallMethod" with this file's URL as LibName).

"META:ALLOW-CALL-FROM-CLIENT:1";
// The name of the contact with this key; the empty text when there is none.
function ContactName(key) {
  var record = OpenCodeLib('x-app://contacts/contacts_lib.js').FindByKey(key);
  return record != null ? '' + record.name : '';
}
