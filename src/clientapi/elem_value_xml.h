// Elements, documents and forms in the value XML (script/js_value_xml.h).
//
//   element value  <n><rec QARSO-FORM="url" QARSO-FORM-ELEM="doc.rec">
//                  children</rec>CR LF</n>   (no VALUE-TYPE; a free-form
//                  element is written as its own XML, without QARSO-FORM)
//   a scalar element (no children, not a record) is written as its value
//   document       <n VALUE-TYPE="XmDoc"><top ...>...</top></n>
//   form           <n VALUE-TYPE="XmForm">form XML</n>
//   form element   <n VALUE-TYPE="XmFormElem">form XML</n>  (written only)
//
// QARSO-FORM is read only for URLs that pass the design-database check, so
// a value text cannot make the server fetch an arbitrary URL.
#pragma once

// Enters the writers and readers into the value XML table. Start-up.
void RegisterElemValueXml();
