// Compound HTML: one text holding an HTML page and the files it uses.
//
// Format (bytes in the process code page):
//   1. an HTML text;
//   2. the attachment elements, right before the first "</html>" end tag,
//      or after the last byte when there is none. One element is
//        [CR LF]                  only from the directory packer
//        <compound-attc path="NAME" data="BASE64"/> CR LF
//      NAME is a relative path with '/' or '\' as separator (readers take
//      both alike) and holds no '"'; BASE64 is the file in lines of 60
//      characters (45 bytes), every line followed by CR LF, nothing for an
//      empty file.
// Readers take any tag named compound-attc (without case) wherever it is;
// "path" and "data" are taken as written, the data decoded as Base64.
//
// Files go through the layered file access. Extraction writes only inside
// the target folder: absolute names and ".." segments are refused (12).
// Status codes of the file layer and of Base64 (13) pass up unchanged; no
// message is raised here. No shared state; any thread.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_str.h"

class HtmlTagReader;
class TFile;

// Packs the HTML file and every other file below its folder.
[[nodiscard]] int BuildCompoundHtmlFromFile(const BmStr& html_path, BmBlock* out);
// The same with the HTML read from a stream. Tokens are written back in the
// reader's form; images given by an absolute location inside the folder
// are copied beside the page first (EmbedWordHtmlImage); Word's layout is
// repaired on the way (ApplyHtmlLayoutRepairs).
[[nodiscard]] int BuildCompoundHtmlFromStream(TFile* stream, const BmStr& html_path, BmBlock* out);
// For an img or embed tag whose src names a file by drive path or URL: a
// copy of the file under a fresh six-digit name in the page's folder, the
// src pointing at it, "v:shapes" removed and the tag written (*written).
// Only files inside the page's folder are taken; anything else leaves the
// tag alone. Always 0.
[[nodiscard]] int EmbedWordHtmlImage(HtmlTagReader* reader, const BmStr& html_path, BmBlock* out,
                                     bool* written);
// One element per file below the page's folder but the page itself, in
// listing order; 12 for a page path without a folder.
[[nodiscard]] int AddCompoundAttachmentsFromDir(const BmStr& html_path, BmBlock* out);
// base_dir and dir end with a separator; names are paths relative to
// base_dir.
[[nodiscard]] int AddCompoundAttachmentsRecursive(const BmStr& html_path, const BmStr& base_dir,
                                                  const BmStr& dir, BmBlock* out);
// The text with one more element before its first "</html>" (any case,
// anywhere), or at its end.
BmStr AddCompoundHtmlAttachment(const BmStr& text, const BmStr& name, const BmBlock& data);

// Plain HTML whose img, v:imagedata, embed, object and link references to
// attachments carry their data as "data:<type>;base64," URIs; the elements
// are dropped. A text without elements is copied unchanged.
[[nodiscard]] int InlineCompoundHtmlAttachments(const BmBlock& in, BmBlock* out);
// The attribute of the tag becomes a data URI of the attachment it names in
// store (a leading "./" ignored; '\' and '/' alike, case counts). Always 0.
[[nodiscard]] int ResolveCompoundReference(HtmlTagReader* reader, HtmlTagReader* store,
                                           const char* attr_name);

// Writes the compound text as a new HTML file (an existing one is not
// touched: the open fails) and its attachments and data-URI images as
// files beside it.
[[nodiscard]] int ExtractCompoundHtmlToDir(TFile* in, const BmStr& html_path);
// An img tag whose src is a Base64 data URI: the image saved as
// "<number>.gif|.jpg|.png" in dir and the tag written pointing at it
// (*written). Anything else: 0 and nothing written.
[[nodiscard]] int SaveDataUriImage(HtmlTagReader* reader, BmBlock* out, const BmStr& dir,
                                   uint64_t number, bool* written);
// The compound-attc element's data as a file under dir; 3 without data, 12
// for a name that is empty, absolute or climbs out with "..".
[[nodiscard]] int SaveCompoundAttachment(HtmlTagReader* reader, const BmStr& dir);
// The data of the first element whose path, '\' read as '/', equals name
// without case: 0, 3 without data, 4 when there is none, or the decoding
// status.
[[nodiscard]] int GetCompoundHtmlAttachment(TFile* in, const BmStr& name, BmBlock* out);

// Word's layout repairs on the current token: a "span" (exact case) style's
// "position:absolute", a "p" style's "margin-left:-" and, in a comment
// holding "[if gte ", "margin-top:-" lose their first character to '_'.
void ApplyHtmlLayoutRepairs(HtmlTagReader* reader);
