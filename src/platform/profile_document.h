// A private-profile (INI) file held in memory as its lines, read and changed
// as the Win32 private-profile API reads and changes the file:
//
// - A line is ended by CR LF, LF or CR. A line that, trimmed, begins with '['
//   and holds a later ']' starts a section named by the text between the '['
//   and the last ']'. A line holding '=' is a key: its name is the trimmed
//   text before the first '=', its value the trimmed text after it (a ';'
//   there belongs to the value). Every other line (comments, blank lines,
//   text without '=') is kept as it is and means nothing.
// - Lines before the first section form a section with the empty name.
// - Trimming removes spaces, tabs, vertical tabs, form feeds and Ctrl-Z.
// - Section and key names are trimmed and compared ignoring ASCII case. Of
//   two sections (or two keys in a section) with the same name only the
//   first counts.
// - A write keeps the spelling of a name already in the file, replaces only
//   the line of that key, adds a new key after the last key of its section
//   and a new section at the end of the file.
// - The file is written with CR LF line ends; lines nobody wrote keep their
//   text.
//
// Portable code: the backends that keep the file themselves (posix/) and the
// tests share it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::platform {

// True when two section (or key) names are one name to the profile: equal
// but for ASCII case. FoldedProfileName is the name in the one case the
// profile compares names in (for a name's key in a map).
bool SameProfileName(std::string_view a, std::string_view b);
std::string FoldedProfileName(std::string_view name);

class ProfileDocument {
 public:
  ProfileDocument();
  ProfileDocument(ProfileDocument&&) = default;
  ProfileDocument& operator=(ProfileDocument&&) = default;

  // Takes the file's bytes.
  static ProfileDocument Parse(std::string text);

  // The trimmed value of the key, or nothing when the section or the key is
  // missing. Valid until the next Set.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

  // Sets the key's value (names and value trimmed), creating the key and the
  // section when missing. Returns true when the content changed.
  bool Set(std::string_view section, std::string_view key, std::string_view value);

  // The file's text, CR LF after every line.
  std::string Serialize() const;

  // The names of the sections as reads find them, in file order: the first
  // section of each name (ignoring ASCII case), the empty name of the lines
  // before the first section included when any of them is a key.
  std::vector<std::string> SectionNames() const;

 private:
  struct Line {
    std::string_view text;   // the whole line, without its line end
    std::string_view key;    // trimmed name, for a key line
    std::string_view value;  // trimmed value, for a key line
    bool is_key = false;
  };
  // A section's lines are parsed when it is first looked into; until then
  // its body (the text after its header, line ends included) stands for it,
  // so that a file of many drives costs little more than one scan.
  struct Section {
    bool has_header = false;
    std::string_view header;  // the header line as it stands
    std::string_view name;
    std::string_view body;
    bool parsed = false;
    std::vector<Line> lines;
  };

  Section* FindSection(std::string_view name) const;
  void IndexSection(std::size_t at) const;
  static void ParseLines(Section& section);
  std::string_view Keep(std::string text);

  // The lines point into these, which stay in place when the document moves.
  std::unique_ptr<std::string> text_;                  // the bytes parsed
  std::vector<std::unique_ptr<std::string>> written_;  // lines written since
  // True when every line of text_ ends in CR LF, so that a body can be
  // written as it stands.
  bool crlf_only_ = true;
  mutable std::vector<Section> sections_;  // [0]: the lines before the first section
  // Section names folded to lower case to the first section of that name,
  // built at the first lookup, so that a file of many drives is not scanned
  // whole at every read.
  mutable std::unordered_map<std::string, std::size_t> index_;
  mutable bool indexed_ = false;
};

// Trims the characters the private-profile format ignores around names and
// values.
std::string_view TrimProfileText(std::string_view text);

// True when text can be written as a name or value: it holds no CR or LF,
// which would end the line and start another (a new section or key).
bool IsSafeProfileText(std::string_view text);

// The integer read of a key's text, as GetPrivateProfileIntA reads it: its
// first 29 characters, leading blanks and control characters skipped, an
// optional sign, an optional "0x" (hexadecimal), "0o" (octal) or "0b"
// (binary) prefix, then the digits up to the first that is not one, the
// total wrapping at 32 bits. Text that is empty gives default_value.
std::int32_t ProfileTextToInt(std::string_view text, std::int32_t default_value);

// The text read of a value: one pair of matching quotes (' or ") around it is
// removed, as GetPrivateProfileStringA does.
std::string_view UnquoteProfileValue(std::string_view value);

// Copies text into buffer (size bytes): at most size - 1 characters and a
// NUL. Returns the number of characters copied. Nothing when size is 0.
std::uint32_t CopyProfileText(std::string_view text, char* buffer, std::uint32_t size);

}  // namespace orvane::platform
