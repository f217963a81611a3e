// Object names, the file storage provider and its enumerator over real
// folders, with documents made and read by the real document code.
#include <filesystem>
#include <fstream>

#include "base/bm_block.h"
#include "base/t_read_buf_file.h"
#include "catalog_fixture.h"
#include "elements/element_settings.h"
#include "storage/db_url_schemes.h"
#include "storage/object_doc_url.h"
#include "storage/object_names.h"
#include "storage/xm_file_storage_enumerator.h"
#include "storage/xm_file_storage_provider.h"
#include "support/command_peer.h"
#include "support/variant_values.h"
#include "util/xml_writer.h"

namespace fs = std::filesystem;

namespace {

// The tables fix what the functions really return, not correct English: "boy" becomes "boies" and
// "bush" becomes "bushs". The type folders in the tests below carry such plurals, "persons" and
// "tags".
TEST(ObjectNamesTest, PluralAndSingular) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case plurals[] = {
      {"key", "keys"},   {"survey", "surveys"}, {"boy", "boies"}, {"y", "ies"},
      {"Day", "Daies"},  {"DAY", "DAYs"},       {"", "s"},        {"class", "classes"},
      {"bush", "bushs"}, {"match", "matches"},  {"fox", "foxes"}, {"holiday", "holidays"}};
  for (const Case& c : plurals) {
    EXPECT_EQ(TextOfStr(PluralizeName(BmStr::FromText(c.in))), c.out) << c.in;
  }
  // This is no exact inverse of the plural: "fox" becomes "foxes", but "boxes" only loses its last
  // letter. A name without a final s, such as "sheep", gives an empty result.
  const Case singulars[] = {{"ies", "y"},    {"s", ""},     {"boxes", "boxe"},
                            {"news", "new"}, {"sheep", ""}, {"categories", "category"}};
  for (const Case& c : singulars) {
    EXPECT_EQ(TextOfStr(SingularizeName(BmStr::FromText(c.in))), c.out) << c.in;
  }
}

// Registers one type with integer ids and one with text ids, because the two are laid out
// differently on disk. Both are served by the real file provider, working in a temporary data
// folder.
class FileStorageTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    registry_->dataDir = BmStr::FromText((dir_.path() / "data").c_str());
    RegisterUrlSchemes();
    registry_->ObtainDbSpec(BmStr::FromText("db"))->data = true;
    WriteForm("person.xmd", R"(<QARSO-FORM><person><id TYPE="integer"/><name TYPE="string"/>)"
                            R"(</person></QARSO-FORM>)");
    WriteForm("tag.xmd", R"(<QARSO-FORM><tag><id TYPE="string"/><name TYPE="string"/>)"
                         R"(</tag></QARSO-FORM>)");
    // Has the same root element as person.xmd but belongs to no type, so a test can make a stored
    // file name a form that is not its type's.
    WriteForm("other.xmd", R"(<QARSO-FORM><person><id TYPE="integer"/><name TYPE="string"/>)"
                           R"(<extra TYPE="string"/></person></QARSO-FORM>)");
    person_ = AddType("person", "person.xmd");
    tag_ = AddType("tag", "tag.xmd");
    ObjectModel = true;
  }
  // Uses EXPECT because the method returns a value and ASSERT works only in void functions. The
  // entry is returned even if the append failed.
  ObjectTypeEntry* AddType(const char* name, const char* form) {
    auto* type = new ObjectTypeEntry;
    type->name = Atom(name);
    type->form = Form(form);
    type->provider = provider();
    EXPECT_EQ(Db("db")->objectTypes.Append(type), 0);
    return type;
  }
  static XmFileStorageProvider* provider() { return XmFileStorageProvider::Instance(); }
  static std::string ObjUrl(const char* type, const BmVariant& id) {
    BmUrl url;
    MakeObjectDocUrl(&url, BmStr::FromText("db"), BmStr::FromText(type), id);
    return TextOfStr(url.ToText());
  }
  std::string FilePath(const std::string& url) {
    BmStr path;
    EXPECT_EQ(XmFileStorageProvider::DocFilePath(Url(url.c_str()), &path), 0);
    return TextOfStr(path);
  }
  fs::path obj() const { return dir_.path() / "data/db/obj"; }

  ObjectTypeEntry* person_ = nullptr;
  ObjectTypeEntry* tag_ = nullptr;
};

// An integer id is written as sixteen hex digits: the first fourteen name the folder and the last
// two the file. So 0xFF is the last document of folder zero and 0x100 the first of the next, which
// keeps a folder to 256 documents. A text id becomes a file directly in the type folder.
TEST_F(FileStorageTest, Layout) {
  EXPECT_EQ(FilePath(ObjUrl("person", IntValue(0x1A2B))),
            (obj() / "persons/0000000000001A/2B.xml").string());
  EXPECT_EQ(FilePath(ObjUrl("person", IntValue(0xFF))),
            (obj() / "persons/00000000000000/FF.xml").string());
  EXPECT_EQ(FilePath(ObjUrl("person", IntValue(0x100))),
            (obj() / "persons/00000000000001/00.xml").string());
  BmVariant anna;
  anna.SetText("anna");
  EXPECT_EQ(FilePath(ObjUrl("tag", anna)), (obj() / "tags/anna.xml").string());
  BmStr path;
  ASSERT_OK(XmFileStorageProvider::LargeFieldFilePath(
      Url(ObjUrl("person", IntValue(0x1A2B)).c_str()), 5, &path));
  // Large fields sit next to their document: 2B.xml has the folder 2B_files, with one file per
  // field named by its id in sixteen hex digits.
  EXPECT_EQ(TextOfStr(path), (obj() / "persons/0000000000001A/2B_files/0000000000000005").string());
  // Text ids that would leave the type folder are refused.
  for (const char* id : {"a/b", "..", "a\\b", "c:d", "x\ty"}) {
    BmUrl url = Url("x-db-obj://db/tag/x.xml");
    // The path is set on the parsed URL, so the id reaches DocFilePath exactly as written here.
    url.path = BmStr::FromText((std::string("/tag/") + id + ".xml").c_str());
    EXPECT_EQ(XmFileStorageProvider::DocFilePath(url, &path), 13) << id;
  }
}

TEST_F(FileStorageTest, SaveLoadAndDeleteObjectDocuments) {
  const std::string url = ObjUrl("person", IntValue(0x1A2B));
  DocRef doc = NewDoc("person.xmd", url.c_str());
  SetField(doc.get(), "id", IntValue(0x1A2B));
  // Holds characters that XML must escape, to check both the written file and the value read back.
  SetField(doc.get(), "name", StrValue("anna & <bob>"));
  ASSERT_OK(SaveDoc(doc.get()));
  const fs::path file = obj() / "persons/0000000000001A/2B.xml";
  ASSERT_TRUE(fs::exists(file));
  // The command's messages are merged into its output, so a bare "0" means both a good exit status
  // and no complaint.
  EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(file.string()) + " 2>&1; echo $?"), "0");
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().extension(), ".xml") << entry.path();  // no temporary left
  }

  XmDoc* loaded = nullptr;
  ASSERT_OK(Fetch(Url(url.c_str()), &loaded));
  // Fetch hands over a reference, and adopting it lets the document be released at the end of the
  // test. Each later fetch into the same pointer is adopted by a holder of its own.
  DocRef hold = DocRef::Adopt(loaded);
  BmStr name;
  loaded->TopElem()->FindChildByName(Atom("name"))->GetValueText(&name);
  EXPECT_EQ(TextOfStr(name), "anna & <bob>");

  // The stored form is the type's, whatever the file names.
  std::string text = dir_.ReadFile(fs::relative(file, dir_.path()).string());
  const size_t form_at = text.find("person.xmd");
  ASSERT_NE(form_at, std::string::npos);
  // Replaces the ten characters of "person.xmd", so the file now names the other form.
  text.replace(form_at, 10, "other.xmd");
  std::ofstream(file) << text;
  ASSERT_OK(Fetch(Url(url.c_str()), &loaded));
  DocRef reread = DocRef::Adopt(loaded);
  EXPECT_EQ(loaded->Form, person_->form);
  // With mixedForms set, the form named in the file counts, so the same file now loads with a form
  // other than the type's.
  person_->form->mixedForms = true;
  ASSERT_OK(Fetch(Url(url.c_str()), &loaded));
  DocRef mixed = DocRef::Adopt(loaded);
  EXPECT_NE(loaded->Form, person_->form);
  person_->form->mixedForms = false;

  ASSERT_OK(provider()->DeleteDoc(Url(url.c_str()), nullptr, 0));
  EXPECT_FALSE(fs::exists(file));
  // LoadDoc is called directly here, so the test makes the document and sets its URL itself. A
  // missing file gives 20, or 4 when the options ask for it. An unregistered type gives 8, and a
  // URL that is not an object URL gives 3.
  XmDoc* missing = XmDoc::New();
  DocRef missing_ref = DocRef::Adopt(missing);
  missing->Url = Url(url.c_str());
  DocLoadOptions options;
  EXPECT_EQ(provider()->LoadDoc(missing, options), 20);
  options.MissingAsNotFound = 1;
  EXPECT_EQ(provider()->LoadDoc(missing, options), 4);
  missing->Url = Url("x-db-obj://db/nobody/0x0000000000000001.xml");
  EXPECT_EQ(provider()->LoadDoc(missing, options), 8);
  EXPECT_EQ(LastError(), "Unregistered object type: 'nobody'");
  missing->Url = Url("x-local://db/a.xml");
  EXPECT_EQ(provider()->LoadDoc(missing, options), 3);
}

TEST_F(FileStorageTest, LargeFields) {
  const BmUrl url = Url(ObjUrl("person", IntValue(0x1A2B)).c_str());
  // Id 0 lets the provider choose the id; any other id is kept. The id actually used is returned.
  auto put = [&](uint64_t id, const std::string& bytes) {
    TReadBufFile reader(bytes.data(), bytes.size());
    uint64_t stored = 0;
    EXPECT_EQ(provider()->PutLargeField(url, BmStr(), id, &reader, BmStr(), &stored), 0);
    return stored;
  };
  // Fills the output even when the call fails, so the status has to be checked as well.
  auto load = [&](uint64_t id, uint64_t size, const char* type, std::string* out) {
    BmBlock block;
    const int status = provider()->LoadLargeField(url, id, BmStr::FromText(type), size, &block);
    out->assign(reinterpret_cast<const char*>(block.data), block.size);
    return status;
  };
  const uint64_t fresh = put(0, "new field");
  EXPECT_NE(fresh, 0u);
  EXPECT_EQ(put(5, "five"), 5u);
  const fs::path folder = obj() / "persons/0000000000001A/2B_files";
  EXPECT_TRUE(fs::exists(folder / "0000000000000005"));
  std::string text;
  ASSERT_OK(load(5, 4, "", &text));
  EXPECT_EQ(text, "five");

  // A lost field comes back from the file of its stored size.
  ASSERT_OK(provider()->DeleteLargeField(url, 5));
  ASSERT_OK(provider()->DeleteLargeField(url, fresh));
  EXPECT_FALSE(fs::exists(folder));                  // the last field took the folder with it
  EXPECT_OK(provider()->DeleteLargeField(url, 77));  // missing: nothing to do
  // Deleting the last field removed the folder, so it is made again for the files that stand in
  // for a lost field.
  fs::create_directories(folder);
  std::ofstream(folder / "A") << std::string(2000, 'a');
  std::ofstream(folder / "B") << std::string(1000, 'b');
  // Field 9 has no file of its own. The wanted size of 1000 picks B over A, whatever the files are
  // called.
  ASSERT_OK(load(9, 1000, "", &text));
  EXPECT_EQ(text, std::string(1000, 'b'));
  // Without a size match: html wants tags, plain text refuses html.
  std::ofstream(folder / "C") << "<P>para</P>";
  // A writer's temporary file was never acknowledged: never a stand-in,
  // not even when its size matches.
  std::ofstream(folder / "0000000000000009.00000000000000AA.tmp") << std::string(3000, 't');
  // Only the temporary file has 3000 bytes, so the call must fall back on one of the others and
  // still succeed.
  ASSERT_OK(load(9, 3000, "", &text));
  EXPECT_NE(text, std::string(3000, 't'));
  ASSERT_OK(load(9, 0, "text/plain", &text));
  EXPECT_EQ(text.find("</P>"), std::string::npos);
  ASSERT_OK(load(9, 0, "text/html", &text));
  EXPECT_EQ(text, "<P>para</P>");
  fs::remove_all(folder);
  // With no file left to stand in, the load has to fail.
  EXPECT_NE(load(9, 0, "", &text), 0);
}

TEST_F(FileStorageTest, EnumeratorListsTextIdsAndSortedIntegerIds) {
  fs::create_directories(obj() / "tags");
  // Only names ending in lower-case .xml count as documents, so notes.txt and Old.XML must not
  // appear.
  for (const char* name : {"anna.xml", "bob.xml", "notes.txt", "Old.XML"}) {
    std::ofstream(obj() / "tags" / name) << "x";
  }
  // Walks the enumerator from position 0, passing each returned position to the next call, until a
  // status other than 0 ends it. That status becomes the last entry, so a test also sees how the
  // walk ended.
  auto list = [](BmObject* e) {
    std::vector<std::string> out;
    uint64_t position = 0;
    for (;;) {
      BmVariant value;
      uint64_t next = 0;
      const int status = e->GetNext(position, &value, &next);
      if (status != 0) {
        out.push_back("status " + std::to_string(status));
        return out;
      }
      out.push_back(value.kind == kKindInteger ? std::to_string(value.integer)
                                               : TextOfStr(value.ToStr()));
      position = next;
    }
  };
  Ref<XmFileStorageEnumerator> tags =
      Ref<XmFileStorageEnumerator>::Adopt(new XmFileStorageEnumerator(Db("db"), tag_));
  std::vector<std::string> names = list(tags.get());
  ASSERT_EQ(names.size(), 3u);
  // Text ids come in no promised order, so the names are sorted and the closing status is left in
  // place.
  std::sort(names.begin(), names.end() - 1);
  EXPECT_EQ(names, (std::vector<std::string>{"anna", "bob", "status 4"}));

  // Three of these are valid: 0x1A2B, 0x1A0F and 0x100. The others fail on a name that is not hex,
  // a file name of one digit, a folder of thirteen digits, or a file outside any folder.
  for (const char* name :
       {"0000000000001A/2B.xml", "0000000000001A/0F.xml", "0000000000001A/zz.xml",
        "0000000000001A/1.xml", "00000000000001/00.xml", "0000000000001/00.xml", "stray.xml"}) {
    fs::create_directories((obj() / "persons" / name).parent_path());
    std::ofstream(obj() / "persons" / name) << "x";
  }
  fs::create_directories(obj() / "persons/00000000000002");  // empty: passed over
  Ref<XmFileStorageEnumerator> persons =
      Ref<XmFileStorageEnumerator>::Adopt(new XmFileStorageEnumerator(Db("db"), person_));
  // These are 0x100, 0x1A0F and 0x1A2B in rising order, across folders as well as within one,
  // although the files were created in another order.
  const std::vector<std::string> expected{"256", "6671", "6699", "status 4"};
  EXPECT_EQ(list(persons.get()), expected);
  EXPECT_EQ(list(persons.get()), expected);  // position 0 starts again
}

// Compares bytes rather than fields: the stream behind the URL must equal what the document in
// memory writes.
TEST_F(FileStorageTest, ObjectDocumentSavedAndFetchedByUrlIsEqual) {
  const std::string url = ObjUrl("person", IntValue(77));
  DocRef doc = NewDoc("person.xmd", url.c_str());
  SetField(doc.get(), "id", IntValue(77));
  SetField(doc.get(), "name", StrValue("x\"y"));
  ASSERT_OK(SaveDoc(doc.get()));
  BmBlock expected;
  XmlWriteOptions options;
  // The stored file names the type's form, so the expected text must be written with the same form
  // URL to match.
  options.FormUrl = person_->form->url;
  ASSERT_OK(doc->WriteXml(&expected, options));
  TFile* stream = nullptr;
  ASSERT_OK(Url(url.c_str()).Load(UrlLoadOptions{}, &stream));
  BmBlock got;
  ASSERT_OK(stream->ReadAllTo(&got));
  ASSERT_OK(stream->Close());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data), got.size),
            std::string(reinterpret_cast<const char*>(expected.data), expected.size));
}

}  // namespace
