// The pieces of kartolov-cli's --json digests and --report: libgcrypt's digests against the
// tests' own reference and published values, and the XML text of any name.

#include <gtest/gtest.h>

#include <string>

#include "dfxml.h"
#include "digest_reference.h"
#include "digests.h"
#include "picture_line.h"
#include "test_support.h"

namespace kartolov::test {
namespace {

class Digests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(cli::StartDigests(), ""); }
};

// The examples of FIPS 180-2 (SHA-256) and the test suite of RFC 1321 (MD5); where a document
// gives one of the two only, the other was computed with Python's hashlib when this was written.
TEST_F(Digests, BothAgreeWithPublishedValues) {
  const struct Case {
    std::string message;
    const char* sha256;
    const char* md5;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "900150983cd24fb0d6963f7d28e17f72"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "8215ef0796a20bcaaae116d3876c664a"},
      {"message digest", "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650",
       "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    const cli::Digests digests = cli::DigestsOf(View(c.message));
    EXPECT_EQ(digests.sha256, c.sha256) << c.message;
    EXPECT_EQ(digests.md5, c.md5) << c.message;
    EXPECT_EQ(cli::Sha256Of(View(c.message)), c.sha256) << c.message;
    EXPECT_EQ(ReferenceSha256(c.message), c.sha256) << c.message;
    EXPECT_EQ(ReferenceMd5(c.message), c.md5) << c.message;
  }
}

// Every length around the 64-byte blocks and their padding, and longer ones, with every byte
// value in them.
TEST_F(Digests, AgreeWithTheReferenceAtEveryLength) {
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size <= 200; ++size) sizes.push_back(size);
  sizes.insert(sizes.end(), {1000, 4096, 65537});
  for (const std::size_t size : sizes) {
    Bytes message(size, '\0');
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<char>(i * 7 + size);
    const cli::Digests digests = cli::DigestsOf(View(message));
    EXPECT_EQ(digests.sha256, ReferenceSha256(message)) << size;
    EXPECT_EQ(digests.md5, ReferenceMd5(message)) << size;
  }
}

// Whatever bytes a name holds, its XML text is well-formed and keeps what XML can hold.
TEST(DfxmlText, GivesWellFormedTextForAnyBytes) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct Case {
    std::string text;
    std::string xml;
    bool kept;  // no character replaced
  } cases[] = {
      {"plain/Pic001.png", "plain/Pic001.png", true},
      {"a&b<c>\"d'e", "a&amp;b&lt;c&gt;&quot;d&apos;e", true},
      {"tab\tnew\nline\rend", "tab&#9;new&#10;line&#13;end", true},
      {"Рисунки € \xF0\x9F\x96\xBC", "Рисунки € \xF0\x9F\x96\xBC", true},
      {std::string("nul\0one\x01us\x1F", 11), "nul" + fffd + "one" + fffd + "us" + fffd, false},
      {"bad\xFF", "bad" + fffd, false},
      {"\xC0\x80", fffd + fffd, false},             // an overlong NUL
      {"\xED\xA0\x80", fffd + fffd + fffd, false},  // a surrogate
      {"\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd, false},
      {"cut\xE2\x82", "cut" + fffd + fffd, false},
      {"del\x7F", "del\x7F", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::XmlText(c.text), c.xml) << c.text;
    EXPECT_EQ(cli::IsXmlText(c.text), c.kept) << c.text;
  }
}

// A picture from a file system's file says the file's path as name, and deleted only when the
// file was; one from no file says neither.
TEST(JsonPictureLine, SaysTheFilesNameAndWhetherItWasDeleted) {
  const std::string start =
      R"({"input":"card.img","kind":"jpg","offset":0,"length":9,"also_at":[4096],)"
      R"("in":["fat:/DCIM/IMG_0042.JPG"])";
  const struct Case {
    std::string name;
    bool deleted;
    std::string rest;  // of the line after start
  } cases[] = {
      {"/DCIM/IMG_0042.JPG", false, R"(,"name":"/DCIM/IMG_0042.JPG"})"},
      {"/DCIM/IMG_0042.JPG", true, R"(,"name":"/DCIM/IMG_0042.JPG","deleted":true})"},
      {"/\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE/\"a\x01\".jpg", false,
       ",\"name\":\"/\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE/\\\"a\\u0001\\\".jpg\"}"},
      {"/bad\xFF.jpg", true,
       R"(,"name":"/bad)"
       "\xEF\xBF\xBD"
       R"(.jpg","name_bytes":"2f626164ff2e6a7067","deleted":true})"},
      {"", false, "}"},
  };
  for (const Case& c : cases) {
    PictureRecord record{"out/card.img/Pic001.jpg", {}, ".jpg", 0, 9, {}};
    record.details.alsoAt = {4096};
    record.details.in = {"fat:/DCIM/IMG_0042.JPG"};
    record.details.name = c.name;
    record.details.deleted = c.deleted;
    EXPECT_EQ(cli::PictureLine("card.img", record, true, nullptr), start + c.rest + "\n") << c.name;
  }
}

TEST(DfxmlText, QuotesTheArgumentsAShellWouldSplit) {
  EXPECT_EQ(cli::CommandLineText("kartolov-cli", {"-q", "a b", "", "it's", "plain.bin"}),
            "kartolov-cli -q 'a b' '' 'it'\\''s' plain.bin");
}

}  // namespace
}  // namespace kartolov::test
