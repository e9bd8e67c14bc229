// Decode and encode throughput over the benchmark corpus, with RapidJSON's
// SAX reader and simdjson's DOM parser on the same bodies when they are
// installed. Every decoder here validates the whole body.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "requests/dispatch.hpp"
#include "requests/json-decode.hpp"
#include "requests/json-encode.hpp"

#if NUDGE_HAVE_RAPIDJSON
#include <rapidjson/reader.h>
#endif
#if NUDGE_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using nudge::bench::Body;

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void decode(benchmark::State& state, const Body& body) {
  for (auto _ : state) {
    nudge::request into;
    nudge::Error fault = nudge::decodeRequest(body.text, into);
    benchmark::DoNotOptimize(fault);
    benchmark::DoNotOptimize(into);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.text.size()));
}

// Moves succeed, so that a move's response is the full one.
class AcceptingInjector final : public nudge::Injector {
 public:
  nudge::Injection inject(std::int32_t, std::int32_t) override { return {1, {}}; }
};

void encode(benchmark::State& state, const Body& body) {
  AcceptingInjector injector;
  const nudge::response answer = nudge::handle(body.text, injector);
  const nudge::ErrorText error = nudge::describe(answer.Error);
  const std::size_t bound = nudge::encodedSizeBound(answer, error.view());
  std::vector<char> buffer(bound);
  std::size_t size = 0;
  for (auto _ : state) {
    size = nudge::encode(answer, error.view(), {buffer.data(), bound});
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

#if NUDGE_HAVE_RAPIDJSON
// Recursive parsing (RapidJSON's fastest mode) is deep enough for the
// nesting body on the main thread's stack.
bool rapidjsonParses(const std::string& text) {
  rapidjson::Reader reader;
  rapidjson::StringStream stream(text.c_str());
  rapidjson::BaseReaderHandler<> handler;
  return !reader.Parse(stream, handler).IsError();
}

void rapidjsonDecode(benchmark::State& state, const Body& body) {
  if (!rapidjsonParses(body.text)) fail("RapidJSON refuses " + body.name);
  for (auto _ : state) benchmark::DoNotOptimize(rapidjsonParses(body.text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.text.size()));
}
#endif

#if NUDGE_HAVE_SIMDJSON
void simdjsonDecode(benchmark::State& state, const Body& body) {
  simdjson::dom::parser parser;
  if (parser.allocate(nudge::maximumMessageBytes, nudge::maximumNestingDepth + 1))
    fail("simdjson cannot allocate its parser");
  const simdjson::padded_string text(body.text);
  if (parser.parse(text).error()) fail("simdjson refuses " + body.name);
  for (auto _ : state) {
    auto document = parser.parse(text);
    benchmark::DoNotOptimize(document.error());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.text.size()));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Body> bodies = nudge::bench::corpus();
  for (const Body& body : bodies) {
    {
      nudge::request into;
      if (nudge::Error fault = nudge::decodeRequest(body.text, into))
        fail(body.name + ": " + std::string(nudge::describe(fault).view()));
    }
    benchmark::RegisterBenchmark(("decode/nudge/" + body.name).c_str(), decode, body);
#if NUDGE_HAVE_RAPIDJSON
    benchmark::RegisterBenchmark(("decode/rapidjson/" + body.name).c_str(), rapidjsonDecode, body);
#endif
#if NUDGE_HAVE_SIMDJSON
    benchmark::RegisterBenchmark(("decode/simdjson/" + body.name).c_str(), simdjsonDecode, body);
#endif
    benchmark::RegisterBenchmark(("encode/nudge/" + body.name).c_str(), encode, body);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
