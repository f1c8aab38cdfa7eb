// Deep mode's PDF object parser: each kind of object, the containers that nest them, and broken
// or hostile text that gives nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deep/containers/pdf/pdf_objects.h"
#include "pdf_test_support.h"

namespace kartolov::deep {
namespace {

using namespace pdf_test;

// Feeds short texts to ParsePdfObject and checks both the object it gives and the place it leaves
// in `at`. The cases run from single values, through containers looked up with Get, to text that
// must be refused whole. `at` goes in as 0 and moves past the object on success but stays put on
// failure, so a caller can still try something else there.
TEST(PdfObjects, ParsesEachKindOfObject) {
  // In the escaped string \101 is octal for A, \7 ends at the space and gives the byte 07, and a
  // backslash before a line end drops both. The odd last digit of the hex string counts as 60, the
  // backquote.
  struct Case {
    const char* text;
    PdfObject::Type type;
    double number;
    Bytes bytes;  // a name's or a string's bytes
  } cases[] = {
      {"  % a comment\n 42 ", PdfObject::Type::kNumber, 42, ""},
      {"-3.25", PdfObject::Type::kNumber, -3.25, ""},
      {".5", PdfObject::Type::kNumber, 0.5, ""},
      {"+7", PdfObject::Type::kNumber, 7, ""},
      {"/Name#20With#2Fhash", PdfObject::Type::kName, 0, "Name With/hash"},
      {"/A#zz", PdfObject::Type::kName, 0, "A#zz"},
      {"(a (nested) \\(escaped\\) \\n\\101\\7 line\\\r\ncontinued)", PdfObject::Type::kString, 0,
       "a (nested) (escaped) \nA\x07 linecontinued"},
      {"(two\r\nends\rof lines)", PdfObject::Type::kString, 0, "two\nends\nof lines"},
      {"<48 65\n6c6C 6>", PdfObject::Type::kString, 0, "Hell`"},
      {"true", PdfObject::Type::kBool, 0, ""},
      {"null", PdfObject::Type::kNull, 0, ""},
      {"12 0 R", PdfObject::Type::kRef, 0, ""},
  };
  for (const Case& c : cases) {
    const Bytes text = c.text;
    std::size_t at = 0;
    const auto object = ParsePdfObject(View(text), at);
    ASSERT_TRUE(object) << c.text;
    EXPECT_EQ(object->type, c.type) << c.text;
    EXPECT_EQ(object->number, c.number) << c.text;
    EXPECT_EQ(object->text, c.bytes) << c.text;
  }
}

TEST(PdfObjects, ParsesArraysDictionariesAndReferencesInThem) {
  const Bytes text = "<< /Kids [1 0 R 2 0 R 3 4] /Sub << /N 5 0 R >> /S (x) >> trailing";
  std::size_t at = 0;
  const auto dict = ParsePdfObject(View(text), at);
  ASSERT_TRUE(dict);
  EXPECT_EQ(text.substr(at), " trailing");
  const PdfObject* kids = dict->Get("Kids");
  ASSERT_TRUE(kids && kids->Is(PdfObject::Type::kArray));
  // Eight tokens make four items: 1 0 R and 2 0 R fold into one reference each, while 3 and 4 stay
  // apart.
  ASSERT_EQ(kids->items.size(), 4u);
  EXPECT_EQ(kids->items[1].type, PdfObject::Type::kRef);
  EXPECT_EQ(kids->items[1].refNumber, 2u);
  EXPECT_EQ(kids->items[2].Integer(), 3) << "two numbers not followed by R stay numbers";
  EXPECT_EQ(kids->items[3].Integer(), 4);
  ASSERT_TRUE(dict->Get("Sub")->Get("N"));
  EXPECT_EQ(dict->Get("Sub")->Get("N")->refNumber, 5u);
  EXPECT_FALSE(dict->Get("Missing"));
}

TEST(PdfObjects, GivesNothingForBrokenOrHostileObjects) {
  // The brackets balance, so nothing but the depth of nesting can refuse this text; `wide` is
  // closed too, and fails on its number of nodes alone.
  const Bytes deep = Bytes(40, '[') + Bytes(40, ']');
  Bytes wide = "[";
  for (std::size_t i = 0; i < kMaxPdfParseNodes + 10; ++i) wide += "1 ";
  wide += "]";
  for (const Bytes& text : {"(unterminated"s, "<< /A 1 /B >>"s, "<< 1 2 >>"s, "[1 2"s, "<4G>"s,
                            "endobj"s, ""s, deep, wide}) {
    std::size_t at = 0;
    EXPECT_FALSE(ParsePdfObject(View(text), at)) << text.substr(0, 30);
    EXPECT_EQ(at, 0u) << "a failed parse leaves the place";
  }
}

}  // namespace
}  // namespace kartolov::deep
