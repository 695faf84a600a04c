// sql-split: prints, as JSON lines, how the statement reader cuts a script file, read as the
// load reads it (ReadScriptText: no byte-order mark).
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Console.h"
#include "platform/core/SysUtils.h"
#include "script/IB_Parse.h"
#include "script/ScriptSource.h"
#include "tools/ToolOptions.h"

namespace {

// A JSON string in which every byte is one character, U+0000 to U+00FF.
std::string Json(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string r = "\"";
  for (const char ch : bytes) {
    // The unsigned copy keeps bytes from 0x80 up positive where plain char is signed; otherwise
    // the range test and the kHex index below would work on negative numbers.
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

// Positions and terminator live outside the loop because each NextStatement call receives what the
// previous one left in them. The text is read whole before the first line is printed, so a read
// that throws leaves no partial output.
int Split(const std::string& fileName) {
  const std::string text = ReadScriptText(fileName).Text;
  std::string statement, command, parameter, terminator;
  int32_t startPos = 0, endPos = 0;
  bool ok;
  do {
    ok = NextStatement(text, statement, command, parameter, startPos, endPos, terminator);
    // The call that ends the loop is printed too: the last line has ok false and empty texts, but
    // still shows the positions and terminator as NextStatement left them. Even a file without
    // statements therefore yields one line.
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
  // keep and keepChars are filled by this call, while strip is computed separately from the
  // original bytes, not from keep.
  ConvertStatementText(bytes, true, keep, keepChars);
  Print("{\"keep\":" + Json(keep) + ",\"keep_chars\":" + std::to_string(keepChars) +
        ",\"strip\":" + Json(StripComments(bytes)) + "}");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before any output, so that line ends reach a pipe or file as a bare \n on platforms
  // whose text mode would expand them.
  SetBinaryStdout();
  bool convert = false;
  TToolOptions command("sql-split", "[--convert] FICHEIRO",
                       "Mostra, em linhas JSON, como o leitor de instruções divide o FICHEIRO, lido como a\n"
                       "carga o lê; com --convert, o texto de uma instrução como o executor o converte.");
  command.Flag("--convert", "lê o FICHEIRO como o texto de uma só instrução e mostra-o convertido", convert);
  command.Operands(1, 1);
  command.Epilogue("Estado de saída: 0 feito; 1 o ficheiro não pôde ser lido; 2 utilização errada.\n");
  if (const std::optional<int> exit = command.ParseOrExit(CommandLineArguments(argc, argv))) return *exit;
  // front() relies on Operands(1, 1) having made the parser insist on exactly one operand.
  const std::string& fileName = command.OperandValues().front();
  try {
    return convert ? Convert(fileName) : Split(fileName);
  } catch (const std::exception& e) {
    WriteText(stderr, std::string("sql-split: ") + e.what() + "\n");
    return 1;
  }
}
