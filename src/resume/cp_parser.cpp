/*
 * Gives scripts a parser for resume text. The global function ContentParser makes a CpParser, and
 * member access on it goes through static tables to small handlers that check arguments and pass
 * the work to the CvText inside the parser. A script loads plain text or HTML, runs the passes,
 * then reads RespXml or Emails. The tables are shared by all parsers while the text belongs to
 * one, and they have to be filled before the first lookup.
 */
#include "resume/cp_parser.h"

#include <new>
#include <utility>

#include "script/global_code_bindings.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "util/global_settings.h"

MemberHandlerTable CpParser::getters;
MemberHandlerTable CpParser::setters;
MemberHandlerTable CpParser::methods;

namespace {

// A reference into the parser itself, so what one handler changes is seen by the next call on the
// same object.
CvText& Text(BmObject* object) { return static_cast<CpParser*>(object)->text; }

bool HasArgument(const VariantArray* args) { return args != nullptr && args->count >= 1; }

int RespXml(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* result) {
  result->SetString(CpParserRespXml(Text(object)));
  return 0;
}

// Makes a new array on each read, so changes a script makes to it do not reach the parser. If an
// append fails, the array is released with what it holds and no partial list is given out.
int Emails(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* result) {
  const CvText& text = Text(object);
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  for (const auto& email : text.Emails) {
    BmVariant value;
    value.SetString(email);
    if (int status = array->AppendHeld(std::move(value))) {
      array->Release();
      return status;
    }
  }
  result->SetObject(array);  // the new array's reference goes to the caller
  return 0;
}

int MultiCurrency(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant*) {
  if (!HasArgument(args)) return 16;
  bool on = false;
  const int status = (*args)[0]->ToBool(&on);
  // Stored as 1 or 0, and only after a successful conversion; otherwise the old setting stays.
  if (status == 0) Text(object).MultiCurrency = on ? 1 : 0;
  return status;
}

int LoadPlainText(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant*) {
  if (!HasArgument(args)) return 16;
  return Text(object).LoadPlainText((*args)[0]->ToStr());
}

int LoadHtml(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant*) {
  if (!HasArgument(args)) return 16;
  return Text(object).LoadHtml((*args)[0]->ToStr());
}

// Takes no text of its own: the passes run on what a load call put into the CvText.
int ParseResume(BmObject* object, VariantArray*, JsEnvironment*, BmVariant*) {
  return Text(object).RunPasses();
}

int ParsePersonName(BmObject* object, VariantArray*, JsEnvironment*, BmVariant*) {
  return Text(object).RunNamePasses();
}

int SetStartMark(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant*) {
  if (!HasArgument(args)) return 16;
  const BmStr mark = (*args)[0]->ToStr();
  std::vector<BmStr> words;
  uint64_t start = 0;
  // Runs one step past the last character so that the final word is closed like the others. For
  // "ab  c" the steps at 2 and 5 store "ab" and "c", while the second blank at 3 finds i equal to
  // start and adds nothing. Only the blank separates words; a tab stays inside one.
  for (uint64_t i = 0; i <= mark.length; ++i) {
    if (i < mark.length && mark.data[i] != ' ') continue;
    if (i > start) {
      BmStr word;
      if (word.AssignBytes(mark.data + start, i - start) == 0) words.push_back(std::move(word));
    }
    start = i + 1;
  }
  // Replaces the earlier list as a whole, so an empty mark clears it.
  Text(object).StartMark = std::move(words);
  return 0;
}

int RemoveEmailBySuffix(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant*) {
  if (!HasArgument(args)) return 16;
  Text(object).RemoveEmailBySuffix((*args)[0]->ToStr());
  return 0;
}

int CreateContentParser(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&,
                        BmVariant* result) {
  CpParser* parser = CpParser::New();
  if (parser == nullptr) return 5;
  result->SetObject(parser);  // the new parser's reference goes to the caller
  return 0;
}

}  // namespace

CpParser* CpParser::New() { return new (std::nothrow) CpParser(); }

BmStr CpParser::GetClassName() const { return BmStr::FromText("CpParser"); }

int CpParser::GetProperty(uint64_t atom, BmVariant* out) {
  return GetByTable(getters, this, atom, out);
}

int CpParser::SetProperty(uint64_t atom, const BmVariant& value) {
  return SetByTable(setters, this, atom, value);
}

int CpParser::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos&,
                         BmVariant* result) {
  // The table's answer is final: an unknown name is not passed on to BmObject.
  return CallByTable(methods, this, atom, args, env, result);
}

bool CpParser::HasMember(uint64_t atom, bool* is_method) {
  return HasInTables(getters, setters, methods, atom, is_method);
}

BmStr CpParserRespXml(const CvText& text) {
  BmBlock block;
  // Only the presence of the setting counts here; its value is not looked at.
  text.WriteRespXml(&block, GlobalSettings.Find("APPLICATION-MODULE") != nullptr);
  BmStr xml;
  block.DetachStr(&xml);
  return xml;
}

void RegisterContentParserMembers() {
  MemberHandlerTable::Insert(&CpParser::getters, "RespXml", &RespXml);
  MemberHandlerTable::Insert(&CpParser::getters, "Emails", &Emails);
  MemberHandlerTable::Insert(&CpParser::setters, "MultiCurrency", &MultiCurrency);
  MemberHandlerTable::Insert(&CpParser::methods, "LoadPlainText", &LoadPlainText);
  MemberHandlerTable::Insert(&CpParser::methods, "LoadHtml", &LoadHtml);
  MemberHandlerTable::Insert(&CpParser::methods, "ParseResume", &ParseResume);
  MemberHandlerTable::Insert(&CpParser::methods, "ParsePersonName", &ParsePersonName);
  MemberHandlerTable::Insert(&CpParser::methods, "SetStartMark", &SetStartMark);
  MemberHandlerTable::Insert(&CpParser::methods, "RemoveEmailBySuffix", &RemoveEmailBySuffix);
}

int RegisterContentParserFunction() {
  return BindGlobalFunction("ContentParser", CodeAccessClass::kApplication, &CreateContentParser);
}

// Members go in before the function is bound, so a parser made by a script finds its tables
// filled.
int RegisterContentParserClass() {
  RegisterContentParserMembers();
  return RegisterContentParserFunction();
}
