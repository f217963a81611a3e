// Class objects and class-object arrays in the value XML (js_value_xml.h):
//
//   <n VALUE-TYPE="Object" CLASS="ns.Point"><x VALUE-TYPE="integer">1</x></n>
//   <n VALUE-TYPE="Array" CLASS="ns.Point"><e .../><e VALUE-TYPE="null"/></n>
//
// CLASS is the class's full name; classes are looked up in the calling
// thread's current code collection. Reading constructs each object with no
// arguments first, then sets its properties: class-typed and array
// properties are filled in place, the others through SetProperty and its
// type checks.
#pragma once

class JsClassObject;
class JsClassObjectsArray;
class XmTagReader;

// The reader on the element's start tag; on 0 past its end.
[[nodiscard]] int ReadClassObjectXml(XmTagReader* reader, JsClassObject* object);
[[nodiscard]] int ReadClassObjectsArrayXml(XmTagReader* reader, JsClassObjectsArray* array);

// Enters the writers and readers into the value XML table. Start-up.
void RegisterClassObjectValueXml();
