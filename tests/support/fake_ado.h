// An in-process ADO object model for tests, registered under
// "ADODB.Connection", "ADODB.Command" and "ADODB.Recordset" while it lives,
// and backed by a recording stand-in for the server: it keeps the
// connection texts, every statement with its parameters, and answers
// queries from rows the test scripts by statement text. Recordsets are
// complete when opened. Every member call is logged as "Class.Member".
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ole_class_registry.h"
#include "support/fake_dispatch.h"

// Simulates the ADO objects for code under test, with one shared model behind them. The class
// registry turns a ProgID into a fake object whose handlers write what they receive into the
// model's public vectors. The statement text is the key throughout: it is recorded first, then
// looked up among the scripted errors, then among the scripted rows. Rows are deep-copied into
// each recordset and again into each field, so those objects own their values. Handlers and
// clean-ups keep a raw pointer to the model, so the objects must be released before it is
// destroyed.
struct FakeAdoParam {
  std::string name;
  int32_t type = 0;
  int32_t direction = 0;
  int32_t size = 0;
  VARTYPE value_type = VT_EMPTY;
  std::string bytes;  // a byte array's bytes or a text's characters
};

struct FakeAdoStatement {
  std::string via;  // "Connection.Execute", "Command.Execute" or "Recordset.Open"
  std::string text;
  std::vector<FakeAdoParam> params;
  // Set when the connection argument was an object (VT_DISPATCH); a connection given as text
  // leaves it false, and so does "Connection.Execute", where the connection is the object being
  // called.
  bool on_connection = false;  // the connection object came with it
};

// Scripted rows: column names and one VARIANT per column and row (owned).
struct FakeAdoRows {
  std::vector<std::string> columns;
  std::vector<std::vector<VARIANT>> rows;
};

// Keeps the low byte of each UTF-16 unit, which is exact for ASCII. Anything but a BSTR gives "",
// so a number or null argument looks the same as an empty text here.
inline std::string FakeAdoText(const VARIANT& value) {
  std::string text;
  if (value.vt == VT_BSTR && value.bstrVal != nullptr) {
    for (const char16_t* p = value.bstrVal; *p != 0; ++p) text.push_back(static_cast<char>(*p));
  }
  return text;
}

// The caller owns the returned BSTR and must clear it or hand it on, for example inside the rows
// given to Answer.
inline VARIANT FakeAdoBstr(const std::string& text) {
  std::u16string wide(text.begin(), text.end());
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(wide.c_str());
  return v;
}

// A bigint column's value as the server hands it back.
inline VARIANT FakeAdoInt64(int64_t n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I8;
  v.llVal = n;
  return v;
}

class FakeAdo {
 public:
  // What the test sets up.
  std::string open_error;                      // "Open" of a connection fails with it
  std::string eof_error;                       // reading "EOF" fails with it
  // Matched by exact column name when the field object is made, so a name added later does not
  // affect fields already handed out.
  std::vector<std::string> unreadable;         // fields whose value cannot be read
  // The statement is still recorded before this error is reported, so a test can check both.
  std::map<std::string, std::string> failing;  // statement text -> its error

  // What the server saw.
  std::vector<std::string> log;
  std::vector<std::string> connection_texts;
  std::vector<FakeAdoStatement> statements;
  std::vector<VARIANT> command_timeouts;
  // Deep copies, stored before the lookup, so a request for an unknown column is recorded too.
  std::vector<std::vector<VARIANT>> fields_args;  // the arguments of each "Fields"
  // Counts objects of each kind, including parameter collections, parameters and fields, not just
  // the three registered classes.
  int created = 0;

  FakeAdo() : live_before_(FakeDispatch::live) {
    Register(u"ADODB.Connection", 1, &FakeAdo::NewConnection);
    Register(u"ADODB.Command", 2, &FakeAdo::NewCommand);
    Register(u"ADODB.Recordset", 3, &FakeAdo::NewRecordset);
  }
  // The classes are unregistered first because the registry holds pointers into entries_, which
  // goes away with the members. After that the model frees the values it owns: scripted rows,
  // timeouts and field arguments.
  ~FakeAdo() {
    UnregisterOleClass(u"ADODB.Connection");
    UnregisterOleClass(u"ADODB.Command");
    UnregisterOleClass(u"ADODB.Recordset");
    for (auto& [text, rows] : results_) Clear(&rows);
    for (VARIANT& v : command_timeouts) VariantClear(&v);
    for (auto& args : fields_args) {
      for (VARIANT& v : args) VariantClear(&v);
    }
  }
  // A copy would clear the same VARIANTs a second time, and the registered contexts would still
  // point into the original.
  FakeAdo(const FakeAdo&) = delete;
  FakeAdo& operator=(const FakeAdo&) = delete;

  // The rows a query of exactly this text answers (the values are taken
  // over).
  void Answer(const std::string& sql, FakeAdoRows rows) {
    auto it = results_.find(sql);
    // A second answer for the same text replaces the first, whose values must be cleared here
    // because assigning over the vector would not free them. Recordsets already loaded keep their
    // own copies.
    if (it != results_.end()) Clear(&it->second);
    results_[sql] = std::move(rows);
  }
  // No automation object made since the model was built is still alive.
  bool AllReleased() const { return FakeDispatch::live == live_before_; }
  bool Logged(const std::string& call) const {
    for (const std::string& line : log) {
      if (line == call) return true;
    }
    return false;
  }

 private:
  using Handler = FakeDispatch::Handler;

  static void Clear(FakeAdoRows* rows) {
    for (auto& row : rows->rows) {
      for (VARIANT& v : row) VariantClear(&v);
    }
  }

  // A fake object that runs a clean-up when it goes.
  class Object : public FakeDispatch {
   public:
    // Runs from the destructor, so at the moment the last reference is released, while the
    // handlers and their captured state still exist.
    std::function<void()> on_destroy;

   protected:
    ~Object() override {
      if (on_destroy) on_destroy();
    }
  };

  void Register(const char16_t* prog_id, uint8_t id, IDispatch* (FakeAdo::*make)()) {
    // The id appears in two places of the CLSID, which gives each of the three classes a distinct
    // one.
    CLSID clsid = {0xADAD, id, 0, {0, 0, 0, 0, 0, 0, 0, id}};
    makers_[id] = make;
    RegisterOleClass(
        prog_id, clsid,
        [](void* context, uint32_t, const IID& iid, void** out) -> HRESULT {
          // The factory is a plain function pointer and cannot capture, so the model and the class
          // id travel through the context pointer. The id then selects the member function that
          // makes the object.
          auto* entry = static_cast<std::pair<FakeAdo*, uint8_t>*>(context);
          IDispatch* object = (entry->first->*(entry->first->makers_[entry->second]))();
          HRESULT hr = object->QueryInterface(iid, out);
          // A new object starts with one reference and QueryInterface adds the caller's. Dropping
          // the first leaves the caller as sole owner, or deletes the object when the interface
          // was refused.
          object->Release();
          return hr;
        },
        &entries_[id]);
    entries_[id] = {this, id};
  }

  // The caller takes over the description string, and DISP_E_EXCEPTION tells it to look in info
  // for the error.
  static HRESULT Fail(EXCEPINFO* info, const std::string& text) {
    std::u16string wide(text.begin(), text.end());
    info->bstrDescription = SysAllocString(wide.c_str());
    return DISP_E_EXCEPTION;
  }
  // Takes over one reference to object: it passes to the caller through result or, when the caller
  // wants no result, is released here so that nothing leaks.
  static HRESULT Give(VARIANT* result, IDispatch* object) {
    if (result != nullptr) {
      result->vt = VT_DISPATCH;
      result->pdispVal = object;  // the caller's reference
    } else {
      object->Release();
    }
    return S_OK;
  }
  void On(Object* object, const std::string& cls, const std::string& member, Handler handler) {
    object->members[member] = [this, cls, member, handler](const std::vector<VARIANT>& args,
                                                           uint16_t flags, VARIANT* result,
                                                           EXCEPINFO* info) {
      // Logging comes before the handler, so calls that fail are in the log as well.
      log.push_back(cls + "." + member);
      return handler(args, flags, result, info);
    };
  }

  IDispatch* NewConnection() {
    ++created;
    auto* connection = new Object();
    On(connection, "Connection", "Open", [this](auto& args, uint16_t, VARIANT*, EXCEPINFO* info) {
      // Stored before open_error is considered, so each attempt to open leaves its connection
      // text.
      connection_texts.push_back(FakeAdoText(args.at(0)));
      return open_error.empty() ? S_OK : Fail(info, open_error);
    });
    On(connection, "Connection", "CommandTimeout",
       [this](auto& args, uint16_t, VARIANT*, EXCEPINFO*) {
         VARIANT copy;
         VariantInit(&copy);
         // The argument belongs to the caller and may be freed after the call, hence a deep copy,
         // which the model's destructor clears.
         VariantCopy(&copy, &args.at(0));
         command_timeouts.push_back(copy);
         return S_OK;
       });
    On(connection, "Connection", "Execute",
       [this](auto& args, uint16_t, VARIANT* result, EXCEPINFO* info) {
         statements.push_back({"Connection.Execute", FakeAdoText(args.at(0)), {}, false});
         // Testing with count first avoids the empty entry that the subscript would insert for a
         // text that is not meant to fail.
         if (failing.count(FakeAdoText(args.at(0))))
           return Fail(info, failing[FakeAdoText(args.at(0))]);
         return Give(result, NewRecordsetOf(FakeAdoText(args.at(0))));
       });
    return connection;
  }

  struct CommandState {
    std::string text;
    bool on_connection = false;
    std::vector<FakeAdoParam> params;
    FakeDispatch* parameters = nullptr;
  };

  IDispatch* NewCommand() {
    ++created;
    auto* command = new Object();
    auto state = std::make_shared<CommandState>();
    // The command's own reference to its parameter collection ends here. The collection's handler
    // shares the state but the state holds only a counted raw pointer, so this release is what
    // breaks the cycle between them.
    command->on_destroy = [state] {
      if (state->parameters != nullptr) state->parameters->Release();
    };
    On(command, "Command", "ActiveConnection", [state](auto& args, uint16_t, VARIANT*, EXCEPINFO*) {
      state->on_connection = args.at(0).vt == VT_DISPATCH;
      return S_OK;
    });
    On(command, "Command", "CommandText", [state](auto& args, uint16_t, VARIANT*, EXCEPINFO*) {
      state->text = FakeAdoText(args.at(0));
      return S_OK;
    });
    On(command, "Command", "Parameters",
       [this, state](auto&, uint16_t, VARIANT* result, EXCEPINFO*) {
         if (state->parameters == nullptr) state->parameters = NewParameters(state);
         // The state keeps the reference from creation and the caller gets one of its own, so
         // repeated reads return the same collection.
         state->parameters->AddRef();
         return Give(result, state->parameters);
       });
    On(command, "Command", "CreateParameter",
       [this](auto& args, uint16_t, VARIANT* result, EXCEPINFO*) {
         return Give(result, NewParameter(args));
       });
    On(command, "Command", "Execute",
       [this, state](auto&, uint16_t, VARIANT* result, EXCEPINFO* info) {
         // The parameters are copied as they stand at this call; later appends do not change the
         // recorded statement.
         statements.push_back(
             {"Command.Execute", state->text, state->params, state->on_connection});
         if (failing.count(state->text)) return Fail(info, failing[state->text]);
         return Give(result, NewRecordsetOf(state->text));
       });
    return command;
  }

  FakeDispatch* NewParameters(std::shared_ptr<CommandState> state) {
    ++created;
    auto* parameters = new Object();
    On(parameters, "Parameters", "Append",
       [this, state](auto& args, uint16_t, VARIANT*, EXCEPINFO*) {
         auto it = params_.find(args.at(0).pdispVal);
         // Accepts only objects made by CreateParameter that are still alive. The lookup compares
         // addresses without touching the object.
         if (args.at(0).vt != VT_DISPATCH || it == params_.end()) return E_INVALIDARG;
         state->params.push_back(it->second);
         return S_OK;
       });
    return parameters;
  }

  // Expects five arguments in the order name, type, direction, size, value; the three numbers are
  // read as 32-bit integers without conversion.
  IDispatch* NewParameter(const std::vector<VARIANT>& args) {
    ++created;
    auto* parameter = new Object();
    FakeAdoParam param;
    param.name = FakeAdoText(args.at(0));
    param.type = args.at(1).lVal;
    param.direction = args.at(2).lVal;
    param.size = args.at(3).lVal;
    param.value_type = args.at(4).vt;
    if (args.at(4).vt == (VT_ARRAY | VT_UI1)) {
      const SAFEARRAY* array = args.at(4).parray;
      param.bytes.assign(static_cast<const char*>(array->pvData), SafeArrayElementCount(array));
    } else {
      // A value that is neither a byte array nor text leaves bytes empty, so only value_type tells
      // a null from a number.
      param.bytes = FakeAdoText(args.at(4));
    }
    params_[parameter] = param;
    // Removing the entry keeps a later object at the same address from being taken for this
    // parameter. Statements and commands hold copies, so they are unaffected.
    parameter->on_destroy = [this, parameter] { params_.erase(parameter); };
    return parameter;
  }

  struct RecordsetState {
    FakeAdoRows rows;  // copies, owned
    size_t position = 0;
    ~RecordsetState() {
      for (auto& row : rows.rows) {
        for (VARIANT& v : row) VariantClear(&v);
      }
    }
  };

  // A recordset already holding the rows scripted for text (none when
  // nothing is scripted).
  IDispatch* NewRecordsetOf(const std::string& text) {
    auto* rows = static_cast<Object*>(NewRecordset());
    // Filled directly rather than through "Open", so executing a statement adds neither a
    // "Recordset.Open" log line nor a second statement.
    Load(rows_of_[rows], text);
    return rows;
  }

  void Load(const std::shared_ptr<RecordsetState>& state, const std::string& text) {
    auto it = results_.find(text);
    if (it == results_.end()) return;
    state->rows.columns = it->second.columns;
    for (const auto& row : it->second.rows) {
      std::vector<VARIANT> copy(row.size());
      for (size_t i = 0; i < row.size(); ++i) {
        VariantInit(&copy[i]);
        VariantCopy(&copy[i], &row[i]);
      }
      state->rows.rows.push_back(std::move(copy));
    }
  }

  IDispatch* NewRecordset() {
    ++created;
    auto* rows = new Object();
    auto state = std::make_shared<RecordsetState>();
    rows_of_[rows] = state;
    rows->on_destroy = [this, rows] { rows_of_.erase(rows); };
    On(rows, "Recordset", "Open", [this, state](auto& args, uint16_t, VARIANT*, EXCEPINFO* info) {
      std::string text = FakeAdoText(args.at(0));
      statements.push_back({"Recordset.Open", text, {}, args.at(1).vt == VT_DISPATCH});
      if (failing.count(text)) return Fail(info, failing[text]);
      Load(state, text);
      return S_OK;
    });
    On(rows, "Recordset", "EOF", [this, state](auto&, uint16_t, VARIANT* result, EXCEPINFO* info) {
      if (!eof_error.empty()) return Fail(info, eof_error);
      result->vt = VT_BOOL;
      // With two rows, positions 0 and 1 are not at the end and position 2 is; a recordset without
      // rows is at the end from the start.
      result->boolVal = state->position >= state->rows.rows.size() ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    });
    On(rows, "Recordset", "MoveFirst", [state](auto&, uint16_t, VARIANT*, EXCEPINFO*) {
      state->position = 0;
      return S_OK;
    });
    On(rows, "Recordset", "MoveNext", [state](auto&, uint16_t, VARIANT*, EXCEPINFO* info) {
      if (state->position >= state->rows.rows.size()) return Fail(info, "EOF reached");
      ++state->position;
      return S_OK;
    });
    On(rows, "Recordset", "Move", [state](auto& args, uint16_t, VARIANT*, EXCEPINFO*) {
      // A negative distance works through unsigned wraparound: from position 3, moving by -1 gives
      // 2.
      state->position += static_cast<size_t>(args.at(0).lVal);
      return S_OK;
    });
    On(rows, "Recordset", "Close", [](auto&, uint16_t, VARIANT*, EXCEPINFO*) { return S_OK; });
    On(rows, "Recordset", "Fields",
       [this, state](auto& args, uint16_t, VARIANT* result, EXCEPINFO* info) {
         std::vector<VARIANT> copy(1);
         VariantInit(&copy[0]);
         VariantCopy(&copy[0], &args.at(0));
         fields_args.push_back(copy);
         const auto& columns = state->rows.columns;
         size_t column = 0;
         if (args.at(0).vt == VT_BSTR) {
           std::string name = FakeAdoText(args.at(0));
           while (column < columns.size() && columns[column] != name) ++column;
         } else {
           column = static_cast<size_t>(args.at(0).lVal);
         }
         if (column >= columns.size() || state->position >= state->rows.rows.size()) {
           return Fail(info, "Item cannot be found in the collection");
         }
         // Each scripted row needs a value for each column, because only the column count is
         // checked before this access.
         return Give(result, NewField(columns[column], state->rows.rows[state->position][column]));
       });
    return rows;
  }

  IDispatch* NewField(const std::string& name, const VARIANT& value) {
    ++created;
    auto* field = new Object();
    bool readable = true;
    for (const std::string& bad : unreadable) readable = readable && bad != name;
    auto copy = std::make_shared<VARIANT>();
    VariantInit(copy.get());
    VariantCopy(copy.get(), &value);
    field->on_destroy = [copy] { VariantClear(copy.get()); };
    // Set directly instead of through On, so reading a field's value does not appear in the log,
    // while "Field.GetChunk" does.
    field->default_value = [readable, copy](auto&, uint16_t, VARIANT* result, EXCEPINFO* info) {
      if (!readable) return Fail(info, "Field value unavailable");
      VariantCopy(result, copy.get());
      return S_OK;
    };
    // A byte array is handed out in pieces of the asked size, then null; a
    // null value is null at once; any other value comes back as it is.
    auto offset = std::make_shared<size_t>(0);
    On(field, "Field", "GetChunk",
       [copy, offset](auto& args, uint16_t, VARIANT* result, EXCEPINFO*) {
         if (copy->vt != (VT_ARRAY | VT_UI1)) {
           VariantCopy(result, copy.get());
           return S_OK;
         }
         const SAFEARRAY* array = copy->parray;
         size_t total = SafeArrayElementCount(array);
         if (*offset >= total) {
           result->vt = VT_NULL;
           return S_OK;
         }
         // Ten bytes asked for four at a time come as 4, 4 and 2, then null. The offset belongs to
         // this field object, so fetching the field again starts from the first byte.
         size_t n = std::min(total - *offset, static_cast<size_t>(args.at(0).lVal));
         SAFEARRAY* piece = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(n));
         std::memcpy(piece->pvData, static_cast<const char*>(array->pvData) + *offset, n);
         *offset += n;
         result->vt = VT_ARRAY | VT_UI1;
         result->parray = piece;
         return S_OK;
       });
    return field;
  }

  int live_before_;
  std::map<std::string, FakeAdoRows> results_;
  std::map<IDispatch*, FakeAdoParam> params_;
  std::map<IDispatch*, std::shared_ptr<RecordsetState>> rows_of_;
  std::map<uint8_t, IDispatch* (FakeAdo::*)()> makers_;
  std::map<uint8_t, std::pair<FakeAdo*, uint8_t>> entries_;
};
