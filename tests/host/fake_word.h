// An in-process Word for tests, registered as "Word.Application" while it
// lives: an application with documents, a selection, file converters and
// frames, which saves real files where it is told to. Every call is logged
// in order as "Name(args)" for methods, "Name=value" for puts and "Name"
// for reads; texts are logged as they stand.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ole_class_registry.h"
#include "support/fake_dispatch.h"

// Answers automation calls with seven scripted FakeDispatch objects, each call logging itself
// before its answer is taken from the public fields. The constructor creates the objects, installs
// a handler per member name and registers a start callback that gives out the application object;
// from there a caller reaches the document through Documents.Open or Documents.Add. State carries
// between calls: InsertFile keeps the bytes that a later one-argument SaveAs writes, and a
// converter's Item picks the entry that ClassName and SaveFormat answer for. Handlers and
// registration hold this object's address, so it can't be copied and must outlive its use.
class FakeWord {
 public:
  // What the test sets up.
  std::string version = "16.0";
  std::vector<std::pair<std::string, int32_t>> converters;  // class name, save format
  // Answered by Frames.Count and lowered by each Delete, so a caller that deletes while Count is
  // above zero comes to an end.
  int32_t frames = 0;
  // Returned for puts and reads of Visible alike; the call is logged first, so a failing one still
  // shows in log.
  HRESULT visible_result = S_OK;
  HRESULT add_result = S_OK;
  // A failure here ends SaveAs after saved_path is set but before a file is written.
  HRESULT save_result = S_OK;
  std::string open_error;  // raised by Documents.Open when not empty
  std::string plain_text = "plain text";
  std::string html = "<html><body><p>Report</p><img src=\"1_files/image001.png\"></body></html>";
  std::string image = "PNGDATA";

  // What Word saw.
  std::vector<std::string> log;
  int starts = 0;
  std::string saved_path;  // the last SaveAs target
  // Keeps the bytes as they were during the call, so they can still be checked once the file
  // itself is gone.
  std::string inserted;    // the file given to InsertFile, read at the call
  std::string inserted_path;
  std::vector<std::string> beside_inserted;  // the other files in its folder

  FakeWord() {
    app_ = new FakeDispatch();
    documents_ = new FakeDispatch();
    document_ = new FakeDispatch();
    selection_ = new FakeDispatch();
    converters_ = new FakeDispatch();
    frames_ = new FakeDispatch();
    frame_ = new FakeDispatch();
    BuildApplication();
    BuildDocument();
    CLSID id = {0x3D, 0, 0, {0, 0, 0, 0, 0, 0, 0, 7}};
    // Registered last, when all handlers are in place. The callback captures nothing, so this
    // object reaches it as the context pointer.
    RegisterOleClass(
        u"Word.Application", id,
        [](void* context, uint32_t, const IID& iid, void** out) {
          auto* word = static_cast<FakeWord*>(context);
          ++word->starts;
          // By the COM rule a successful QueryInterface adds a reference, which the caller must
          // give back for AllReleased to hold.
          return word->app_->QueryInterface(iid, out);
        },
        this);
  }
  ~FakeWord() {
    // Has to come before the releases: a start in between would use objects that are already gone.
    UnregisterOleClass(u"Word.Application");
    for (FakeDispatch* object : Objects()) object->Release();
  }
  FakeWord(const FakeWord&) = delete;
  FakeWord& operator=(const FakeWord&) = delete;

  // Every reference handed out was given back.
  bool AllReleased() const {
    for (FakeDispatch* object : Objects()) {
      // The count of 1 is the reference this class keeps from the constructor. A higher count
      // means a caller still holds one, a lower one that it released too often.
      if (object->refs != 1) return false;
    }
    return true;
  }
  // Compares the whole line, so a put needs its value, as in "Visible=true", and a method its
  // parentheses, as in "Quit()".
  bool Logged(const std::string& line) const { return IndexOf(line) >= 0; }
  // Position of the first line equal to line, -1 when absent.
  int IndexOf(const std::string& line) const {
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i] == line) return static_cast<int>(i);
    }
    return -1;
  }

  static std::string Text(const VARIANT& v) {
    switch (v.vt) {
      case VT_I4:
        return std::to_string(v.lVal);
      case VT_BOOL:
        // Tests against zero because VARIANT_TRUE is -1, not 1.
        return v.boolVal != 0 ? "true" : "false";
      case VT_BSTR: {
        std::string text;
        // A null BSTR gives an empty text. Each UTF-16 unit is cut to its low byte, so texts and
        // paths used with this fake need to be ASCII.
        for (const char16_t* p = v.bstrVal; p != nullptr && *p != 0; ++p) {
          text.push_back(static_cast<char>(*p));
        }
        return text;
      }
      default:
        return "?";
    }
  }

 private:
  std::vector<FakeDispatch*> Objects() const {
    return {app_, documents_, document_, selection_, converters_, frames_, frame_};
  }

  static HRESULT Answer(VARIANT* result, FakeDispatch* object) {
    // A null result means the caller wants no value, and then no reference may be added, as nobody
    // would release it. Otherwise the VARIANT owns the added one.
    if (result != nullptr) {
      object->AddRef();
      result->vt = VT_DISPATCH;
      result->pdispVal = object;
    }
    return S_OK;
  }
  static HRESULT AnswerInt(VARIANT* result, int32_t value) {
    if (result != nullptr) {
      result->vt = VT_I4;
      result->lVal = value;
    }
    return S_OK;
  }
  static HRESULT AnswerText(VARIANT* result, const std::string& text) {
    if (result != nullptr) {
      std::u16string wide(text.begin(), text.end());
      result->vt = VT_BSTR;
      // SysAllocString makes a copy that the caller owns and frees.
      result->bstrVal = SysAllocString(wide.c_str());
    }
    return S_OK;
  }

  void Log(const std::string& name, const std::vector<VARIANT>& args, uint16_t flags) {
    std::string line = name;
    if ((flags & DISPATCH_PROPERTYPUT) != 0) {
      // A put must carry at least one argument, since its value is taken from the back of the
      // list.
      line += "=" + Text(args.back());
    } else if ((flags & DISPATCH_METHOD) != 0) {
      // Joins the arguments with commas and no spaces: a path and the number 2 give
      // "SaveAs(/t/a.txt,2)". A call flagged as both method and read is logged in this form too.
      line += "(";
      for (size_t i = 0; i < args.size(); ++i) line += (i > 0 ? "," : "") + Text(args[i]);
      line += ")";
    }
    log.push_back(line);
  }

  using Body = std::function<HRESULT(const std::vector<VARIANT>&, VARIANT*, EXCEPINFO*)>;
  void On(FakeDispatch* object, const std::string& name, Body body) {
    object->members[name] = [this, name, body](const std::vector<VARIANT>& args, uint16_t flags,
                                               VARIANT* result, EXCEPINFO* info) {
      // Logs before the body runs, so the log keeps the order of calls and includes those that
      // fail.
      Log(name, args, flags);
      return body(args, result, info);
    };
  }

  void BuildApplication() {
    On(app_, "Visible", [this](auto&, VARIANT*, EXCEPINFO*) { return visible_result; });
    On(app_, "DisplayAlerts", [](auto&, VARIANT*, EXCEPINFO*) { return S_OK; });
    On(app_, "Version", [this](auto&, VARIANT* r, EXCEPINFO*) { return AnswerText(r, version); });
    On(app_, "Documents", [this](auto&, VARIANT* r, EXCEPINFO*) { return Answer(r, documents_); });
    On(app_, "Selection", [this](auto&, VARIANT* r, EXCEPINFO*) { return Answer(r, selection_); });
    On(app_, "FileConverters",
       [this](auto&, VARIANT* r, EXCEPINFO*) { return Answer(r, converters_); });
    On(app_, "Quit", [](auto&, VARIANT*, EXCEPINFO*) { return S_OK; });

    On(documents_, "Open", [this](auto&, VARIANT* r, EXCEPINFO* info) {
      if (!open_error.empty()) {
        std::u16string wide(open_error.begin(), open_error.end());
        // The error text travels in the EXCEPINFO, so info must not be null when open_error is
        // set; the caller takes over the string.
        info->bstrDescription = SysAllocString(wide.c_str());
        return DISP_E_EXCEPTION;
      }
      return Answer(r, document_);
    });
    On(documents_, "Add", [this](auto&, VARIANT* r, EXCEPINFO*) {
      return FAILED(add_result) ? add_result : Answer(r, document_);
    });

    // Converters by 1-based position; the class name and format of the
    // one last asked for.
    On(converters_, "Item", [this](const std::vector<VARIANT>& args, VARIANT* r, EXCEPINFO*) {
      int32_t n = args.at(0).lVal;
      // With two converters, 1 and 2 are stored as 0 and 1, while 0 and 3 give DISP_E_BADINDEX and
      // leave the earlier choice in place.
      if (n < 1 || n > static_cast<int32_t>(converters.size())) return DISP_E_BADINDEX;
      converter_ = n - 1;
      // The list object doubles as its own item, so two converters can't be held side by side:
      // both would answer for the last Item call.
      return Answer(r, converters_);
    });
    On(converters_, "ClassName", [this](auto&, VARIANT* r, EXCEPINFO*) {
      return AnswerText(r, converters[converter_].first);
    });
    On(converters_, "SaveFormat", [this](auto&, VARIANT* r, EXCEPINFO*) {
      return AnswerInt(r, converters[converter_].second);
    });

    On(selection_, "EndKey", [](auto&, VARIANT*, EXCEPINFO*) { return S_OK; });
    On(selection_, "InsertFile", [this](const std::vector<VARIANT>& args, VARIANT*, EXCEPINFO*) {
      namespace fs = std::filesystem;
      inserted_path = Text(args.at(0));
      std::ifstream in(inserted_path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      inserted = bytes.str();
      // Cleared so that the names belong to this call alone. The folder is listed in no fixed
      // order and without descending, so a subfolder appears as a single name.
      beside_inserted.clear();
      for (const auto& entry : fs::directory_iterator(fs::path(inserted_path).parent_path())) {
        if (entry.path() != fs::path(inserted_path)) {
          beside_inserted.push_back(entry.path().filename().string());
        }
      }
      return S_OK;
    });
  }

  void BuildDocument() {
    On(document_, "SaveAs", [this](const std::vector<VARIANT>& args, VARIANT*, EXCEPINFO*) {
      namespace fs = std::filesystem;
      saved_path = Text(args.at(0));
      if (FAILED(save_result)) return save_result;
      fs::path target(saved_path);
      // The arguments pick the content: a path alone writes "DOC:" and the inserted bytes, format
      // 2 writes plain_text, and other formats write html with its picture in 1_files beside the
      // target, where the default html refers to it.
      if (args.size() == 1) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // SaveAs returns.
        std::ofstream(target, std::ios::binary) << "DOC:" << inserted;
      } else if (args[1].lVal == 2) {
        std::ofstream(target, std::ios::binary) << plain_text;
      } else {
        std::ofstream(target, std::ios::binary) << html;
        fs::create_directories(target.parent_path() / "1_files");
        std::ofstream(target.parent_path() / "1_files" / "image001.png", std::ios::binary) << image;
      }
      return S_OK;
    });
    On(document_, "Close", [](auto&, VARIANT*, EXCEPINFO*) { return S_OK; });
    On(document_, "PrintOut", [](auto&, VARIANT*, EXCEPINFO*) { return S_OK; });
    On(document_, "Frames", [this](auto&, VARIANT* r, EXCEPINFO*) { return Answer(r, frames_); });
    On(frames_, "Count", [this](auto&, VARIANT* r, EXCEPINFO*) { return AnswerInt(r, frames); });
    // The same frame answers for whatever index is asked; only the count tells how many are left.
    On(frames_, "Item", [this](auto&, VARIANT* r, EXCEPINFO*) { return Answer(r, frame_); });
    On(frame_, "Delete", [this](auto&, VARIANT*, EXCEPINFO*) {
      --frames;
      return S_OK;
    });
  }

  FakeDispatch* app_;
  FakeDispatch* documents_;
  FakeDispatch* document_;
  FakeDispatch* selection_;
  FakeDispatch* converters_;
  FakeDispatch* frames_;
  FakeDispatch* frame_;
  // Zero-based, one less than the number given to Item, and 0 until Item is called; ClassName and
  // SaveFormat need a non-empty list.
  size_t converter_ = 0;
};
