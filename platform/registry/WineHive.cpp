// Wine's hive format: the line parser with its escapes, the key tree, and the writer of new key sections.
#include "platform/registry/WineHive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/core/SysUtils.h"
#include "platform/core/Utf8.h"

namespace {

// Reads a hive's text into two linked views: a tree of keys and values for lookups, and a list of
// sections holding each key's path and byte offsets in the text. Lookups walk the tree by folded
// names. Changes never edit the tree: CreateKey and MoveKey compose a new text from slices of the
// old one and freshly written sections, then parse it and replace the whole object. The untouched
// sections therefore keep their exact bytes, and the tree, the offsets and the text agree after
// each change.
constexpr std::string_view kSignature = "WINE REGISTRY Version 2";
// Times count in ticks of 100 nanoseconds, the unit of Windows file times.
constexpr TWineHive::TTime kTicksPerSecond = 10000000;
// The ticks between the start of 1601, where registry times begin, and the start of 1970, where
// the system clock begins.
constexpr TWineHive::TTime kTicks1601To1970 = 116444736000000000ull;

// Line feed is left out on purpose: Body looks for it after skipping spaces to recognise a blank
// line. Carriage return is included, so lines ending in CR LF pass the same test.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Returns -1 for any other character, which callers use to find where a number ends.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// Above 0xFFFF the character becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
// bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// UTF-16 to UTF-8; a lone surrogate gives U+FFFD.
std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    // The bounds test comes before the look at the next unit, so a high half at the very end falls
    // through to the lone case.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Escapes a name as Wine writes it: above 127 as \x (four digits when a hex digit
// follows), below 32 as a C escape or octal (three digits when an octal digit follows),
// and a backslash before "\" and before the characters of `special`.
std::string EscapeWine(std::u16string_view s, std::string_view special) {
  // Indexed by the character's code: position 10 holds 'n', so a line feed is written as \n. A dot
  // means there is no letter form and octal is used.
  static constexpr char kEscapes[33] = ".......abtnvfr.............e....";
  std::string out;
  char buffer[16];
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    const bool more = i + 1 < s.size();
    if (c > 127) {
      // The reader takes up to four hex digits, so "é" before "a" must be written \x00e9a; the
      // short \xe9a would be read back as the single unit 0xE9A.
      const bool hexNext = more && s[i + 1] < 128 && HexDigit(static_cast<char>(s[i + 1])) >= 0;
      std::snprintf(buffer, sizeof buffer, hexNext ? "\\x%04x" : "\\x%x", static_cast<unsigned>(c));
      out += buffer;
    } else if (c < 32) {
      if (kEscapes[c] != '.') {
        out += '\\';
        out += kEscapes[c];
      } else {
        // Same risk in octal, where up to three digits are read: code 1 before "7" is written
        // \0017, since \17 would mean code 15.
        const bool octalNext = more && s[i + 1] >= '0' && s[i + 1] <= '7';
        std::snprintf(buffer, sizeof buffer, octalNext ? "\\%03o" : "\\%o", static_cast<unsigned>(c));
        out += buffer;
      }
    } else {
      const char a = static_cast<char>(c);
      if (a == '\\' || special.find(a) != std::string_view::npos) out += '\\';
      out += a;
    }
  }
  return out;
}

// Throws on invalid UTF-8 rather than replacing it, so a damaged name is never written into the
// hive.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(s, i, c);
    if (length == 0) throw Exception(Format("Nome de chave inválido (não é UTF-8): '%s'", {std::string(s)}));
    AppendUtf16(out, c);
    i += length;
  }
  return out;
}

std::string EscapePath(const std::vector<std::string>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    // The separator is itself escaped in the file: Software\Wine is written with two backslashes,
    // which ParseString turns back into one before the path is split.
    if (i > 0) out += "\\\\";
    out += EscapeWine(Utf8ToUtf16(path[i]), "[]");
  }
  return out;
}

// Paths are compared as lists of components, not as joined text, so a key sorts directly before
// its own sub-keys: A, then A\B, then AB. Joined text would put AB before A\B, because "B" sorts
// below the backslash.
std::vector<std::u32string> FoldPath(const std::vector<std::string>& path) {
  std::vector<std::u32string> folded;
  folded.reserve(path.size());
  for (const std::string& component : path) folded.push_back(FoldRegistryName(component));
  return folded;
}

// Compares whole components, so AB is not below A. The size test must come first, or std::equal
// would read past the end of a shorter path. An empty ancestor, the root, holds every path.
bool IsAtOrBelow(const std::vector<std::u32string>& path, const std::vector<std::u32string>& ancestor) {
  return path.size() >= ancestor.size() && std::equal(ancestor.begin(), ancestor.end(), path.begin());
}

}  // namespace

// The maps are keyed by folded name, which makes lookups case-insensitive; Name keeps the spelling
// from the first section that mentioned the key, and Spelled hands it out when new sections are
// written.
struct TWineHive::TNode {
  std::string Name;
  std::map<std::u32string, std::unique_ptr<TNode>> Children;
  std::map<std::u32string, TRegistryValue> Values;
};

// One pass over the physical lines; every failure names the file and the line.
class TWineHive::TParser {
 public:
  // The text is only viewed, so it must outlive the parser; Parse passes the hive's own copy.
  TParser(TWineHive& hive, std::string_view text) : FHive(hive), FText(text) {}

  // `key` is the node of the latest key line and receives the values that follow it. Section
  // bounds are set on the way: each key line closes the section before it, and the last one is
  // closed after the loop.
  void Run() {
    std::string_view line;
    if (!NextLine(line) || line != kSignature)
      Fail(Format("a primeira linha não é \"%s\"", {std::string(kSignature)}));
    // FPos now stands just after the first line feed, so the two bytes before it show the line end
    // in use. Sections written later take the same one.
    if (FPos >= 2 && FText[FPos - 1] == '\n' && FText[FPos - 2] == '\r') FHive.FEol = "\r\n";
    // Holds for a hive without keys; the first key line moves it back to where its section starts.
    FHive.FHeaderEnd = FText.size();
    TNode* key = nullptr;
    size_t blankRun = std::string_view::npos;  // start of the blank lines just read
    while (NextLine(line)) {
      const size_t i = SkipSpace(line, 0);
      if (i == line.size()) {
        // Only the first line of a blank run is noted, so the run belongs as a whole to the
        // section after it and goes with it when that section is moved or deleted.
        if (blankRun == std::string_view::npos) blankRun = FLineStart;
        continue;
      }
      const size_t lineStart = FLineStart;
      const size_t sectionBegin = blankRun == std::string_view::npos ? lineStart : blankRun;
      blankRun = std::string_view::npos;
      switch (line[i]) {
        case '[':
          key = KeyLine(line, i + 1, sectionBegin);
          break;
        case '@':
        case '"':
          if (key == nullptr) Fail("valor fora de qualquer chave");
          ValueLine(*key, line, i);
          break;
        case '#':  // options: #time, #class, #link, #arch and any Wine may add
        case ';':
          break;
        default:
          Fail("linha não reconhecida");
      }
    }
    if (!FHive.FSections.empty()) FHive.FSections.back().End = FText.size();
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    throw Exception(Format("Ficheiro de registo inválido \"%s\", linha %s: %s",
                           {FHive.FFileName, std::to_string(FLine), why}));
  }

  // The next physical line without its line end; false at the end of the text.
  bool NextLine(std::string_view& line) {
    if (FPos >= FText.size() && !(FPos == 0 && FLine == 0)) return false;
    ++FLine;
    FLineStart = FPos;
    size_t end = FText.find('\n', FPos);
    const size_t next = end == std::string_view::npos ? FText.size() : end + 1;
    if (end == std::string_view::npos) end = FText.size();
    line = FText.substr(FPos, end - FPos);
    FPos = next;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine) Fail(Format("linha com mais de %s bytes", {std::to_string(kMaxLine)}));
    if (std::memchr(line.data(), '\0', line.size()) != nullptr) Fail("byte nulo");
    return true;
  }

  // A quoted text from s[i] up to the unescaped `close`, with Wine's escapes, as
  // UTF-8 into `out` (escapes are UTF-16 code units: a surrogate pair makes one
  // character, a lone half is refused); returns the position after `close`.
  size_t ParseString(std::string_view s, size_t i, char close, std::string& out) const {
    static constexpr const char* kLone = "carácter UTF-16 incompleto (metade de um par de substituição)";
    char32_t high = 0;  // the first half of a pair, waiting for the second
    // Takes one UTF-16 unit from an escape. A high half is held in `high` until the next unit
    // completes it: \xd83d\xde00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Zero means
    // nothing is waiting, which is unambiguous because halves start at 0xD800.
    auto unit = [&](char32_t u) {
      if (high != 0) {
        if (u < 0xDC00 || u > 0xDFFF) Fail(kLone);
        AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
        high = 0;
      } else if (u >= 0xD800 && u <= 0xDBFF) {
        high = u;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        Fail(kLone);
      } else {
        AppendUtf8(out, u);
      }
    };
    // Copies one whole UTF-8 character as it stands. It cannot complete a pair, so a waiting half
    // is refused here too.
    auto character = [&]() {
      char32_t code = 0;
      const size_t length = DecodeUtf8(s, i, code);
      if (length == 0) Fail("texto que não é UTF-8 válido");
      if (high != 0) Fail(kLone);
      out.append(s.substr(i, length));
      i += length;
    };
    while (true) {
      if (i >= s.size()) Fail(close == ']' ? "falta \"]\" no fim da chave" : "aspas por fechar");
      const char c = s[i];
      if (c == close) {
        if (high != 0) Fail(kLone);
        return i + 1;
      }
      if (static_cast<unsigned char>(c) >= 0x80) {
        character();
        continue;
      }
      if (c != '\\') {
        // Plain ASCII is copied as a run up to the next backslash, closing character or non-ASCII
        // byte, each of which needs its own handling.
        size_t end = i + 1;
        while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80 && s[end] != '\\' && s[end] != close) ++end;
        if (high != 0) Fail(kLone);
        out.append(s.substr(i, end - i));
        i = end;
        continue;
      }
      if (++i >= s.size()) Fail("sequência de escape incompleta");
      const char e = s[i];
      static constexpr std::string_view kLetters = "abefnrtv";
      static constexpr char kCodes[] = {7, 8, 27, 12, 10, 13, 9, 11};
      // The letter's position in kLetters selects its code in kCodes, so the two must stay in the
      // same order.
      if (const size_t k = kLetters.find(e); k != std::string_view::npos) {
        unit(static_cast<char32_t>(kCodes[k]));
        ++i;
      } else if (e == 'x') {
        ++i;
        char32_t value = 0;
        int digits = 0;
        // Stops after four digits, so \x00e9a is "é" followed by an ordinary "a".
        for (; digits < 4 && i < s.size() && HexDigit(s[i]) >= 0; ++digits, ++i) value = value * 16 + HexDigit(s[i]);
        // \x without a digit stands for the letter x.
        unit(digits == 0 ? U'x' : value);
      } else if (e >= '0' && e <= '7') {
        char32_t value = 0;
        for (int digits = 0; digits < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++digits, ++i)
          value = value * 8 + (s[i] - '0');
        unit(value);
      } else {
        // Any other character after a backslash means itself; this is how \\, \" and \] reach the
        // text without ending it.
        character();
      }
    }
  }

  // Adds the section and returns its node. The pointer stays valid while later keys are added,
  // since every node has its own allocation and the maps only hold the owners.
  TNode* KeyLine(std::string_view line, size_t i, size_t sectionBegin) {
    std::string name;
    i = ParseString(line, i, ']', name);
    // The number after the bracket is optional; it is skipped and not kept, as SectionText writes
    // a new one.
    i = SkipSpace(line, i);
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (SkipSpace(line, i) != line.size()) Fail("texto a mais depois da chave");

    TSection section;
    section.Path = SplitRegistryPath(name);
    if (section.Path.size() > kMaxDepth)
      Fail(Format("chave com mais de %s níveis", {std::to_string(kMaxDepth)}));
    section.Begin = sectionBegin;
    // FPos is already past the key line, so the body starts at the line below it.
    section.Body = FPos;
    if (FHive.FSections.empty())
      FHive.FHeaderEnd = sectionBegin;
    else
      FHive.FSections.back().End = sectionBegin;

    TNode* node = FHive.FRoot.get();
    for (const std::string& component : section.Path) {
      // Missing parents are created on the way, so a key exists even if only a sub-key has a
      // section. A second section for the same key reaches the same node and adds to its values.
      std::unique_ptr<TNode>& child = node->Children[FoldRegistryName(component)];
      if (!child) {
        child = std::make_unique<TNode>();
        child->Name = component;
      }
      node = child.get();
    }
    FHive.FSections.push_back(std::move(section));
    return node;
  }

  void ValueLine(TNode& key, std::string_view line, size_t i) {
    std::string name;
    // "@" leaves the name empty, and the empty name is the default value.
    if (line[i] == '@')
      ++i;
    else
      i = ParseString(line, i + 1, '"', name);
    i = SkipSpace(line, i);
    if (i >= line.size() || line[i] != '=') Fail("falta \"=\" depois do nome do valor");
    i = SkipSpace(line, i + 1);

    const std::string_view rest = line.substr(i);
    TRegistryValue value;
    struct TTag {
      std::string_view Text;
      uint32_t Type;
    };
    static constexpr TTag kStringTags[] = {{"\"", RegType::String},
                                           {"str:\"", RegType::String},
                                           {"str(2):\"", RegType::ExpandString},
                                           {"str(7):\"", RegType::MultiString}};
    for (const TTag& tag : kStringTags) {
      // Each tag includes the opening quote, so ParseString starts at the first character of the
      // text.
      if (rest.substr(0, tag.Text.size()) != tag.Text) continue;
      const size_t end = ParseString(line, i + tag.Text.size(), '"', value.Data);
      if (SkipSpace(line, end) != line.size()) Fail("texto a mais depois do valor");
      value.Type = tag.Type;
      Store(key, name, std::move(value));
      return;
    }
    if (rest.substr(0, 6) == "dword:") {
      size_t k = i + 6;
      uint32_t number = 0;
      int digits = 0;
      for (; k < line.size() && HexDigit(line[k]) >= 0; ++k, ++digits) number = number * 16 + HexDigit(line[k]);
      // The digit limit is what catches overflow: a ninth digit would already have pushed the top
      // bits out of `number`.
      if (digits == 0 || digits > 8 || SkipSpace(line, k) != line.size()) Fail("valor dword inválido");
      value.Type = RegType::DWord;
      // Stored lowest byte first, as the registry keeps it: dword:00000010 gives 10 00 00 00.
      for (int b = 0; b < 4; ++b) value.Data += static_cast<char>((number >> (8 * b)) & 0xFF);
      Store(key, name, std::move(value));
      return;
    }
    size_t k;
    if (rest.substr(0, 4) == "hex:") {
      value.Type = RegType::Binary;
      k = i + 4;
    } else if (rest.substr(0, 4) == "hex(") {
      k = i + 4;
      uint32_t type = 0;
      int digits = 0;
      for (; k < line.size() && HexDigit(line[k]) >= 0; ++k, ++digits) type = type * 16 + HexDigit(line[k]);
      if (digits == 0 || digits > 8 || line.substr(k, 2) != "):") Fail("tipo de valor inválido");
      value.Type = type;
      k += 2;
    } else {
      Fail("tipo de valor desconhecido");
    }
    value.Data = HexBytes(line, k);
    // String types may also be written as hex; converting them gives the same UTF-8 form as the
    // quoted notation, so readers need not know which one the file used.
    if (value.Type == RegType::String || value.Type == RegType::ExpandString || value.Type == RegType::MultiString)
      value.Data = HexText(value.Data);
    Store(key, name, std::move(value));
  }

  // Comma-separated hex bytes from line[i], continued on the next lines after "\".
  std::string HexBytes(std::string_view line, size_t i) {
    std::string data;
    while (true) {
      i = SkipSpace(line, i);
      while (i < line.size() && HexDigit(line[i]) >= 0) {
        unsigned byte = 0;
        for (; i < line.size() && HexDigit(line[i]) >= 0; ++i) {
          byte = byte * 16 + HexDigit(line[i]);
          // Tested after each digit, so leading zeros are accepted but 100 fails at its third
          // digit.
          if (byte > 0xFF) Fail("dados hexadecimais inválidos");
        }
        data += static_cast<char>(byte);
        if (data.size() > kMaxLine) Fail(Format("valor com mais de %s bytes", {std::to_string(kMaxLine)}));
        i = SkipSpace(line, i);
        if (i < line.size() && line[i] == ',') i = SkipSpace(line, i + 1);
      }
      // A line that ends without a backslash ends the value, so no bytes at all is valid and gives
      // empty data.
      if (i == line.size()) return data;
      if (line[i] != '\\' || SkipSpace(line, i + 1) != line.size()) Fail("dados hexadecimais inválidos");
      if (!NextLine(line)) Fail("valor hexadecimal cortado no fim do ficheiro");
      i = 0;
    }
  }

  // A string type written in hex: UTF-16LE with its terminator.
  static std::string HexText(std::string_view bytes) {
    std::u16string units;
    // Two bytes make one unit, low byte first: 41 00 00 00 gives "A" and a terminator, which is
    // then removed. An odd last byte is ignored.
    for (size_t k = 0; k + 1 < bytes.size(); k += 2)
      units += static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) |
                                     (static_cast<unsigned char>(bytes[k + 1]) << 8));
    if (!units.empty() && units.back() == 0) units.pop_back();
    return Utf16ToUtf8(units);
  }

  // A repeated name, whatever its case, replaces the earlier value. The name's own spelling
  // survives only in the hive's text, which is what a move copies.
  void Store(TNode& key, const std::string& name, TRegistryValue value) {
    key.Values[FoldRegistryName(name)] = std::move(value);
  }

  TWineHive& FHive;
  std::string_view FText;
  size_t FPos = 0;
  size_t FLine = 0;
  size_t FLineStart = 0;
};

TWineHive::TTime TWineHive::Now() {
  const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return kTicks1601To1970 + static_cast<TTime>(since1970.count() / 100);
}

TWineHive::TWineHive() : FRoot(std::make_unique<TNode>()) {}
// The destructor and the moves are defined here because destroying a node needs the full TNode,
// which is known only in this file.
TWineHive::~TWineHive() = default;
TWineHive::TWineHive(TWineHive&&) noexcept = default;
TWineHive& TWineHive::operator=(TWineHive&&) noexcept = default;

// Sections hold offsets, not pointers, so they stay right when the hive is moved. Bad text throws
// before anything is returned, so callers that assign the result to *this keep their old state.
TWineHive TWineHive::Parse(std::string_view text, const std::string& fileName) {
  TWineHive hive;
  hive.FFileName = fileName;
  hive.FText.assign(text);
  TParser(hive, hive.FText).Run();
  return hive;
}

// An empty path gives the root, so KeyExists("") is true.
const TWineHive::TNode* TWineHive::Find(std::string_view key) const {
  const TNode* node = FRoot.get();
  for (const std::string& component : SplitRegistryPath(key)) {
    const auto child = node->Children.find(FoldRegistryName(component));
    if (child == node->Children.end()) return nullptr;
    node = child->second.get();
  }
  return node;
}

bool TWineHive::KeyExists(std::string_view key) const { return Find(key) != nullptr; }

// Returns a copy, which stays usable after a change replaces the tree.
std::optional<TRegistryValue> TWineHive::FindValue(std::string_view key, std::string_view name) const {
  const TNode* node = Find(key);
  if (node == nullptr) return std::nullopt;
  const auto value = node->Values.find(FoldRegistryName(name));
  if (value == node->Values.end()) return std::nullopt;
  return value->second;
}

// A new section as Wine writes one: a blank line, the key line with the time in
// seconds since 1970, the #time line with the full time, then `body`.
std::string TWineHive::SectionText(const std::vector<std::string>& path, TTime now, std::string_view body) const {
  char stamp[64];
  // Unsigned subtraction would wrap for a time before 1970, so such a time is written as 0.
  const TTime seconds = now > kTicks1601To1970 ? (now - kTicks1601To1970) / kTicksPerSecond : 0;
  std::snprintf(stamp, sizeof stamp, "] %u", static_cast<unsigned>(seconds));
  std::string text = FEol + "[" + EscapePath(path) + stamp + FEol;
  // The low half is padded to eight digits to keep its place: halves 0x1DA and 1 give 1da00000001,
  // where 1da1 would be another number.
  std::snprintf(stamp, sizeof stamp, "#time=%x%08x", static_cast<unsigned>(now >> 32),
                static_cast<unsigned>(now & 0xFFFFFFFFu));
  text += stamp + FEol;
  text += body;
  // A body cut from the end of the text may lack its line end.
  if (!text.empty() && text.back() != '\n') text += FEol;
  return text;
}

// The lines of a section after its key line, less its #time lines and the blank lines at its end.
std::string TWineHive::Body(const TSection& section) const {
  std::string body;
  size_t pos = section.Body;
  size_t keep = 0;  // length of `body` up to its last line that is not blank
  while (pos < section.End) {
    size_t end = FText.find('\n', pos);
    end = (end == std::string::npos || end >= section.End) ? section.End : end + 1;
    const std::string_view line = std::string_view(FText).substr(pos, end - pos);
    const size_t i = SkipSpace(line, 0);
    const bool blank = i == line.size() || line[i] == '\n';
    // The old time is left out because SectionText writes a new one; other option lines, such as
    // #class and #link, stay.
    if (line.substr(i, 6) != "#time=") {
      body += line;
      if (!blank) keep = body.size();
    }
    pos = end;
  }
  body.resize(keep);
  return body;
}

// Writes one section only: missing parents appear in the tree when the new text is parsed. An
// existing key, the root included, gives false and changes nothing.
bool TWineHive::CreateKey(std::string_view key, TTime now) {
  if (KeyExists(key)) return false;
  const std::vector<std::string> path = Spelled(SplitRegistryPath(key));
  const std::vector<std::u32string> folded = FoldPath(path);
  // The new section goes before the first one that sorts after it, or at the end when none does.
  size_t at = FSections.size();
  for (size_t s = 0; s < FSections.size(); ++s)
    if (folded < FoldPath(FSections[s].Path)) {
      at = s;
      break;
    }
  // Begin includes the blank lines above that section, so they stay attached to it.
  const size_t offset = at < FSections.size() ? FSections[at].Begin : FText.size();
  std::string text = FText.substr(0, offset);
  if (!text.empty() && text.back() != '\n') text += FEol;
  text += SectionText(path, now, {});
  text += FText.substr(offset);
  *this = Parse(text, FFileName);
  return true;
}

// Each name as the hive spells it where the key exists, else as given.
std::vector<std::string> TWineHive::Spelled(const std::vector<std::string>& given) const {
  std::vector<std::string> path;
  const TNode* node = FRoot.get();
  for (const std::string& component : given) {
    const TNode* child = nullptr;
    if (node != nullptr) {
      const auto it = node->Children.find(FoldRegistryName(component));
      if (it != node->Children.end()) child = it->second.get();
    }
    path.push_back(child != nullptr ? child->Name : component);
    node = child;
  }
  return path;
}

bool TWineHive::MoveKey(std::string_view from, std::string_view to, bool deleteSource, TTime now) {
  const std::vector<std::string> fromPath = SplitRegistryPath(from);
  const std::vector<std::string> toGiven = SplitRegistryPath(to);
  if (!KeyExists(from) || KeyExists(to)) return false;
  const std::vector<std::u32string> fromKey = FoldPath(fromPath);
  // Without this, a key deleted after the copy would take its new place with it. The root can't be
  // moved either, because every path lies below it.
  if (IsAtOrBelow(FoldPath(toGiven), fromKey))
    throw Exception(Format("Não é possível mover a chave '%s' para dentro de si própria", {std::string(from)}));

  const std::vector<std::string> toPath = Spelled(toGiven);

  struct TPiece {
    std::vector<std::u32string> Key;
    std::string Text;
  };
  std::vector<TPiece> pieces, added;
  // Every section at or below the source gets a renamed copy, and the original is kept unless the
  // source is to be deleted. A source without a section of its own still works, as it exists
  // through the sections below it.
  for (const TSection& section : FSections) {
    std::vector<std::u32string> key = FoldPath(section.Path);
    const bool moved = IsAtOrBelow(key, fromKey);
    if (moved) {
      std::vector<std::string> path = toPath;
      // Replaces only the leading part: moving A\B to C turns A\B\D into C\D.
      path.insert(path.end(), section.Path.begin() + static_cast<std::ptrdiff_t>(fromPath.size()), section.Path.end());
      added.push_back({FoldPath(path), SectionText(path, now, Body(section))});
    }
    if (!(moved && deleteSource)) pieces.push_back({std::move(key), FText.substr(section.Begin, section.End - section.Begin)});
  }
  // The parent of a deleted key stays, even when nothing else below it is left.
  if (deleteSource && !fromPath.empty()) {
    const std::vector<std::string> parent = Spelled({fromPath.begin(), fromPath.end() - 1});
    const std::vector<std::u32string> parentKey = FoldPath(parent);
    const auto below = [&](const TPiece& p) { return IsAtOrBelow(p.Key, parentKey); };
    // Example: if A\B holds the only section under A and moves to C, A would disappear with it, so
    // A gets an empty section. The root needs none.
    if (!parentKey.empty() && std::none_of(pieces.begin(), pieces.end(), below) &&
        std::none_of(added.begin(), added.end(), below))
      added.push_back({parentKey, SectionText(parent, now, {})});
  }
  // New sections go where Wine's sorted order puts them.
  for (TPiece& piece : added) {
    // `pieces` already holds the copies inserted before, so they also end up in order among
    // themselves.
    auto at = std::find_if(pieces.begin(), pieces.end(), [&](const TPiece& p) { return piece.Key < p.Key; });
    pieces.insert(at, std::move(piece));
  }

  std::string text = FText.substr(0, FHeaderEnd);
  for (const TPiece& piece : pieces) {
    // The file's last section may lack a line end and now stand before another one; without this
    // the two would run together on one line.
    if (!text.empty() && text.back() != '\n') text += FEol;
    text += piece.Text;
  }
  *this = Parse(text, FFileName);
  return true;
}
