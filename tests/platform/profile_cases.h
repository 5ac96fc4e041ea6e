// How a private-profile file reads and changes, as a table that both builds
// run: the POSIX layer in tests/platform/profile_test.cpp, the Windows backend
// (the real Win32 API) under Wine in tests/windows/profile_test.cpp. Every
// expectation here was measured with Wine's profile API.
#pragma once

#include <cstdint>

namespace orvane::profile_cases {

// Reads give these when the key is missing.
inline constexpr const char* kDefaultText = "DEF";
inline constexpr std::int32_t kDefaultInt = -99;
// The logic's text reads: 50 bytes, so 49 characters at most.
inline constexpr std::uint32_t kTextSize = 50;

#define ORVANE_SEVENTY_CHARACTERS \
  "0123456789abcdefghijABCDEFGHIJ0123456789abcdefghijABCDEFGHIJ0123456789"

// A file edited by hand: LF line ends, spaces around '=', comments, blank
// lines, a key before any section, a section repeated, a header without ']'.
inline constexpr const char* kHandEdited =
    "key0=before any section\n"
    "; a comment line\n"
    "\n"
    "[Drive1]\n"
    "  Count = 12abc \n"
    "Name=\tSpaced Value\t\n"
    "Semi=a;b ; c\n"
    "Empty=\n"
    "Dup=first\n"
    "dup=second\n"
    "Quoted=\"quoted\"\n"
    "Half=\"half\n"
    "NoEquals line\n"
    "Long=" ORVANE_SEVENTY_CHARACTERS
    "\n"
    "\n"
    "[ drive2 ]\n"
    "x=2\n"
    "[Broken\n"
    "y=3\n"
    "[DRIVE1]\n"
    "Count=99\n"
    "Other=from the repeated section\n";

// The integer reads, CR LF line ends.
inline constexpr const char* kIntegers =
    "[Ints]\r\n"
    "trailing=12abc\r\n"
    "spaced= 7\r\n"
    "negative=-5\r\n"
    "hex=0x10\r\n"
    "upperhex=0X10\r\n"
    "leadingzero=010\r\n"
    "octal=0o17\r\n"
    "binary=0b101\r\n"
    "plus=+8\r\n"
    "spacedsign=- 3\r\n"
    "letters=abc\r\n"
    "empty=\r\n"
    "quoted=\"12\"\r\n"
    "neghex=-0x10\r\n"
    "wraps=99999999999\r\n"
    "allbits=4294967295\r\n"
    "intmin=2147483648\r\n";

struct ReadCase {
  const char* file;
  const char* section;
  const char* key;
  const char* text;     // the text read, default kDefaultText, kTextSize bytes
  std::int32_t number;  // the integer read, default kDefaultInt
};

inline constexpr ReadCase kReadCases[] = {
    {kHandEdited, "", "key0", "before any section", 0},
    {kHandEdited, "Drive1", "Count", "12abc", 12},
    {kHandEdited, "drive1", "COUNT", "12abc", 12},
    {kHandEdited, " Drive1 ", " Count ", "12abc", 12},
    {kHandEdited, "Drive1", "Name", "Spaced Value", 0},
    {kHandEdited, "Drive1", "Semi", "a;b ; c", 0},
    {kHandEdited, "Drive1", "Empty", "", kDefaultInt},
    {kHandEdited, "Drive1", "Dup", "first", 0},
    {kHandEdited, "Drive1", "Quoted", "quoted", 0},
    {kHandEdited, "Drive1", "Half", "\"half", 0},
    {kHandEdited, "Drive1", "NoEquals line", kDefaultText, kDefaultInt},
    {kHandEdited, "Drive1", "Long", "0123456789abcdefghijABCDEFGHIJ0123456789abcdefghi", 123456789},
    {kHandEdited, "Drive2", "x", "2", 2},
    {kHandEdited, "Drive1", "Other", kDefaultText, kDefaultInt},
    {kHandEdited, "Drive2", "y", "3", 3},
    {kHandEdited, "Broken", "y", kDefaultText, kDefaultInt},
    {kHandEdited, "Missing", "x", kDefaultText, kDefaultInt},
    {kHandEdited, "Drive1", "Missing", kDefaultText, kDefaultInt},
    {kIntegers, "Ints", "trailing", "12abc", 12},
    {kIntegers, "Ints", "spaced", "7", 7},
    {kIntegers, "Ints", "negative", "-5", -5},
    {kIntegers, "Ints", "hex", "0x10", 16},
    {kIntegers, "Ints", "upperhex", "0X10", 0},
    {kIntegers, "Ints", "leadingzero", "010", 10},
    {kIntegers, "Ints", "octal", "0o17", 15},
    {kIntegers, "Ints", "binary", "0b101", 5},
    {kIntegers, "Ints", "plus", "+8", 8},
    {kIntegers, "Ints", "spacedsign", "- 3", 0},
    {kIntegers, "Ints", "letters", "abc", 0},
    {kIntegers, "Ints", "empty", "", kDefaultInt},
    {kIntegers, "Ints", "quoted", "12", 12},
    {kIntegers, "Ints", "neghex", "-0x10", -16},
    {kIntegers, "Ints", "wraps", "99999999999", 1215752191},
    {kIntegers, "Ints", "allbits", "4294967295", -1},
    {kIntegers, "Ints", "intmin", "2147483648", INT32_MIN},
    {kIntegers, "Ints", "missing", kDefaultText, kDefaultInt},
};

struct Write {
  const char* section;
  const char* key;
  const char* value;
};
struct Expect {
  const char* section;
  const char* key;
  const char* text;  // kDefaultText for a key that must be missing
};

struct WriteCase {
  const char* what;
  const char* before;  // nullptr: no file
  Write writes[4];     // up to the first with a null section
  Expect reads[5];     // up to the first with a null section, read after the writes
  // The file after the writes, as our layer leaves it. Wine rewrites the
  // whole file from what it parsed (it drops blank lines, for one), so its
  // bytes are compared only where wine_same_bytes is set.
  const char* after;
  bool wine_same_bytes;
};

inline constexpr WriteCase kWriteCases[] = {
    {"new file: sections in order of first write, keys after the last of their section",
     nullptr,
     {{"A", "k1", "v1"}, {"B", "k", "2"}, {"a", "K2", "3"}},
     {{"A", "k2", "3"}, {"b", "K", "2"}},
     "[A]\r\nk1=v1\r\nK2=3\r\n[B]\r\nk=2\r\n",
     true},
    {"a write keeps the spelling in the file and replaces only its line",
     "[Drive]\r\nCount=1\r\nOther=x\r\n",
     {{"drive", "COUNT", "2"}},
     {{"Drive", "count", "2"}, {"Drive", "Other", "x"}},
     "[Drive]\r\nCount=2\r\nOther=x\r\n",
     true},
    {"names and values are trimmed on write",
     nullptr,
     {{"  C  ", "\tk ", "  v v  "}},
     {{"C", "k", "v v"}},
     "[C]\r\nk=v v\r\n",
     false},  // Wine strips only the leading blanks of what it writes: "[C  ]", "k =v v  "
    {"a new key goes before the next section",
     "[A]\r\nx=1\r\n[B]\r\ny=2\r\n",
     {{"A", "z", "3"}},
     {{"A", "z", "3"}, {"B", "y", "2"}},
     "[A]\r\nx=1\r\nz=3\r\n[B]\r\ny=2\r\n",
     true},
    {"a key before any section belongs to the section with the empty name",
     "k0=pre\r\n[A]\r\nx=1\r\n",
     {{"", "k1", "top"}},
     {{"", "k0", "pre"}, {"", "k1", "top"}, {"A", "k1", kDefaultText}},
     "k0=pre\r\nk1=top\r\n[A]\r\nx=1\r\n",
     true},
    {"a write to a repeated section goes to its first occurrence",
     "[S]\r\na=1\r\n[T]\r\nb=2\r\n[s]\r\nc=3\r\n",
     {{"S", "c", "4"}},
     {{"S", "c", "4"}, {"S", "a", "1"}},
     "[S]\r\na=1\r\nc=4\r\n[T]\r\nb=2\r\n[s]\r\nc=3\r\n",
     true},
    {"a hand-edited file keeps its other lines, with CR LF line ends",
     "; history\n\n[Drive]\nCount = 1\n; note=x\n\n[Other]\nv=1",
     {{"Drive", "count", "2"}, {"Other", "w", "5"}},
     {{"Drive", "Count", "2"}, {"Other", "v", "1"}, {"Other", "w", "5"}},
     "; history\r\n\r\n[Drive]\r\nCount=2\r\n; note=x\r\n\r\n[Other]\r\nv=1\r\nw=5\r\n",
     false},
    {"a CR or LF in a name or value is refused, so no line is added",
     "[A]\r\nx=1\r\n",
     {{"A", "y", "a\r\n[Evil]\r\nz=1"}, {"B\r\n[C]", "y", "1"}, {"A", "bad\nkey", "1"}},
     {{"A", "y", kDefaultText}, {"Evil", "z", kDefaultText}, {"C", "y", kDefaultText}},
     "[A]\r\nx=1\r\n",
     true},
};

}  // namespace orvane::profile_cases
