// Text of other classes than 'string (its dotted subclasses, the Newton's phone classes) through
// the FD_ calls: read as a string, its class kept through NSOF, printed with its class.
#include <string>
#include <vector>

#include "fd_impl.h"
#include "frames/heap.h"
#include "test_util.h"

namespace {

using namespace fdimpl;

// Drives the C-style calls from making an object to reading, flattening and printing it, and
// checks how the class of a binary decides whether it counts as text. Collect and Join are the
// callbacks that gather flattened bytes and printed text through the user pointer, and both return
// 0 to report success. The fixture starts the library before each test and shuts it down
// afterwards, so references do not outlive a test.
int32_t DIL2_CALL Collect(const void* bytes, int32_t count, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  const auto* b = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), b, b + count);
  return 0;
}

// Relies on the zero that ends text and ignores the count.
int32_t DIL2_CALL Join(const char* text, int32_t, void* user) {
  *static_cast<std::string*>(user) += text;
  return 0;
}

class TextClassTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, RealStartup(0, 8)); }
  void TearDown() override { Shutdown(); }

  // "555-1234" (UTF-16 with its terminator, 18 bytes) with its class set to `cls`.
  DILRef Text(const char* cls) {
    DILRef r = MakeString("555-1234");
    EXPECT_EQ(0, SetClass(r, MakeSymbol(cls)));
    return r;
  }
  // Any nonzero code becomes "<error>", so one comparison covers both the code and the text.
  std::string Read(DILRef r) {
    char buffer[64] = {};
    if (GetString(r, buffer, sizeof buffer) != 0) return "<error>";
    return buffer;
  }
  std::string ClassOf(DILRef r) {
    const char* name = GetSymbol(GetClass(r));
    return name != nullptr ? name : "";
  }
  // A failed unflatten is not checked here; callers look at GetError or at the object that came
  // back.
  DILRef RoundTrip(DILRef r) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(0, Flatten(r, Collect, &bytes));
    size_t consumed = 0;
    return UnflattenPrefix(bytes.data(), bytes.size(), &consumed);
  }
  std::string Printed(DILRef r) {
    std::string text;
    EXPECT_EQ(0, PrintObject(r, "\n", Join, &text));
    return text;
  }
};

TEST_F(TextClassTest, PhoneNumbersReadAsText) {  // a 'workPhone binary gave "" with -50
  // "String.Email" and "WORKPHONE" check that case is ignored when a class is matched.
  const char* text_classes[] = {"string.email", "String.Email", "phone",       "homePhone",
                                "workPhone",    "faxPhone",     "otherPhone",  "carPhone",
                                "beeperPhone",  "mobilePhone",  "homeFaxPhone", "WORKPHONE"};
  for (const char* cls : text_classes) {
    SCOPED_TRACE(cls);
    DILRef r = Text(cls);
    EXPECT_EQ(1, IsBinary(r));
    EXPECT_EQ(1, IsString(r));
    EXPECT_EQ("555-1234", Read(r));
    // Eight characters and the terminator at two bytes each.
    EXPECT_EQ(18, GetLength(r));
    EXPECT_EQ(cls, ClassOf(r));
    // A dot is not allowed in a bare symbol, so "string.email" is expected as |string.email|.
    std::string symbol = std::string(cls).find('.') != std::string::npos ? "|" + std::string(cls) + "|" : cls;
    EXPECT_EQ("SetClass(\"555-1234\", '" + symbol + ")", Printed(r));

    DILRef back = RoundTrip(r);
    ASSERT_EQ(0, GetError());
    EXPECT_EQ(1, IsString(back));
    EXPECT_EQ("555-1234", Read(back));
    EXPECT_EQ(cls, ClassOf(back)) << "the class survives NSOF";
  }
}

TEST_F(TextClassTest, PlainStringsAndOtherBinariesAreUnchanged) {
  DILRef plain = MakeString("555-1234");
  EXPECT_EQ("\"555-1234\"", Printed(plain));
  EXPECT_EQ("string", ClassOf(RoundTrip(plain)));
  DILRef named = Text("String");
  EXPECT_EQ(1, IsString(named));
  EXPECT_EQ("\"555-1234\"", Printed(named)) << "'string in any case prints plain";

  // Near misses: a longer name that merely begins with or contains a text class must not match.
  const char* binary_classes[] = {"stringy", "phones", "faxPhones", "workPhoneNumber", "foo"};
  for (const char* cls : binary_classes) {
    SCOPED_TRACE(cls);
    DILRef r = Text(cls);
    EXPECT_EQ(1, IsBinary(r));
    EXPECT_EQ(0, IsString(r));
    EXPECT_EQ("<error>", Read(r));
    EXPECT_EQ("<binary, class '" + std::string(cls) + ", 18 bytes>", Printed(r));
    // The class survives NSOF whether or not it is a text class.
    EXPECT_EQ(cls, ClassOf(RoundTrip(r)));
  }
}

// The bytes a Newton sends for a Names entry's phone: tag 3 (binary) with class 'workPhone.
TEST_F(TextClassTest, DevicePhoneBinaryReadsAsText) {
  std::vector<uint8_t> wire = frames::Hex(
      "02 03 12 07 09 776F726B50686F6E65 0035 0035 0035 002D 0031 0032 0033 0034 0000");
  size_t consumed = 0;
  DILRef r = UnflattenPrefix(wire.data(), wire.size(), &consumed);
  ASSERT_EQ(0, GetError());
  // Nothing of the input may be left over.
  EXPECT_EQ(wire.size(), consumed);
  EXPECT_EQ(1, IsString(r));
  EXPECT_EQ("555-1234", Read(r));
  EXPECT_EQ("SetClass(\"555-1234\", 'workPhone)", Printed(r));
  // Collect appends, so the second flatten needs an empty vector.
  std::vector<uint8_t> again;
  ASSERT_EQ(0, Flatten(r, Collect, &again));
  EXPECT_EQ(frames::ToHex(wire), frames::ToHex(again)) << "written back byte for byte";
}

}  // namespace
