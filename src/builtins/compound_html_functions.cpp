/*
 * Script calls that convert between Word documents, compound HTML and web HTML. Those that touch
 * files first pass CheckFileCall and resolve their URL to a path; the others work on text in
 * memory and check only the argument count. Converters that produce text write it into a BmBlock,
 * which AnswerBlock turns into the script's result. The HTML options come as one text of pairs,
 * read through ParseOptions, BoolOption and OptionText.
 */
#include "builtins/compound_html_functions.h"

#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "base/url_text.h"
#include "builtins/file_args.h"
#include "builtins/script_values.h"
#include "host/word_automation.h"
#include "util/compound_html.h"
#include "util/file_access.h"
#include "util/html_text.h"
#include "util/name_value_list.h"
#include "util/web_html.h"

namespace {

// The block keeps its own status, so a failure recorded while it was being filled is returned here
// and the script gets no partial text. On success the text is detached from the block, which must
// not be read for it afterwards.
int AnswerBlock(BmBlock* block, BmVariant* result) {
  if (block->status != 0) return block->status;
  BmStr text;
  block->DetachStr(&text);
  SetStrResult(result, std::move(text));
  return 0;
}

// «name=value; name» with names in any case; an unreadable text raises
// "Invalid options.".
int ParseOptions(JsArgList* args, NameValueList* options) {
  // Reads the second argument without a count check, so callers must have made sure of two
  // arguments. Any parse failure ends in the same message, whatever its status was.
  const BmStr text = (*args)[1]->ToStr();
  if (options->ParsePairs(std::string_view(text.Text(), text.length), ';', '=', true, false) != 0) {
    return RaiseError("Invalid options.");
  }
  return 0;
}

// Absent: off; present without a value or with "1": on; otherwise on only
// for exactly "true".
uint8_t BoolOption(const NameValueList& options, const char* name) {
  // For "remove-scripts; adjust-margins=1; bind-ext-data=0" the first two are on and the third
  // off. Values, unlike names, are case-sensitive: "TRUE" is off.
  const NameValuePair* pair = options.Find(name);
  if (pair == nullptr) return 0;
  const BmStr& value = pair->value;
  if (value.length == 0) return 1;
  auto is = [&value](const char* text) {
    // The lengths must agree before the bytes are compared, so "true1" doesn't match and the
    // comparison stays within the value.
    return value.length == std::strlen(text) && std::memcmp(value.Text(), text, value.length) == 0;
  };
  return is("1") || is("true") ? 1 : 0;
}

// An absent option and one without a value both come back as empty text; a caller can't tell them
// apart.
BmStr OptionText(const NameValueList& options, const char* name) {
  const NameValuePair* pair = options.Find(name);
  return pair != nullptr ? pair->value : BmStr();
}

std::string Text(const BmStr& text) { return std::string(text.Text(), text.length); }

}  // namespace

TARVO_BUILTIN(LoadWordHtmlFunction) {
  (void)atom;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = CheckedUrlPathArg(args, 0, position, &path)) return status;
  BmBlock block;
  if (int status = ConvertWordToHtml(path, &block)) return status;
  return AnswerBlock(&block, result);
}

TARVO_BUILTIN(PutWordHtmlFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 2)) return status;
  BmStr path;
  if (int status = CheckedUrlPathArg(args, 0, position, &path)) return status;
  // The template is only read by Word, so it takes no path rule.
  BmStr template_path;
  // An empty third argument counts as absent, and the template path then stays empty.
  if (args->count > 2 && !(*args)[2]->ToStr().IsEmpty()) {
    if (int status = UrlPathArg(args, 2, position, &template_path)) return status;
  }
  return ConvertHtmlToWord(path, (*args)[1]->ToStr(), template_path);
}

TARVO_BUILTIN(BuildCompoundHtmlFunction) {
  (void)atom;
  if (int status = CheckFileCall(args, env, 1)) return status;
  BmStr path;
  if (int status = CheckedUrlPathArg(args, 0, position, &path)) return status;
  TFile* stream = nullptr;
  if (int status = OpenFileStream(path, &stream, kFileModeRead, 0)) return status;
  BmBlock block;
  // The status is kept rather than returned at once, so that the stream is closed on failure too.
  const int status = BuildCompoundHtmlFromStream(stream, path, &block);
  (void)stream->Close();  // only read
  if (status != 0) return status;
  return AnswerBlock(&block, result);
}

TARVO_BUILTIN(ExtractCompoundHtmlFunction) {
  (void)atom, (void)result;
  if (int status = CheckFileCall(args, env, 2)) return status;
  BmStr path;
  // The target directory is the second argument here, unlike in the other file calls, where the
  // path comes first. It is resolved before the text is read, so a refused path extracts nothing.
  if (int status = CheckedUrlPathArg(args, 1, position, &path)) return status;
  const BmStr text = (*args)[0]->ToStr();
  TReadBufFile in(text.Text(), text.length);
  return ExtractCompoundHtmlToDir(&in, path);
}

TARVO_BUILTIN(GetCompoundHtmlAttcFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  const BmStr text = (*args)[0]->ToStr();
  TReadBufFile in(text.Text(), text.length);
  BmBlock block;
  if (int status = GetCompoundHtmlAttachment(&in, (*args)[1]->ToStr(), &block)) return status;
  return AnswerBlock(&block, result);
}

TARVO_BUILTIN(AdjustHtmlFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  NameValueList options;
  if (int status = ParseOptions(args, &options)) return status;
  AdjustHtmlOptions adjust;
  // An option not named in the text is off, so an empty option text leaves all five switches at 0.
  adjust.remove_scripts = BoolOption(options, "remove-scripts");
  adjust.remove_small_images = BoolOption(options, "remove-small-images");
  adjust.remove_empty_images = BoolOption(options, "remove-empty-images");
  adjust.bind_ext_data = BoolOption(options, "bind-ext-data");
  adjust.adjust_margins = BoolOption(options, "adjust-margins");
  const BmStr text = (*args)[0]->ToStr();
  TReadBufFile in(text.Text(), text.length);
  BmBlock block;
  // No status is taken from this call; AnswerBlock's look at the block's status is what reports a
  // failure.
  AdjustHtmlText(&in, &block, adjust);
  return AnswerBlock(&block, result);
}

TARVO_BUILTIN(BuildWebHtmlFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 2) return 16;
  NameValueList options;
  if (int status = ParseOptions(args, &options)) return status;
  const BmStr url = OptionText(options, "url");
  // The prefix ends in an open "res_id=", ready for an id. With the option "url=a" it is
  // "/tarvo_res?url=a&res_id=". A non-empty "url" wins, and "doc-url" and "elem-path" are then
  // ignored; without it both of their parameters are written, even when empty. The values are
  // encoded so that their own characters don't break up the query.
  std::string prefix = "/tarvo_res?";
  if (!url.IsEmpty()) {
    prefix += "url=" + Text(UrlEncodeStr(url));
  } else {
    prefix += "doc_url=" + Text(UrlEncodeStr(OptionText(options, "doc-url"))) +
              "&elem_path=" + Text(UrlEncodeStr(OptionText(options, "elem-path")));
  }
  prefix += "&res_id=";
  BmStr link_prefix;
  if (link_prefix.AssignBytes(prefix.data(), prefix.size()) != 0) return 5;
  const BmStr text = (*args)[0]->ToStr();
  TReadBufFile in(text.Text(), text.length);
  BmBlock block;
  if (int status = BuildWebHtmlText(&in, &block, link_prefix)) return status;
  return AnswerBlock(&block, result);
}

TARVO_BUILTIN(GetHtmlCharsetFunction) {
  (void)atom, (void)env, (void)position;
  if (args->count < 1) return 16;
  const BmStr text = (*args)[0]->ToStr();
  // The length goes along with the text, and the answer is text too, with no status to report.
  SetStrResult(result, GetHtmlCharsetText(text.Text(), text.length));
  return 0;
}
