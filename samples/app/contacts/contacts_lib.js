// The contact list's operations, shared by the pages.

// The catalog record of the contact with this key, or null.
function FindByKey(key) {
  var record;
  for (record in contacts) {
    if (record.key == key) return record;
  }
  return null;
}

// The catalog record of the contact whose id has this text, or null: ids
// come back from links and forms as text.
function FindById(id) {
  var record;
  for (record in contacts) {
    if (('' + record.id) == ('' + id)) return record;
  }
  return null;
}

// The number of stored contacts.
function ContactCount() {
  var count = 0, record;
  for (record in contacts) count++;
  return count;
}

// Stores a contact from the fields of a form post. Answers the empty text
// on success, otherwise the error text that the form shows. The check of
// the key and the save are one step: saves run one at a time in the
// process (the method lock of flagged functions), so two posts of one new
// key at once store it once and refuse the other.
"META:CRITICAL-SECTION:1";
function SaveContact(fields, id) {
  var key = TrimmedText(fields.key);
  if (key == '') return 'The key is required.';
  var found = FindByKey(key);
  if (found != null && ('' + found.id) != ('' + id)) {
    return 'A contact with the key "' + key + '" already exists.';
  }
  var doc, record = id != '' && id != undefined ? FindById(id) : null;
  if (record != null) {
    doc = OpenDoc(ContactUrl(record.id));
  } else {
    doc = OpenNewDoc('x-app://contacts/contact.xmd');
    doc.BindToDbObjectType('data', 'contact');
  }
  doc.TopElem.key = key;
  doc.TopElem.name = TrimmedText(fields.name);
  doc.TopElem.email = TrimmedText(fields.email);
  doc.TopElem.phones.Clear();
  var kinds = ['work', 'mobile'], i, number, phone;
  for (i = 0; i < kinds.length; i++) {
    number = TrimmedText(fields.GetOptProperty('phone_' + kinds[i]));
    if (number == '') continue;
    phone = doc.TopElem.phones.AddChild();
    phone.kind = kinds[i];
    phone.number = number;
  }
  doc.Save();
  return '';
}

// Deletes the stored contact of this id: its catalog record goes with it
// and the form's OnDelete runs. False when there is no such contact.
function DeleteContact(id) {
  var record = FindById(id);
  if (record == null) return false;
  DeleteDoc(ContactUrl(record.id));
  return true;
}

// The document URL of a stored contact (its integer id).
function ContactUrl(id) {
  return ObjectDocUrl('data', 'contact', id);
}

// Not named Trim: that is a global function of the script language, found
// before the library's own functions.
function TrimmedText(value) {
  var text = value == undefined ? '' : '' + value;
  return text.Trim();
}

// Text for HTML: markup characters escaped.
function Html(value) {
  var text = value == undefined ? '' : '' + value, out = '', c, i;
  for (i = 0; i < text.length; i++) {
    c = text.charAt(i);
    out += c == '<' ? '&lt;' : c == '>' ? '&gt;' : c == '&' ? '&amp;' : c == '"' ? '&quot;' : c;
  }
  return out;
}
