// Fuzz target for the extraction engine. Runs the seven picture kinds over arbitrary bytes with
// the pictures kept in memory and checks what every analysis must keep: each picture lies inside
// FileData and starts at its row's signature, names run from Pic001 in emission order, rows come
// in table order, every candidate ends with exactly one PumpEvents, a stop asked for by
// PumpEvents ends the analysis at once, and the pictures are exactly those of a deliberately
// plain reference search written below from the search rules, one step at a time.
//
// Built as a libFuzzer target (KARTOLOV_FUZZ) and, with replay_main.cpp, as a test that runs the
// committed corpus and regression inputs in every build.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "analysis.h"

namespace {

using Bytes = std::span<const std::uint8_t>;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Beyond this size the quadratic reference would make a run too slow; only the invariants that
// need no reference are checked there.
constexpr std::size_t kLargestCompared = 64 * 1024;

// Every third picture's write fails, so that failed writes are exercised on every input.
constexpr std::int64_t kFailEvery = 3;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "engine_fuzz: %s\n", what.c_str());
  std::abort();
}

void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// ---------------------------------------------------------------------------------------------
// The reference search.

enum class Method { kTrailer, kSize, kIconDir };

struct RefKind {
  std::vector<std::uint8_t> signature;
  std::vector<std::uint8_t> trailer;
  int sizeOffset, sizeScale, sizeBias;
  std::string ext;
  Method method;
};

const std::vector<RefKind>& RefKinds() {
  static const std::vector<RefKind> kinds{
      {{0x42, 0x4D}, {}, 2, 1, 0, ".bmp", Method::kSize},
      {{0x00, 0x00, 0x02, 0x00}, {}, 0, 0, 0, ".cur", Method::kIconDir},
      {{0x47, 0x49, 0x46, 0x38}, {0x00, 0x3B}, 0, 0, 0, ".gif", Method::kTrailer},
      {{0x00, 0x00, 0x01, 0x00}, {}, 0, 0, 0, ".ico", Method::kIconDir},
      {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46},
       {0xFF, 0xD9},
       0,
       0,
       0,
       ".jpg",
       Method::kTrailer},
      {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A},
       {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82},
       0,
       0,
       0,
       ".png",
       Method::kTrailer},
      {{0xD7, 0xCD, 0xC6, 0x9A}, {}, 28, 2, 22, ".wmf", Method::kSize},
  };
  return kinds;
}

// find(P, p): the smallest q >= p at which P lies whole in the data, byte for byte; kNone if none.
std::size_t Find(Bytes data, const std::vector<std::uint8_t>& p, std::size_t from) {
  for (std::size_t q = from; q + p.size() <= data.size(); ++q) {
    std::size_t i = 0;
    while (i < p.size() && data[q + i] == p[i]) ++i;
    if (i == p.size()) return q;
  }
  return kNone;
}

// The byte at offset i, or -1 for an offset at or past the end (never equal to any byte).
int At(Bytes data, std::size_t i) { return i < data.size() ? data[i] : -1; }

std::uint64_t LE32(Bytes data, std::size_t i) {
  return std::uint64_t{data[i]} | std::uint64_t{data[i + 1]} << 8 |
         std::uint64_t{data[i + 2]} << 16 | std::uint64_t{data[i + 3]} << 24;
}

struct Found {
  std::size_t offset;
  std::size_t size;
};

// A candidate's picture, if it yields one.
using Candidate = std::vector<Found>;

Candidate TrailerCandidate(Bytes data, const RefKind& kind, std::size_t o) {
  const std::size_t T = kind.trailer.size();
  std::size_t n = Find(data, kind.signature, o + 1);
  if (n == kNone) n = data.size() - 1;
  if (kind.ext == ".gif") {
    const int b4 = At(data, o + 4);
    if (!((b4 == 0x37 || b4 == 0x39) && At(data, o + 5) == 0x61)) return {};
  }
  std::size_t t = Find(data, kind.trailer, o);
  if (t == kNone) return {};
  if (kind.ext == ".jpg" && n < t) {
    t = Find(data, kind.trailer, t + 1);
    if (t == kNone) return {};
  }
  if (kind.ext == ".gif") {
    while (t + T < n) {
      const std::size_t t2 = Find(data, kind.trailer, t + 1);
      if (t2 == kNone) break;
      t = t2;
    }
  }
  return {{o, t + T - o}};
}

Candidate SizeCandidate(Bytes data, const RefKind& kind, std::size_t o) {
  if (kind.ext == ".bmp") {
    for (std::size_t k = 6; k <= 9; ++k) {
      if (At(data, o + k) != 0) return {};
    }
  }
  const auto field = o + static_cast<std::size_t>(kind.sizeOffset);
  if (field + 4 > data.size()) return {};
  const std::int64_t m =
      kind.sizeScale * static_cast<std::int64_t>(LE32(data, field)) + kind.sizeBias;
  if (m <= 0 || o + static_cast<std::uint64_t>(m) > data.size()) return {};
  return {{o, static_cast<std::size_t>(m)}};
}

enum Rule { kNonZero, kZero, kAny };

Candidate IconDirCandidate(Bytes data, const RefKind& kind, std::size_t o) {
  // Offsets 4 to 13 from the candidate; the two kinds differ at 10 and 12.
  static constexpr std::array<Rule, 10> kIcon{kNonZero, kZero, kNonZero, kNonZero, kAny,
                                              kZero,    kZero, kZero,    kZero,    kZero};
  static constexpr std::array<Rule, 10> kCursor{kNonZero, kZero, kNonZero, kNonZero, kAny,
                                                kZero,    kAny,  kZero,    kAny,     kZero};
  const auto& rules = kind.ext == ".ico" ? kIcon : kCursor;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const int b = At(data, o + 4 + i);  // past the end: -1, which is not zero
    if (rules[i] == kZero && b != 0) return {};
    if (rules[i] == kNonZero && b == 0) return {};
  }
  const std::size_t n = data[o + 4];
  if (n < 1 || n > 4) return {};
  if (o + 6 + 16 * n > data.size()) return {};
  const std::uint64_t S = LE32(data, o + 16 * n - 2);
  const std::uint64_t F = LE32(data, o + 16 * n + 2);
  const std::uint64_t m = F + S;
  if (m < 1 || o + m > data.size()) return {};
  return {{o, static_cast<std::size_t>(m)}};
}

// ---------------------------------------------------------------------------------------------
// Events, as the engine makes them and as the reference expects them.

struct Event {
  enum Type { kAdd, kWrite, kDone, kPump, kOther } type;
  std::string name;  // the picture's name; for kOther, the display call
  std::size_t offset = 0;
  std::size_t size = 0;
  bool ok = true;

  static Event Add(std::string name) { return {kAdd, std::move(name), 0, 0, true}; }
  static Event Write(std::string name, std::size_t offset, std::size_t size) {
    return {kWrite, std::move(name), offset, size, true};
  }
  static Event Done(std::string name, bool ok) { return {kDone, std::move(name), 0, 0, ok}; }
  static Event Pump() { return {kPump, {}, 0, 0, true}; }
  static Event Other(std::string call) { return {kOther, std::move(call), 0, 0, true}; }

  bool operator==(const Event&) const = default;

  std::string Text() const {
    switch (type) {
      case kAdd:
        return "AddPicture " + name;
      case kWrite:
        return "write " + name + " @" + std::to_string(offset) + " +" + std::to_string(size);
      case kDone:
        return "PictureFileDone " + name + (ok ? " ok" : " failed");
      case kPump:
        return "PumpEvents";
      case kOther:
        return "unexpected " + name;
    }
    return "?";
  }
};

std::string NameOf(std::int64_t number, const std::string& ext) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(number));
  return "Pic" + std::string(digits) + ext;
}

bool WriteFails(std::int64_t number) { return number % kFailEvery == 0; }

std::vector<Event> ReferenceEvents(Bytes data) {
  std::vector<Event> events;
  std::int64_t number = 0;
  for (const RefKind& kind : RefKinds()) {
    std::size_t o = Find(data, kind.signature, 0);
    while (o != kNone) {
      const Candidate found = kind.method == Method::kTrailer ? TrailerCandidate(data, kind, o)
                              : kind.method == Method::kSize  ? SizeCandidate(data, kind, o)
                                                              : IconDirCandidate(data, kind, o);
      for (const Found& f : found) {
        const std::string name = NameOf(++number, kind.ext);
        events.push_back(Event::Add(name));
        events.push_back(Event::Write(name, f.offset, f.size));
        events.push_back(Event::Done(name, !WriteFails(number)));
      }
      o = Find(data, kind.signature, o + kind.signature.size());
      events.push_back(Event::Pump());
    }
  }
  return events;
}

// ---------------------------------------------------------------------------------------------
// The engine, run with a recording display and an in-memory writer.

// Records every call; no display call but these three belongs inside the searches.
class RecordingDisplay final : public kartolov::AnalysisDisplay {
 public:
  RecordingDisplay(std::vector<Event>& events, std::size_t stopAtPump)
      : events_(events), stopAtPump_(stopAtPump) {}

  void ShowBusy(bool) override { Other("ShowBusy"); }
  void ClearPictures() override { Other("ClearPictures"); }
  void ShowPictureCount(std::string_view) override { Other("ShowPictureCount"); }
  void ShowFile(std::string_view) override { Other("ShowFile"); }
  void ShowStatus(std::string_view) override { Other("ShowStatus"); }
  void EnableOpenFolder(bool) override { Other("EnableOpenFolder"); }
  void AddPicture(std::string_view name) override {
    events_.push_back(Event::Add(std::string(name)));
  }
  bool Pump() override {
    events_.push_back(Event::Pump());
    return ++pumps_ != stopAtPump_;
  }
  void PictureFileDone(const std::filesystem::path& file, std::error_code error) override {
    events_.push_back(Event::Done(file.filename().string(), !error));
  }

 private:
  void Other(const char* call) { events_.push_back(Event::Other(call)); }

  std::vector<Event>& events_;
  const std::size_t stopAtPump_;  // 0: never stop
  std::size_t pumps_ = 0;
};

const RefKind* KindOf(const std::string& name) {
  for (const RefKind& kind : RefKinds()) {
    if (name.ends_with(kind.ext)) return &kind;
  }
  return nullptr;
}

struct EngineRun {
  std::vector<Event> events;
  kartolov::AnalysisState state;
};

// Runs the engine; checks each picture as it is written: inside the data, at its row's signature.
void RunEngine(Bytes data, std::size_t stopAtPump, EngineRun& run) {
  run.state.FileData = data;
  run.state.OutDir = "pictures";
  std::int64_t written = 0;
  run.state.Numbering.WritePicture = [&](kartolov::OutputFolder& folder, const std::string& name,
                                         kartolov::ByteView bytes) {
    Check(&folder == &run.state.Folder, "written outside the analysis's folder: " + name);
    Check(!bytes.empty(), name + " is empty");
    const auto begin = reinterpret_cast<std::uintptr_t>(data.data());
    const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
    Check(at >= begin && at - begin <= data.size() && bytes.size() <= data.size() - (at - begin),
          name + " does not lie inside FileData");
    const auto offset = static_cast<std::size_t>(at - begin);
    const RefKind* kind = KindOf(name);
    Check(kind != nullptr, "unknown extension: " + name);
    Check(Find(data, kind->signature, offset) == offset,
          name + " @" + std::to_string(offset) + " does not begin with its row's signature");
    run.events.push_back(Event::Write(name, offset, bytes.size()));
    return WriteFails(++written) ? std::make_error_code(std::errc::no_space_on_device)
                                 : std::error_code();
  };
  RecordingDisplay display(run.events, stopAtPump);
  kartolov::RunPictureKinds(run.state, display);
}

std::string Around(const std::vector<Event>& events, std::size_t at) {
  std::string text;
  for (std::size_t i = at > 3 ? at - 3 : 0; i < std::min(events.size(), at + 4); ++i) {
    text += (i == at ? "\n  > " : "\n    ") + std::to_string(i) + ": " + events[i].Text();
  }
  return text;
}

void ExpectSameEvents(const std::vector<Event>& engine, const std::vector<Event>& expected,
                      const char* what) {
  const std::size_t common = std::min(engine.size(), expected.size());
  const auto diff = static_cast<std::size_t>(
      std::mismatch(engine.begin(), engine.begin() + static_cast<std::ptrdiff_t>(common),
                    expected.begin())
          .first -
      engine.begin());
  if (diff == common && engine.size() == expected.size()) return;
  Fail(std::string(what) + ": first difference at event " + std::to_string(diff) + " of " +
       std::to_string(engine.size()) + " (expected " + std::to_string(expected.size()) +
       ")\nengine:" + Around(engine, diff) + "\nexpected:" + Around(expected, diff));
}

// The invariants that need no reference: names, row order, counters, no other display call.
void CheckOwnInvariants(const EngineRun& run) {
  std::int64_t number = 0;
  std::int64_t failed = 0;
  std::size_t lastRow = 0;
  const auto& kinds = RefKinds();
  for (const Event& e : run.events) {
    Check(e.type != Event::kOther, e.Text() + " during the searches");
    if (e.type == Event::kDone && !e.ok) ++failed;
    if (e.type != Event::kAdd) continue;
    const RefKind* kind = KindOf(e.name);
    Check(kind != nullptr, "unknown extension: " + e.name);
    ++number;
    Check(e.name == NameOf(number, kind->ext),
          e.name + " listed as picture " + std::to_string(number));
    const auto row = static_cast<std::size_t>(kind - kinds.data());
    Check(row >= lastRow, e.name + " comes after a picture of a later row");
    lastRow = row;
  }
  Check(run.state.Numbering.PicCount == number, "PicCount " +
                                                    std::to_string(run.state.Numbering.PicCount) +
                                                    " for " + std::to_string(number) + " pictures");
  Check(run.state.Numbering.FailedWrites == failed,
        "FailedWrites " + std::to_string(run.state.Numbering.FailedWrites) + " for " +
            std::to_string(failed) + " failed writes");
}

std::size_t CountPumps(const std::vector<Event>& events) {
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), Event::Pump()));
}

// The events of a run stopped at its k-th PumpEvents: those of the full run up to that one.
std::vector<Event> UpToPump(const std::vector<Event>& events, std::size_t k) {
  std::size_t pumps = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].type == Event::kPump && ++pumps == k) {
      return {events.begin(), events.begin() + static_cast<std::ptrdiff_t>(i) + 1};
    }
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const Bytes data(bytes, size);
  EngineRun full;
  RunEngine(data, 0, full);
  CheckOwnInvariants(full);
  Check(!full.state.StopRequested, "stopped though no PumpEvents asked to");
  if (size <= kLargestCompared) ExpectSameEvents(full.events, ReferenceEvents(data), "full run");

  // Stop at one of the PumpEvents calls, chosen by the data, and expect nothing after it.
  const std::size_t pumps = CountPumps(full.events);
  if (pumps > 0) {
    std::size_t mix = size;
    for (std::uint8_t b : data.first(std::min<std::size_t>(size, 8))) mix = mix * 31 + b;
    const std::size_t stopAt = 1 + mix % pumps;
    EngineRun stopped;
    RunEngine(data, stopAt, stopped);
    Check(stopped.state.StopRequested, "a stop asked at PumpEvents was not kept");
    ExpectSameEvents(stopped.events, UpToPump(full.events, stopAt),
                     ("run stopped at PumpEvents " + std::to_string(stopAt)).c_str());
  }
  return 0;
}
