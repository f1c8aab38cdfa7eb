/*
 * Turns command-line arguments into a ParsedArguments, and makes the usage texts. An
 * ArgumentParser takes the arguments in order: an option is looked up in kOptions, its value is
 * found in the same argument or the next, and Apply stores it in result_. The action in result_
 * steers the reading: once help, version or an error has changed it from kRun, the remaining
 * arguments are not looked at. Only a command line still at kRun at its end is checked for options
 * that clash. A new option needs an id, a row in kOptions, a case in Apply and its lines in Usage.
 */
#include "options.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "analysis.h"
#include "byte_count.h"
#include "classic/picture_kinds.h"
#include "deep/deep_analysis.h"
#include "shown_text.h"

namespace kartolov::cli {
namespace {

// Ties a row of kOptions to its case in Apply. That switch has no default, so an id without a case
// would be accepted and change nothing.
enum class OptionId {
  kOutput,
  kQuiet,
  kNull,
  kDeep,
  kClassic,
  kInner,
  kNames,
  kJson,
  kKinds,
  kMinSize,
  kRecursive,
  kDryRun,
  kMaxOutput,
  kReport,
  kRange,
  kHelp,
  kVersion,
};

struct KnownOption {
  char shortName;  // '\0': none
  std::string_view longName;
  // Decides how the option is read: with it a value must follow, attached or as the next argument;
  // without it "--name=value" is refused, and more short options may follow in the same group.
  bool takesValue;
  OptionId id;
};

// One a line, as --help lists them.
// clang-format off
constexpr KnownOption kOptions[] = {
    {'o', "output", true, OptionId::kOutput},
    {'q', "quiet", false, OptionId::kQuiet},
    {'0', "null", false, OptionId::kNull},
    {'d', "deep", false, OptionId::kDeep},
    {'\0', "classic", false, OptionId::kClassic},
    {'\0', "inner", false, OptionId::kInner},
    {'\0', "names", false, OptionId::kNames},
    {'\0', "json", false, OptionId::kJson},
    {'t', "kinds", true, OptionId::kKinds},
    {'\0', "min-size", true, OptionId::kMinSize},
    {'r', "recursive", false, OptionId::kRecursive},
    {'n', "dry-run", false, OptionId::kDryRun},
    {'\0', "max-output", true, OptionId::kMaxOutput},
    {'\0', "report", true, OptionId::kReport},
    {'\0', "range", true, OptionId::kRange},
    {'h', "help", false, OptionId::kHelp},
    {'\0', "version", false, OptionId::kVersion},
};
// clang-format on

// Whether the window program's analysis finds pictures of the kind with this extension.
bool ClassicModeFinds(std::string_view ext) {
  // Extensions are compared exactly as the tables spell them, dot and case included.
  return std::any_of(kPictureKinds.begin(), kPictureKinds.end(),
                     [&](const PictureKind& kind) { return kind.PicExt == ext; });
}

// "A, B and C": the names of the kinds deep mode finds, in the order of their extensions; all of
// them, or only those the window program's analysis finds too.
std::string KindNames(bool onlyClassic) {
  std::vector<std::string_view> names;
  // A kind without signatures is left out of the help text, though KnownKinds still lets -t name
  // it.
  for (const deep::DeepKind& kind : deep::DeepKinds())
    if (!kind.Signatures.empty() && (!onlyClassic || ClassicModeFinds(kind.Ext)))
      names.emplace_back(kind.Name);
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three names, the one at i = 1 gets ", " before it and the last, at i = 2, gets " and ".
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

// The extensions of a -t list ("jpg,.PNG" gives .jpg and .png), or the first one unknown.
std::set<std::string> ParseKinds(std::string_view list, std::string& unknown) {
  const std::set<std::string> known = KnownKinds();
  std::set<std::string> kinds;
  // The <= gives an empty item its turn: the whole of "", or what follows the comma in "jpg,", is
  // looked up as "." instead of being passed over. So every list has at least one item. For
  // "jpg,.PNG" the items start at 0 and 4, and start = 9 ends the loop.
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    const std::string_view item = list.substr(start, end - start);
    std::string ext = ".";
    // One leading dot is dropped because ext already has its own. Only A to Z are lowered,
    // whatever the locale, so ".PNG" and "png" both become ".png".
    for (const char c : item.starts_with('.') ? item.substr(1) : item)
      ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!known.contains(ext)) {
      // The item goes back as it was typed, for the error text. The empty set is the sign of
      // failure, since a list that is accepted holds at least one kind.
      unknown = item;
      return {};
    }
    kinds.insert(ext);
    start = end + 1;
  }
  return kinds;
}

// The part "START:LENGTH" names, each a byte count as --max-output takes it ("0:64G"); nothing
// for any other text, or for a LENGTH of 0.
std::optional<InputPart> ParsePart(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> start = ParseByteCount(text.substr(0, colon));
  const std::optional<std::uint64_t> length = ParseByteCount(text.substr(colon + 1));
  if (!start || !length || *length == 0) return std::nullopt;
  // "0:64G" splits at its first colon into "0" and "64G", which gives a start of 0 and a length of
  // 64 * 1024^3 = 68719476736.
  return InputPart{*start, *length};
}

// The character at `at` of a group of short options, whole when it is UTF-8 of several bytes, so
// that an error names it as it was typed.
std::string_view CharacterAt(std::string_view group, std::size_t at) {
  // Bytes of the form 10xxxxxx continue a character. For "é", C3 A9, end moves from 1 to 2, so the
  // error shows both bytes and not a broken half. `at` must lie inside the group.
  std::size_t end = at + 1;
  while (end < group.size() && (static_cast<unsigned char>(group[end]) & 0xC0) == 0x80) ++end;
  return group.substr(at, end - at);
}

// (Appended, not added up: g++ 12 warns wrongly of an overlap for a literal plus a string.)
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted.append(text).push_back('\'');
  return quoted;
}

// An option as typed: prefix "-" or "--", then its name.
std::string Spelled(std::string_view prefix, std::string_view name) {
  return std::string(prefix).append(name);
}

// Reads one command line, once: Parse sets next_ back but not result_. args_ is a reference, so
// the arguments must outlive the parser. next_ is the first argument not yet taken, whether by
// Parse itself or as the value of an option, and this is how a value is kept from being read again
// as a FILE or an option.
class ArgumentParser {
 public:
  explicit ArgumentParser(const std::vector<std::string>& args) : args_(args) {}

  ParsedArguments Parse() {
    bool onlyFiles = false;
    // The first argument that changes the action decides: "--help --bogus" shows the help, while
    // "--bogus --help" is bad usage.
    for (next_ = 0; next_ < args_.size() && result_.action == Action::kRun;) {
      const std::string& arg = args_[next_++];
      // An empty argument or a lone "-" is too short to be an option and counts as a FILE, as does
      // everything after "--", even "-q".
      if (onlyFiles || arg.size() < 2 || arg[0] != '-') {
        result_.options.files.push_back(arg);
      } else if (arg == "--") {
        onlyFiles = true;
      } else if (arg.starts_with("--")) {
        ReadLong(std::string_view(arg).substr(2));
      } else {
        ReadShortGroup(std::string_view(arg).substr(1));
      }
    }
    // Help and version skip this check, so they need no FILE.
    if (result_.action == Action::kRun) CheckTogether();
    return result_;
  }

 private:
  using Action = ParsedArguments::Action;

  // Records why the command line is refused. The changed action is what stops the loops in Parse
  // and ReadShortGroup; callers that have more to do must return themselves.
  void Bad(std::string why) {
    result_.action = Action::kBadUsage;
    result_.whyBad = std::move(why);
  }

  // "name" or "name=value", after the "--".
  void ReadLong(std::string_view body) {
    // Only the first '=' splits, so "--report=a=b" has the value "a=b". Without one, equals is
    // npos and substr takes the whole body as the name.
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const KnownOption* option = FindLong(name);
    if (option == nullptr) return;
    // Errors from here on use the full name from the table, so a bad "--out=" is reported as
    // '--output'.
    const std::string spelled = Spelled("--", option->longName);
    if (equals != std::string_view::npos) {
      if (!option->takesValue) return Bad("option " + Quoted(spelled) + " takes no value");
      // An '=' with nothing after it gives an empty value and does not reach for the next
      // argument; whether empty will do is for Apply to say.
      return Apply(*option, spelled, body.substr(equals + 1));
    }
    if (option->takesValue) return ApplyWithNextArgument(*option, spelled);
    Apply(*option, spelled, {});
  }

  // The option whose long name is `name` or, failing that, the one it is a prefix of; nothing
  // (after saying why) when there is none, or more than one.
  const KnownOption* FindLong(std::string_view name) {
    std::vector<const KnownOption*> candidates;
    for (const KnownOption& option : kOptions) {
      // An exact name wins at once, so an option stays reachable even if its name also begins a
      // longer one.
      if (option.longName == name) return &option;
      // Every name starts with the empty text, so without the first test "--=x" would be called
      // ambiguous among all options instead of unknown. "--rec" leaves only recursive, while
      // "--re" leaves recursive and report and is refused.
      if (!name.empty() && option.longName.starts_with(name)) candidates.push_back(&option);
    }
    const std::string spelled = Spelled("--", name);
    if (candidates.empty()) {
      Bad("unknown option " + Quoted(spelled));
      return nullptr;
    }
    if (candidates.size() > 1) {
      std::string names;
      for (const KnownOption* option : candidates)
        names += (names.empty() ? "" : ", ") + Quoted(Spelled("--", option->longName));
      Bad("option " + Quoted(spelled) + " is ambiguous: " + names);
      return nullptr;
    }
    return candidates.front();
  }

  // "qo" of "-qo": options without a value, and perhaps last one that takes the rest of the
  // group, or else the next argument, as its value.
  void ReadShortGroup(std::string_view group) {
    // The action is looked at before each letter, so "-hx" shows the help without a complaint
    // about x, and a failed option ends the group.
    for (std::size_t at = 0; at < group.size() && result_.action == Action::kRun; ++at) {
      const auto option =
          std::find_if(std::begin(kOptions), std::end(kOptions),
                       [&](const KnownOption& o) { return o.shortName == group[at]; });
      // The lookup compares a single byte, but the error needs the whole character that byte
      // starts.
      const std::string spelled = Spelled("-", CharacterAt(group, at));
      if (option == std::end(kOptions)) return Bad("unknown option " + Quoted(spelled));
      if (!option->takesValue) {
        Apply(*option, spelled, {});
      } else if (at + 1 < group.size()) {
        // The rest of the group is the value just as it stands: "-qoDIR" sets quiet and then the
        // folder DIR, and "-o=DIR" names a folder "=DIR".
        return Apply(*option, spelled, group.substr(at + 1));
      } else {
        return ApplyWithNextArgument(*option, spelled);
      }
    }
  }

  void ApplyWithNextArgument(const KnownOption& option, const std::string& spelled) {
    // Parse has already moved next_ past the option, so args_[next_] is the argument after it. It
    // is taken whatever it looks like: in "-o -q" the folder is "-q", and quiet is not set.
    if (next_ == args_.size()) return Bad("option " + Quoted(spelled) + " needs a value");
    Apply(option, spelled, args_[next_++]);
  }

  // Stores one option in result_, with value empty for an option that takes none. An option given
  // again replaces what it set before: "-t jpg -t png" leaves only .png. spelled serves only the
  // error texts.
  void Apply(const KnownOption& option, const std::string& spelled, std::string_view value) {
    Options& options = result_.options;
    switch (option.id) {
      case OptionId::kOutput:
        // Reached by "--output=" or by an empty argument after -o.
        if (value.empty()) return Bad("option " + Quoted(spelled) + " needs a folder, not ''");
        options.outputRoot = PathFromText(value);
        break;
      case OptionId::kQuiet:
        options.quiet = true;
        break;
      case OptionId::kNull:
        options.pathEnd = '\0';
        break;
      case OptionId::kDeep:
        // Only noted, not stored in options.deep: setting it there would undo an earlier --classic
        // and hide the clash that CheckTogether looks for.
        deepGiven_ = true;
        break;
      case OptionId::kClassic:
        options.deep = false;
        break;
      case OptionId::kInner:
        options.inner = true;
        break;
      case OptionId::kNames:
        options.names = true;
        break;
      case OptionId::kJson:
        options.json = true;
        break;
      case OptionId::kKinds: {
        std::string unknown;
        options.kinds = ParseKinds(value, unknown);
        // An empty set here means an unknown kind, and unknown then holds the item to name, which
        // may itself be empty.
        if (options.kinds.empty())
          Bad("unknown kind " + Quoted(unknown) + " for " + Quoted(spelled));
        break;
      }
      case OptionId::kMinSize:
      case OptionId::kMaxOutput: {
        const std::optional<std::uint64_t> count = ParseByteCount(value);
        if (!count) return Bad("bad SIZE " + Quoted(value) + " for " + Quoted(spelled));
        if (option.id == OptionId::kMinSize) {
          options.minSize = *count;
        } else {
          // Kept as an optional, so that a limit not given stays distinct from a given 0, which
          // asks for no limit.
          options.maxOutput = count;
        }
        break;
      }
      case OptionId::kReport:
        if (value.empty()) return Bad("option " + Quoted(spelled) + " needs a FILE, not ''");
        options.report = value;
        break;
      case OptionId::kRange:
        options.part = ParsePart(value);
        // ParsePart gives nothing for a bad text, and that would otherwise look the same as no
        // --range at all.
        if (!options.part)
          return Bad("bad START:LENGTH " + Quoted(value) + " for " + Quoted(spelled));
        break;
      case OptionId::kRecursive:
        options.recursive = true;
        break;
      case OptionId::kDryRun:
        options.dryRun = true;
        break;
      case OptionId::kHelp:
        result_.action = Action::kHelp;
        break;
      case OptionId::kVersion:
        result_.action = Action::kVersion;
        break;
    }
  }

  // What each option is right alone but not with another.
  void CheckTogether() {
    // These tests wait until every argument is read, so the order of the options makes no
    // difference: "-0 --json" and "--json -0" are refused alike.
    const Options& options = result_.options;
    if (options.files.empty()) return Bad("no FILE given");
    if (options.json && options.pathEnd == '\0') return Bad("'--json' and '-0' do not go together");
    // deep is false here only when --classic was given, so both options were.
    if (deepGiven_ && !options.deep) return Bad("'--classic' and '--deep' do not go together");
    if (options.inner && !options.deep) Bad("'--classic' and '--inner' do not go together");
    if (options.names && !options.deep) Bad("'--classic' and '--names' do not go together");
  }

  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
  bool deepGiven_ = false;
  ParsedArguments result_;
};

}  // namespace

// Joins the extensions of both tables. The set drops those that stand in both and keeps them
// sorted, so what ParseKinds accepts follows the tables without a list of its own.
std::set<std::string> KnownKinds() {
  std::set<std::string> known;
  for (const PictureKind& kind : kPictureKinds) known.emplace(kind.PicExt);
  for (const deep::DeepKind& kind : deep::DeepKinds()) known.emplace(kind.Ext);
  return known;
}

// The arguments must not include the program's name: reading starts at the first one, which would
// be taken as a FILE. The parser lives only for this call, and its result is copied out.
ParsedArguments ParseArguments(const std::vector<std::string>& args) {
  return ArgumentParser(args).Parse();
}

// The reason can quote an argument as it was typed, so control characters in it are escaped before
// it reaches the terminal.
std::string BadUsageText(std::string_view whyBad) {
  return "kartolov-cli: " + ControlsEscaped(whyBad) + "\nTry 'kartolov-cli --help'.\n";
}

// The two lists of kinds are built from the tables at each call, so they follow a change there;
// the option lines are plain text and must be kept in step with kOptions by hand.
std::string Usage() {
  return "Usage: kartolov-cli [OPTION]... FILE...\n"
         "Finds the " +
         KindNames(false) +
         "\n"
         "pictures in each FILE and inside what it holds (archives and compressed streams such\n"
         "as ZIP, 7z, tar, RPM, .deb, CAB, gzip, xz, bzip2 and zstd; installers; PDF, Office,\n"
         "RTF, mail and Windows program files), measures each by its format's own structure,\n"
         "and writes each whole one byte for byte into a new folder inside DIR named after the\n"
         "file (NAME, NAME.1, NAME.2 ...), as Pic001.bmp, Pic002.gif ...\n"
         "\n"
         "  -o, --output=DIR   make the output folders inside DIR, made first with its parents\n"
         "                     when missing (default: the current folder)\n"
         "  -q, --quiet        print no status texts, only failures\n"
         "  -0, --null         end each path printed with a NUL instead of a newline (as\n"
         "                     find -print0)\n"
         "      --classic      analyse as the window program does, inside no container: find\n"
         "                     only the " +
         KindNames(true) +
         "\n"
         "                     pictures, by their signatures, and write what their lengths and\n"
         "                     end markers say\n"
         "  -d, --deep         the default mode, as described above\n"
         "      --inner        also write the pictures inside others, each as its own file\n"
         "                     (a JPEG's thumbnails, an icon's frames); its JSON line\n"
         "                     names the picture it lies in as inside\n"
         "      --names        write a picture found in a file of a disk image's file system\n"
         "                     under that file's path, in folders like its own, instead of\n"
         "                     as PicNNN (one inside such a file: as NAME.PicNNN.ext beside\n"
         "                     it); its JSON line has the path as name either way\n"
         "      --json         print one JSON object per line instead of paths: one per picture\n"
         "                     (input, path, kind, offset, length, also_at, width, height, and\n"
         "                     in: the containers it was found in), one per FILE (input,\n"
         "                     folder, pictures, written, failed, and incomplete with why not\n"
         "                     all was searched; or input and error); a picture written has\n"
         "                     its file's sha256 and md5 too\n"
         "      --report=FILE  write a DFXML report to FILE: each FILE analysed with its size\n"
         "                     and SHA-256, each picture with its path, size, kind, place in\n"
         "                     the input, SHA-256 and MD5; FILE stays as it was unless the\n"
         "                     report is whole\n"
         "  -t, --kinds=KINDS  write only pictures of these kinds, a comma list of extensions\n"
         "                     (jpg,png); numbers count only what is written\n"
         "      --min-size=SIZE\n"
         "                     write only pictures of at least SIZE bytes (as for --max-output)\n"
         "  -r, --recursive    analyse every file under a folder given as FILE, with output\n"
         "                     folders in the same tree inside DIR\n"
         "  -n, --dry-run      find and list the pictures, but make no folder and write no file\n"
         "      --max-output=SIZE\n"
         "                     write at most SIZE bytes of pictures for each FILE: digits,\n"
         "                     optionally followed by K, M, G or T (1024-based), or 0 for no\n"
         "                     limit (default: 16 times the FILE's size, plus 256M)\n"
         "      --range=START:LENGTH\n"
         "                     analyse only the part of each FILE of LENGTH bytes from START\n"
         "                     (each as for --max-output): the pictures and containers whose\n"
         "                     first byte lies in it, read on to their end; the parts of a\n"
         "                     split, run with --json and gathered by kartolov-gather, give what\n"
         "                     one run gives (docs/cluster.md)\n"
         "  -h, --help         show this text\n"
         "      --version      show the version\n"
         "\n"
         "Short options go together (-qr), values may follow attached (-oDIR, --output=DIR), a\n"
         "long name may be cut to any unique start (--out), and -- ends the options.\n"
         "Prints the full path of every picture written, one per line, once its file is whole.\n"
         "Exit status: 0 when every FILE was analysed, 1 when any could not be or the list could\n"
         "not be printed, 2 for bad usage.\n";
}

}  // namespace kartolov::cli
