// DocLoadOptions: the options of reading a document or an element from XML.
//
// The element reader (elem_xml.h) reads the four flags below; the documents
// folder fills them from its own load options (the record is the documents'
// load options record, kept here because the element reader lies below the
// documents). A value-initialised record is the plain load of XML text.
#pragma once

#include <cstdint>

struct DocLoadOptions {
  // Child tag names are matched without their namespace prefix.
  uint8_t DropNamespaces = 0;
  // The VALUE attribute of string elements (for the user's language) gives
  // the value; "##" code in it is run.
  uint8_t UiText = 0;
  // "##" code in the text of string elements is run.
  uint8_t UiTextValues = 0;
  // Attributes of a tag are not applied to same-named children.
  uint8_t SimulateParse = 0;
};
