// Options arguments of script functions and methods: a script object or an
// option text, read into a name/value list.
#pragma once

class BmVariant;
class NameValueList;

// Empties list, then: an object whose class name is exactly "JsObject"
// gives one pair per member in member order (the member's name, its value
// as text); any other value is taken as text and parsed as name=value pairs
// separated by ';' (values may be quoted, names hold no blank). A malformed
// text raises "Invalid options" and returns 8 (the pairs before the fault
// stay); 5 when memory runs out. Touches only its arguments.
[[nodiscard]] int ReadOptionList(const BmVariant& value, NameValueList* list);
