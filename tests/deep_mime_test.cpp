// The MIME and data URI readers: base64 and quoted-printable bodies decoded from their header
// block to the next boundary, named by their parameters; base64 data URIs in HTML and CSS; and
// the text codings they share with RTF. Then all of them together through deep mode.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "deep/containers/text/data_uri.h"
#include "deep/containers/text/mime.h"
#include "deep/containers/text/text_codings.h"
#include "text_container_support.h"

namespace kartolov::deep {
namespace {

using namespace text_test;
using test::View;

// What a reader made by `make` reported for the data, opened at every place where `signature`
// lies, in order, with one sink.
RecordingSink Opened(std::unique_ptr<ContainerReader> (*make)(ByteView), const Bytes& signature,
                     const Bytes& data, std::size_t allowance = std::size_t{1} << 30) {
  RecordingSink sink;
  sink.allowance = allowance;
  const auto reader = make(View(data));
  OpenAtEverySignature(*reader, data, signature, sink);
  return sink;
}
RecordingSink Mime(const Bytes& data, std::size_t allowance = std::size_t{1} << 30) {
  return Opened(MakeMimeReader, "Content-Transfer-Encoding:", data, allowance);
}
RecordingSink DataUris(const Bytes& data) {
  RecordingSink images = Opened(MakeDataUriReader, "data:image/", data);
  const RecordingSink others = Opened(MakeDataUriReader, "data:application/", data);
  images.streams.insert(images.streams.end(), others.streams.begin(), others.streams.end());
  images.unread.insert(others.unread.begin(), others.unread.end());
  images.decoded += others.decoded;
  return images;
}

// A multipart message whose parts are given whole (headers, empty line, body), lines broken as
// `nl` says.
Bytes Multipart(const std::vector<Bytes>& parts, const Bytes& nl = "\r\n") {
  Bytes message = "From: a@example.org" + nl + "MIME-Version: 1.0" + nl +
                  "Content-Type: multipart/related; boundary=\"b1\"" + nl + nl + "preamble" + nl;
  for (const Bytes& part : parts) message += "--b1" + nl + part + nl;
  return message + "--b1--" + nl;
}

TEST(MimeReader, DecodesBase64PartsNamedByTheirParameters) {
  const Bytes png = Png(3, 2), jpeg = Jpeg(5, 4);
  for (const Bytes nl : {"\r\n", "\n"}) {
    const Bytes message = Multipart(
        {"Content-Type: image/png; name=\"a b.png\"" + nl + "Content-Transfer-Encoding: base64" +
             nl + nl + Base64(png, 76, nl),
         "Content-Type: image/jpeg" + nl + "Content-Transfer-Encoding: BASE64" + nl +
             "Content-Disposition: attachment;" + nl + "\tfilename=c.jpg" + nl + nl +
             Base64(jpeg, 60, nl),
         "Content-Type: application/octet-stream" + nl + "Content-Transfer-Encoding: base64" + nl +
             "Content-ID: <x@y>" + nl + nl + Base64("no name"),
         "Content-Type: text/plain; name=\"x.txt\"" + nl + "Content-Transfer-Encoding: base64" +
             nl + nl},
        nl);
    const RecordingSink r = Mime(message);
    std::vector<std::string> expected;
    const char* names[] = {"a b.png", "c.jpg", "part"};
    std::size_t at = 0;
    for (const char* name : names) {
      at = message.find("Content-Transfer-Encoding:", at + 1);
      expected.push_back(Step(std::string("mime:") + name, at));
    }
    EXPECT_EQ(PlacedSteps(r.streams), expected) << "an empty body gives no stream";
    ASSERT_EQ(r.streams.size(), 3u);
    EXPECT_EQ(r.streams[0].bytes, png);
    EXPECT_EQ(r.streams[1].bytes, jpeg);
    EXPECT_EQ(r.streams[2].bytes, "no name");
    EXPECT_TRUE(r.unread.empty());
  }
}

TEST(MimeReader, DecodesQuotedPrintableToTheBoundary) {
  struct Case {
    const char* name;
    Bytes body;
    Bytes decoded;
  } cases[] = {
      {"escapes and a soft break", "<p a=3D\"1\">one=\r\ntwo</p>", "<p a=\"1\">onetwo</p>"},
      {"soft breaks with LF, blanks after the =", "a=  \nb=\t\r\nc", "abc"},
      {"blanks the transport added dropped", "one  \r\ntwo\t", "one\r\ntwo"},
      {"encoded blanks kept", "one=20\r\ntwo =\r\n", "one \r\ntwo "},
      {"lowercase hex, and = that escapes nothing", "=e9=4=zz", "\xE9=4=zz"},
  };
  for (const Case& c : cases) {
    const Bytes message = Multipart(
        {"Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         c.body});
    const RecordingSink r = Mime(message);
    ASSERT_EQ(r.streams.size(), 1u) << c.name;
    EXPECT_EQ(r.streams[0].bytes, c.decoded) << c.name;
    EXPECT_EQ(r.streams[0].step, "mime:part") << c.name;
  }
}

TEST(MimeReader, OpensTheHeaderInEachSpellingOfItsCase) {
  for (const Bytes spelling : {"Content-Transfer-Encoding:", "Content-transfer-encoding:",
                               "content-transfer-encoding:", "CONTENT-TRANSFER-ENCODING:"}) {
    const Bytes message =
        Multipart({"Content-Type: image/png\r\n" + spelling + " base64\r\n\r\naGVsbG8="});
    const RecordingSink r = Opened(MakeMimeReader, spelling, message);
    ASSERT_EQ(r.streams.size(), 1u) << spelling;
    EXPECT_EQ(r.streams[0].bytes, "hello") << spelling;
  }
}

TEST(MimeReader, StopsBase64AtTheFirstCharacterOutsideIt) {
  const Bytes message =
      "Content-Transfer-Encoding: base64\n\nQUJD\r\nREVG\r\n!then text, no boundary\n";
  const RecordingSink r = Mime(message);
  ASSERT_EQ(r.streams.size(), 1u);
  EXPECT_EQ(r.streams[0].bytes, "ABCDEF");
  EXPECT_EQ(Mime("Content-Transfer-Encoding: base64\n\nQUI=QUJD").streams[0].bytes, "AB")
      << "padding ends it";
}

TEST(MimeReader, OpensOnlyHeadersOfACodingThatHidesBytes) {
  struct Case {
    const char* name;
    Bytes message;
  } cases[] = {
      {"7bit", "Content-Transfer-Encoding: 7bit\r\n\r\nQUJD"},
      {"8bit", "Content-Transfer-Encoding: 8bit\r\n\r\nQUJD"},
      {"binary", "Content-Transfer-Encoding: binary\r\n\r\nQUJD"},
      {"no coding", "Content-Transfer-Encoding:\r\n\r\nQUJD"},
      {"a longer name", "Content-Transfer-Encoding: base64x\r\n\r\nQUJD"},
      {"not at a line's start", "X-Note: Content-Transfer-Encoding: base64\r\n\r\nQUJD"},
      {"no empty line after the header", "Content-Transfer-Encoding: base64\r\nQUJD"},
  };
  for (const Case& c : cases) {
    const RecordingSink r = Mime("Subject: x\r\n"s + c.message);
    EXPECT_TRUE(r.ReportedNothing()) << c.name;
  }
}

TEST(MimeReader, TakesANameOnlyFromItsOwnHeaders) {
  const Bytes message =
      Multipart({"Content-Type: image/png; name=\"first.png\"\r\n"
                 "Content-Transfer-Encoding: 7bit\r\n\r\nplain",
                 "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD",
                 "Content-Type: image/png; name=\"third.png\"\r\n\r\nplain"});
  const RecordingSink r = Mime(message);
  ASSERT_EQ(r.streams.size(), 1u);
  EXPECT_EQ(r.streams[0].step, "mime:part");
  const Bytes unclosed = "Content-Type: image/png; name=\"" + Bytes(300, 'x') +
                         "\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD";
  EXPECT_EQ(Mime(unclosed).streams.at(0).step, "mime:part") << "too long for a name";
}

TEST(MimeReader, DecodesOneBodyOnceAndLeavesWhatItHoldsToItsStream) {
  // Two coding headers in one block: one body. A header inside a quoted-printable body is text
  // of that body, searched in its stream.
  const Bytes inner = "Content-Transfer-Encoding: base64\r\n\r\nQUJD";
  const Bytes message = Multipart(
      {"Content-Transfer-Encoding: quoted-printable\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "forwarded:\r\n" +
       inner});
  const RecordingSink r = Mime(message);
  ASSERT_EQ(r.streams.size(), 1u);
  EXPECT_EQ(r.streams[0].bytes, "forwarded:\r\n" + inner);
}

TEST(MimeReader, CutsABodyAtTheAllowance) {
  const Bytes message = "Content-Transfer-Encoding: base64\r\n\r\n" + Base64("abcdefgh");
  RecordingSink r = Mime(message, 5);
  ASSERT_EQ(r.streams.size(), 1u);
  EXPECT_EQ(r.streams[0].bytes, "abcde");
  EXPECT_EQ(r.unread, std::multiset<Unread>{Unread::kStreamCut});
  EXPECT_EQ(r.decoded, 5u);
  r = Mime(message, 0);
  EXPECT_TRUE(r.streams.empty());
  EXPECT_EQ(r.unread, std::multiset<Unread>{Unread::kBudgetSpent});
}

TEST(MimeReader, StaysLinearOnHeadersWithoutEnd) {
  // Many coding headers, no empty line and no boundary after them.
  Bytes many;
  for (int i = 0; i < 200000; ++i) many += "Content-Transfer-Encoding: base64\r\n";
  EXPECT_TRUE(Mime(many).ReportedNothing());
  // Many quoted-printable parts in one another without a boundary: each body holds the rest.
  const Bytes part = "Content-Transfer-Encoding: quoted-printable\n\n";
  Bytes nested;
  for (int i = 0; i < 100000; ++i) nested += part;
  const RecordingSink r = Mime(nested);
  EXPECT_EQ(r.streams.size(), 1u);
  EXPECT_EQ(r.decoded, nested.size() - part.size());
}

TEST(DataUriReader, DecodesBase64UrisInHtmlAndCss) {
  const Bytes png = Png(3, 2), gif = "GIF89a bytes", pdf = "%PDF-1.4 bytes";
  const Bytes html = "<img alt=x src=\"data:image/png;base64," + Base64(png) +
                     "\">\n<style>b{background:url(data:image/gif;charset=utf-8;base64," +
                     Base64(gif, 8, "\n") + ")}</style><a href='data:application/pdf;base64," +
                     Base64(pdf) + "'>";
  const RecordingSink r = DataUris(html);
  EXPECT_EQ(
      PlacedSteps(r.streams),
      (std::vector<std::string>{Step("data:image/png", html.find("data:image/png")),
                                Step("data:image/gif", html.find("data:image/gif")),
                                Step("data:application/pdf", html.find("data:application"))}));
  ASSERT_EQ(r.streams.size(), 3u);
  EXPECT_EQ(r.streams[0].bytes, png);
  EXPECT_EQ(r.streams[1].bytes, gif) << "line breaks inside skipped";
  EXPECT_EQ(r.streams[2].bytes, pdf);
}

TEST(DataUriReader, OpensOnlyBase64UrisOfAMediaType) {
  const char* cases[] = {
      "data:image/svg+xml;utf8,<svg/>", "data:image/png,%89PNG",
      "data:image/;base64,QUJD",        "data:image/png;base64x,QUJD",
      "data:image/png;base64;x,QUJD",   "data:image/png base64,QUJD",
      "data:image/png;base64",
  };
  for (const char* uri : cases) EXPECT_TRUE(DataUris(uri).ReportedNothing()) << uri;
  EXPECT_TRUE(DataUris("data:image/png;base64,\"").ReportedNothing()) << "nothing to search";
  const Bytes name(200, 'x');
  EXPECT_TRUE(DataUris("data:image/" + name + ";base64,QUJD").ReportedNothing())
      << "no media type's name";
}

TEST(TextCodings, StopWhereTheirOutputIsFull) {
  const Bytes text = Base64("abcdef");
  DecodedBytes out(4);
  const std::size_t taken = DecodeBase64(View(text), out);
  EXPECT_EQ(Bytes(out.view().begin(), out.view().end()), "abcd");
  EXPECT_TRUE(out.limited());
  EXPECT_LT(taken, text.size());
  EXPECT_LE(out.bytes().capacity(), 4u) << "never more storage than the limit";

  DecodedBytes hex(100);
  HexDecoder decoder;
  EXPECT_EQ(decoder.Decode(View(Bytes("6 1\r\n6")), hex), 6u);
  EXPECT_EQ(decoder.Decode(View(Bytes("2}")), hex), 1u) << "a digit left over pairs on";
  EXPECT_EQ(Bytes(hex.view().begin(), hex.view().end()), "ab");
  EXPECT_FALSE(hex.limited());
}

// Deep mode over a mail whose parts hold an RTF document with a PNG in hex, and a page in
// quoted-printable with a JPEG in a data URI: each container opened in the stream of the other.
TEST(TextContainers, AreOpenedInsideEachOtherByDeepMode) {
  const Bytes png = Png(3, 2), jpeg = Jpeg(5, 4);
  const Bytes rtf = "{\\rtf1{\\pict\\pngblip\r\n" + Hex(png) + "}}";
  Bytes page = "<img src=\"data:image/jpeg;base64," + Base64(jpeg) + "\">";
  Bytes quoted;
  for (char c : page) quoted += c == '=' ? "=3D" : Bytes(1, c);
  const Bytes message = Multipart(
      {"Content-Type: application/rtf; name=doc.rtf\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n" +
           Base64(rtf, 76),
       "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + quoted});
  std::string notes;
  const auto files = WrittenByDeepMode(message, &notes);
  EXPECT_EQ(files, (std::map<std::string, Bytes>{{"Pic001.jpg", jpeg}, {"Pic002.png", png}}));
  EXPECT_EQ(notes, "");
}

// An SVG mailed as quoted-printable: its raw body, with "=3D" for every '=' and soft line breaks,
// is no XML and so no picture; the body decoded is.
TEST(TextContainers, AnSvgMailedAsQuotedPrintableIsWrittenDecodedOnly) {
  const Bytes svg =
      "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" "
      "height=\"30\" viewBox=\"0 0 40 30\"><rect x=\"1\" y=\"2\" width=\"30\" height=\"20\" "
      "fill=\"#c00\"/></svg>\n";
  Bytes quoted;
  std::size_t line = 0;
  for (char c : svg) {
    const Bytes coded = c == '=' ? "=3D" : Bytes(1, c);
    if (line + coded.size() > 75) {
      quoted += "=\r\n";
      line = 0;
    }
    quoted += coded;
    line = c == '\n' ? 0 : line + coded.size();
  }
  const Bytes message =
      Multipart({"Content-Type: image/svg+xml; name=\"a.svg\"\r\n"
                 "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                 quoted});
  ASSERT_NE(message.find("<svg xmlns=3D\"http://www.w3.org/2000/svg\""), Bytes::npos);
  std::string notes;
  EXPECT_EQ(WrittenByDeepMode(message, &notes),
            (std::map<std::string, Bytes>{{"Pic001.svg", svg}}));
  EXPECT_EQ(notes, "");
}

}  // namespace
}  // namespace kartolov::deep
