/*
 * A graphic rendered as a data URL (DataImages=Max, output to the event,
 * which writes it to a file): one JPEG of 1, 4 and 16 MB, beside OpenSSL's
 * EVP_EncodeBlock over the same bytes in the same run. The largest text a
 * flush hands to the event is reported as "peak_flush_bytes": the data URL
 * goes out in slices, so it stays within the flush size plus one slice.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/render/xmlgraphic.h"
#include "engine/render/xmlproperties.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/standin/cdrecords.h"
#include "qxplenimar/rtchunk.h"

namespace {

const std::vector<BYTE>& jpeg(size_t n) {
  static std::vector<BYTE> cached;
  if (cached.size() != n) {
    std::mt19937 rng(11);
    cached.resize(n);
    for (BYTE& b : cached) b = (BYTE)rng();
    cached[0] = 0xFF;
    cached[1] = 0xD8;
  }
  return cached;
}

FILE* sink = nullptr;
size_t peak = 0;

WORD toFile(OmbryRTChunk*, const char* text, WORD length) {
  peak = std::max<size_t>(peak, length);
  fwrite(text, 1, length, sink);
  return 0;
}

/* The graphic's records as a chain: CDGRAPHIC, CDIMAGEHEADER, the
 * segments and a text run after them. */
struct chain {
  std::vector<record_storage*> nodes;
  explicit chain(const std::vector<BYTE>& data) {
    std::vector<qxcdkit::HostImage> records;
    const DWORD segments = (DWORD)((data.size() + CDIMAGESEGMENT_DATA_MAX - 1) / CDIMAGESEGMENT_DATA_MAX);
    records.push_back(qxcdkit::HostImage(SIG_CDGRAPHIC, CDGRAPHIC_SIZE));
    qxcdkit::HostImage header(SIG_CDIMAGEHEADER, CDIMAGEHEADER_SIZE);
    header.u16(CDIMAGEHEADER_IMAGETYPE, 2).u16(CDIMAGEHEADER_WIDTH, 640).u16(CDIMAGEHEADER_HEIGHT, 480);
    header.u32(CDIMAGEHEADER_DATASIZE, (DWORD)data.size()).u32(CDIMAGEHEADER_SEGCOUNT, segments);
    records.push_back(header);
    for (size_t at = 0; at < data.size(); at += CDIMAGESEGMENT_DATA_MAX) {
      const size_t n = std::min<size_t>(CDIMAGESEGMENT_DATA_MAX, data.size() - at);
      qxcdkit::HostImage segment(SIG_CDIMAGESEGMENT, CDIMAGESEGMENT_SIZE);
      segment.u16(CDIMAGESEGMENT_DATASIZE, (WORD)n).append(data.data() + at, n);
      records.push_back(segment);
    }
    records.push_back(qxcdkit::HostImage(SIG_CDTEXT, CDTEXT_SIZE));
    record_storage* previous = nullptr;
    for (const qxcdkit::HostImage& h : records) {
      auto* node = new record_storage();
      node->signature = h.signature();
      node->length = h.bytes().size();
      node->data = new char[h.bytes().size() + 1];
      memcpy(node->data, h.bytes().data(), h.bytes().size());
      node->record_number = nodes.size() + 1;
      if (previous != nullptr) previous->InsertRecordAfter(node);
      previous = node;
      nodes.push_back(node);
    }
  }
  ~chain() {
    for (record_storage* n : nodes) {
      delete[] n->data;
      n->data = nullptr;
      delete n;
    }
  }
};

struct run_setup {
  std::unique_ptr<LSXLsiSession> session = std::make_unique<LSXLsiSession>();
  OmbryRTChunk* chunk = nullptr;
  xmlproperties_info* r = nullptr;
  run_setup() {
    session->StartSession();
    chunk = new OmbryRTChunk(session.get(), nullptr);
    chunk->internal->ActOnText = toFile;
    r = static_cast<xmlproperties_info*>(
        OmbryAllocatePtr(session.get(), __LINE__, "bench", sizeof(xmlproperties_info), TRUE));
    r->buffer = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, "bench", XML_BUFFER_SIZE, TRUE));
    r->capacity = XML_BUFFER_SIZE;
    session->PreprocessXMLProperties(r, 0, 0, "HTML", "DataImages=Max OutputToEvent=Yes", 0, 0, nullptr);
    r->session = session.get();
    r->chunk = chunk;
    r->write_position = r->buffer;
  }
  ~run_setup() {
    session->CleanupXMLProperties(r);
    OmbryDeallocatePtr(session.get(), r->buffer);
    OmbryDeallocatePtr(session.get(), r);
    delete chunk;
  }
};

void GraphicDataURL(benchmark::State& state) {
  const std::vector<BYTE>& data = jpeg(state.range(0));
  chain body(data);
  run_setup setup;
  sink = tmpfile();
  // The event's file is written through a 1 MB stdio buffer, as a caller
  // writing a file would; with the default 4 KB every flush is a system call.
  std::vector<char> fileBuffer(1 << 20);
  setvbuf(sink, fileBuffer.data(), _IOFBF, fileBuffer.size());
  peak = 0;
  for (auto _ : state) {
    rewind(sink);
    setup.r->current_record = body.nodes.front();
    if (ProcessXMLGraphic(setup.r, 0, 0) != NOERROR || FlushXMLOutput(setup.r, 0) != NOERROR) {
      state.SkipWithError("the graphic did not render");
      break;
    }
  }
  fflush(sink);
  state.counters["peak_flush_bytes"] = (double)peak;
  state.counters["flush_size"] = (double)setup.r->flush_size;
  state.counters["output_bytes"] = (double)ftell(sink);
  fclose(sink);
  sink = nullptr;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
}

void GraphicOpenSSL(benchmark::State& state) {
  const std::vector<BYTE>& data = jpeg(state.range(0));
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  for (auto _ : state) {
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
}

/* The floor of the output alone: the encoded text of the same size written
 * through the same stdio buffer into a file, so that what a large image
 * costs beyond the caches shows apart from the renderer. */
void FileWriteFloor(benchmark::State& state) {
  const std::vector<BYTE>& data = jpeg(state.range(0));
  std::string text(4 * ((data.size() + 2) / 3), 'A');
  FILE* file = tmpfile();
  std::vector<char> fileBuffer(1 << 20);
  setvbuf(file, fileBuffer.data(), _IOFBF, fileBuffer.size());
  for (auto _ : state) {
    rewind(file);
    for (size_t at = 0; at < text.size(); at += XML_DATA_URL_SLICE)
      fwrite(text.data() + at, 1, std::min<size_t>(XML_DATA_URL_SLICE, text.size() - at), file);
    fflush(file);
  }
  fclose(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
}

}  // namespace

BENCHMARK(FileWriteFloor)->RangeMultiplier(4)->Range(1 << 20, 16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(GraphicDataURL)->RangeMultiplier(4)->Range(1 << 20, 16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(GraphicOpenSSL)->RangeMultiplier(4)->Range(1 << 20, 16 << 20)->Unit(benchmark::kMillisecond);
