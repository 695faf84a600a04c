// Tests of the pre-flight without a server: the statement kinds, what CheckScript counts and
// names, its refusals with their lines, and the character-set rule on real Portuguese texts.
#include "script/ScriptCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <map>
#include <string>
#include <vector>

#include "platform/core/CodePage.h"
#include "platform/core/Utf8.h"
#include "script/StatementKind.h"

namespace {

// --- Statement kinds -----------------------------------------------------------------------

struct KindCase {
  const char* statement;
  TStatementKind kind;
};

const KindCase kKinds[] = {
    {"COMMIT", skTransactionControl},
    {"commit work", skTransactionControl},
    {"Commit Retain", skTransactionControl},
    {"ROLLBACK", skTransactionControl},
    {"rollback work retain", skTransactionControl},
    {"ROLLBACK TO SAVEPOINT S1", skOther},
    {"ROLLBACK WORK TO S1", skOther},
    {"ROLLBACK /* x */ TO S1", skOther},
    {"SET TRANSACTION READ COMMITTED", skTransactionControl},
    {"/* before */ COMMIT", skTransactionControl},
    {"/* a */\r\n/* b */ set\r\ntransaction", skTransactionControl},
    {"COMMIT/* right after */", skTransactionControl},
    {"SAVEPOINT S1", skOther},
    {"COMMITTED", skOther},
    {"CREATE DATABASE 'x.fdb'", skAttachment},
    {"create schema 'x.fdb'", skAttachment},
    {"DROP DATABASE", skAttachment},
    {"CONNECT 'x.fdb'", skAttachment},
    {"DISCONNECT", skAttachment},
    {"SET DATABASE DB = 'x.fdb'", skAttachment},
    {"/* note */ CREATE /* here */ DATABASE 'x.fdb'", skAttachment},
    {"ALTER DATABASE ADD FILE 'x2.fdb'", skStructureChange},
    {"CREATE TABLE T (A INTEGER)", skStructureChange},
    {"create or alter procedure P as begin end", skStructureChange},
    {"RECREATE VIEW V AS SELECT 1 FROM RDB$DATABASE", skStructureChange},
    {"DROP VIEW V_IRS", skStructureChange},
    {"ALTER TABLE T ADD B INTEGER", skStructureChange},
    {"DECLARE EXTERNAL FUNCTION F RETURNS INTEGER ENTRY_POINT 'f' MODULE_NAME 'm'", skStructureChange},
    {"COMMENT ON TABLE T IS 'x'", skStructureChange},
    {"GRANT SELECT ON T TO PUBLIC", skStructureChange},
    {"REVOKE SELECT ON T FROM PUBLIC", skStructureChange},
    {"SET GENERATOR G TO 5", skStructureChange},
    {"SET STATISTICS INDEX I", skOther},
    {"SET TIME ZONE '+05:00'", skSession},
    {"set time /* x */ zone local", skSession},
    {"SET TIME ZONE'+05:00'", skSession},
    {"SET BIND OF DECFLOAT TO LEGACY", skSession},
    {"SET DECFLOAT ROUND CEILING", skSession},
    {"SET SESSION IDLE TIMEOUT 30 MINUTE", skSession},
    {"SET STATEMENT TIMEOUT 3 SECOND", skSession},
    {"SET ROLE R1", skSession},
    {"SET TRUSTED ROLE", skSession},
    {"ALTER SESSION RESET", skTransactionControl},
    {"INSERT INTO V_IRS (A) VALUES (1)", skDML},
    {"insert into t(a)values(1)", skDML},
    {"UPDATE T SET A = 1", skDML},
    {"UPDATE OR INSERT INTO T (A) VALUES (1) MATCHING (A)", skDML},
    {"DELETE FROM V_IRS", skDML},
    {"MERGE INTO T USING S ON T.A = S.A WHEN MATCHED THEN DELETE", skDML},
    {"-- a line comment\r\nDELETE FROM T", skDML},
    {"SELECT 1 FROM RDB$DATABASE", skOther},
    {"EXECUTE BLOCK AS BEGIN DELETE FROM T; END", skOther},
    {"EXECUTE PROCEDURE P", skOther},
    {"(SELECT 1 FROM RDB$DATABASE)", skOther},
    {"\"T\"", skOther},
    {"/* only a comment */", skNone},
    {"/* one */ \r\n /* two */", skNone},
    {"", skNone},
};

// A statement timeout set, switched off, or not the statement at all.
TEST(StatementKind, StatementTimeoutSet) {
  const std::pair<const char*, int> cases[] = {
      {"SET STATEMENT TIMEOUT 3 SECOND", 1}, {"set statement /* x */ timeout 250", 1},
      {"SET STATEMENT TIMEOUT 0", 0},        {"SET STATEMENT TIMEOUT 000 MINUTE", 0},
      {"SET STATEMENT TIMEOUT", -1},         {"SET SESSION IDLE TIMEOUT 5", -1},
      {"INSERT INTO T VALUES (1)", -1},      {"", -1},
  };
  for (const auto& [text, set] : cases) EXPECT_EQ(StatementTimeoutSet(text), set) << text;
}

// Every kind told by the first words after comments, in any case; ROLLBACK to a savepoint is
// no transaction control; CREATE DATABASE is an attachment, not a structure change.
TEST(StatementKind, FirstWordsTellTheKind) {
  for (const KindCase& c : kKinds) {
    EXPECT_EQ(StatementKind(c.statement), c.kind) << c.statement;
    // IsCommit reads less of the text, and says what the kind says.
    EXPECT_TRUE(!IsCommit(c.statement) || c.kind == skTransactionControl) << c.statement;
  }
  // A SET command the reader recognised is never a statement.
  EXPECT_EQ(StatementKind("SET NAMES WIN1252", "NAMES"), skNone);
  EXPECT_EQ(StatementKind("SET TIME ON", "TIME"), skNone);
  // COMMIT in any form, behind a comment too; nothing else that ends a transaction.
  for (const char* commit : {"COMMIT", "commit work", "Commit Retain", "COMMIT WORK RETAIN", "/* fim */ COMMIT"})
    EXPECT_TRUE(IsCommit(commit)) << commit;
  for (const char* other : {"ROLLBACK", "SET TRANSACTION", "INSERT INTO COMMIT_LOG VALUES (1)", "COMMITS"})
    EXPECT_FALSE(IsCommit(other)) << other;
}

// --- What CheckScript counts and names -----------------------------------------------------

TScriptFile File(const std::vector<std::string>& lines, const std::string& name = "IRS2026.sql") {
  TScriptFile file;
  file.Text = JoinLinesCRLF(lines);
  file.Name = name;
  return file;
}

// Statements are counted as the runner executes them (comments and SET commands are not);
// the first transaction-control and the first structure-changing statement are named with
// the line where their first word stands, after SET TERM, comments and blank lines.
TEST(CheckScript, CountsAndNamesTheFirstControlAndStructureStatements) {
  TScriptFile file = File({
      "-- header",                                   // 1
      "SET SQL DIALECT 3;",                          // 2
      "INSERT INTO T VALUES (1); /* c */",           // 3
      "",                                            // 4
      "SET TERM ^ ;",                                // 5
      "/* before */",                                // 6
      "  create   table X (A INTEGER,",              // 7
      "     B VARCHAR(10))^",                        // 8
      "SET TERM ; ^",                                // 9
      "DROP TABLE X;",                               // 10
      "-- note",                                     // 11
      "commit",                                      // 12
      "  work;",                                     // 13
      "ROLLBACK;",                                   // 14
      "/* end */",                                   // 15
  });
  const TScriptCheck check = CheckScript(file);
  EXPECT_EQ(check.Statements, 5);
  EXPECT_EQ(check.CharSet, "UTF8");
  EXPECT_EQ(check.Structure.Line, 7);
  EXPECT_EQ(check.Structure.Text, "create table X (A INTEGER, B VARCHAR(10))");
  EXPECT_EQ(check.Control.Line, 12);
  EXPECT_EQ(check.Control.Text, "commit work");
  EXPECT_EQ(check.Commit.Line, 12);
  EXPECT_EQ(check.Commit.Text, "commit work");
  EXPECT_EQ(check.OtherControl.Line, 14);
  EXPECT_EQ(check.OtherControl.Text, "ROLLBACK");
  EXPECT_EQ(SplitLines(file.Text).size(), 15u);
}

// SET TIME ZONE is a statement and SET TIME a command, for the pre-flight as for the reader; a
// session statement is neither control nor a structure change, and ALTER SESSION RESET, which
// rolls the transaction back, is named as ROLLBACK is.
TEST(CheckScript, SessionStatements) {
  TScriptFile file = File({"SET TIME ON;", "SET TIME ZONE 'Europe/Lisbon';", "SET TIME ZONE'+05:00';", "SET ROLE R1;",
                           "INSERT INTO T VALUES (1);"});
  TScriptCheck check = CheckScript(file);
  EXPECT_EQ(check.Statements, 4);
  EXPECT_EQ(check.Control.Line, 0);
  EXPECT_EQ(check.Structure.Line, 0);

  file = File({"INSERT INTO T VALUES (1);", "ALTER SESSION RESET;"});
  check = CheckScript(file);
  EXPECT_EQ(check.OtherControl.Line, 2);
  EXPECT_EQ(check.OtherControl.Text, "ALTER SESSION RESET");
  EXPECT_EQ(check.Commit.Line, 0);
  EXPECT_EQ(check.Structure.Line, 0);
}

// The warning before the delete names the line that the runner's error would name for the
// same statement: both ask the runner's line finder (SET TERM, a comment, then COMMIT^: line 3).
TEST(CheckScript, NamesTheRunnersLine) {
  TScriptFile file = File({"SET TERM ^ ;", "-- note", "COMMIT^"});
  const TScriptCheck check = CheckScript(file);
  EXPECT_EQ(check.Control.Line, 3);
  EXPECT_EQ(check.Control.Text, "COMMIT");
  EXPECT_EQ(check.Statements, 1);
}

// An empty file and one of comments only hold no statement; a long statement is shortened,
// never inside a UTF-8 character.
TEST(CheckScript, EmptyFilesAndShortenedTexts) {
  for (const std::vector<std::string>& lines :
       {std::vector<std::string>{}, {"-- nada", "/* ainda nada */", "", ";"}, {"SET SQL DIALECT 3;"}}) {
    TScriptFile file = File(lines);
    const TScriptCheck check = CheckScript(file);
    EXPECT_EQ(check.Statements, 0) << lines.size();
    EXPECT_EQ(check.Control.Line, 0);
    EXPECT_EQ(check.Structure.Line, 0);
  }
  const std::string comment = "COMMENT ON TABLE T IS '" + std::string(33, 'a') + "\xC3\xA7\xC3\xA3o';";
  TScriptFile file = File({comment});
  const TScriptCheck check = CheckScript(file);
  EXPECT_EQ(check.Structure.Text, comment.substr(0, 56) + "...");
  EXPECT_TRUE(IsValidUtf8(check.Structure.Text));
}

// --- Refusals --------------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::vector<std::string> lines;
  int64_t line;
  const char* reason;  // a part of the reason
};

const RefusalCase kRefusals[] = {
    {"CreateDatabase", {"INSERT INTO T VALUES (1);", "CREATE DATABASE 'novo.fdb';"}, 2,
     "a instrução \"CREATE DATABASE 'novo.fdb'\" cria, abre ou elimina uma ligação a uma base de dados"},
    {"CreateSchemaAfterComments", {"/* a", "   b */", "  create schema 'x.fdb'", "  user 'SYSDBA';"}, 3,
     "\"create schema 'x.fdb' user 'SYSDBA'\""},
    {"DropDatabase", {"SET TERM ^ ;", "DROP DATABASE^"}, 2, "\"DROP DATABASE\""},
    {"Connect", {"CONNECT 'outra.fdb';", "INSERT INTO T VALUES (1);"}, 1, "\"CONNECT 'outra.fdb'\""},
    {"Disconnect", {"INSERT INTO T VALUES (1);", "", "DISCONNECT;"}, 3, "\"DISCONNECT\""},
    {"SetDatabase", {"SET DATABASE DB = 'x.fdb';"}, 1, "\"SET DATABASE DB = 'x.fdb'\""},
    {"AttachmentInWin1252", {"CREATE DATABASE 'Regi\xE3o.fdb';"}, 1, "\"CREATE DATABASE 'Regi\xC3\xA3o.fdb'\""},
    {"SetNamesAfterAStatement", {"INSERT INTO T VALUES (1);", "SET NAMES DOS850;"}, 2,
     "\"SET NAMES DOS850\" vem depois da primeira instrução (linha 1)"},
    {"SecondSetNames", {"SET NAMES WIN1252;", "SET SQL DIALECT 3;", "set names dos850;"}, 3,
     "\"SET NAMES DOS850\" contradiz o SET NAMES WIN1252 da linha 1"},
    {"SetNamesAgainstTheMark", {"\xEF\xBB\xBFSET NAMES DOS850;", "INSERT INTO T VALUES (1);"}, 1,
     "contradiz a marca de UTF-8 (BOM)"},
    {"SetNamesWithoutAName", {"SET NAMES 'x y';"}, 1, "\"SET NAMES 'x y'\" não indica o nome"},
    {"MarkButWin1252", {"\xEF\xBB\xBF-- cabe\xC3\xA7\x61lho", "INSERT INTO T VALUES ('Pens\xF5\x65s');"}, 2,
     "declara-se em UTF-8 pela marca de UTF-8 (BOM)"},
    {"SetNamesUtf8ButWin1252", {"SET NAMES UTF8;", "", "INSERT INTO T VALUES ('Pens\xF5\x65s');"}, 3,
     "pelo SET NAMES UTF8 da linha 1"},
    {"Utf8WithAWin1252Line",
     {"INSERT INTO T VALUES ('Pens\xC3\xB5\x65s');", "-- coment\xE1rio de outro editor", "INSERT INTO T VALUES ('x');"},
     2, "há bytes que não são UTF-8 num ficheiro que está em UTF-8"},
    {"Win1252LineBeforeUtf8", {"-- coment\xE1rio", "INSERT INTO T VALUES ('Pens\xC3\xB5\x65s');"}, 1,
     "num ficheiro que está em UTF-8"},
    {"Cp850", {"-- Tabela de 2026", "INSERT INTO T VALUES ('Pens\xE4\x65s - Casado, \xA3nico titular');"}, 2,
     "\"Pensões\" seria carregado como \"Pensäes\". Para o carregar, acrescente SET NAMES DOS850;"},
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Each refusal names the file and the line; Reason() is the why alone.
TEST_P(Refusals, NameTheLine) {
  const RefusalCase& c = GetParam();
  TScriptFile file = File(c.lines);
  try {
    CheckScript(file);
    FAIL() << "not refused";
  } catch (const EScriptRefused& e) {
    EXPECT_EQ(e.Line(), c.line);
    EXPECT_NE(e.Reason().find(c.reason), std::string::npos) << e.Reason();
    const std::string start = "O ficheiro IRS2026.sql não pode ser carregado: na linha " + std::to_string(c.line) + ", ";
    EXPECT_EQ(std::string(e.what()), start + e.Reason() + ".");
    EXPECT_TRUE(IsValidUtf8(e.what())) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(CheckScript, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The character set -----------------------------------------------------------------------

// UTF-8 text in a single-byte code page, through the inverse of our tables; those are checked
// against fixed bytes in Tables.
std::string Encoded(const std::string& utf8, char32_t (*table)(unsigned char)) {
  std::map<char32_t, char> inverse;
  for (int b = 0xFF; b >= 0x80; --b) inverse[table(static_cast<unsigned char>(b))] = static_cast<char>(b);
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(utf8, i, c);
    if (length == 0) ADD_FAILURE() << "not UTF-8: " << utf8;
    if (length == 0) break;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      if (!inverse.count(c)) ADD_FAILURE() << "not in the code page: " << utf8;
      out += inverse[c];
    }
    i += length;
  }
  return out;
}

TEST(CodePages, Tables) {
  EXPECT_EQ(ToUtf8("\x87\xC6\xA2\xE4\x90\xA3\xB5\xC7", "DOS850"), "çãóõÉúÁÃ");
  EXPECT_EQ(ToUtf8("\xE7\xE3\xF3\xF5\xC9\xFA\xC1\xC3\x80\x93\x94", "WIN1252"), "çãóõÉúÁÃ€“”");
  EXPECT_EQ(ToUtf8("\x81", "WIN1252"), "\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8("\xE7", "ISO8859_1"), "ç");
  EXPECT_EQ(ToUtf8("a\xC3\xA7\xE7", "UTF8"), "aç\xEF\xBF\xBD") << "a byte that is not UTF-8 shown as U+FFFD";
  EXPECT_EQ(ToUtf8("a\xC3\xA7", "NONE"), "aç") << "none: valid UTF-8 stays";
  EXPECT_EQ(ToUtf8("a\xE7", ""), "aç") << "none: other text read as Windows-1252";
  EXPECT_EQ(ToUtf8("ASCII", "DOS850"), "ASCII");
}

// Real texts of the tax tables and their neighbours, each written as a script in Windows-1252,
// in code page 850 and in UTF-8. Windows-1252 and UTF-8 load as today; code page 850 is
// refused whenever a Portuguese letter stands between letters, and loads with SET NAMES DOS850.
// What code page 850 gives: 'R' refused, 'A' plain ASCII (UTF8), '-' not in that code page, and
// 'W' the rule's limit: one accented letter that starts a word is no evidence (in
// Windows-1252 "“Texto" has a symbol there too), so such a text alone goes out as Windows-1252.
struct TextCase {
  const char* text;
  char oem;
};

const TextCase kTexts[] = {
    {"Não casado", 'R'},
    {"Casado, dois titulares", 'A'},
    {"Pensões - Casado, único titular", 'R'},
    {"Trabalho dependente - Não casado, com deficiência", 'R'},
    {"Região Autónoma dos Açores", 'R'},
    {"Região Autónoma da Madeira", 'R'},
    {"Retenção na fonte sobre rendimentos de pensões", 'R'},
    {"Cônjuge ou unido de facto", 'R'},
    {"Situação familiar: Nº de dependentes", 'R'},
    {"Rendimentos até 820 euros: isentos de retenção", 'R'},
    {"Titular deficiente com grau de incapacidade igual ou superior a 60%", 'A'},
    {"Pensionistas - Continente, Açores e Madeira", 'R'},
    {"Trabalhadores por conta de outrem, após a alteração", 'R'},
    {"Parcela a abater — «dependente adicional»", '-'},
    {"Casado, único titular", 'W'},
    {"À taxa de 10%", 'W'},
};

TEST(CheckScript, CharacterSetOfRealTexts) {
  const std::string insert = "INSERT INTO T (S) VALUES ('";
  for (const TextCase& c : kTexts) {
    const std::string utf8 = c.text;
    TScriptFile ansi = File({"-- Tabela de IRS", insert + Encoded(utf8, Win1252Char) + "');"});
    EXPECT_EQ(CheckScript(ansi).CharSet, c.oem == 'A' ? "UTF8" : "WIN1252") << c.text;

    TScriptFile unicode = File({"-- Tabela de IRS", insert + utf8 + "');"});
    EXPECT_EQ(CheckScript(unicode).CharSet, "UTF8") << c.text;

    if (c.oem == '-') continue;
    const std::string oem = insert + Encoded(utf8, Cp850Char) + "');";
    TScriptFile cp850 = File({"-- Tabela de IRS", oem});
    if (c.oem == 'R') {
      EXPECT_THROW(CheckScript(cp850), EScriptRefused) << c.text;
    } else {
      EXPECT_EQ(CheckScript(cp850).CharSet, c.oem == 'A' ? "UTF8" : "WIN1252") << c.text;
    }
    TScriptFile named = File({"SET NAMES DOS850;", oem});
    EXPECT_EQ(CheckScript(named).CharSet, "DOS850") << c.text;
  }
}

// The demo's sample and a whole tax table in one file: every line of each code page at once.
TEST(CheckScript, WholeFilesInEachCodePage) {
  std::vector<std::string> ansi, oem, utf8;
  for (const TextCase& c : kTexts) {
    const std::string line = std::string("INSERT INTO T (S) VALUES ('") + c.text + "');";
    utf8.push_back(line);
    ansi.push_back(Encoded(line, Win1252Char));
    if (line.find("—") == std::string::npos) oem.push_back(Encoded(line, Cp850Char));
  }
  TScriptFile a = File(ansi), u = File(utf8), o = File(oem);
  EXPECT_EQ(CheckScript(a).CharSet, "WIN1252");
  EXPECT_EQ(CheckScript(u).CharSet, "UTF8");
  try {
    CheckScript(o);
    FAIL() << "code page 850 not refused";
  } catch (const EScriptRefused& e) {
    EXPECT_EQ(e.Line(), 1) << "Não, on the first line";
    EXPECT_NE(e.Reason().find("\"Não\" seria carregado como \"NÆo\""), std::string::npos) << e.Reason();
  }
}

// The votes: only bytes between letters count, and the majority decides; a stray symbol between
// letters of a Windows-1252 text is outvoted by its own letters. At is the byte that shows it.
TEST(ScriptBytes, VotesBetweenLetters) {
  struct Case {
    const char* bytes;
    TScriptBytes::TKind kind;
    size_t at;
  };
  const Case cases[] = {
      {"J\xE4ger, N\xE3o casado, Pens\xF5\x65s", TScriptBytes::sbWin1252, std::string::npos},  // ä: one vote for 850
      {"x\x87y e A\xE7ores", TScriptBytes::sbWin1252, std::string::npos},   // ‡ between letters, outvoted by ç
      {"J\xE4ger", TScriptBytes::sbCp850, 1},                                 // alone, the rule's limit: 850
      {"N\xC6o casado", TScriptBytes::sbCp850, 1},
      {"1\x87 2", TScriptBytes::sbWin1252, std::string::npos},               // not between letters
      {"\x87\xC6", TScriptBytes::sbWin1252, std::string::npos},              // no letters beside them
      {"N\xC3\xA3o \xE7", TScriptBytes::sbMixed, 5},
      {"\xE7 N\xC3\xA3o", TScriptBytes::sbMixed, 0},
      {"N\xC3\xA3o", TScriptBytes::sbUtf8, std::string::npos},
  };
  for (const Case& c : cases) {
    const TScriptBytes verdict = ScriptBytes(c.bytes);
    EXPECT_EQ(verdict.Kind, c.kind) << c.bytes;
    EXPECT_EQ(verdict.At, c.at) << c.bytes;
  }
}

// Stated character sets and the byte-order mark; what today's rule did stays.
TEST(CheckScript, StatedCharacterSets) {
  struct Case {
    std::vector<std::string> lines;
    const char* charSet;
  };
  const std::string oem = "INSERT INTO T VALUES ('N\xC6o casado');";
  const Case cases[] = {
      {{"\xEF\xBB\xBFINSERT INTO T VALUES ('N\xC3\xA3o');"}, "UTF8"},
      {{"\xEF\xBB\xBF-- s\xC3\xB3 coment\xC3\xA1rios"}, "UTF8"},
      {{"SET NAMES DOS850;", oem}, "DOS850"},
      {{"-- cabeçalho", "set names dos850 /* OEM */;", "SET SQL DIALECT 3;", oem}, "DOS850"},
      {{"SET NAMES WIN1252;", oem}, "WIN1252"},
      {{"SET NAMES WIN1252;", "SET NAMES WIN1252;", oem}, "WIN1252"},
      {{"SET NAMES;", oem}, "NONE"},
      {{"\xEF\xBB\xBFSET NAMES UTF8;", "INSERT INTO T VALUES ('N\xC3\xA3o');"}, "UTF8"},
      {{"INSERT INTO T VALUES ('plain');"}, "UTF8"},
      {{"INSERT INTO T VALUES ('N\xE3o');"}, "WIN1252"},
      {{"INSERT INTO T VALUES ('x\x8Dy');"}, ""},  // undefined in Windows-1252: none, as before
  };
  for (const Case& c : cases) {
    TScriptFile file = File(c.lines);
    EXPECT_EQ(CheckScript(file).CharSet, c.charSet) << c.lines.back();
  }
  TScriptFile marked = File({"\xEF\xBB\xBF" "COMMIT;"});
  const TScriptCheck check = CheckScript(marked);
  EXPECT_EQ(marked.Text, "COMMIT;\r\n") << "the mark is removed from the text that runs";
  EXPECT_EQ(check.Control.Line, 1);
  EXPECT_EQ(check.Control.Text, "COMMIT");
}

// --- The text a script file is held as ----------------------------------------------------

// JoinLinesCRLFInPlace gives what the lines SplitLines cuts, joined, give: a table of the
// breaks' kinds and places, and random texts of the bytes that matter; with room reserved the
// text is never moved.
TEST(ScriptText, MadeInPlaceAsTheLinesJoined) {
  std::vector<std::string> texts = {
      "", "a", "\r", "\n", "\r\n", "\n\r", "\r\r\n\n", "a\r\nb\r\n", "a\nb", "a\rb\r", "a\r\n\r\nb",
      std::string("a\nb\0c\n", 6), std::string("\0a", 2), "\xEF\xBB\xBFSET NAMES UTF8;\nCOMMIT;",
  };
  uint64_t seed = 0x2545F4914F6CDD1Dull;
  for (int k = 0; k < 2000; ++k) {
    std::string t;
    for (int n = int(seed % 9); n > 0; --n) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      t += "ab\r\n\0"[seed % 5];
    }
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    std::string made = t;
    made.reserve(2 * t.size() + 2);
    const char* const at = made.data();
    JoinLinesCRLFInPlace(made);
    EXPECT_EQ(made, JoinLinesCRLF(SplitLines(t))) << testing::PrintToString(t);
    EXPECT_EQ(made.data(), at) << testing::PrintToString(t);
    std::string again = made;
    JoinLinesCRLFInPlace(again);
    EXPECT_EQ(again, made) << "already in the form";
  }
}

// A file written with LF alone, and one with CR LF, are read as the same text; a NUL byte is
// refused with its line.
TEST(ScriptText, ReadScriptFileGivesTheRunnersText) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("scripttext-" + std::to_string(std::random_device()()));
  std::filesystem::create_directory(folder);
  const std::string name = (folder / "IRS2026.sql").string();
  std::string lf;
  for (int n = 0; n < 20000; ++n) lf += "INSERT INTO T VALUES (" + std::to_string(n) + ");\n";
  std::string crlf = JoinLinesCRLF(SplitLines(lf));
  for (const std::string* bytes : {&lf, &crlf}) {
    std::ofstream(name, std::ios::binary) << *bytes;
    const TScriptFile file = ReadScriptFile(name);
    EXPECT_EQ(file.Text, crlf);
    EXPECT_EQ(file.Name, name);
  }
  std::ofstream(name, std::ios::binary) << "SELECT 1;\nSELECT 2;\r\nSELECT" << std::string(1, '\0') << ";\n";
  try {
    ReadScriptFile(name);
    ADD_FAILURE() << "not refused";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("na linha 3"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
