/*
 * Holds a profile's text as sections whose headers, keys and values are views into strings the
 * document owns, so values are handed out without copying. Parse only cuts the text at header
 * lines; a section's own lines are split when FindSection first returns it to Find, Set or
 * SectionNames. Set changes or adds lines, their text stored by Keep, and Serialize writes
 * everything back with CR LF endings. The free functions hold the rules for trimming, comparing,
 * unquoting and converting text.
 */
#include "platform/profile_document.h"

#include <algorithm>
#include <cstring>

namespace orvane::platform {
namespace {

bool IsProfileSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

// Folds ASCII letters only, whatever the locale. Both SameName and the section index rest on it,
// so keys and sections match by one rule.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view TrimProfileText(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsProfileSpace(text[begin])) ++begin;
  while (end > begin && IsProfileSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A CR or LF inside a value would end its line early: "1\n[b]" would come back from Parse as the
// value 1 and a header of section b.
bool IsSafeProfileText(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

// Only an empty text gives the default; one without digits gives 0. "0x1F" gives 31, "010" is
// decimal 10, "12ab" stops at 'a' and gives 12, and "0X10" stops at 'X' and gives 0, since prefix
// letters count in lower case only.
std::int32_t ProfileTextToInt(std::string_view text, std::int32_t default_value) {
  if (text.empty()) return default_value;
  text = text.substr(0, 29);
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i + 1 < text.size() && text[i] == '0') {
    switch (text[i + 1]) {
      case 'x':
        base = 16;
        i += 2;
        break;
      case 'o':
        base = 8;
        i += 2;
        break;
      case 'b':
        base = 2;
        i += 2;
        break;
      default:
        break;
    }
  }
  std::uint32_t total = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<unsigned>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<unsigned>(c - 'A') + 10;
    } else {
      break;
    }
    if (digit >= base) break;
    total = total * base + digit;  // wraps, as the platform's conversion does
  }
  // Negating while unsigned avoids signed overflow: "-2147483648" has the total 2^31, which
  // negates to itself and converts to the lowest int32.
  if (negative) total = 0u - total;
  return static_cast<std::int32_t>(total);
}

std::string_view UnquoteProfileValue(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The size counts the closing NUL, the result does not: "width" into a buffer of 4 leaves "wid"
// and returns 3.
std::uint32_t CopyProfileText(std::string_view text, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint32_t>(n);
}

ProfileDocument::ProfileDocument() : text_(std::make_unique<std::string>()) {
  // Section 0 has no header and takes the lines before the first one; Parse needs it there for its
  // first back().
  sections_.emplace_back();
}

namespace {

// The next line of text from pos, ended by CR LF, LF or CR (or the end of
// the text), and whether CR LF ended it.
std::string_view NextLine(std::string_view text, std::size_t& pos, bool& crlf) {
  const char* base = text.data();
  const std::size_t size = text.size();
  const void* lf = std::memchr(base + pos, '\n', size - pos);
  const std::size_t end =
      lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : size;
  std::string_view line;
  // Only the stretch before the LF is searched. In "a\r\nb" the CR at 1 has the LF behind it, so
  // the line is "a" and pos becomes 3; a lone CR ends a line too and moves pos past itself.
  if (const void* cr = std::memchr(base + pos, '\r', end - pos)) {
    const auto at = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
    line = text.substr(pos, at - pos);
    crlf = at + 1 < size && base[at + 1] == '\n';
    pos = at + (crlf ? 2 : 1);
    return line;
  }
  line = text.substr(pos, end - pos);
  crlf = false;
  pos = lf != nullptr ? end + 1 : size;
  return line;
}

// The section name of a header line, or nothing when the line is none.
std::optional<std::string_view> HeaderName(std::string_view line) {
  std::size_t first = 0;
  while (first < line.size() && IsProfileSpace(line[first])) ++first;
  if (first == line.size() || line[first] != '[') return std::nullopt;
  const std::string_view trimmed = TrimProfileText(line);
  // The last ']' closes the name and what follows it is ignored: "[a]b] x" names "a]b". Without a
  // ']' the line is no header and stays in the section's body.
  const std::size_t close = trimmed.rfind(']');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return TrimProfileText(trimmed.substr(1, close - 1));
}

}  // namespace

ProfileDocument ProfileDocument::Parse(std::string text) {
  ProfileDocument doc;
  // The text sits behind a pointer so that the sections' views stay valid when the document is
  // moved; a short std::string moved by itself can change its characters' address.
  doc.text_ = std::make_unique<std::string>(std::move(text));
  const std::string_view all = *doc.text_;
  std::size_t pos = 0;
  std::size_t body_start = 0;
  while (pos < all.size()) {
    const std::size_t line_start = pos;
    bool crlf = false;
    const std::string_view line = NextLine(all, pos, crlf);
    // One line not ended by CR LF, an unended last line included, clears this for good. Serialize
    // then ends each line itself, so that a section added by Set cannot run on from the last line.
    doc.crlf_only_ = doc.crlf_only_ && crlf;
    if (const auto name = HeaderName(line)) {
      doc.sections_.back().body = all.substr(body_start, line_start - body_start);
      Section section;
      section.has_header = true;
      section.header = line;
      section.name = *name;
      doc.sections_.push_back(std::move(section));
      body_start = pos;
    }
  }
  doc.sections_.back().body = all.substr(body_start);
  return doc;
}

// Should memory run out here, the section stays unparsed, its body whole.
void ProfileDocument::ParseLines(Section& section) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < section.body.size()) {
    bool crlf = false;
    Line entry;
    entry.text = NextLine(section.body, pos, crlf);
    const std::string_view trimmed = TrimProfileText(entry.text);
    // The first '=' splits the line: "a = b=c" is key "a" with value "b=c". A line without one is
    // kept too, so that Serialize can write it back.
    if (const std::size_t eq = trimmed.find('='); eq != std::string_view::npos) {
      entry.is_key = true;
      entry.key = TrimProfileText(trimmed.substr(0, eq));
      entry.value = TrimProfileText(trimmed.substr(eq + 1));
    }
    lines.push_back(entry);
  }
  section.lines = std::move(lines);
  section.parsed = true;
}

bool SameProfileName(std::string_view a, std::string_view b) { return SameName(a, b); }

std::string FoldedProfileName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldCase(c);
  return folded;
}

namespace {

std::string Folded(std::string_view name) { return FoldedProfileName(name); }

}  // namespace

void ProfileDocument::IndexSection(std::size_t at) const {
  index_.emplace(Folded(sections_[at].name), at);  // the first of a name stays
}

ProfileDocument::Section* ProfileDocument::FindSection(std::string_view name) const {
  // Built on the first look-up, so even const calls change the document's state. The index holds
  // positions, not pointers, and stays right when sections_ grows.
  if (!indexed_) {
    index_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i) IndexSection(i);
    indexed_ = true;
  }
  const auto found = index_.find(Folded(name));
  if (found == index_.end()) return nullptr;
  Section& section = sections_[found->second];
  if (!section.parsed) ParseLines(section);
  return &section;
}

std::vector<std::string> ProfileDocument::SectionNames() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    Section* section = FindSection(sections_[i].name);
    if (section != &sections_[i]) continue;  // a later section of a name read before
    if (i == 0) {
      const bool has_key = std::any_of(section->lines.begin(), section->lines.end(),
                                       [](const Line& line) { return line.is_key; });
      if (!has_key) continue;
    }
    names.emplace_back(section->name);
  }
  return names;
}

std::optional<std::string_view> ProfileDocument::Find(std::string_view section,
                                                      std::string_view key) const {
  const Section* found = FindSection(TrimProfileText(section));
  if (found == nullptr) return std::nullopt;
  key = TrimProfileText(key);
  for (const Line& line : found->lines) {
    if (line.is_key && SameName(line.key, key)) return line.value;
  }
  return std::nullopt;
}

std::string_view ProfileDocument::Keep(std::string text) {
  // Each text has its own heap string, so views into it survive the growth of written_. Replaced
  // texts are kept as well: a value Find returned before a Set can still be read, though it is the
  // old one.
  written_.push_back(std::make_unique<std::string>(std::move(text)));
  return *written_.back();
}

bool ProfileDocument::Set(std::string_view section_name, std::string_view key,
                          std::string_view value) {
  section_name = TrimProfileText(section_name);
  key = TrimProfileText(key);
  value = TrimProfileText(value);

  Section* section = FindSection(section_name);
  if (section == nullptr) {
    Section added;
    added.has_header = true;
    added.header = Keep("[" + std::string(section_name) + "]");
    added.name = added.header.substr(1, section_name.size());
    added.parsed = true;
    sections_.push_back(std::move(added));
    section = &sections_.back();
    if (indexed_) IndexSection(sections_.size() - 1);
  }

  std::size_t insert_at = 0;
  for (std::size_t i = 0; i < section->lines.size(); ++i) {
    Line& line = section->lines[i];
    if (!line.is_key) continue;
    if (SameName(line.key, key)) {
      // False tells the caller that nothing changed; unlike names, values are compared with their
      // case.
      if (line.value == value) return false;
      // The file's spelling of the name stays.
      line.text = Keep(std::string(line.key) + "=" + std::string(value));
      line.key = line.text.substr(0, line.key.size());
      line.value = line.text.substr(line.key.size() + 1);
      return true;
    }
    // A new key goes behind the last key line, leaving blank lines at the section's end where they
    // are: after "a=1" and an empty line, insert_at is 1. In a section without keys it goes first.
    insert_at = i + 1;
  }
  Line line;
  line.is_key = true;
  line.text = Keep(std::string(key) + "=" + std::string(value));
  line.key = line.text.substr(0, key.size());
  line.value = line.text.substr(key.size() + 1);
  section->lines.insert(section->lines.begin() + static_cast<std::ptrdiff_t>(insert_at), line);
  return true;
}

std::string ProfileDocument::Serialize() const {
  std::size_t size = 0;
  for (const Section& section : sections_) {
    if (section.has_header) size += section.header.size() + 2;
    if (!section.parsed) {
      // An upper bound that needs no line count: a one-byte ending grows to two, and an unended
      // last line gains two. "a\nb" has 3 bytes, becomes 6 and is given 8.
      size += section.body.size() + (crlf_only_ ? 0 : section.body.size() + 2);
      continue;
    }
    for (const Line& line : section.lines) size += line.text.size() + 2;
  }
  std::string out;
  out.reserve(size);
  for (const Section& section : sections_) {
    if (section.has_header) {
      out.append(section.header);
      out.append("\r\n");
    }
    if (section.parsed) {
      for (const Line& line : section.lines) {
        out.append(line.text);
        out.append("\r\n");
      }
    } else if (crlf_only_) {
      out.append(section.body);
    } else {
      std::size_t pos = 0;
      bool crlf = false;
      while (pos < section.body.size()) {
        out.append(NextLine(section.body, pos, crlf));
        out.append("\r\n");
      }
    }
  }
  return out;
}

}  // namespace orvane::platform
