// XmTagReader against libexpat and libxml2's text reader on the same
// generated document: every token read, every attribute value and text run
// decoded.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/xmlreader.h>

#include <string>

#include "base/bm_block.h"
#include "ratio_reporter.h"
#include "util/xm_tag_reader.h"

namespace {

std::string Document(int64_t rows) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<doc>\n";
  for (int64_t i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    xml += "  <row id=\"" + n + "\" name='item &amp; " + n + "' kind=\"plain\">text &lt;" + n +
           "&gt; of the row</row>\n  <!-- note " + n + " -->\n  <empty flag=\"1\"/>\n";
  }
  return xml + "</doc>\n";
}

// Tags seen; the reader decodes every value as it reads the tag.
int64_t ReadOurs(const std::string& xml) {
  XmTagReader reader;
  reader.ReportText = true;
  if (reader.LoadBytes(xml.data(), xml.size(), BmUrl::Empty()) != 0) return -1;
  int64_t tags = 0;
  BmStr text;
  while (reader.NextToken() == 0) {
    if (reader.IsTag()) {
      ++tags;
    } else if (reader.TokenKind == XmTagReader::kTokenText) {
      reader.GetTokenText(&text);
    }
  }
  return tags;
}

int64_t ReadExpat(const std::string& xml) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  int64_t tags = 0;
  XML_SetUserData(parser, &tags);
  XML_SetElementHandler(
      parser, [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<int64_t*>(data); },
      [](void* data, const XML_Char*) { ++*static_cast<int64_t*>(data); });
  XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
  XML_SetCommentHandler(parser, [](void*, const XML_Char*) {});
  if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_OK) tags = -1;
  XML_ParserFree(parser);
  // An empty-element tag is one start and one end for expat, one tag for us.
  return tags;
}

int64_t ReadLibxml2(const std::string& xml) {
  xmlTextReaderPtr reader =
      xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0);
  int64_t tags = 0;
  while (xmlTextReaderRead(reader) == 1) {
    const int type = xmlTextReaderNodeType(reader);
    if (type == XML_READER_TYPE_ELEMENT || type == XML_READER_TYPE_END_ELEMENT) {
      ++tags;
      while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        benchmark::DoNotOptimize(xmlTextReaderConstValue(reader));
      }
    } else if (type == XML_READER_TYPE_TEXT) {
      benchmark::DoNotOptimize(xmlTextReaderConstValue(reader));
    }
  }
  xmlFreeTextReader(reader);
  return tags;
}

template <int64_t (*Read)(const std::string&)>
void RunReader(benchmark::State& state) {
  const std::string xml = Document(state.range(0));
  // Rows give a start and an end tag each, empty elements one tag here and
  // two for the peers, plus <doc> and </doc>.
  const int64_t ours = ReadOurs(xml);
  const int64_t peer = Read(xml);
  const int64_t expected_ours = state.range(0) * 3 + 2;
  if (ours != expected_ours || (peer != expected_ours && peer != expected_ours + state.range(0))) {
    state.SkipWithError("token counts differ");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Read(xml));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml.size()));
}

void BM_XmTagReaderRead(benchmark::State& state) { RunReader<&ReadOurs>(state); }
void BM_ExpatRead(benchmark::State& state) { RunReader<&ReadExpat>(state); }
void BM_Libxml2ReaderRead(benchmark::State& state) { RunReader<&ReadLibxml2>(state); }

BENCHMARK(BM_XmTagReaderRead)->Arg(100)->Arg(10000);
BENCHMARK(BM_ExpatRead)->Arg(100)->Arg(10000);
BENCHMARK(BM_Libxml2ReaderRead)->Arg(100)->Arg(10000);

BENCH_RATIO("BM_XmTagReaderRead", "BM_ExpatRead");
BENCH_RATIO("BM_XmTagReaderRead", "BM_Libxml2ReaderRead");

}  // namespace
