// Two conversions of stored HTML (usually compound HTML) that applications
// ask for: the body prepared for showing inside a web page, and a cleaned
// page fit to store or show.
//
// Both read token by token with HtmlTagReader and write a new text; both run
// on the caller's thread and keep no state between calls.
//
// Cleaning with remove_scripts leaves nothing a browser would run: script,
// object, applet, iframe and noembed elements go with their content; embed,
// frame, base and refresh meta tags go; every attribute whose name begins
// with "on" goes, and every attribute whose value, with references decoded
// and white space and control bytes removed, is a script URL (javascript:,
// vbscript:, livescript:, any case) or a data URL that is not a raster image;
// comments, declarations, instructions and raw script text go. The tags that
// stay are written with their values escaped (HtmlTagReader::WriteToken).
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_str.h"

class HtmlTagReader;
class TFile;

// The content of the body (the whole text when it has no html and body
// tags) up to "</body>", "</html>" or the first compound-attc element,
// without Word's conditional comments and markers. Every relative
// reference to a resource (img and v:imagedata src, a href, any background)
// that has no scheme, no query, no leading '/' and does not end in ".htm"
// or ".html" becomes link_prefix followed by the reference with "./"
// dropped and every byte but letters, digits and '_' written as %XX.
[[nodiscard]] int BuildWebHtmlText(TFile* in, BmBlock* out, const BmStr& link_prefix);
// One rewrite of the rule above on the current tag; *written tells that the
// tag was written (then the status is the block's).
[[nodiscard]] int RewriteWebHtmlLinks(HtmlTagReader* reader, const char* attr_name, BmBlock* out,
                                      const BmStr& link_prefix, bool* written);

struct AdjustHtmlOptions {
  uint8_t remove_scripts = 0;
  uint8_t remove_small_images = 0;   // 1-5 pixels wide or high, or 88 by 31
  uint8_t remove_empty_images = 0;   // img tags without src
  uint8_t bind_ext_data = 0;         // link tags dropped, images fetched into attachments
  uint8_t adjust_margins = 0;        // Word's layout repairs
};

// The cleaned page; with bind_ext_data fetched images follow as
// compound-attc elements before "</html>" (or at the end). Write failures
// stay in the block's status.
void AdjustHtmlText(TFile* in, BmBlock* out, const AdjustHtmlOptions& options);
// The image rules on the current img or v:imagedata tag. Only http and
// https images are fetched, by the page's "x-source-url" base when the
// reference is relative; an image that cannot be fetched loses its src.
void AdjustHtmlImage(HtmlTagReader* reader, const AdjustHtmlOptions& options);

// True when a raw attribute value would run as script in a browser: a
// script URL anywhere in it, or a data URL other than a raster image.
bool IsScriptAttributeValue(const char* value, uint64_t code_page);
