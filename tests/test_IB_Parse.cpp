// Tests of the statement reader: how scripts are cut, SET recognition and text conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/IB_Parse.h"

namespace {

// The lines, each ended by CR LF, as the runner joins a script file.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string r;
  for (const auto& l : lines) r += l + "\r\n";
  return r;
}

struct Call {
  bool ok;
  std::string statement, command, parameter, terminator;
  int32_t startPos, endPos;
};

bool operator==(const Call& a, const Call& b) {
  return a.ok == b.ok && a.statement == b.statement && a.command == b.command &&
         a.parameter == b.parameter && a.terminator == b.terminator && a.startPos == b.startPos &&
         a.endPos == b.endPos;
}

// Every call of one run, up to and including the first that returns false.
std::vector<Call> ReadAll(const std::string& text, TIB_ReaderMemo* memo = nullptr) {
  std::vector<Call> calls;
  std::string statement, command, parameter, terminator;
  int32_t startPos = 0, endPos = 0;
  for (int guard = 0; guard < 10000; ++guard) {
    const bool ok =
        memo ? NextStatement(text, statement, command, parameter, startPos, endPos, terminator, *memo)
             : NextStatement(text, statement, command, parameter, startPos, endPos, terminator);
    calls.push_back({ok, statement, command, parameter, terminator, startPos, endPos});
    if (!ok) break;
  }
  return calls;
}

// The statements of one run, in order.
std::vector<std::string> Statements(const std::string& text) {
  std::vector<std::string> r;
  for (const Call& c : ReadAll(text))
    if (c.ok) r.push_back(c.statement);
  return r;
}

// Catches any drift in positions, terminator handling, comment rewriting or SET parsing on
// the reference script: every column of every call.
TEST(NextStatement, WorkedExampleScript) {
  const std::string text = Lines({"SET SQL DIALECT 3;", "SET AUTODDL ON;", "-- first table",
                                  "INSERT INTO T (A, B) VALUES (1, 'x;y');", "SET TERM ^ ;",
                                  "CREATE PROCEDURE P AS", "BEGIN", "INSERT INTO T (A) VALUES (2);",
                                  "END^", "SET TERM ; ^", "COMMIT;", "/* end */"});
  ASSERT_EQ(text.size(), 209u);
  const std::vector<Call> expected = {
      {true, "SET SQL DIALECT 3", "SQL", "DIALECT 3", ";", 19, 0},
      {true, "SET AUTODDL ON", "AUTODDL", "ON", ";", 36, 0},
      {true, "/* first table */\r\nINSERT INTO T (A, B) VALUES (1, 'x;y')", "", "", ";", 93, 0},
      {true, "CREATE PROCEDURE P AS\r\nBEGIN\r\nINSERT INTO T (A) VALUES (2);\r\nEND", "", "", "^",
       174, 0},
      {true, "COMMIT", "", "", ";", 197, 0},
      {true, "/* end */", "", "", ";", 210, 0},
  };
  const std::vector<Call> calls = ReadAll(text);
  ASSERT_EQ(calls.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    EXPECT_TRUE(calls[i].ok);
    EXPECT_EQ(calls[i].statement, expected[i].statement);
    EXPECT_EQ(calls[i].command, expected[i].command);
    EXPECT_EQ(calls[i].parameter, expected[i].parameter);
    EXPECT_EQ(calls[i].terminator, expected[i].terminator);
    EXPECT_EQ(calls[i].startPos, expected[i].startPos);
    EXPECT_EQ(calls[i].endPos, 0);
  }
  EXPECT_FALSE(calls.back().ok);
  EXPECT_EQ(calls.back().terminator, ";");
  EXPECT_EQ(calls.back().startPos, 210);
  EXPECT_EQ(calls.back().endPos, 0);

  // Once past the end every further call returns false and leaves the state alone.
  std::string s, c, p, t = ";";
  int32_t start = 210, end = 0;
  EXPECT_FALSE(NextStatement(text, s, c, p, start, end, t));
  EXPECT_EQ(start, 210);
}

// Catches a body rule that cuts at the ";" of a declaration or inside nested BEGIN/CASE.
TEST(NextStatement, TriggerBodyWithoutSetTerm) {
  const std::vector<std::string> body = {"CREATE TRIGGER TR FOR T ACTIVE BEFORE INSERT AS",
                                         "DECLARE VARIABLE N INTEGER;",
                                         "BEGIN",
                                         "IF (NEW.ID IS NULL) THEN",
                                         "BEGIN",
                                         "NEW.ID = GEN_ID(G, 1);",
                                         "END",
                                         "N = CASE WHEN NEW.X > 0 THEN 1 ELSE 0 END;",
                                         "END"};
  std::string joined;
  for (size_t i = 0; i < body.size(); ++i) joined += (i ? "\r\n" : "") + body[i];
  const std::string text = joined + ";\r\nSELECT A AS B FROM T;\r\n";
  const std::vector<Call> calls = ReadAll(text);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].statement, joined);
  EXPECT_EQ(calls[1].statement, "SELECT A AS B FROM T");
  EXPECT_FALSE(calls[2].ok);
}

// Catches a two-letter terminator compared case-sensitively or only at word starts.
TEST(NextStatement, TwoLetterTerminatorMatchesInsideWords) {
  const std::vector<Call> calls =
      ReadAll(Lines({"SET TERM go ;", "SELECT NAME FROM CATEGORY go", "SET TERM ; GO"}));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].statement, "SELECT NAME FROM CATE");
  EXPECT_EQ(calls[0].terminator, "go");
  EXPECT_EQ(calls[1].statement, "RY");
  EXPECT_FALSE(calls[2].ok);
  EXPECT_EQ(calls[2].terminator, ";");
}

// A text read as one piece: what it is delivered as.
struct PieceCase {
  std::string text, statement, command, parameter;
};

// Reads each case's text, behind it ";" and a line end, and checks its one piece.
void ExpectPieces(const std::vector<PieceCase>& cases) {
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<Call> calls = ReadAll(c.text + ";\r\n");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].statement, c.statement);
    EXPECT_EQ(calls[0].command, c.command);
    EXPECT_EQ(calls[0].parameter, c.parameter);
  }
}

// Catches SET commands misread: wrong keyword, case, whole-word test, argument trimming,
// comments in the argument, the 128-character bound.
TEST(NextStatement, SetRecognition) {
  const std::string letters118(118, 'W'), letters119(119, 'W');
  const std::string longComment = "/*" + std::string(200, 'c') + "*/";
  ExpectPieces({
      {"SET SQL DIALECT 3", "SET SQL DIALECT 3", "SQL", "DIALECT 3"},
      {"SET SQLDIALECT 1", "SET SQLDIALECT 1", "SQLDIALECT", "1"},
      {"set autoddl off", "set autoddl off", "AUTODDL", "off"},
      {"SET NAMES WIN1252", "SET NAMES WIN1252", "NAMES", "WIN1252"},
      {"SET IGNOREEXCEPTCNT 5", "SET IGNOREEXCEPTCNT 5", "IGNOREEXCEPTCNT", "5"},
      {"SET SQL DIALECT 3 -- three\r\n", "SET SQL DIALECT 3 /* three */", "SQL",
       "DIALECT 3 /* three */"},
      {"SET GENERATOR G TO 5", "SET GENERATOR G TO 5", "", ""},
      {"SET STATISTICS INDEX I", "SET STATISTICS INDEX I", "", ""},
      {"SETTINGS", "SETTINGS", "", ""},
      {"SET NAMES " + letters118, "SET NAMES " + letters118, "NAMES", letters118},
      {"SET NAMES " + letters119, "SET NAMES " + letters119, "", ""},
      // Comment characters do not count towards the bound, and comments and blanks may
      // stand before SET and between the two words.
      {"SET NAMES X " + longComment, "SET NAMES X " + longComment, "NAMES", "X " + longComment},
      {"/* c */ SET AUTODDL ON", "/* c */ SET AUTODDL ON", "AUTODDL", "ON"},
      {"SET\r\n/* c */Echo   on  ", "SET\r\n/* c */Echo   on", "ECHO", "on"},
      {"SET STATS", "SET STATS", "STATS", ""},
      {"SET COUNTER 1", "SET COUNTER 1", "", ""},
      {"SELECT 1 FROM T WHERE X = 'SET AUTODDL ON'", "SELECT 1 FROM T WHERE X = 'SET AUTODDL ON'",
       "", ""},
      {"UPDATE T SET LIST = 1", "UPDATE T SET LIST = 1", "", ""},
  });
}

// Catches SET TIME ZONE taken for the TIME command, and so passed over, where the server's lexer
// ends the word ZONE: at a quote or a comment as at a blank (Firebird 4 takes each of these; a
// double-quoted zone is a literal in dialect 1). SET TIME with anything else stays the command.
TEST(NextStatement, SetTimeZoneIsAStatement) {
  ExpectPieces({
      {"SET TIME ZONE '+05:00'", "SET TIME ZONE '+05:00'", "", ""},
      {"SET TIME ZONE'+05:00'", "SET TIME ZONE'+05:00'", "", ""},
      {"SET TIME ZONE\"+05:00\"", "SET TIME ZONE\"+05:00\"", "", ""},
      {"SET TIME ZONE/**/'+06:00'", "SET TIME ZONE/**/'+06:00'", "", ""},
      {"SET TIME/* x */ZONE'+04:00'", "SET TIME/* x */ZONE'+04:00'", "", ""},
      {"set time /* c */ zone local", "set time /* c */ zone local", "", ""},
      {"SET TIME -- x\r\nZONE LOCAL", "SET TIME /* x */\r\nZONE LOCAL", "", ""},
      {"SET TIME--x\r\nZONE'+02:00'", "SET TIME/*x */\r\nZONE'+02:00'", "", ""},
      {"SET TIME\r\nZone 'Europe/Lisbon'", "SET TIME\r\nZone 'Europe/Lisbon'", "", ""},
      {"SET TIME ZONE LOCAL", "SET TIME ZONE LOCAL", "", ""},
      // Not the server's grammar either: the server says what is wrong.
      {"SET TIME ZONE", "SET TIME ZONE", "", ""},
      {"SET TIME ZONE.'+01:00'", "SET TIME ZONE.'+01:00'", "", ""},
      {"SET TIME ON", "SET TIME ON", "TIME", "ON"},
      {"set time", "set time", "TIME", ""},
      {"SET TIME ZONES", "SET TIME ZONES", "TIME", "ZONES"},
      {"SET TIME ZONE_1", "SET TIME ZONE_1", "TIME", "ZONE_1"},
      {"SET TIME OFF ZONE", "SET TIME OFF ZONE", "TIME", "OFF ZONE"},
      {"SET TIME -- ZONE\r\n", "SET TIME /* ZONE */", "TIME", "/* ZONE */"},
  });
}

// Catches SET TERM handed to the caller, or an argument not taken as the new terminator.
TEST(NextStatement, SetTermIsObeyedNotDelivered) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> statements;
    std::string terminatorAtEnd;
  };
  const std::vector<Case> cases = {
      {"last statement is SET TERM", Lines({"SELECT 1 FROM T;", "SET TERM ^ ;"}),
       {"SELECT 1 FROM T"}, "^"},
      {"only SET TERM", Lines({"set term !! ;"}), {}, "!!"},
      {"empty argument means ;", Lines({"SET TERM ^ ;", "SELECT 1 FROM T^", "SET TERM ^", "SELECT 2;"}),
       {"SELECT 1 FROM T", "SELECT 2"}, ";"},
      {"one character compared exactly", Lines({"SET TERM X ;", "SELECT x FROM T X", "SELECT 2 X"}),
       {"SELECT x FROM T", "SELECT 2"}, "X"},
      {"terminator protected by quotes and comments",
       Lines({"SET TERM ^ ;", "SELECT '^' /* ^ */ FROM T -- ^", "^", "SELECT 2^"}),
       {"SELECT '^' /* ^ */ FROM T /* ^ */", "SELECT 2"}, "^"},
      {"long terminator ignores case but not comments",
       Lines({"SET TERM GO ;", "SELECT 1 /* go */ FROM T gO", "SELECT 2 Go"}),
       {"SELECT 1 /* go */ FROM T", "SELECT 2"}, "GO"},
      {"a terminator that reads AS is no word AS",
       Lines({"SET TERM AS ;", "SELECT 1 FROM T AS", "SELECT 2 AS"}), {"SELECT 1 FROM T", "SELECT 2"}, "AS"},
      {"no AS rule under another terminator",
       Lines({"SET TERM ^ ;", "CREATE PROCEDURE P AS DECLARE X INTEGER; BEGIN END^"}),
       {"CREATE PROCEDURE P AS DECLARE X INTEGER; BEGIN END"}, "^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Call> calls = ReadAll(c.text);
    std::vector<std::string> got;
    for (const Call& call : calls) {
      EXPECT_NE(call.command, "TERM");
      if (call.ok) got.push_back(call.statement);
    }
    EXPECT_EQ(got, c.statements);
    EXPECT_FALSE(calls.back().ok);
    EXPECT_EQ(calls.back().terminator, c.terminatorAtEnd);
  }
}

// Catches wrong cuts at the edges: what protects a terminator and what does not, empty
// pieces, unbalanced text, the body rule's corner cases.
TEST(NextStatement, Cuts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> statements;
  };
  const std::vector<Case> cases = {
      {"empty text", "", {}},
      {"no terminator at all", Lines({"SELECT 1", "FROM T"}), {"SELECT 1\r\nFROM T"}},
      {"only ; and blanks", Lines({";", "  ", " ; ;", "\t"}), {}},
      {"empty lines between statements", Lines({"A;", ";", "   ", "B;"}), {"A", "B"}},
      {"square brackets do not protect", Lines({"SELECT [a;b] FROM T;"}), {"SELECT [a", "b] FROM T"}},
      {"doubled quote inside quotes", Lines({"INSERT INTO T VALUES ('it''s; ok', '--x');"}),
       {"INSERT INTO T VALUES ('it''s; ok', '--x')"}},
      {"double quotes protect", Lines({"SELECT \"a;b\" FROM T;"}), {"SELECT \"a;b\" FROM T"}},
      {"parentheses protect", Lines({"SELECT F(';', (1;2)) FROM T;"}), {"SELECT F(';', (1;2)) FROM T"}},
      {"parentheses protect behind a comment", Lines({"SELECT F(/* c */ 1; -- d", "2) FROM T;"}),
       {"SELECT F(/* c */ 1; /* d */\r\n2) FROM T"}},
      {"; in a line comment", Lines({"SELECT 1 -- a;b", "FROM T;"}), {"SELECT 1 /* a;b */\r\nFROM T"}},
      {"; in a block comment", Lines({"SELECT /* ; */ 1 FROM T;"}), {"SELECT /* ; */ 1 FROM T"}},
      {"// line comment", Lines({"SELECT 1 // x;", "FROM T;"}), {"SELECT 1 /* x; */\r\nFROM T"}},
      {"comment after the last terminator", Lines({"SELECT 1 FROM T;", "-- bye"}),
       {"SELECT 1 FROM T", "/* bye */"}},
      {"/*/ opens a comment that only */ closes", Lines({"/*/ ; DELETE FROM T; */", "SELECT 1;"}),
       {"/*/ ; DELETE FROM T; */\r\nSELECT 1"}},
      {"--/ stays one comment", Lines({"--/ x; */ y", "SELECT 1;"}), {"/*/ x; * / y */\r\nSELECT 1"}},
      {"unclosed quote", Lines({"SELECT 'a;", "SELECT 2;"}), {"SELECT 'a;\r\nSELECT 2;"}},
      {"unclosed block comment", Lines({"SELECT 1 /* a;", "SELECT 2;"}), {"SELECT 1 /* a;\r\nSELECT 2;"}},
      {"unclosed parenthesis", Lines({"SELECT (1;", "SELECT 2;"}), {"SELECT (1;\r\nSELECT 2;"}},
      {"stray ) makes a later ( protect nothing", Lines({"SELECT 1) (;", "X;"}), {"SELECT 1) (", "X"}},
      {"AS inside parentheses", Lines({"SELECT CAST(X AS INTEGER) FROM T;", "B;"}),
       {"SELECT CAST(X AS INTEGER) FROM T", "B"}},
      {"alias AS", Lines({"SELECT A AS B FROM T;", "C;"}), {"SELECT A AS B FROM T", "C"}},
      {"CREATE VIEW AS SELECT", Lines({"CREATE VIEW V AS SELECT A FROM T;", "C;"}),
       {"CREATE VIEW V AS SELECT A FROM T", "C"}},
      {"AS is a whole word", Lines({"SELECT HAS, ASX, X.AS FROM T;"}), {"SELECT HAS, ASX, X.AS FROM T"}},
      {"AS at the end of the text", "SELECT A AS", {"SELECT A AS"}},
      {"AS followed only by a declaration", Lines({"CREATE PROCEDURE P AS", "DECLARE VARIABLE X INTEGER;"}),
       {"CREATE PROCEDURE P AS", "DECLARE VARIABLE X INTEGER"}},
      {"declarations then BEGIN", Lines({"CREATE PROCEDURE P AS", "DECLARE A INTEGER;",
                                         "declare B VARCHAR(5) = ';';", "begin", "A = 1;", "end;", "X;"}),
       {"CREATE PROCEDURE P AS\r\nDECLARE A INTEGER;\r\ndeclare B VARCHAR(5) = ';';\r\nbegin\r\nA = 1;\r\nend",
        "X"}},
      {"BEGIN straight after AS, comments between",
       Lines({"CREATE PROCEDURE P AS /* c */ -- d", "BEGIN X = 1; Y = 2; END;", "Z;"}),
       {"CREATE PROCEDURE P AS /* c */ /* d */\r\nBEGIN X = 1; Y = 2; END", "Z"}},
      {"END_DATE and X.END are no END", Lines({"CREATE PROCEDURE P AS BEGIN END_DATE = X.END; END;", "Z;"}),
       {"CREATE PROCEDURE P AS BEGIN END_DATE = X.END; END", "Z"}},
      {"one END too many", Lines({"CREATE PROCEDURE P AS", "BEGIN", "END", "END;", "SELECT 1 FROM T;"}),
       {"CREATE PROCEDURE P AS\r\nBEGIN\r\nEND\r\nEND;\r\nSELECT 1 FROM T;"}},
      {"BEGIN never closed", Lines({"CREATE PROCEDURE P AS BEGIN X = 1;", "SELECT 1;"}),
       {"CREATE PROCEDURE P AS BEGIN X = 1;\r\nSELECT 1;"}},
      {"DECLARE with no ; nor BEGIN after it", Lines({"X AS DECLARE Y", "X AS DECLARE Y"}),
       {"X AS", "DECLARE Y\r\nX AS", "DECLARE Y"}},
      {"EXECUTE BLOCK", Lines({"EXECUTE BLOCK (A INTEGER = ?) AS DECLARE B INTEGER; BEGIN B = :A; END;", "Z;"}),
       {"EXECUTE BLOCK (A INTEGER = ? /* PRM_0 */ ) AS DECLARE B INTEGER; BEGIN B = :A; END", "Z"}},
      {"bytes pass unchanged", Lines({"INSERT INTO T VALUES ('a\xe7\xe3o \xc3\xa7');"}),
       {"INSERT INTO T VALUES ('a\xe7\xe3o \xc3\xa7')"}},
      {"NUL and control bytes are blanks", std::string("\0\x01SELECT 1;\x1f", 12), {"SELECT 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Statements(c.text), c.statements);
  }
}

// Catches a caller's StartPos below 1 not taken as the beginning, and EndPos left set.
TEST(NextStatement, StateVariablesAtTheirBounds) {
  const std::string text = Lines({"A;", "B;"});
  std::string s, c, p, t;
  int32_t start = -7, end = 0;
  ASSERT_TRUE(NextStatement(text, s, c, p, start, end, t));
  EXPECT_EQ(s, "A");
  EXPECT_EQ(start, 3);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(t, ";");
  start = static_cast<int32_t>(text.size()) + 1;
  EXPECT_FALSE(NextStatement(text, s, c, p, start, end, t));
  EXPECT_TRUE(s.empty() && c.empty() && p.empty());
}

std::string Repeat(const std::string& s, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += s;
  return r;
}

// Catches a remembered scan reused where a fresh scan would stop elsewhere: the texts that
// make the body rule's cost quadratic, with the lexical states around them varied.
TEST(NextStatement, MemoChangesNoResult) {
  const std::vector<std::string> texts = {
      Repeat("X AS DECLARE Y\r\n", 40),
      Repeat("X AS DECLARE Y )\r\n", 40),
      Repeat("X AS DECLARE Y (\r\n", 10) + Repeat(")", 12) + Repeat("X AS DECLARE Y\r\n", 5) + ";",
      Repeat("X AS DECLARE ", 30) + "; (",
      Repeat("X AS DECLARE Y\r\n", 20) + "BEGIN END;\r\n" + Repeat("X AS DECLARE Y\r\n", 20),
      Repeat("X AS DECLARE 'a\r\n", 9) + Repeat("X AS DECLARE /* b\r\n", 9) + "*/ ' ;",
      Repeat("AS DECLARE AS DECLARE -- c\r\n", 15) + "declare;",
      Repeat("X AS DECLARE Y; DECLARE Z\r\n", 15),
      Repeat("X AS DECLARE [Y\r\n", 15) + "]",
      Lines({"SET SQL DIALECT 3;", "-- a", "CREATE PROCEDURE P AS", "DECLARE A INTEGER;", "BEGIN",
             "END;", "SET TERM ^ ;", "CREATE PROCEDURE Q AS DECLARE B INTEGER; BEGIN END^",
             "SET TERM ; ^", "X AS DECLARE Y"}),
  };
  TIB_ReaderMemo memo;  // one memo for every run: each run starts it afresh
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::vector<Call> plain = ReadAll(text);
    EXPECT_GT(plain.size(), 2u);
    EXPECT_TRUE(ReadAll(text, &memo) == plain);
  }
  // A new run over another text of the same size in the same buffer, whose first DECLARE
  // scan starts where the last run's scan passed through, and stops elsewhere.
  std::string text = Repeat("X AS DECLARE Y\r\n", 30);
  const std::vector<Call> first = ReadAll(text, &memo);
  text.replace(0, 16, "X;            \r\n");
  text.replace(text.size() - 3, 3, "; Z");
  const std::vector<Call> second = ReadAll(text);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1].statement.substr(0, 4), "X AS");
  EXPECT_EQ(second[1].statement.substr(second[1].statement.size() - 3), "; Z");
  EXPECT_TRUE(ReadAll(text, &memo) == second);
  EXPECT_FALSE(first == second);
}

// Catches wrong comment rewriting, blank placement, comment counts and marker names.
TEST(ConvertStatementText, Table) {
  struct Case {
    std::string text, keep;
    int32_t keepChars;
    std::string strip;
  };
  const std::vector<Case> cases = {
      {"", "", 0, ""},
      {"SELECT 1 /* a */ FROM T", "SELECT 1 /* a */ FROM T", 7, "SELECT 1  FROM T"},
      {"A // x\r\nB", "A /* x */\r\nB", 7, "A \r\nB"},
      {"SELECT A -- note */ here\r\nFROM T", "SELECT A /* note * / here */\r\nFROM T", 19,
       "SELECT A \r\nFROM T"},
      {"X/* a */Y Z", "X/* a */Y Z", 7, "X Y Z"},
      {"DELETE FROM T WHERE A = ?KEY", "DELETE FROM T WHERE A = ? /* KEY */ ", 0,
       "DELETE FROM T WHERE A = ? /* KEY */ "},
      {"INSERT INTO T VALUES (?,?)", "INSERT INTO T VALUES (? /* PRM_0 */ ,? /* PRM_1 */ )", 0,
       "INSERT INTO T VALUES (? /* PRM_0 */ ,? /* PRM_1 */ )"},
      {"INSERT INTO T VALUES (?, [?])", "INSERT INTO T VALUES (? /* PRM_0 */ , [?])", 0,
       "INSERT INTO T VALUES (? /* PRM_0 */ , [?])"},
      // Blanks in place of removed block comments: never at position 1 or at the end, nor
      // next to a name end before or a comment neighbour after.
      {"/*a*/X", "/*a*/X", 5, "X"},
      {"X/*a*/", "X/*a*/", 5, "X"},
      {"(/*a*/X", "(/*a*/X", 5, "(X"},
      {"X/*a*/(Y", "X/*a*/(Y", 5, "X(Y"},
      {"X/*a*/-Y", "X/*a*/-Y", 5, "X -Y"},
      {"X/**//**/Y", "X/**//**/Y", 8, "X Y"},
      // Line comments: both openers, CR or LF ends, "*/" defused, a comment at the very end.
      {"-- a\nB", "/* a */\nB", 7, "\nB"},
      {"--a\r\n\r\nB", "/*a */\r\n\r\nB", 6, "\r\n\r\nB"},
      {"//*/", "/** / */", 8, ""},
      {"--/x\r\n", "/*/x */\r\n", 7, "\r\n"},
      {"X -- open", "X /* open */", 10, "X "},
      {"X -- a/*b", "X /* a/*b */", 10, "X "},
      // Quoted text and brackets go unchanged; markers in quotes or brackets are none.
      {"'?--/*' \"?\" [?a] ?", "'?--/*' \"?\" [?a] ? /* PRM_0 */ ", 0, "'?--/*' \"?\" [?a] ? /* PRM_0 */ "},
      // Marker names: double-quoted parts, a "." joining, numbering counting named ones.
      {"?A ?? ?\"x y\".\"z\" ?\"q\"r", "? /* A */  ? /* PRM_1 */ ? /* PRM_2 */  ? /* \"x y\".\"z\" */  ? /* \"q\" */ r",
       0, "? /* A */  ? /* PRM_1 */ ? /* PRM_2 */  ? /* \"x y\".\"z\" */  ? /* \"q\" */ r"},
      {"(?X)", "(? /* X */ )", 0, "(? /* X */ )"},
      {"?X--c\r\n,", "?/*c */\r\n /* X */ ,", 6, "?\r\n /* X */ ,"},
      {"?\"open", "? /* \"open */ ", 0, "? /* \"open */ "},
      // EXECUTE BLOCK: converted only up to the first END behind the first BEGIN.
      {"EXECUTE BLOCK (A INT = ?) AS BEGIN X = ?; END -- c\r\n?",
       "EXECUTE BLOCK (A INT = ? /* PRM_0 */ ) AS BEGIN X = ? /* PRM_1 */ ; END -- c\r\n?", 0,
       "EXECUTE BLOCK (A INT = ? /* PRM_0 */ ) AS BEGIN X = ? /* PRM_1 */ ; END -- c\r\n?"},
      {"execute /* x */ block as begin end ?", "execute /* x */ block as begin end ?", 7,
       "execute  block as begin end ?"},
      {" EXECUTE BLOCK AS BEGIN END ?", " EXECUTE BLOCK AS BEGIN END ? /* PRM_0 */ ", 0,
       " EXECUTE BLOCK AS BEGIN END ? /* PRM_0 */ "},
      {"EXECUTE BLOCK AS BEGIN ?", "EXECUTE BLOCK AS BEGIN ? /* PRM_0 */ ", 0,
       "EXECUTE BLOCK AS BEGIN ? /* PRM_0 */ "},
      {"EXECUTE PROCEDURE P ?, 'END'", "EXECUTE PROCEDURE P ? /* PRM_0 */ , 'END'", 0,
       "EXECUTE PROCEDURE P ? /* PRM_0 */ , 'END'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string result;
    int32_t chars = -1;
    ConvertStatementText(c.text, true, result, chars);
    EXPECT_EQ(result, c.keep);
    EXPECT_EQ(chars, c.keepChars);
    ConvertStatementText(c.text, false, result, chars);
    EXPECT_EQ(result, c.strip);
    EXPECT_EQ(chars, 0);
    EXPECT_EQ(StripComments(c.text), c.strip);
  }
}

// Catches the output being cleared before the input is read when both are one string.
TEST(ConvertStatementText, ResultMayBeTheText) {
  std::string text = "A -- x\r\n";
  int32_t chars = 0;
  ConvertStatementText(text, true, text, chars);
  EXPECT_EQ(text, "A /* x */\r\n");
  EXPECT_EQ(chars, 7);
}

// Catches comments that survive stripping, so that a failed comment-only piece would not
// be recognised as empty.
TEST(StripComments, CommentOnlyPieceStripsToBlanks) {
  for (const char* piece : {"/* only */", "/* a */\r\n/* b */", "-- x\r\n// y\r\n"}) {
    SCOPED_TRACE(piece);
    std::string stripped = StripComments(piece);
    EXPECT_EQ(stripped.find_first_not_of(" \r\n"), std::string::npos) << stripped;
  }
  // What NextStatement delivered for a comment-only piece strips to nothing too.
  const std::vector<std::string> s = Statements(Lines({"-- a", "/* b */ -- c"}));
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], "/* a */\r\n/* b */ /* c */");
  EXPECT_EQ(StripComments(s[0]).find_first_not_of(" \r\n"), std::string::npos);
}

// --- Where each item starts ---------------------------------------------------------------

// Each item's "line:column" in one run with a memo.
std::vector<std::string> Starts(const std::string& text) {
  std::vector<std::string> r;
  std::string statement, command, parameter, terminator;
  int32_t startPos = 0, endPos = 0;
  TIB_ReaderMemo memo;
  TIB_ItemStart start;
  while (NextStatement(text, statement, command, parameter, startPos, endPos, terminator, memo, start))
    r.push_back(std::to_string(start.Line) + ":" + std::to_string(start.Column));
  return r;
}

// Catches an item placed on a comment, a blank line, an empty piece or a SET TERM in front of
// it: each comment form, quotes holding comment marks and terminators, SET TERM between.
TEST(ItemStart, LineAndColumnOfEachItem) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> starts;
  };
  const Case cases[] = {
      {"LineCommentDashes", Lines({"INSERT 1;", "-- note", "INSERT 2;"}), {"1:1", "3:1"}},
      {"LineCommentSlashes", Lines({"INSERT 1;", "// note", "INSERT 2;"}), {"1:1", "3:1"}},
      {"BlockComment", Lines({"INSERT 1;", "/* note */", "INSERT 2;"}), {"1:1", "3:1"}},
      {"BlockCommentOverLines", Lines({"INSERT 1; /* a", "b */ /* c */  INSERT 2;"}), {"1:1", "2:15"}},
      {"CommentsAfterOnTheLine", Lines({"INSERT 1; // a ; b", "  INSERT 2; -- c"}), {"1:1", "2:3", "2:13"}},
      {"QuotesHoldMarks", Lines({"INSERT '--;'; INSERT \"//;\";", "INSERT '/*'", ";INSERT 3;"}),
       {"1:1", "1:15", "2:1", "3:2"}},
      {"EmptyPiecesAndBlankLines", Lines({";", "  ;  ;", "", "\tINSERT 1;"}), {"4:2"}},
      {"SetTermBetween",
       Lines({"INSERT 1;", "SET TERM ^ ;", "// a", "CREATE PROCEDURE P AS", "BEGIN", "  INSERT 2;", "END^",
              "SET TERM ; ^", "-- b", "INSERT 3;"}),
       {"1:1", "4:1", "10:1"}},
      {"SetCommandsAreItems", Lines({"/* x */ SET SQL DIALECT 3;", "set names UTF8;"}), {"1:9", "2:1"}},
      {"CommentOnlyPieces", Lines({"INSERT 1;", "", "  /* a */ // b", "-- c"}), {"1:1", "3:3"}},
      {"LfAlone", "INSERT 1;\n\n// x\nINSERT 2;\rINSERT 3;", {"1:1", "4:1", "4:11"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Starts(c.text), c.starts) << c.name;
}

// Catches a token walk that splits or joins where the reader's lexical rule does not.
TEST(TokenWalk, TokensOutsideComments) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;  // kind letter (w, l, n, m) and text
    bool closed;
  };
  const Case cases[] = {
      {"insert INTO t_1$(a)", {"w insert", "w INTO", "w t_1$", "m (", "w a", "m )"}, true},
      {"A/* x */B--y\r\nC//z\nD", {"w A", "w B", "w C", "w D"}, true},
      {"'it''s' \"a\"\"b\" q'x'", {"l 'it''s'", "n \"a\"\"b\"", "w q", "l 'x'"}, true},
      {"S.\xC3\xA7\xC3\xA3o?", {"w S", "m .", "w \xC3\xA7\xC3\xA3o", "m ?"}, true},
      {"A 'open", {"w A", "l 'open"}, false},
      {"A /* open", {"w A"}, false},
      {"A -- to the end", {"w A"}, true},
      {"", {}, true},
  };
  for (const Case& c : cases) {
    TIB_TokenWalk walk(c.text);
    std::vector<std::string> tokens;
    for (TIB_Token t; walk.Next(t);) {
      EXPECT_EQ(c.text.substr(t.Pos, t.Text.size()), t.Text);
      tokens.push_back(std::string(1, "wlnm"[t.Kind]) + " " + std::string(t.Text));
    }
    EXPECT_EQ(tokens, c.tokens) << c.text;
    EXPECT_EQ(walk.Closed(), c.closed) << c.text;
  }
}

}  // namespace
