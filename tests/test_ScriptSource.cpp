// A script file read one way: the text the runner reads (no byte-order mark), the pre-flight's
// verdict with it, the failing line in its two forms from one function, and a database name's
// server decided once.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/Utf8.h"
#include "platform/db/IB_Connection.h"
#include "script/ScriptSource.h"

namespace {

std::string WriteTemp(const std::string& name, const std::string& bytes) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The runner's text has no byte-order mark, lines end in CR LF; the verdict goes with it.
TEST(ScriptSource, PreparedTextAndVerdict) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string path = WriteTemp("scriptsource-prepared.sql", mark + "INSERT INTO T VALUES ('ç');\nCOMMIT;\n");
  const TPreparedScript prepared = PrepareScript(path);
  EXPECT_EQ(prepared.File.Text, "INSERT INTO T VALUES ('ç');\r\nCOMMIT;\r\n");
  EXPECT_EQ(prepared.Check.CharSet, "UTF8");
  EXPECT_EQ(prepared.Check.Statements, 2);
  EXPECT_EQ(prepared.Check.Control.Line, 2);

  // The same text for a view of the file, refused or not.
  const std::string refused = WriteTemp("scriptsource-refused.sql", mark + "CREATE DATABASE 'x.fdb';\n");
  EXPECT_THROW(PrepareScript(refused), EScriptRefused);
  EXPECT_EQ(ReadScriptText(refused).Text, "CREATE DATABASE 'x.fdb';\r\n");
  EXPECT_EQ(ReadScriptText(path).Text, prepared.File.Text);
  std::remove(path.c_str());
  std::remove(refused.c_str());
}

// The log's form runs blanks together and cuts at 60 bytes with "..."; the editor's keeps the
// line as written and cuts at 80 with "…"; neither cuts inside a UTF-8 character, and both come
// out in UTF-8 whatever the script's character set.
TEST(ScriptSource, ShownLineInBothForms) {
  struct Case {
    const char* name;
    std::string line;
    std::string charSet;
    std::string log;
    std::string editor;
  };
  const std::string longLine = "INSERT INTO V_IRS (ID_IRS_IRS, AA_CIVIL_IRS, NR_TABELA, DS_TABELA, VL_LIMITE) VALUES (1)";
  const std::string accents = std::string(56, 'a') + "ção" + std::string(30, 'b');  // ç at byte 56
  const Case cases[] = {
      {"short, as it is", "INSERT INTO T  VALUES (1);", "UTF8", "INSERT INTO T VALUES (1);", "INSERT INTO T  VALUES (1);"},
      {"long", longLine, "UTF8", longLine.substr(0, 57) + "...", longLine.substr(0, 79) + "\xE2\x80\xA6"},
      {"a UTF-8 letter at the cut", accents, "UTF8", accents.substr(0, 56) + "...",
       accents.substr(0, 79) + "\xE2\x80\xA6"},
      {"the same under UNICODE_FSS", accents, "UNICODE_FSS", accents.substr(0, 56) + "...",
       accents.substr(0, 79) + "\xE2\x80\xA6"},
      {"Windows-1252, shown in UTF-8", "VALUES ('N\xe3o')", "WIN1252", "VALUES ('Não')", "VALUES ('Não')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownLine(c.line, c.charSet, TLineForm::lfLog), c.log);
    EXPECT_EQ(ShownLine(c.line, c.charSet, TLineForm::lfEditor), c.editor);
    EXPECT_TRUE(IsValidUtf8(ShownLine(c.line, c.charSet, TLineForm::lfEditor)));
  }
}

// "host:path" names a server; a drive letter or a plain path does not.
TEST(ScriptSource, DatabaseNamesServerOnce) {
  struct Case {
    const char* name;
    const char* server;
    const char* path;
    bool remote;
  };
  const Case cases[] = {
      {"/dados/empresa.fdb", "", "/dados/empresa.fdb", false},
      {"C:\\Dados\\EMPRESA.FDB", "", "C:\\Dados\\EMPRESA.FDB", false},
      {"servidor:/dados/empresa.fdb", "servidor", "/dados/empresa.fdb", true},
      {"127.0.0.1/3051:C:\\Dados\\E.FDB", "127.0.0.1/3051", "C:\\Dados\\E.FDB", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerOfName(c.name), c.server);
    TIB_Connection connection;
    connection.SetDatabaseName(c.name);
    EXPECT_EQ(connection.Protocol(), c.remote ? cpTCP_IP : cpLocal);
    EXPECT_EQ(connection.Server(), c.server);
    EXPECT_EQ(connection.Path(), c.path);
    EXPECT_EQ(connection.DatabaseName(), c.name);
    EXPECT_EQ(connection.Remote(), c.remote);
  }
}

}  // namespace
