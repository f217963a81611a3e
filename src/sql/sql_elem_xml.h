// The element XML that SQL storage keeps in record and MULTIPLE columns,
// reached through a hook table.
//
// Element trees are written to and read from XML by the document layer's
// element XML, which is not part of the element folder yet. Until it is,
// the storage calls these three entries; whoever builds the element XML
// sets them at start-up (before storages are used, read without a lock
// afterwards), and tests set fakes. An entry left null answers 3 with
// "Element XML is not available".
#pragma once

class BmBlock;
class BmStr;
class XmElem;
class XmTagReader;

struct SqlElemXmlHooks {
  // The element and its subtree as XML text in the process code page,
  // appended to block (the tag named by the element's name atom).
  int (*writeXml)(XmElem* element, BmBlock* block) = nullptr;
  // Reads the first tag of an XML text into the element.
  int (*readXmlText)(XmElem* element, const BmStr& text) = nullptr;
  // Reads the tag the reader stands on into the element and leaves the
  // reader on the next tag, or on no tag (TagName empty) when the text
  // ends.
  int (*readElemXml)(XmElem* element, XmTagReader* reader) = nullptr;
};

SqlElemXmlHooks& GetSqlElemXmlHooks();

// The three calls through the table.
[[nodiscard]] int WriteElemXml(XmElem* element, BmBlock* block);
[[nodiscard]] int ReadElemXmlText(XmElem* element, const BmStr& text);
[[nodiscard]] int ReadElemXml(XmElem* element, XmTagReader* reader);
