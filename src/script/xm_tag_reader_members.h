// The script members of the XML pull reader (XmTagReader), for code that
// hands a reader to a script while it reads a document: TagName; Init,
// ReadNext, GetAttr and ReadTagGroup. No property can be set (15).
#pragma once

// Fills XmTagReader's member tables. Start-up, before scripts run; calling
// it again changes nothing.
void RegisterXmTagReaderMembers();
