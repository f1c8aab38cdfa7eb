#include "dfxml.h"

#include <cerrno>
#include <ctime>

#include "json_line.h"

namespace kartolov::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What XML text the character that starts text (of length bytes) becomes, or nothing when XML
// keeps it as it is; kReplacement when XML 1.0 allows it nowhere.
std::string_view XmlReplacement(std::string_view text, std::size_t length) {
  if (length == 0) return kReplacement;
  switch (text[0]) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    case '\r':
      return "&#13;";
    default:
      break;
  }
  if (static_cast<unsigned char>(text[0]) < 0x20) return kReplacement;
  const std::string_view character = text.substr(0, length);
  if (character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF") return kReplacement;
  return {};
}

// The length of what XmlReplacement judges at the start of text: a byte that fits no sequence
// counts alone.
std::size_t CharacterLength(std::string_view text) {
  const std::size_t length = Utf8SequenceLength(text);
  return length == 0 ? 1 : length;
}

// UTC now, as xs:dateTime.
std::string StartTime() {
  const std::time_t now = std::time(nullptr);
  char text[32] = "";
  if (const std::tm* utc = std::gmtime(&now))
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
  return text;
}

std::string Attribute(std::string_view name, std::uint64_t value) {
  std::string attribute(" ");
  attribute += name;
  attribute += "=\"";
  attribute += std::to_string(value);
  attribute += '"';
  return attribute;
}

// What failed in the last operation on a stream, as far as the C library said.
std::error_code StreamError() {
  return errno != 0 ? std::error_code(errno, std::generic_category())
                    : std::make_error_code(std::errc::io_error);
}

}  // namespace

std::string XmlText(std::string_view text) {
  std::string xml;
  while (!text.empty()) {
    const std::size_t length = CharacterLength(text);
    const std::string_view replacement = XmlReplacement(text, Utf8SequenceLength(text));
    xml.append(replacement.empty() ? text.substr(0, length) : replacement);
    text.remove_prefix(length);
  }
  return xml;
}

bool IsXmlText(std::string_view text) {
  while (!text.empty()) {
    if (XmlReplacement(text, Utf8SequenceLength(text)) == kReplacement) return false;
    text.remove_prefix(CharacterLength(text));
  }
  return true;
}

std::string CommandLineText(std::string_view program, const std::vector<std::string>& args) {
  std::string line(program);
  for (const std::string& arg : args) {
    line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n'\"\\") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '\'';
    for (const char c : arg) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

DfxmlReport::~DfxmlReport() {
  if (out_.is_open()) Discard();
}

std::error_code DfxmlReport::Begin(const std::filesystem::path& file,
                                   std::string_view commandLine) {
  file_ = file;
  partial_ = file;
  partial_ += ".part";
  errno = 0;
  out_.open(partial_, std::ios::binary | std::ios::trunc);
  if (!out_.is_open()) return StreamError();
  Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<dfxml xmlns=\"http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML\"\n"
      "       xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "       xmlns:kartolov=\"urn:x-kartolov:dfxml\"\n"
      "       version=\"1.0\">\n"
      "  <metadata>\n"
      "    <dc:type>Picture extraction</dc:type>\n"
      "  </metadata>\n"
      "  <creator version=\"1.0\">\n"
      "    <program>kartolov-cli</program>\n"
      "    <version>" KARTOLOV_VERSION
      "</version>\n"
      "    <execution_environment>\n");
  PutText(6, "command_line", commandLine);
  PutText(6, "start_time", StartTime());
  Put("    </execution_environment>\n"
      "  </creator>\n");
  return error_;
}

void DfxmlReport::AddSource(std::string_view input, std::uint64_t size,
                            const std::optional<std::string>& sha256) {
  Put("  <source>\n");
  PutText(4, "image_filename", input);
  PutText(4, "image_size", std::to_string(size));
  if (sha256) Put("    <hashdigest type=\"sha256\">" + *sha256 + "</hashdigest>\n");
  Put("  </source>\n");
}

void DfxmlReport::AddPicture(std::string_view input, const PictureRecord& record,
                             const Digests* digests) {
  Put("  <fileobject>\n");
  PutText(4, "filename", PathText(record.file));
  PutText(4, "filesize", std::to_string(record.length));
  if (!record.details.name.empty()) {
    // DFXML's filename is the file written; the file system's own path is ours to name, and
    // DFXML says whether that file was still allocated.
    PutText(4, "kartolov:original_filename", record.details.name);
    PutText(4, record.details.deleted ? "unalloc" : "alloc", "1");
  }
  PutText(4, "kartolov:input", input);
  PutText(4, "kartolov:kind", std::string_view(record.ext).substr(1));
  if (!record.details.inside.empty()) PutText(4, "kartolov:inside", record.details.inside);
  const bool contained = !record.details.in.empty();
  if (contained) {
    // The picture is what these steps decode from the outermost container, which lies at
    // img_offset: its bytes are nowhere in the input as they are.
    Put("    <kartolov:containers" + Attribute("img_offset", record.offset) + ">\n");
    for (const std::string& step : record.details.in) PutText(6, "kartolov:step", step);
    Put("    </kartolov:containers>\n");
  }
  Put("    <byte_runs>\n      <byte_run" + Attribute("img_offset", record.offset) +
      Attribute("len", record.length) + (contained ? " kartolov:in_container=\"1\"" : "") +
      "/>\n    </byte_runs>\n");
  if (digests != nullptr) {
    Put("    <hashdigest type=\"sha256\">" + digests->sha256 + "</hashdigest>\n" +
        "    <hashdigest type=\"md5\">" + digests->md5 + "</hashdigest>\n");
  }
  Put("  </fileobject>\n");
}

std::error_code DfxmlReport::Finish() {
  Put("</dfxml>\n");
  errno = 0;
  out_.close();
  if (out_.fail() && !error_) error_ = StreamError();
  if (!error_) std::filesystem::rename(partial_, file_, error_);
  if (error_) Discard();
  return error_;
}

void DfxmlReport::Put(std::string_view text) {
  if (error_) return;
  errno = 0;
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out_) error_ = StreamError();
}

void DfxmlReport::PutText(int indent, std::string_view name, std::string_view text) {
  std::string line(static_cast<std::size_t>(indent), ' ');
  line += '<';
  line += name;
  if (!IsXmlText(text)) line += " kartolov:bytes=\"" + HexBytes(text) + '"';
  line += '>';
  line += XmlText(text);
  line += "</";
  line += name;
  line += ">\n";
  Put(line);
}

void DfxmlReport::Discard() {
  out_.close();
  std::error_code ignored;  // nothing more can be done about a temporary file that stays
  std::filesystem::remove(partial_, ignored);
}

}  // namespace kartolov::cli
