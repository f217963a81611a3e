// The contact list's JSON API: POST /myapi/Hello with a JSON object of
// the parameters, for example {"who": {"name": "Ann"}}.
namespace myapi {
"META:API-BASE-PATH:/myapi/";

"META:API-METHOD:1";
function Hello(who) {
  var name = who === undefined ? 'world' : '' + who.name;
  return {greeting: 'Hello, ' + name + '!',
          contacts: OpenCodeLib('x-app://contacts/contacts_lib.js').ContactCount()};
}
}
