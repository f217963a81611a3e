/*
 * Turns page text that mixes markup with script into one token stream for JsParser, so a page
 * parses as a single program. ParseCodePage installs CodePageNextToken as the parser's hook; each
 * call hands over either a ready statement that writes a piece of text or an expression, a LOOP
 * tag token, or the next token of a script block read by an inner parser. JsCodePageReader carries
 * the state between calls: the offset reached, the owed semicolon and whether a block is still
 * being read. Line numbers are carried forward at each step, so errors point into the page.
 */
#include "script/js_code_page.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "base/utf8_char.h"
#include "markup_chars.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"

namespace {

// Process-wide default, read when DefaultCodePageOptions builds its options; options already built
// keep their value. Relaxed access is enough because the flag stands alone and publishes no other
// data.
std::atomic<bool> gBracketsStyle{false};

using NodePtr = std::unique_ptr<JsSyntaxNode>;

// Gives an empty pointer when memory runs out instead of throwing, so a caller has to test the
// result before using it; the output builders turn that into status 5.
NodePtr NewNode(int32_t kind, JsSourcePos position) {
  return NodePtr(new (std::nothrow) JsSyntaxNode(kind, position));
}

// The catch variable of guarded output: a name no script can write, so it
// never hides or replaces a name of the page.
uint64_t GuardVariableAtom() {
  static const uint64_t atom = MemberNameTable().InternText(" output error");
  return atom;
}

// Counts only '\n', so a CR LF pair counts as one line and a lone CR as none.
uint64_t CountLineFeeds(const char* from, const char* to) {
  uint64_t n = 0;
  for (const char* p = from; p < to; ++p) n += *p == '\n';
  return n;
}

// The bound p + n <= end keeps memcmp inside the text, which need not end in a zero byte. A marker
// cut off by the end does not match.
const char* FindText(const char* from, const char* end, const char* marker) {
  const size_t n = strlen(marker);
  for (const char* p = from; p + n <= end; ++p) {
    if (memcmp(p, marker, n) == 0) return p;
  }
  return nullptr;
}

// outputObject.outputMethod(args...) as a path node; args are taken.
NodePtr OutputCall(const JsCodePageOptions& options, JsSourcePos position, NodePtr first,
                   NodePtr second) {
  NodePtr path = NewNode(kNodePath, position);
  if (!path) return nullptr;
  auto* object = new (std::nothrow) JsPathElem();
  // The path owns an element only once Append has succeeded, so a failed append must delete it
  // here. After success the path node frees it, and the later returns need no cleanup.
  if (object == nullptr || path->path.Append(object) != 0) {
    delete object;
    return nullptr;
  }
  object->name = options.outputObject;
  auto* call = new (std::nothrow) JsPathElem();
  if (call == nullptr || path->path.Append(call) != 0) {
    delete call;
    return nullptr;
  }
  call->elemKind = kPathCall;
  call->name = options.outputMethod;
  // An empty argument is skipped, which is how a call with one argument is made. The pointer is
  // released only after Append took it, so on failure the NodePtr still frees the node.
  for (NodePtr* arg : {&first, &second}) {
    if (!*arg) continue;
    if (call->args.Append(arg->get()) != 0) return nullptr;
    (void)arg->release();
  }
  return path;
}

NodePtr LiteralNode(JsSourcePos position, const BmVariant& value) {
  NodePtr node = NewNode(kNodeLiteral, position);
  if (node) node->value = value;
  return node;
}

// Plain text of an HTML fragment: tags dropped, character references
// decoded (the entities of markup-escaped script: &amp; &lt; &gt; &quot;
// &apos; &nbsp; and numeric ones).
std::string HtmlToPlainText(const char* from, const char* to) {
  static const struct {
    const char* name;
    const char* text;
  } kEntities[] = {{"amp", "&"},   {"lt", "<"},   {"gt", ">"},
                   {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  std::string out;
  // One pass, and decoded text is never scanned again: "&amp;lt;" gives "&lt;", not "<". A '<'
  // without a later '>' and a reference that is not recognised are copied as they stand.
  for (const char* p = from; p < to; ++p) {
    if (*p == '<') {
      const char* close = static_cast<const char*>(memchr(p, '>', to - p));
      if (close != nullptr) {
        p = close;
        continue;
      }
    }
    if (*p == '&') {
      const char* semi = static_cast<const char*>(memchr(p, ';', to - p));
      // Limits the name between '&' and ';' to nine characters, so a stray '&' far ahead of some
      // semicolon stays plain text.
      if (semi != nullptr && semi - p <= 10) {
        std::string name(p + 1, semi);
        bool done = false;
        for (const auto& entity : kEntities) {
          if (name == entity.name) {
            out += entity.text;
            done = true;
          }
        }
        // For "&#x41;" the name is "#x41", the digits start at "41" and base 16 gives 65, the
        // letter A. Trailing characters that are no digits, zero and values from 0x110000 up leave
        // the reference undecoded.
        if (!done && name.size() > 1 && name[0] == '#') {
          const bool hex = name[1] == 'x' || name[1] == 'X';
          const char* digits = name.c_str() + (hex ? 2 : 1);
          char* end = nullptr;
          unsigned long code = strtoul(digits, &end, hex ? 16 : 10);
          if (end != digits && *end == 0 && code > 0 && code < 0x110000) {
            char buffer[8];
            int n = Utf8EncodeChar(buffer, static_cast<uint32_t>(code), sizeof buffer);
            out.append(buffer, n);
            done = true;
          }
        }
        if (done) {
          p = semi;
          continue;
        }
      }
    }
    out += *p;
  }
  return out;
}

// The statement of an output: literal text, or an expression parsed at the
// outer position.
int MakeLiteralOutput(JsCodePageReader* reader, JsSourcePos position, const char* from,
                      const char* to, NodePtr* out) {
  BmVariant text;
  BmStr bytes;
  if (to > from && bytes.AssignBytes(from, to - from) != 0) return 5;
  text.SetString(static_cast<BmStr&&>(bytes));
  // Literal text is written with a second argument of false, while an expression's output call has
  // the value alone.
  BmVariant no;
  no.SetBool(false);
  NodePtr first = LiteralNode(position, text);
  NodePtr second = LiteralNode(position, no);
  if (!first || !second) return 5;
  *out = OutputCall(reader->options, position, std::move(first), std::move(second));
  return *out ? 0 : 5;
}

int MakeExpressionOutput(JsCodePageReader* reader, JsSourcePos position, const BmStr& source,
                         NodePtr* out) {
  JsSyntaxNode* parsed = nullptr;
  if (int status = ParseScript(source, position, &parsed)) return status;
  NodePtr expression(parsed);
  // A literal cannot fail while it is evaluated, so it goes without the guard even when
  // guardOutput is on. The kind is read here because the next line gives the expression away.
  const bool guarded = reader->options.guardOutput && expression->kind != kNodeLiteral;
  NodePtr call = OutputCall(reader->options, position, std::move(expression), nullptr);
  if (!call) return 5;
  if (!guarded) {
    *out = std::move(call);
    return 0;
  }
  NodePtr error_value = NewNode(kNodePath, position);
  if (!error_value) return 5;
  auto* elem = new (std::nothrow) JsPathElem();
  if (elem == nullptr || error_value->path.Append(elem) != 0) {
    delete elem;
    return 5;
  }
  elem->name = GuardVariableAtom();
  NodePtr write_error = OutputCall(reader->options, position, std::move(error_value), nullptr);
  // The guarded form amounts to try { Response.Write(expr) } catch (e) { Response.Write(e) } with
  // the default output names: an expression that fails writes its error in its place, and the rest
  // of the page goes on.
  NodePtr guard = NewNode(kNodeTry, position);
  if (!write_error || !guard) return 5;
  guard->body = call.release();
  guard->expr.atom = GuardVariableAtom();
  guard->left = write_error.release();
  *out = std::move(guard);
  return 0;
}

// Hands a prepared statement to the parser, ending it with a semicolon.
void DeliverStatement(JsParser* parser, JsCodePageReader* reader, NodePtr statement) {
  // Frees a node still held from before, since the slot is about to be overwritten; the parser
  // owns the new one from here on. The flag makes the next call to the hook return the semicolon.
  delete parser->preparedNode;
  parser->preparedNode = statement.release();
  parser->tokenKind = kTokenPreparedNode;
  reader->pendingSemicolon = 1;
}

void DeliverSemicolon(JsParser* parser) {
  parser->tokenKind = kTokenPunctuation;
  parser->punct = ';';
}

// The next token of the inner parser, copied to the outer one.
int InnerToken(JsParser* parser, JsCodePageReader* reader) {
  JsParser& inner = reader->inner;
  int status = inner.NextToken();
  // Copied before the status is checked, so that when the inner parser fails ParseCodePage reports
  // the line inside the block.
  parser->pos.line = inner.pos.line;
  if (status != 0) return status;
  // The end of a block is not the end of the page. It becomes a semicolon, so "<% a() %><% b() %>"
  // reads as a(); b(); and the next call goes back to the page text.
  if (inner.tokenKind == kTokenEnd) {
    reader->innerMode = 0;
    DeliverSemicolon(parser);
    return 0;
  }
  parser->tokenKind = inner.tokenKind;
  parser->name = inner.name;
  parser->value = inner.value;
  parser->opCode = inner.opCode;
  parser->cmpCode = inner.cmpCode;
  parser->keyword = inner.keyword;
  parser->punct = inner.punct;
  return 0;
}

// The dot is included so that "::a.b" takes a whole member path as its expression.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// Reads the attributes of a tag body (after its name) into list. 3 when
// markup follows the tag's end.
int ReadTagAttributes(const char* p, const char* end, NameValueList* list) {
  // The list is reused from tag to tag, so it is emptied first. From ` name="row" max=3 /` come
  // name = row and max = 3, and the final slash is ignored. An attribute without '=' gets an empty
  // value, and a quoted value may hold blanks and '>'.
  list->Clear();
  while (p < end) {
    while (p < end && IsBlank(*p)) ++p;
    if (p == end) break;
    if (*p == '>') return 3;  // the tag ended and more follows
    if (*p == '/' && p + 1 == end) break;
    const char* name = p;
    while (p < end && !IsBlank(*p) && *p != '=' && *p != '>') ++p;
    std::string_view attr_name(name, p - name);
    std::string_view value;
    while (p < end && IsBlank(*p)) ++p;
    if (p < end && *p == '=') {
      ++p;
      while (p < end && IsBlank(*p)) ++p;
      if (p < end && (*p == '"' || *p == '\'')) {
        const char quote = *p++;
        const char* start = p;
        while (p < end && *p != quote) ++p;
        value = std::string_view(start, p - start);
        if (p < end) ++p;
      } else {
        const char* start = p;
        while (p < end && !IsBlank(*p) && *p != '>') ++p;
        value = std::string_view(start, p - start);
      }
    }
    if (list->AppendPair(attr_name, value) == nullptr) return 5;
  }
  return 0;
}

}  // namespace

void SetCodePageBracketsStyle(bool on) { gBracketsStyle.store(on, std::memory_order_relaxed); }

JsCodePageOptions DefaultCodePageOptions() {
  JsCodePageOptions options;
  options.bracketStyle = gBracketsStyle.load(std::memory_order_relaxed) ? 1 : 0;
  options.outputObject = MemberNameTable().InternText("Response");
  options.outputMethod = MemberNameTable().InternText("Write");
  return options;
}

// Each style and mode flag is set anew, also when the text does not name it: asp-style then
// becomes 1 and the others 0, replacing what DefaultCodePageOptions chose. The output names and
// guardOutput are left alone, and text that cannot be split into pairs changes nothing.
int ParseCodePageOptions(JsCodePageOptions* options, const BmStr& text) {
  NameValueList pairs;
  if (pairs.ParsePairs(std::string_view(text.Text(), text.length), ';', '=', false, false) != 0) {
    return RaiseError("Invalid load options.");
  }
  auto flag = [&pairs](const char* name, uint8_t absent) -> uint8_t {
    const NameValuePair* pair = pairs.Find(name);
    if (pair == nullptr) return absent;
    const char* value = pair->value.Text();
    // A name with an empty value, "1" or "true" switches the flag on; any other value, such as
    // "yes", switches it off.
    return pair->value.length == 0 || strcmp(value, "1") == 0 || strcmp(value, "true") == 0;
  };
  options->aspStyle = flag("asp-style", 1);
  options->bracketStyle = flag("bracket-style", 0);
  options->webbinderStyle = flag("webbinder-style", 0);
  options->strictErrors = flag("strict-errors", 0);
  options->callerEnv = flag("caller-env", 0);
  return 0;
}

// The reader keeps only a pointer to the text, so the caller's buffer must stay in place until
// this returns.
int ParseCodePageText(const char* text, uint64_t length, JsSourcePos position,
                      const JsCodePageOptions& options, JsSyntaxNode** out) {
  JsCodePageReader reader;
  reader.text = text;
  reader.length = length;
  reader.options = options;
  return ParseCodePage(&reader, position, out);
}

int ParseCodePage(JsCodePageReader* reader, JsSourcePos position, JsSyntaxNode** out) {
  JsParser parser;
  parser.pos = position;
  parser.hook = &CodePageNextToken;
  parser.hookData = reader;
  // The first token has to be loaded before ParseProgram runs. It already comes through the hook,
  // so a page that starts with bad script can fail here.
  int status = parser.NextToken();
  if (status == 0) status = parser.ParseProgram(out);
  if (status == 0) return 0;

  BmErrorInfo* current = CurrentErrorFor(status);
  BmStr text = current != nullptr ? current->GetMessageText() : BmStr();
  // A message that already starts with this prefix is passed on unchanged, so the heading and
  // position are not added twice.
  if (strncmp(text.Text(), "JavaScript syntax error", 23) == 0) return status;
  BmStr message = StrConcat(BmStr::FromText("JavaScript syntax error.\n"),
                            FormatSourcePosition(parser.pos.source, parser.pos.line));
  // Status 13 carries no more than "syntax error", so the new message replaces it. Other failures
  // keep their own error as the inner one.
  if (status == 13) return RaiseError(message);
  return RaiseErrorWithInner(message.Text(), status);
}

int CodePageNextToken(JsParser* parser, void* data) {
  auto* reader = static_cast<JsCodePageReader*>(data);
  // The order of these checks matters: the owed semicolon must come before any new text, and an
  // open block must be used up before the page is scanned again.
  if (reader->pendingSemicolon) {
    reader->pendingSemicolon = 0;
    DeliverSemicolon(parser);
    return 0;
  }
  if (reader->innerMode) return InnerToken(parser, reader);

  const char* begin = reader->text + reader->position;
  const char* end = reader->text + reader->length;
  if (begin >= end) {
    parser->tokenKind = kTokenEnd;
    return 0;
  }
  const JsCodePageOptions& options = reader->options;
  const char* marker = nullptr;
  for (const char* p = begin; p + 1 < end; ++p) {
    if ((options.aspStyle && p[0] == '<' && p[1] == '%') ||
        (options.bracketStyle && p[0] == '[' && p[1] == '[') ||
        (options.webbinderStyle && p[0] == ':' && p[1] == ':')) {
      marker = p;
      break;
    }
  }

  // Taken before the line count moves on, so the statement carries the line on which its piece of
  // the page begins.
  JsSourcePos position = parser->pos;
  NodePtr statement;
  const char* literal_end = end;  // literal output up to here unless a marker is handled
  const char* next = end;
  // Text ahead of a marker goes out as a statement of its own. The offset then stops at the
  // marker, and a later call finds it at begin and handles it.
  if (marker != nullptr && marker > begin) {
    literal_end = next = marker;
  } else if (marker == begin) {
    const char* body = begin + 2;
    if (begin[0] == '<') {
      const char* close = FindText(body, end, "%>");
      if (close != nullptr) {
        next = close + 2;
        if (body < close && *body == '=') {
          BmStr source;
          if (source.AssignBytes(body + 1, close - body - 1) != 0) return 5;
          if (int status = MakeExpressionOutput(reader, position, source, &statement)) {
            return status;
          }
        } else {
          if (reader->code.AssignBytes(body, close - body) != 0 && close > body) return 5;
          if (close == body) reader->code.Free();
          // Tags and script blocks return from inside this branch and never reach the shared
          // update at the end, so the offset moves past the closing "%>" here.
          reader->position = next - reader->text;
          int status = ClassifyCodeBlock(reader->code, parser);
          if (status == 0) {
            parser->pos.line += CountLineFeeds(begin, next);
            return 0;
          }
          if (status == 3) return 13;  // markup after a LOOP tag: a syntax error
          if (status != 4) return status;
          JsParser& inner = reader->inner;
          if (int set = inner.SetText(reader->code)) return set;
          // The inner parser starts at the page's current line and counts the block's own lines,
          // which InnerToken copies back. Adding CountLineFeeds here as well would count them
          // twice.
          inner.pos = parser->pos;
          reader->innerMode = 1;
          return InnerToken(parser, reader);
        }
      }
    } else if (begin[0] == '[') {
      const char* close = FindText(body, end, "]]");
      if (close != nullptr) {
        next = close + 2;
        // The body is markup, so it is turned into plain text before parsing: "[[a &lt; b]]"
        // becomes the expression a < b.
        std::string plain = HtmlToPlainText(body, close);
        BmStr source;
        if (!plain.empty() && source.AssignBytes(plain.data(), plain.size()) != 0) return 5;
        if (int status = MakeExpressionOutput(reader, position, source, &statement)) return status;
      }
    } else {
      const char* name_end = body;
      while (name_end < end && IsNameChar(*name_end)) ++name_end;
      if (name_end < end && name_end > body) {
        next = name_end;
        BmStr source;
        if (source.AssignBytes(body, name_end - body) != 0) return 5;
        if (int status = MakeExpressionOutput(reader, position, source, &statement)) return status;
      } else if (name_end == body) {
        literal_end = next = body;  // "::" without a name is text
      }
    }
  }
  // No statement was made for plain text, for "::" without a name, or for a "<%" or "[[" that is
  // never closed. In that last case literal_end is still the end of the page, so all the rest is
  // written as text.
  if (!statement) {
    if (int status = MakeLiteralOutput(reader, position, begin, literal_end, &statement)) {
      return status;
    }
  }
  parser->pos.line += CountLineFeeds(begin, next);
  reader->position = next - reader->text;
  DeliverStatement(parser, reader, std::move(statement));
  return 0;
}

// Returns 0 when the block is a tag and its token is set, 4 when it is ordinary script, 3 when
// something follows the end of a LOOP tag, and 5 when memory runs out.
int ClassifyCodeBlock(const BmStr& code, JsParser* parser) {
  const char* p = code.Text();
  const char* end = p + code.length;
  if (p < end && *p == '/') {
    parser->tokenKind = kTokenCloseTag;
    if (parser->name.AssignBytes(p + 1, end - p - 1) != 0 && end - p > 1) return 5;
    if (end - p == 1) parser->name.Free();
    return 0;
  }
  const char* name_end = p;
  while (name_end < end &&
         ((*name_end >= 'a' && *name_end <= 'z') || (*name_end >= 'A' && *name_end <= 'Z') ||
          (*name_end >= '0' && *name_end <= '9') || *name_end == '-' || *name_end == ':' ||
          *name_end == '_')) {
    ++name_end;
  }
  // The name must be exactly LOOP, in capitals and at the very start of the block: "<%loop%>",
  // "<%LOOPS%>" and "<% LOOP%>" are all script.
  if (name_end - p != 4 || memcmp(p, "LOOP", 4) != 0) return 4;
  // Keeps script that merely uses the name, such as "LOOP(1)" or "LOOP=2", from being taken for a
  // tag.
  if (name_end < end && !IsBlank(*name_end) && *name_end != '/' && *name_end != '>') return 4;
  if (int status = ReadTagAttributes(name_end, end, &parser->tagAttributes)) return status;
  parser->tokenKind = kTokenOpenTag;
  parser->name = BmStr::FromText("LOOP");
  return 0;
}

// Only the inside of "<% %>" pairs changes; the text around them is copied as it is. For example
// "<%\b if(a)\{b()\}%>" becomes "<% if(a){b()}%>": the control word goes, its following blank
// stays, and the escaped braces lose their backslash.
BmStr StripRtfFromCodeBlocks(const BmStr& text) {
  const char* p = text.Text();
  const char* end = p + text.length;
  std::string out;
  while (p < end) {
    const char* open = FindText(p, end, "<%");
    const char* close = open != nullptr ? FindText(open + 2, end, "%>") : nullptr;
    const char* early_close = FindText(p, end, "%>");
    // Without a complete pair ahead, or with a "%>" before the next "<%", the blocks cannot be
    // matched up, so the rest is copied untouched, later blocks included.
    if (open == nullptr || close == nullptr || (early_close != nullptr && early_close < open)) {
      out.append(p, end);
      break;
    }
    out.append(p, open);
    out += "<%";
    for (const char* q = open + 2; q < close;) {
      if (*q == '\\') {
        ++q;
        // A control word: the backslash, its letters and digits are dropped;
        // a brace that ends it stays once.
        while (q < close &&
               ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z') || (*q >= '0' && *q <= '9'))) {
          ++q;
        }
        if (q < close && (*q == '{' || *q == '}')) out += *q++;
        continue;
      }
      // A brace without a backslash is RTF grouping and is dropped; the script's own braces arrive
      // escaped and were kept above.
      if (*q != '{' && *q != '}') out += *q;
      ++q;
    }
    out += "%>";
    p = close + 2;
  }
  BmStr result;
  if (!out.empty()) (void)result.AssignBytes(out.data(), out.size());  // empty without memory
  return result;
}
