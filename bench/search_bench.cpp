// Microbenchmarks of the signature scan and of each search method, in bytes per second.
//
// Every run checks its result against the input's expected counts (candidates by a plain forward
// search, pictures by construction) or bytes, and fails the benchmark on a mismatch; the program
// then exits with 1, so that no figure comes from a run that did the wrong work.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis.h"
#include "classic/row_values.h"
#include "deep/deep_analysis.h"
#include "inputs.h"
#include "pure_walks.h"
#include "texts.h"
#include "untimed_check.h"

namespace kartolov::bench {
namespace {

constexpr std::size_t kDocumentMiB = 64;

// The input of that name, made on first use: the document of kDocumentMiB, the adversarial ones
// of 8 MiB or of the size given.
const Input& Named(const std::string& name, std::size_t mib = 8) {
  static std::map<std::string, Input> inputs;
  const std::string key = name + "/" + std::to_string(mib);
  auto found = inputs.find(key);
  if (found == inputs.end()) {
    Input input =
        name == "document" ? MakeDocument(kDocumentMiB * kMiB) : MakeAdversarial(name, mib * kMiB);
    input.name = key;
    found = inputs.emplace(key, std::move(input)).first;
  }
  return found->second;
}

// Candidates of each row as the candidate loop visits them, by the plain forward search.
const std::array<std::int64_t, kRows>& ReferenceCandidates(const Input& input) {
  static std::map<std::string, std::array<std::int64_t, kRows>> counts;
  auto found = counts.find(input.name);
  if (found != counts.end()) return found->second;
  std::array<std::int64_t, kRows> count{};
  for (std::size_t row = 0; row < kRows; ++row) {
    const ByteSearcher searcher(kPictureKinds[row].Signature);
    for (std::size_t o = searcher.Find(input.bytes, 0); o != npos;
         o = searcher.Find(input.bytes, o + searcher.size()))
      ++count[row];
    if (input.candidates[row] != kUnknown && input.candidates[row] != count[row]) {
      std::fprintf(stderr, "%s: row %zu has %lld candidates, the input promises %lld\n",
                   input.name.c_str(), row, static_cast<long long>(count[row]),
                   static_cast<long long>(input.candidates[row]));
      std::abort();
    }
  }
  return counts.emplace(input.name, count).first->second;
}

// Shows nothing and takes every kStride-th PumpEvents call, as the command line does; counts
// those, which tells how many candidates there were.
class CountingDisplay final : public SilentDisplay {
 public:
  static constexpr std::int32_t kStride = 256;
  CountingDisplay() : SilentDisplay(kStride) {}
  bool Pump() override {
    ++pumps;
    return true;
  }
  // The calls of `candidates` PumpEvents that reach Pump: the first, then every kStride-th.
  static std::int64_t PumpsFor(std::int64_t candidates) {
    return (candidates + kStride - 1) / kStride;
  }
  std::int64_t pumps = 0;
};

// A folder of its own for the pictures the benchmarks write, made anew for each run.
std::filesystem::path BenchFolder() {
  return std::filesystem::temp_directory_path() / ("kartolov-bench-" + std::to_string(::getpid()));
}

void CountBytes(benchmark::State& state, const Input& input) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.bytes.size()));
}

std::filesystem::path DocumentFilePath() {
  return std::filesystem::temp_directory_path() /
         ("kartolov-bench-" + std::to_string(::getpid()) + ".bin");
}

// The document as a file, written once; the page cache holds it from then on.
const std::filesystem::path& DocumentFile() {
  static const std::filesystem::path file = [] {
    const Input& input = Named("document");
    const std::filesystem::path path = DocumentFilePath();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.bytes.data()),
               static_cast<std::streamsize>(input.bytes.size()));
    return path;
  }();
  return file;
}

// Fails the run unless the bytes loaded are the document's.
void CheckTheDocument(benchmark::State& state, ByteView loaded, const char* failure) {
  CheckUntimed(state, failure, [loaded] {
    const ByteView document = Named("document").bytes;
    return std::equal(loaded.begin(), loaded.end(), document.begin(), document.end());
  });
}

// Loading the cached document as the engine does: mapped, its pages mapped in up front.
void LoadMapped(benchmark::State& state) {
  for (auto _ : state) {
    std::error_code error;
    const FileBytes bytes = FileBytes::Load(DocumentFile(), error);
    if (error)
      state.SkipWithError("load failed");
    else
      CheckTheDocument(state, bytes.View(), "the mapped bytes are not the document");
  }
  CountBytes(state, Named("document"));
}

// Loading it with one read, into a fresh heap buffer (fresh: every page faults on first write)
// or into one whose pages were touched before.
void LoadByRead(benchmark::State& state, bool prefaulted) {
  const std::size_t size = Named("document").bytes.size();
  std::unique_ptr<char[]> kept(new char[size]);
  if (prefaulted) std::memset(kept.get(), 0, size);
  for (auto _ : state) {
    std::unique_ptr<char[]> fresh(prefaulted ? nullptr : new char[size]);
    char* const buffer = prefaulted ? kept.get() : fresh.get();
    std::ifstream in(DocumentFile(), std::ios::binary);
    in.read(buffer, static_cast<std::streamsize>(size));
    const ByteView read(reinterpret_cast<const std::uint8_t*>(buffer),
                        static_cast<std::size_t>(in.gcount()));
    CheckTheDocument(state, read, "the bytes read are not the document");
  }
  CountBytes(state, Named("document"));
}

// The yardstick: one memchr pass over as many bytes as the document, none of them a match.
void MemchrPass(benchmark::State& state) {
  const Input& input = Named("document");
  const Bytes blank(input.bytes.size(), 0);
  for (auto _ : state) {
    const void* found = std::memchr(blank.data(), 1, blank.size());
    benchmark::DoNotOptimize(found);
    if (found != nullptr) state.SkipWithError("memchr found a byte that is not there");
  }
  CountBytes(state, input);
}

// Whether each row's finder in the index visits the candidates the plain search finds.
bool FindsTheCandidates(const SignatureIndex& index,
                        const std::array<std::int64_t, kRows>& expected) {
  for (std::size_t row = 0; row < kRows; ++row) {
    SignatureIndex::Finder finder = index.FinderFor(row);
    std::int64_t count = 0;
    for (std::size_t o = finder.Find(0); o != npos; o = finder.Find(o + finder.size())) ++count;
    if (count != expected[row]) return false;
  }
  return true;
}

std::array<ByteView, kRows> SevenSignatures() {
  std::array<ByteView, kRows> signatures;
  for (std::size_t row = 0; row < kRows; ++row) signatures[row] = kPictureKinds[row].Signature;
  return signatures;
}

// The marking pass alone; its index is walked outside the timing.
void IndexPass(benchmark::State& state, ScanKernel kernel) {
  const Input& input = Named("document");
  const auto& expected = ReferenceCandidates(input);
  const std::array<ByteView, kRows> signatures = SevenSignatures();
  for (auto _ : state) {
    const SignatureIndex index(input.bytes, signatures, kernel);
    CheckUntimed(state, "wrong candidate count",
                 [&] { return FindsTheCandidates(index, expected); });
  }
  CountBytes(state, input);
}

// Signatures as many as deep mode will have: its kinds' and containers', the table's, then the
// heads of containers it may grow to open (PDF, compound file, RTF, PE, ZIP's central
// directory and end record); each once, the first kManySignatures of them.
constexpr std::size_t kManySignatures = 24;
std::vector<ByteView> ManySignatures() {
  static const std::uint8_t kPdf[] = {'%', 'P', 'D', 'F', '-'};
  static const std::uint8_t kCompound[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  static const std::uint8_t kRtf[] = {'{', '\\', 'r', 't', 'f'};
  static const std::uint8_t kPe[] = {'M', 'Z'};
  static const std::uint8_t kZipDirectory[] = {'P', 'K', 0x01, 0x02};
  static const std::uint8_t kZipEnd[] = {'P', 'K', 0x05, 0x06};
  std::vector<ByteView> all;
  for (const deep::DeepKind& kind : deep::DeepKinds())
    all.insert(all.end(), kind.Signatures.begin(), kind.Signatures.end());
  for (const deep::DeepContainer& container : deep::DeepContainers())
    all.push_back(container.Signature);
  for (const PictureKind& kind : kPictureKinds) all.push_back(kind.Signature);
  all.insert(all.end(), {kPdf, kCompound, kRtf, kPe, kZipDirectory, kZipEnd});
  std::vector<ByteView> distinct;
  for (const ByteView s : all) {
    const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](ByteView d) {
      return std::equal(d.begin(), d.end(), s.begin(), s.end());
    });
    if (!seen && distinct.size() < kManySignatures) distinct.push_back(s);
  }
  if (distinct.size() != kManySignatures) {
    std::fprintf(stderr, "only %zu distinct signatures\n", distinct.size());
    std::abort();
  }
  return distinct;
}

// The document as large as compare-foremost makes it.
const Input& LargeDocument() {
  static const Input input = MakeDocument(256 * kMiB);
  return input;
}

// Candidates of all those signatures, each search starting just after the candidate before
// it, as deep mode's candidate loops run them; by the plain forward search.
std::int64_t ReferenceManyCandidates() {
  static const std::int64_t count = [] {
    std::int64_t n = 0;
    for (const ByteView signature : ManySignatures()) {
      const ByteSearcher searcher(signature);
      const ByteView data = LargeDocument().bytes;
      for (std::size_t o = searcher.Find(data, 0); o != npos; o = searcher.Find(data, o + 1)) ++n;
    }
    return n;
  }();
  return count;
}

// The indexes of kManySignatures signatures over the large document, built one after the other
// (a pass over the data each) or together (one pass), with helper threads as the command line
// has them or none, and every candidate of every signature visited.
void ManySignatureScan(benchmark::State& state, bool together, unsigned helpers) {
  const std::vector<ByteView> signatures = ManySignatures();
  const ByteView data = LargeDocument().bytes;
  const std::int64_t expected = ReferenceManyCandidates();
  const ScanKernel kernel = AvailableScanKernels().front();
  constexpr std::size_t kMax = SignatureIndex::kMaxSignatures;
  for (auto _ : state) {
    std::vector<SignatureIndex> indexes;
    if (together) {
      indexes = SignatureIndex::Together(data, signatures, kernel, helpers);
    } else {
      for (std::size_t first = 0; first < signatures.size(); first += kMax)
        indexes.emplace_back(
            data, std::span(signatures).subspan(first, std::min(kMax, signatures.size() - first)),
            kernel, helpers);
    }
    std::int64_t count = 0;
    for (std::size_t s = 0; s < signatures.size(); ++s) {
      SignatureIndex::Finder finder = indexes[s / kMax].FinderFor(s % kMax);
      for (std::size_t o = finder.Find(0); o != npos; o = finder.Find(o + 1)) ++count;
    }
    if (count != expected) state.SkipWithError("wrong candidate count");
  }
  state.counters["candidates"] = static_cast<double>(expected);
  CountBytes(state, LargeDocument());
}

// Every candidate of all seven rows, rows in table order, as the candidate loops visit them.
void SevenRowScan(benchmark::State& state, ScanKernel kernel, const std::string& name) {
  const Input& input = Named(name);
  const auto& expected = ReferenceCandidates(input);
  const std::array<ByteView, kRows> signatures = SevenSignatures();
  for (auto _ : state) {
    const SignatureIndex index(input.bytes, signatures, kernel);
    if (!FindsTheCandidates(index, expected)) state.SkipWithError("wrong candidate count");
  }
  CountBytes(state, input);
}

// The same with one plain forward search per row: seven passes.
void SevenRowScanBySearcher(benchmark::State& state) {
  const Input& input = Named("document");
  const auto& expected = ReferenceCandidates(input);
  for (auto _ : state) {
    for (std::size_t row = 0; row < kRows; ++row) {
      const ByteSearcher searcher(kPictureKinds[row].Signature);
      std::int64_t count = 0;
      for (std::size_t o = searcher.Find(input.bytes, 0); o != npos;
           o = searcher.Find(input.bytes, o + searcher.size()))
        ++count;
      if (count != expected[row]) state.SkipWithError("wrong candidate count");
    }
  }
  CountBytes(state, input);
}

// Rows [first, last) of an analysis of data already in memory, the index built once for all of
// them as AnalyzeFile does (inside the timing when all rows run), pictures written to disk. Timed
// by the clock, since writing files costs more than this process's CPU time.
void Rows(benchmark::State& state, const std::string& name, std::size_t mib, std::size_t first,
          std::size_t last) {
  const Input& input = Named(name, mib);
  const auto& candidates = ReferenceCandidates(input);
  AnalysisState analysis;
  analysis.FileData = input.bytes;
  analysis.OutDir = BenchFolder();
  const bool wholeAnalysis = first == 0 && last == kRows;
  if (!wholeAnalysis) analysis.Signatures = IndexAllSignatures(analysis.FileData);
  for (auto _ : state) {
    // Each run writes into an empty folder, as an analysis does.
    state.PauseTiming();
    analysis.Folder.Close();
    std::filesystem::remove_all(analysis.OutDir);
    std::error_code error;
    if (!analysis.Folder.Make(analysis.OutDir.parent_path(), analysis.OutDir.filename(), error)) {
      state.SkipWithError(("cannot make the output folder: " + error.message()).c_str());
      break;  // a run that failed may not resume its timing
    }
    state.ResumeTiming();
    if (wholeAnalysis) analysis.Signatures = IndexAllSignatures(analysis.FileData);
    CountingDisplay display;
    analysis.Numbering.PicCount = 0;
    std::int64_t pictures = 0;
    std::int64_t calls = 0;  // of PumpEvents: one per candidate
    for (std::size_t row = first; row < last; ++row) {
      RunSearch(analysis, display, LoadRow(row), kPictureKinds[row].Method);
      pictures += input.pictures[row];
      calls += candidates[row];
    }
    if (analysis.Numbering.PicCount != pictures || analysis.Numbering.FailedWrites != 0 ||
        display.pumps != CountingDisplay::PumpsFor(calls))
      state.SkipWithError("wrong pictures or candidates");
  }
  state.counters["pictures"] = static_cast<double>(analysis.Numbering.PicCount);
  CountBytes(state, input);
}

// The deep kinds as the table has them, or with the remembering walks left out.
const std::vector<deep::DeepKind>& DeepKinds(bool remembering) {
  static const std::vector<deep::DeepKind> pure = PureDeepKinds();
  static const std::vector<deep::DeepKind> table(deep::DeepKinds().begin(),
                                                 deep::DeepKinds().end());
  return remembering ? table : pure;
}

// Deep mode's walks and what it keeps, on an input made against the walks, of `kib` KiB; with
// the pure walks, to show what remembering saves.
void DeepWalks(benchmark::State& state, const std::string& name, std::size_t kib,
               bool remembering) {
  static std::map<std::string, Input> inputs;
  const std::string key = name + "/" + std::to_string(kib);
  auto found = inputs.find(key);
  if (found == inputs.end()) found = inputs.emplace(key, MakeHostileDeep(name, kib << 10)).first;
  const Input& input = found->second;
  std::size_t kept = 0;
  for (auto _ : state) {
    AnalysisState analysis;
    analysis.FileData = input.bytes;
    CountingDisplay display;
    kept = deep::KeepWhole(input.bytes,
                           deep::FindAll(analysis, display, input.bytes, DeepKinds(remembering)))
               .size();
    if (static_cast<std::int64_t>(kept) != input.deepPictures)
      state.SkipWithError("wrong deep pictures");
  }
  state.counters["pictures"] = static_cast<double>(kept);
  CountBytes(state, input);
}

// Deep mode, containers and all, on the input, pictures written. Fails unless it keeps the
// pictures the input promises and, where given, its notes are `notes`.
void DeepModeOn(benchmark::State& state, const Input& input, const std::string* notes) {
  AnalysisState analysis;
  analysis.FileData = input.bytes;
  analysis.OutDir = BenchFolder();
  for (auto _ : state) {
    state.PauseTiming();
    analysis.Folder.Close();
    std::filesystem::remove_all(analysis.OutDir);
    std::error_code error;
    if (!analysis.Folder.Make(analysis.OutDir.parent_path(), analysis.OutDir.filename(), error))
      state.SkipWithError(("cannot make the output folder: " + error.message()).c_str());
    analysis.Numbering.PicCount = 0;
    state.ResumeTiming();
    CountingDisplay display;
    if (deep::RunDeepKinds(analysis, display, deep::DeepKinds(), deep::DeepContainers()) ||
        analysis.Numbering.PicCount != input.deepPictures ||
        (notes != nullptr && analysis.Notes != *notes))
      state.SkipWithError(("wrong pictures or notes: " + analysis.Notes).c_str());
  }
  state.counters["pictures"] = static_cast<double>(analysis.Numbering.PicCount);
  CountBytes(state, input);
}

// A PDF whose stream of 120 MiB of FF bytes runs through `stages` run-length stages after its
// /FlateDecode: the picture of the stream after it kept, and the notes say what was left out.
void PdfFilterChain(benchmark::State& state, std::size_t stages, const std::string& notes) {
  DeepModeOn(state, MakePdfFilterChain(stages, 120), &notes);
}

// An NTFS volume of `mib` MiB made against the NTFS reader: its one picture kept.
void HostileNtfs(benchmark::State& state, const std::string& name, std::size_t mib) {
  DeepModeOn(state, MakeHostileNtfs(name, mib * kMiB), nullptr);
}

void RegisterAll() {
  benchmark::RegisterBenchmark("memchr_pass/document", MemchrPass);
  benchmark::RegisterBenchmark("load/document/mapped", LoadMapped)->UseRealTime();
  benchmark::RegisterBenchmark("load/document/read_fresh_buffer", LoadByRead, false)->UseRealTime();
  benchmark::RegisterBenchmark("load/document/read_prefaulted", LoadByRead, true)->UseRealTime();
  for (const ScanKernel kernel : AvailableScanKernels()) {
    const std::string k = ScanKernelName(kernel);
    benchmark::RegisterBenchmark(("index_pass/document/" + k).c_str(), IndexPass, kernel);
    benchmark::RegisterBenchmark(("seven_row_scan/document/" + k).c_str(), SevenRowScan, kernel,
                                 std::string("document"));
  }
  benchmark::RegisterBenchmark("seven_row_scan/document/byte_searcher", SevenRowScanBySearcher);
  const unsigned cores = std::thread::hardware_concurrency();
  for (const unsigned helpers : {0u, cores > 1 ? std::min(cores, 8u) : 0u}) {
    for (const bool together : {false, true}) {
      benchmark::RegisterBenchmark(
          ("many_signatures/document-256MiB/" + std::string(together ? "together" : "separately") +
           "/helpers:" + std::to_string(helpers))
              .c_str(),
          ManySignatureScan, together, helpers)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  std::vector<std::string> inputs{"document"};
  for (const std::string& name : AdversarialNames()) inputs.push_back(name);
  for (const std::string& name : inputs) {
    benchmark::RegisterBenchmark(("seven_row_scan/" + name).c_str(), SevenRowScan,
                                 AvailableScanKernels().front(), name);
  }
  // Adversarial inputs at two sizes: a linear search takes twice the time for twice the bytes.
  benchmark::RegisterBenchmark("analysis/document", Rows, std::string("document"), kDocumentMiB, 0,
                               kRows)
      ->UseRealTime();
  for (const std::string& name : AdversarialNames()) {
    for (const std::size_t mib : {8, 16}) {
      benchmark::RegisterBenchmark(("analysis/" + name + "/" + std::to_string(mib) + "MiB").c_str(),
                                   Rows, name, mib, 0, kRows)
          ->UseRealTime();
    }
  }
  // Remembering walks at sizes that show their time linear; the pure ones at a size where
  // walking every candidate's chain anew takes seconds.
  const std::map<std::string, std::size_t> pureKiB{
      {"emf-records", 4096}, {"gif-chain", 512},    {"heif-chain", 512},  {"jpeg-after-frame", 512},
      {"png-chain", 512},    {"svg-comments", 512}, {"svg-unclosed", 512}};
  for (const std::string& name : HostileDeepNames()) {
    for (const std::size_t mib : {1, 2, 8, 16}) {
      benchmark::RegisterBenchmark(("deep/" + name + "/" + std::to_string(mib) + "MiB").c_str(),
                                   DeepWalks, name, mib << 10, true)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
    const auto sized = pureKiB.find(name);
    const std::size_t kib = sized == pureKiB.end() ? 1024 : sized->second;
    benchmark::RegisterBenchmark(("deep_pure/" + name + "/" + std::to_string(kib) + "KiB").c_str(),
                                 DeepWalks, name, kib, false)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  // At the bound of eight filters the stream is decoded until all its stages together reach
  // the cap of one stream; past it, not at all.
  const std::string cut = texts::NotAllSearched(std::array{texts::kRussian.streamCut});
  const std::string longChain = texts::NotAllSearched(std::array{texts::kRussian.longFilterChain});
  for (const auto& [stages, notes] :
       {std::pair{std::size_t{7}, cut}, {std::size_t{200}, longChain}, {1000, longChain}}) {
    benchmark::RegisterBenchmark(("deep_containers/pdf-rl-chain/" + std::to_string(stages)).c_str(),
                                 PdfFilterChain, stages, notes)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  // Sizes that show the time linear in the volume.
  for (const std::string& name : HostileNtfsNames())
    for (const std::size_t mib : {2, 8, 32})
      benchmark::RegisterBenchmark(
          ("deep_containers/" + name + "/" + std::to_string(mib) + "MiB").c_str(), HostileNtfs,
          name, mib)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  for (std::size_t row = 0; row < kRows; ++row) {
    const std::string method = kPictureKinds[row].Method == SearchMethod::kByTrailer
                                   ? "FindByTrailer"
                               : kPictureKinds[row].Method == SearchMethod::kBySize ? "FindBySize"
                                                                                    : "FindIconDir";
    benchmark::RegisterBenchmark(
        (method + "/" + std::string(kPictureKinds[row].PicExt.substr(1)) + "/document").c_str(),
        Rows, std::string("document"), kDocumentMiB, row, row + 1)
        ->UseRealTime();
  }
}

// Hands every report on to the display the flags chose, noting whether any run failed its check.
class FailureNoting final : public benchmark::BenchmarkReporter {
 public:
  FailureNoting() : display_(benchmark::CreateDefaultDisplayReporter()) {}
  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) failed_ = failed_ || run.error_occurred;
    display_->ReportRuns(runs);
  }
  void Finalize() override { display_->Finalize(); }
  bool Failed() const { return failed_; }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> display_;
  bool failed_ = false;
};

}  // namespace
}  // namespace kartolov::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kartolov::bench::RegisterAll();
  kartolov::bench::FailureNoting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(kartolov::bench::BenchFolder(), ignored);
  std::filesystem::remove(kartolov::bench::DocumentFilePath(), ignored);
  if (reporter.Failed()) {
    std::fputs("kartolov-bench: a benchmark did not get the result it must give\n", stderr);
    return 1;
  }
  return 0;
}
