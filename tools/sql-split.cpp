// sql-split: prints, as JSON lines, how the statement reader cuts a script file, read as the
// load reads it (ReadScriptText: no byte-order mark).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Console.h"
#include "platform/core/SysUtils.h"
#include "script/IB_Parse.h"
#include "script/ScriptSource.h"

namespace {

// A JSON string in which every byte is one character, U+0000 to U+00FF.
std::string Json(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string r = "\"";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\b': r += "\\b"; break;
      case '\f': r += "\\f"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          r += "\\u00";
          r += kHex[c >> 4];
          r += kHex[c & 15];
        } else {
          r += static_cast<char>(c);
        }
    }
  }
  return r + "\"";
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

int Split(const std::string& fileName) {
  const std::string text = ReadScriptText(fileName).Text;
  std::string statement, command, parameter, terminator;
  int32_t startPos = 0, endPos = 0;
  bool ok;
  do {
    ok = NextStatement(text, statement, command, parameter, startPos, endPos, terminator);
    if (!ok) statement.clear(), command.clear(), parameter.clear();
    Print(std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"statement\":" + Json(statement) +
          ",\"command\":" + Json(command) + ",\"parameter\":" + Json(parameter) +
          ",\"start\":" + std::to_string(startPos) + ",\"end\":" + std::to_string(endPos) +
          ",\"terminator\":" + Json(terminator) + "}");
  } while (ok);
  return 0;
}

int Convert(const std::string& fileName) {
  // One statement's text, every byte as written.
  const std::string bytes = ReadRegularFile(fileName, MaxScriptFileSize);
  std::string keep;
  int32_t keepChars = 0;
  ConvertStatementText(bytes, true, keep, keepChars);
  Print("{\"keep\":" + Json(keep) + ",\"keep_chars\":" + std::to_string(keepChars) +
        ",\"strip\":" + Json(StripComments(bytes)) + "}");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SetBinaryStdout();
  const std::vector<std::string> arguments = CommandLineArguments(argc, argv);
  try {
    if (arguments.size() == 2 && arguments[1] != "--convert") return Split(arguments[1]);
    if (arguments.size() == 3 && arguments[1] == "--convert") return Convert(arguments[2]);
    std::fputs("usage: sql-split FILE | sql-split --convert FILE\n", stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sql-split: %s\n", e.what());
    return 1;
  }
}
