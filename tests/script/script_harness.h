// Running script text in tests: an environment under the Global (or Safe)
// environment with an output sink, and the text of a failure.
#pragma once

#include <string>

#include "base/bm_object.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_environment.h"
#include "script/js_global_object.h"
#include "script/js_member_tables.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "script/script_write_sink.h"

// Collects what scripts write: Response.Write(text [, escape]) appends the
// text; the global function print(value) appends the text and a line feed.
class OutputSink : public ScriptWriteSink {
 public:
  std::string text;

  BmStr GetClassName() const override { return BmStr::FromText("TestResponse"); }

 protected:
  void Put(const BmStr& value, bool line_feed) override {
    text.append(value.Text(), value.length);
    if (line_feed) text += '\n';
  }
};

// "\r\n" as "\n", so expected texts read as plain lines.
inline std::string WithLineFeeds(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

// The status and the full error text (message, frames, inner errors).
inline std::string FailureText(int status) {
  BmStr text = GetFailureText(status);
  return "!! status " + std::to_string(status) + "\n" +
         WithLineFeeds(std::string(text.Text(), text.length)) + "\n";
}

// A run environment's base: a child of Global or Safe whose last scope
// object is the sink (it answers the names Response, Write and print).
class ScriptHarness {
 public:
  OutputSink* sink = new OutputSink();
  JsEnvironment env;

  explicit ScriptHarness(bool safe = false) {
    (void)env.Init(safe ? &SafeEnvironment() : &GlobalEnvironment());
    (void)env.scopeObjects.Append(sink);
  }
  ~ScriptHarness() {
    env.Free();
    sink->Release();
  }
  ScriptHarness(const ScriptHarness&) = delete;
  ScriptHarness& operator=(const ScriptHarness&) = delete;

  // Parses text as the source named source and runs it; the output, then
  // "=> value" for a value other than undefined, or the failure's text.
  std::string Run(const std::string& text, const char* source = "test.js") {
    JsSourcePos position;
    position.source = UrlNameTable().InternText(source);
    JsSyntaxNode* tree = nullptr;
    BmStr script;
    (void)script.AssignBytes(text.data(), text.size());
    int status = ParseScript(script, position, &tree);
    if (status != 0) return sink->text + FailureText(status);
    BmVariant result;
    status = tree->Run(&env, &result);
    JsSyntaxNode::Delete(tree);
    std::string out = sink->text;
    sink->text.clear();
    if (status != 0) return out + FailureText(status);
    if (result.kind != kKindUndefined) {
      BmStr value = result.ToStr();
      out += "=> " + std::string(value.Text(), value.length) + "\n";
    }
    ReleaseValueObject(result);
    return out;
  }
};

// What text gives on a fresh harness with compiled code on, or with the
// syntax tree alone; compiled code is on again afterwards. Tests of the
// compiled roads hold their answers to the tree's.
inline std::string RunCompiledOrTree(const std::string& text, bool compiled) {
  SetCompiledCodeEnabled(compiled);
  SetThreadError(nullptr);
  ScriptHarness harness;
  std::string out = harness.Run(text);
  SetCompiledCodeEnabled(true);
  return out;
}
