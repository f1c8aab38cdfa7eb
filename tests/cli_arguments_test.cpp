// kartolov-cli's arguments as getopt_long takes them, read without running anything: what each
// form of the command line asks for, and the line that says what is wrong with a bad one.

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "console.h"
#include "options.h"

namespace kartolov::cli {

// For the failures' messages.
void PrintTo(const Options& options, std::ostream* out) {
  *out << "{output " << options.outputRoot << (options.quiet ? ", quiet" : "")
       << (options.pathEnd == '\0' ? ", null" : "") << (options.deep ? ", deep" : ", classic")
       << (options.json ? ", json" : "") << (options.recursive ? ", recursive" : "")
       << (options.dryRun ? ", dry run" : "") << ", kinds";
  for (const std::string& kind : options.kinds) *out << " " << kind;
  *out << ", min " << options.minSize << ", max "
       << (options.maxOutput ? std::to_string(*options.maxOutput) : "default") << ", files";
  // File names are quoted, unlike the kinds, so that an empty name or one with spaces can be told
  // apart in a failure's message.
  for (const std::string& file : options.files) *out << " '" << file << "'";
  *out << "}";
}

namespace {

using Action = ParsedArguments::Action;

// The options of `FILE` alone changed as `change` says.
Options With(const std::function<void(Options&)>& change) {
  // Starts from the defaults of Options, so a case states just what its arguments change. The
  // change is applied last and may replace the files too.
  Options options;
  options.files = {"FILE"};
  change(options);
  return options;
}

// The arguments are those after the program's name: an empty list means that no FILE was given.
struct RunCase {
  std::vector<std::string> args;
  Options expected;
};

TEST(CliArguments, ReadsEveryFormOfTheOptions) {
  const auto quiet = [](Options& o) { o.quiet = true; };
  // Returns a change that keeps the pointer, not a copy of the text. That is enough for the string
  // literals passed here, which outlive the table.
  const auto into = [](const char* folder) {
    return [folder](Options& o) { o.outputRoot = folder; };
  };
  // Long options are also given by beginnings that fit one name, such as --cl for --classic. Short
  // ones are given alone, bundled, and with their value attached or in the next argument.
  const std::vector<RunCase> cases = {
      {{"FILE"}, With([](Options&) {})},
      {{"-d", "FILE"}, With([](Options&) {})},
      {{"--deep", "FILE"}, With([](Options&) {})},
      {{"--classic", "FILE"}, With([](Options& o) { o.deep = false; })},
      {{"--cl", "FILE"}, With([](Options& o) { o.deep = false; })},
      {{"--inner", "-d", "FILE"}, With([](Options& o) { o.inner = true; })},
      {{"--names", "FILE"}, With([](Options& o) { o.names = true; })},
      {{"-q", "FILE"}, With(quiet)},
      {{"--quiet", "FILE"}, With(quiet)},
      {{"--qu", "FILE"}, With(quiet)},
      {{"-dq", "FILE"}, With(quiet)},
      {{"-qo", "OUT", "FILE"}, With([](Options& o) {
         // In -qo the q takes no value, so reading goes on to o, which finds nothing left in its
         // own argument and takes the next one, OUT.
         o.quiet = true;
         o.outputRoot = "OUT";
       })},
      {{"-o", "OUT", "FILE"}, With(into("OUT"))},
      {{"-oOUT", "FILE"}, With(into("OUT"))},
      {{"--output", "OUT", "FILE"}, With(into("OUT"))},
      {{"--output=OUT", "FILE"}, With(into("OUT"))},
      {{"--out=a=b", "FILE"}, With(into("a=b"))},
      {{"-o", "-q", "FILE"}, With(into("-q"))},  // a value is taken as it is
      {{"-tjpg", "FILE"}, With([](Options& o) { o.kinds = {".jpg"}; })},
      {{"-qt", ".PNG,jpg", "FILE"}, With([](Options& o) {
         o.quiet = true;
         // The list was given as .PNG,jpg: letter case is folded, and a kind may be written with
         // or without its dot.
         o.kinds = {".jpg", ".png"};
       })},
      {{"--kinds=avif", "FILE"}, With([](Options& o) { o.kinds = {".avif"}; })},
      {{"--kinds", "gif", "FILE"}, With([](Options& o) { o.kinds = {".gif"}; })},
      {{"--min-size=1K", "FILE"}, With([](Options& o) { o.minSize = 1024; })},
      {{"--min", "15", "FILE"}, With([](Options& o) { o.minSize = 15; })},
      {{"--max-output", "0", "FILE"}, With([](Options& o) { o.maxOutput = 0; })},
      {{"--max=3M", "FILE"}, With([](Options& o) { o.maxOutput = 3u << 20; })},
      {{"--range", "0:64G", "FILE"}, With([](Options& o) {
         // The shift is done in 64 bits, since 64G is 68719476736 and would overflow a 32-bit
         // integer.
         o.part = InputPart{0, 64ull << 30};
       })},
      {{"--ran=1536:1", "FILE"}, With([](Options& o) {
         // The second number is a length, not an end: 1536:1 is the single byte at offset 1536.
         o.part = InputPart{1536, 1};
       })},
      {{"--range=2T:18446744073709551615", "FILE"}, With([](Options& o) {
         // The longest length a 64-bit number can hold is accepted even with a start of 2T, though
         // their sum passes 2^64. Code that uses the part can't simply add the two to get its end.
         o.part = InputPart{2ull << 40, ~0ull};
       })},
      {{"--report", "r.xml", "FILE"}, With([](Options& o) { o.report = "r.xml"; })},
      {{"--rep=-r.xml", "FILE"}, With([](Options& o) { o.report = "-r.xml"; })},
      {{"-0rn", "FILE"}, With([](Options& o) {
         // One argument carries three flags here. -0 sets the character that ends a printed path
         // to NUL, and the next case expects the same from the long names.
         o.pathEnd = '\0';
         o.recursive = true;
         o.dryRun = true;
       })},
      {{"--null", "--recursive", "--dry-run", "FILE"}, With([](Options& o) {
         o.pathEnd = '\0';
         o.recursive = true;
         o.dryRun = true;
       })},
      {{"--js", "--rec", "--dry", "FILE"}, With([](Options& o) {
         // These beginnings are long enough to be unique: --d would fit both --deep and --dry-run,
         // and --re both --recursive and --report.
         o.json = true;
         o.recursive = true;
         o.dryRun = true;
       })},
      {{"A", "-q", "B"},
       [] {
         Options o;
         o.quiet = true;
         // An option standing between two files is still read as an option, and the files keep
         // their order.
         o.files = {"A", "B"};
         return o;
       }()},
      {{"-", "--", "-q", "--json", "--"},
       [] {
         Options o;
         // A lone - is a FILE. The first -- ends the options and is dropped; what follows is taken
         // as files, even -q and a second --.
         o.files = {"-", "-q", "--json", "--"};
         return o;
       }()},
  };
  for (const RunCase& c : cases) {
    const std::string shown = testing::PrintToString(c.args);
    const ParsedArguments parsed = ParseArguments(c.args);
    // The reason is printed with a failure, so a form that is wrongly refused shows why at once.
    EXPECT_EQ(parsed.action, Action::kRun) << shown << ": " << parsed.whyBad;
    EXPECT_EQ(parsed.options, c.expected) << shown;
  }
}

struct ActionCase {
  std::vector<std::string> args;
  Action action;
};

// --help and --version answer at once, wherever they stand, unless an error came first.
TEST(CliArguments, AnswersHelpAndVersionInTheirPlace) {
  // Arguments are read from left to right and the first answer ends the reading: --help before -x
  // gives help, while -x before --help is bad usage. After --, --help is a FILE and the run goes
  // ahead.
  const std::vector<ActionCase> cases = {
      {{"--help"}, Action::kHelp},
      {{"-h"}, Action::kHelp},
      {{"--he"}, Action::kHelp},
      {{"-qh", "FILE"}, Action::kHelp},
      {{"--help", "-x"}, Action::kHelp},
      {{"-x", "--help"}, Action::kBadUsage},
      {{"--version"}, Action::kVersion},
      {{"--v"}, Action::kVersion},
      {{"FILE", "--version", "--help"}, Action::kVersion},
      {{"--", "--help"}, Action::kRun},
  };
  for (const ActionCase& c : cases)
    EXPECT_EQ(ParseArguments(c.args).action, c.action) << testing::PrintToString(c.args);
}

// whyBad is the bare reason, without the program's name or the hint to try --help, which
// BadUsageText adds around it.
struct BadCase {
  std::vector<std::string> args;
  const char* whyBad;
};

TEST(CliArguments, SaysWhatIsWrongWithBadUsage) {
  // An abbreviated long option is reported by its full name, so --out gives '--output', but an
  // unknown or ambiguous one as it was typed. A range needs two plain decimal numbers, each with
  // an optional unit, and a length above zero. 16777216T is 2^24 times 2^40, which is 2^64, one
  // more than 64 bits can hold. Options that exclude each other give the same line in either
  // order.
  const std::vector<BadCase> cases = {
      {{"--foo", "FILE"}, "unknown option '--foo'"},
      {{"--foo=1", "FILE"}, "unknown option '--foo'"},
      {{"--outputs=OUT", "FILE"}, "unknown option '--outputs'"},
      {{"-x", "FILE"}, "unknown option '-x'"},
      {{"-qx", "FILE"}, "unknown option '-x'"},
      {{"-й", "FILE"}, "unknown option '-й'"},
      {{"FILE", "-o"}, "option '-o' needs a value"},
      {{"FILE", "-qt"}, "option '-t' needs a value"},
      {{"FILE", "--out"}, "option '--output' needs a value"},
      {{"FILE", "--max-output"}, "option '--max-output' needs a value"},
      {{"FILE", "--report"}, "option '--report' needs a value"},
      {{"--report=", "FILE"}, "option '--report' needs a FILE, not ''"},
      {{"--re=r.xml", "FILE"}, "option '--re' is ambiguous: '--recursive', '--report'"},
      {{"--d", "FILE"}, "option '--d' is ambiguous: '--deep', '--dry-run'"},
      {{"--m=1", "FILE"}, "option '--m' is ambiguous: '--min-size', '--max-output'"},
      {{"--quiet=yes", "FILE"}, "option '--quiet' takes no value"},
      {{"--cl=", "FILE"}, "option '--classic' takes no value"},
      {{"-o", "", "FILE"}, "option '-o' needs a folder, not ''"},
      {{"--output=", "FILE"}, "option '--output' needs a folder, not ''"},
      {{"-t", "jpg,foo", "FILE"}, "unknown kind 'foo' for '-t'"},
      {{"--kinds=", "FILE"}, "unknown kind '' for '--kinds'"},
      {{"-tjpg,", "FILE"}, "unknown kind '' for '-t'"},
      {{"--max-output", "12X", "FILE"}, "bad SIZE '12X' for '--max-output'"},
      {{"--min-size=", "FILE"}, "bad SIZE '' for '--min-size'"},
      {{"--range=1024", "FILE"}, "bad START:LENGTH '1024' for '--range'"},
      {{"--range=:1M", "FILE"}, "bad START:LENGTH ':1M' for '--range'"},
      {{"--range=1M:", "FILE"}, "bad START:LENGTH '1M:' for '--range'"},
      {{"--range=4K:0", "FILE"}, "bad START:LENGTH '4K:0' for '--range'"},
      {{"--range=-1:5", "FILE"}, "bad START:LENGTH '-1:5' for '--range'"},
      {{"--range=1:2:3", "FILE"}, "bad START:LENGTH '1:2:3' for '--range'"},
      {{"--range=0x10:5", "FILE"}, "bad START:LENGTH '0x10:5' for '--range'"},
      {{"--range=16777216T:1", "FILE"}, "bad START:LENGTH '16777216T:1' for '--range'"},
      {{"FILE", "--range"}, "option '--range' needs a value"},
      {{}, "no FILE given"},
      {{"-q", "--"}, "no FILE given"},
      {{"--json", "-0", "FILE"}, "'--json' and '-0' do not go together"},
      {{"--classic", "-d", "FILE"}, "'--classic' and '--deep' do not go together"},
      {{"--classic", "--inner", "FILE"}, "'--classic' and '--inner' do not go together"},
      {{"--inner", "--classic", "FILE"}, "'--classic' and '--inner' do not go together"},
      {{"--names", "--classic", "FILE"}, "'--classic' and '--names' do not go together"},
  };
  for (const BadCase& c : cases) {
    const ParsedArguments parsed = ParseArguments(c.args);
    EXPECT_EQ(parsed.action, Action::kBadUsage) << testing::PrintToString(c.args);
    EXPECT_EQ(parsed.whyBad, c.whyBad) << testing::PrintToString(c.args);
  }
}

TEST(CliArguments, BadUsageIsTwoLinesWithTheControlsOfANameEscaped) {
  // The escape byte 1B is 33 in octal, so it comes out as the four visible characters \033 and a
  // terminal doesn't act on the sequence.
  EXPECT_EQ(BadUsageText("unknown option '--\x1B[2J'"),
            "kartolov-cli: unknown option '--\\033[2J'\nTry 'kartolov-cli --help'.\n");
}

// The helpers a run starts follow the processors it may use (taskset, a job's cpuset), not the
// machine's count.
TEST(CliProcessors, CountsOnlyThoseTheProcessMayRunOn) {
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  // Adding one to the complement gives the two's complement negative, which shares just the lowest
  // set bit with the mask: for 1100 it ends in 0100, and the AND leaves 0100.
  const DWORD_PTR one = process & (~process + 1);  // the lowest processor allowed
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), one));
  // An EXPECT and not an ASSERT, so that a wrong count still lets the next line give the process
  // its processors back for the tests that follow.
  EXPECT_EQ(UsableProcessors(), 1u);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
#else
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  // Processor 0 may itself be forbidden, for instance under taskset, so the first allowed one is
  // looked for. The search ends because a running thread has at least one.
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // Process id 0 means the calling thread, the same one that then asks for the count.
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_EQ(UsableProcessors(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
  // With the old mask back, the count must follow it again, so an answer remembered from the
  // narrowed state would fail here.
  EXPECT_EQ(UsableProcessors(), static_cast<unsigned>(CPU_COUNT(&allowed)));
#endif
}

}  // namespace
}  // namespace kartolov::cli
