// The pre-flight: one reader run over the script, with the items' lines the runner names, and the character-set rule.
#include "script/ScriptCheck.h"

#include <algorithm>

#include "platform/core/CodePage.h"
#include "platform/core/Utf8.h"
#include "script/IB_Parse.h"
#include "script/SetCommand.h"
#include "script/StatementKind.h"

namespace {


int64_t LineAt(const std::string& text, size_t at) {
  return 1 + std::count(text.begin(), text.begin() + std::ptrdiff_t(std::min(at, text.size())), '\n');
}

// The statement on one line, comments left out.
std::string Shortened(const std::string& statement, bool utf8) { return OneLine(StripComments(statement), utf8); }

// The run of letters (ASCII, or bytes of 0x80 or more) around a position, for a message.
std::string WordAt(const std::string& text, size_t at) {
  const auto letter = [&](size_t i) {
    // The cast keeps bytes of 0x80 or more from comparing as negative where char is signed; OR
    // with 0x20 folds ASCII upper case onto lower.
    const auto b = static_cast<unsigned char>(text[i]);
    return b >= 0x80 || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
  };
  // The byte at the position is taken without being tested. The word grows by at most 30 bytes
  // before it and 29 after it, so a long run of letters cannot flood the message.
  size_t b = at, e = at + 1;
  while (b > 0 && at - b < 30 && letter(b - 1)) --b;
  while (e < text.size() && e - at < 30 && letter(e)) ++e;
  return text.substr(b, e - b);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The argument of SET NAMES: a character set's name, upper case; empty, none ("NONE").
std::string CharSetName(const std::string& fileName, int64_t line, const std::string& parameter) {
  std::string name = CharSetNameOf(parameter);
  // The file's character set is not settled at this point, so the rejected argument is converted
  // for the message as NONE.
  if (name.empty())
    throw EScriptRefused(fileName, line,
                         Quoted("SET NAMES " + ToUtf8(Trim(parameter), "NONE")) +
                             " não indica o nome de um conjunto de caracteres");
  return name;
}

}  // namespace

// The reason is a clause without its final full stop: it follows "na linha N, " and the stop is
// added here. Line and reason are also kept apart from the composed message.
EScriptRefused::EScriptRefused(const std::string& fileName, int64_t line, const std::string& reason)
    : Exception((fileName.empty() ? std::string("O ficheiro") : "O ficheiro " + fileName) +
                " não pode ser carregado: na linha " + std::to_string(line) + ", " + reason + "."),
      FLine(line),
      FReason(reason) {}

TScriptCheck CheckScript(TScriptFile& file) {
  const std::string& name = file.Name;
  // Done first and in place: the reader's positions, the byte offsets and the line counts below
  // all refer to the text without its mark.
  const bool byteOrderMark = StripByteOrderMark(file.Text);
  const std::string& text = file.Text;  // the text the runner will read

  TScriptCheck check;
  std::string names;  // of SET NAMES
  int64_t namesLine = 0, firstLine = 0;
  // Kept unshortened until the loop ends, because shortening needs to know whether the text is
  // UTF-8, and that is settled only afterwards.
  std::string control, commit, otherControl, structure, attachment;  // the statements, whole
  int64_t attachmentLine = 0;

  std::string statement, command, parameter, terminator;
  int32_t startPos = 0, endPos = 0;
  TIB_ReaderMemo memo;
  TIB_ItemStart start;
  while (NextStatement(text, statement, command, parameter, startPos, endPos, terminator, memo, start)) {
    const int64_t line = start.Line;
    if (SetCommandOf(command) == scNames) {
      const std::string set = CharSetName(name, line, parameter);
      const std::string shown = Quoted("SET NAMES " + set);
      // Tested before the names are compared, so even a repeat of the same SET NAMES is refused
      // once a statement has been counted.
      if (firstLine != 0)
        throw EScriptRefused(name, line,
                             shown + " vem depois da primeira instrução (linha " + std::to_string(firstLine) +
                                 "); o conjunto de caracteres vale para o ficheiro todo e tem de ser definido "
                                 "antes de qualquer instrução");
      if (!names.empty() && set != names)
        throw EScriptRefused(name, line,
                             shown + " contradiz o SET NAMES " + names + " da linha " + std::to_string(namesLine) +
                                 "; o ficheiro só pode ter um conjunto de caracteres");
      if (byteOrderMark && !IsUtf8CharSet(set))
        throw EScriptRefused(name, line,
                             shown + " contradiz a marca de UTF-8 (BOM) com que o ficheiro começa; o ficheiro só "
                                     "pode ter um conjunto de caracteres");
      // A repeat of the same name is accepted, and the line of the first one stays the one that
      // messages cite.
      if (names.empty()) namesLine = line;
      names = set;
      continue;
    }
    const TStatementKind kind = StatementKind(statement, command);
    // Such an item is not counted and leaves firstLine at 0, so a SET NAMES may still follow it.
    if (kind == skNone) continue;
    ++check.Statements;
    if (firstLine == 0) firstLine = line;
    if (kind == skAttachment) {
      attachment = statement;
      attachmentLine = line;
      break;  // refused below, once the character set shows how to name it
    }
    if (kind == skTransactionControl) {
      const bool isCommit = IsCommit(statement, command);
      TScriptStatementRef& ref = isCommit ? check.Commit : check.OtherControl;
      if (ref.Line == 0) {
        (isCommit ? commit : otherControl) = statement;
        ref.Line = line;
      }
      if (check.Control.Line == 0) {
        control = statement;
        check.Control.Line = line;
      }
    } else if (kind == skStructureChange && check.Structure.Line == 0) {
      structure = statement;
      check.Structure.Line = line;
    }
  }

  if (byteOrderMark || IsUtf8CharSet(names)) {
    // The whole text is tested, comments included, and also what follows an attachment statement
    // that ended the loop early. A bad byte is therefore reported ahead of that statement.
    if (const size_t bad = FirstInvalidUtf8(text); bad != std::string::npos) {
      const std::string how = byteOrderMark ? std::string("pela marca de UTF-8 (BOM) com que começa")
                                            : "pelo SET NAMES " + names + " da linha " + std::to_string(namesLine);
      throw EScriptRefused(name, LineAt(text, bad),
                           "há bytes que não são UTF-8, e o ficheiro declara-se em UTF-8 " + how +
                               "; guarde o ficheiro todo em UTF-8");
    }
    // With both a mark and a SET NAMES, the loop has already made sure that the name is a UTF-8
    // one, so it can be kept as written.
    check.CharSet = names.empty() ? std::string("UTF8") : names;
  } else if (!names.empty()) {
    // A declared set other than UTF-8 is taken as declared; the bytes are not examined against it
    // here.
    check.CharSet = names;
  } else {
    // Nothing is declared, so the character set is worked out from the bytes; mixed and code page
    // 850 texts are refused.
    const TScriptBytes bytes = ScriptBytes(text);
    if (bytes.Kind == TScriptBytes::sbMixed)
      throw EScriptRefused(name, LineAt(text, bytes.At),
                           "há bytes que não são UTF-8 num ficheiro que está em UTF-8 (texto noutra codificação, "
                           "por exemplo Windows-1252, escrito com outro editor); guarde o ficheiro todo em UTF-8");
    if (bytes.Kind == TScriptBytes::sbCp850) {
      // The same bytes are shown in both readings, so the user can see which one is the intended
      // word.
      const std::string word = WordAt(text, bytes.At);
      throw EScriptRefused(name, LineAt(text, bytes.At),
                           "o texto está na página de código 850 (a da consola do Windows) e não em Windows-1252: \"" +
                               ToUtf8(word, "DOS850") + "\" seria carregado como \"" + ToUtf8(word, "WIN1252") +
                               "\". Para o carregar, acrescente SET NAMES DOS850; no início do ficheiro, antes da "
                               "primeira instrução (ou SET NAMES WIN1252; se o ficheiro estiver de facto em "
                               "Windows-1252)");
    }
    check.CharSet = bytes.CharSet;
  }

  const bool utf8 = IsUtf8CharSet(check.CharSet);
  if (attachmentLine != 0)
    throw EScriptRefused(name, attachmentLine,
                         "a instrução " + Quoted(ToUtf8(Shortened(attachment, utf8), check.CharSet)) +
                             " cria, abre ou elimina uma ligação a uma base de dados, e a carga só trabalha na "
                             "base de dados a que está ligada");
  // These texts stay in the script's own character set; only the exception messages are converted
  // to UTF-8.
  if (check.Control.Line != 0) check.Control.Text = Shortened(control, utf8);
  if (check.Commit.Line != 0) check.Commit.Text = Shortened(commit, utf8);
  if (check.OtherControl.Line != 0) check.OtherControl.Text = Shortened(otherControl, utf8);
  if (check.Structure.Line != 0) check.Structure.Text = Shortened(structure, utf8);
  return check;
}

// A run of blanks becomes one space and those at either end go: "  a   b " gives "a b". This comes
// before the cut, so that blanks do not use up the length allowed.
std::string OneLine(const std::string& text, bool utf8) {
  constexpr size_t shown = 60;
  std::string line;
  for (const char c : text) {
    const bool blank = IsBlank(c);
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return ShortLine(std::move(line), shown, "...", utf8);
}
