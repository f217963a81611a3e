// Element XML written and read on a 10 MB document of 20 levels, beside
// libxml2 on the same text: its tree parser (xmlReadMemory) for reading and
// its serializer (xmlDocDumpMemory) for writing.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/t_read_buf_file.h"
#include "elements/elem_factory.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "ratio_reporter.h"
#include "util/xml_writer.h"

namespace {

constexpr int kLevels = 20;
constexpr uint64_t kTargetBytes = 10u << 20;

XmFormElem* AddForm(XmFormElem* parent, int32_t type, const char* name, bool multiple = false) {
  XmFormElem* f = XmFormElem::New(type, parent);
  f->name = MemberNameTable().InternText(name);
  if (multiple) f->multiplicity = kFormElemMultiple;
  (void)parent->AppendChild(f);
  return f;
}

// doc: MULTIPLE branch items, each a chain of kLevels records holding a
// string, an integer and the next level.
struct BenchDoc {
  // Members are initialized in the order they are declared, and top is built from root, so root
  // has to stay first.
  XmFormElem* root = XmFormElem::New(9, nullptr);
  XmFormElem* top = AddForm(root, 6, "doc");
  std::string xml;

  BenchDoc() {
    XmFormElem* level = AddForm(top, 6, "branch", true);
    for (int i = 0; i < kLevels; ++i) {
      AddForm(level, 0, "name");
      AddForm(level, 1, "count");
      // The last pass adds no further level, which leaves 20 nested records: the branch and 19
      // levels below it.
      if (i + 1 < kLevels) level = AddForm(level, 6, "level");
    }
    std::string chain;
    for (int i = 0; i < kLevels; ++i) {
      // The text must match what WriteXml produces, since BM_ElemXmlWrite compares sizes: no white
      // space between tags, the ampersand escaped, and name before count as in the form.
      chain += "<level><name>item &amp; level " + std::to_string(i) + "</name><count>" +
               std::to_string(i * 7) + "</count>";
    }
    // Closes all 20 levels. The step after it drops the first "<level>" (7 characters) and the
    // last "</level>" (8 characters), hence the start at 7 and the length reduced by 15, and puts
    // the branch tags there.
    for (int i = 0; i < kLevels; ++i) chain += "</level>";
    // The branch tag stands in for the outermost level.
    chain = "<branch>" + chain.substr(7, chain.size() - 15) + "</branch>";
    // Whole chains are appended until the target is reached, so the text may pass 10,485,760 bytes
    // by up to one chain but is never cut inside a branch.
    xml = "<doc>";
    while (xml.size() < kTargetBytes) xml += chain;
    xml += "</doc>";
  }
  ~BenchDoc() { root->Release(); }

  // Builds a new element tree from the text on each call. The caller must release the result; on a
  // read error the partly filled tree is released here and null is returned.
  XmElem* Read() const {
    XmElem* e = Instantiate(top, nullptr, 1);
    TReadBufFile stream(xml.data(), xml.size());
    if (e->ReadXmlFromStream(&stream, DocLoadOptions()) != 0) {
      e->Release();
      return nullptr;
    }
    return e;
  }
};

// Built on the first call and shared by all four benchmarks. Each calls it before its loop, so
// building the text is not timed.
const BenchDoc& Doc() {
  static const BenchDoc doc;
  return doc;
}

void BM_ElemXmlRead(benchmark::State& state) {
  const BenchDoc& doc = Doc();
  for (auto _ : state) {
    XmElem* e = doc.Read();
    if (e == nullptr) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(e);
    // Releasing the tree is timed, as xmlFreeDoc is on the libxml2 side.
    if (e != nullptr) e->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.xml.size()));
}

void BM_Libxml2TreeRead(benchmark::State& state) {
  const BenchDoc& doc = Doc();
  for (auto _ : state) {
    xmlDocPtr parsed =
        xmlReadMemory(doc.xml.data(), static_cast<int>(doc.xml.size()), nullptr, nullptr, 0);
    if (parsed == nullptr) state.SkipWithError("libxml2 failed");
    xmlFreeDoc(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.xml.size()));
}

void BM_ElemXmlWrite(benchmark::State& state) {
  const BenchDoc& doc = Doc();
  XmElem* e = doc.Read();
  BmBlock check;
  XmlPrefixCollector check_prefixes;
  e->WriteXml(&check, nullptr, XmlWriteOptions(), &check_prefixes);
  // One write before the timing shows that the tree gives back as many bytes as were read; only
  // the size is compared, not the content.
  if (check.size != doc.xml.size()) state.SkipWithError("written text differs in size");
  for (auto _ : state) {
    // A new block and prefix collector for each pass keep earlier output from carrying over, so
    // growing the block from empty is part of the cost.
    BmBlock block;
    XmlPrefixCollector prefixes;
    e->WriteXml(&block, nullptr, XmlWriteOptions(), &prefixes);
    benchmark::DoNotOptimize(block.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * check.size));
  e->Release();
}

void BM_Libxml2TreeWrite(benchmark::State& state) {
  const BenchDoc& doc = Doc();
  xmlDocPtr parsed =
      xmlReadMemory(doc.xml.data(), static_cast<int>(doc.xml.size()), nullptr, nullptr, 0);
  for (auto _ : state) {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(parsed, &text, &size);
    benchmark::DoNotOptimize(text);
    xmlFree(text);
  }
  // Counts the source text, although xmlDocDumpMemory also writes an XML declaration that the
  // source lacks, so both writers are rated on the same number of bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.xml.size()));
  xmlFreeDoc(parsed);
}

}  // namespace

BENCHMARK(BM_ElemXmlRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2TreeRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElemXmlWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2TreeWrite)->Unit(benchmark::kMillisecond);
// The first name is divided by the second, so a value above 1 means the element code takes longer
// than libxml2.
BENCH_RATIO("BM_ElemXmlRead", "BM_Libxml2TreeRead");
BENCH_RATIO("BM_ElemXmlWrite", "BM_Libxml2TreeWrite");
