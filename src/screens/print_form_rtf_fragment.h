// Embedded RTF fragments of print forms (the RTF element): pieces of
// ready-made RTF, often whole documents made elsewhere, merged into the RTF
// writer's output where the element stands.
#pragma once

#include <string>

class TFile;
struct PrintFormDoc;

// Enters the names of the fragment's font table in doc's font list (names
// compared without case); fonts of a charset other than Cyrillic 204 stay
// out. A fragment that does not read ends where it stops reading.
void CollectRtfFragmentFonts(PrintFormDoc* doc, const std::string& fragment);

// Copies the fragment into out token by token: its font table, colour table
// and style sheet are left as empty groups, its style and colour references
// are dropped and its font references 0 to 15 renumbered to the output's
// font table (a font its table did not give, or gave in a foreign charset,
// keeps its number). What was copied before a reader failure stays. Group
// ends beyond the fragment's own groups are dropped and groups it leaves
// open are closed, so the document around it keeps its shape.
void WriteRtfFragment(PrintFormDoc* doc, const std::string& fragment, TFile* out);
