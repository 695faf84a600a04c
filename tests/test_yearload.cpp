// The year load on a real window and a real database: "&Aplicar" pressed, the boxes answered as
// an operator would, the log and the year's rows checked afterwards.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "support/YearLoadFixture.h"
#include "app/TApplication.h"
#include "platform/core/StopRequest.h"
#include "platform/core/Utf8.h"
#include "platform/db/FbClient.h"
#include "support/ScriptedOperator.h"
#include "support/FakePaceClock.h"
#include "support/TcpRelay.h"
#include "support/TestDatabase.h"

using namespace fixture;
using test_support::Access;
using test_support::TcpRelay;
using test_support::TestDatabase;

QString fixture::AppTitle() { return QStringLiteral("test_yearload"); }

namespace {

const QString Year = QStringLiteral("2024");

const std::vector<std::string> Schema = {
    "CREATE TABLE IRS_TABELAS (ID_IRS_IRS INTEGER NOT NULL PRIMARY KEY, AA_CIVIL_IRS INTEGER NOT NULL, "
    "NR_TABELA SMALLINT NOT NULL, DS_TABELA VARCHAR(60), VL_LIMITE NUMERIC(15,2), TX_MARGINAL NUMERIC(7,4))",
    "CREATE VIEW V_IRS AS SELECT ID_IRS_IRS, AA_CIVIL_IRS, NR_TABELA, DS_TABELA, VL_LIMITE, TX_MARGINAL "
    "FROM IRS_TABELAS"};

struct Row {
  int Id;
  int YearValue;
  int Table;
  std::string Name;
  std::string Limit;
  std::string Rate;
};

std::string Insert(const Row& r) {
  return "INSERT INTO V_IRS (ID_IRS_IRS, AA_CIVIL_IRS, NR_TABELA, DS_TABELA, VL_LIMITE, TX_MARGINAL) VALUES (" +
         std::to_string(r.Id) + ", " + std::to_string(r.YearValue) + ", " + std::to_string(r.Table) + ", '" + r.Name +
         "', " + r.Limit + ", " + r.Rate + ");";
}

QByteArray Text(const Row& r) {
  return QByteArray::fromStdString(std::to_string(r.Id) + "|" + std::to_string(r.YearValue) + "|" +
                                   std::to_string(r.Table) + "|" + r.Name + "|" + r.Limit + "|" + r.Rate);
}

// Another year's row, which no load of 2024 may touch; the year's rows before a load.
const Row Other = {100, 2023, 1, "Não casado", "762.00", "0.0000"};
const std::vector<Row> OldRows = {{1, 2024, 1, "Não casado", "820.00", "0.0000"},
                                  {2, 2024, 1, "Não casado", "935.00", "0.1300"}};
// The rows of the year's script.
const std::vector<Row> NewRows = {{10, 2024, 1, "Não casado", "820.00", "0.0000"},
                                  {11, 2024, 1, "Não casado", "935.00", "0.1300"},
                                  {12, 2024, 2, "Casado, dois titulares", "1135.00", "0.1650"}};

QByteArray Script(const std::vector<Row>& rows) {
  std::string s = "/* Tabelas de retenção na fonte de IRS, 2024 */\r\nSET SQL DIALECT 3;\r\n\r\n";
  for (const Row& r : rows) s += Insert(r) + "\r\n";
  return QByteArray::fromStdString(s);
}

// A script that fails at its third statement (a key already inserted), after two rows went in.
QByteArray FailingScript() {
  return Script({NewRows[0], NewRows[1], {11, 2024, 1, "Repetida", "1.00", "0.0000"}, NewRows[2]});
}

// Lines ended by CR LF, LF and CR; a WIN1252 byte and UTF-8 in the names (so the file is no
// valid UTF-8); nul: a NUL byte on line 6, with a statement after it.
const Row Win1252Row = {10, 2024, 3, "Casado, \xfanico titular", "820.00", "0.0000"};
const Row Utf8Row = {11, 2024, 3, "Não casado, deficiente", "1666.00", "0.0000"};
QByteArray LineEndsScript(bool nul = false) {
  std::string s = "SET SQL DIALECT 3;\n" + Insert(Win1252Row) + "\r" +
                  "INSERT INTO V_IRS (ID_IRS_IRS, AA_CIVIL_IRS, NR_TABELA, DS_TABELA, VL_LIMITE, TX_MARGINAL)\r\n"
                  "VALUES (11, 2024, 3, 'Não casado, deficiente',\r1666.00, 0.0000);\n";
  if (nul) s += std::string(1, '\0') + Insert({99, 2024, 3, "depois do NUL", "1.00", "0.0000"}) + "\r\n";
  return QByteArray::fromStdString(s);
}

// The script's rows with a statement of its own put in before the row at index at.
QByteArray ScriptWith(const std::vector<Row>& rows, size_t at, const std::string& statement) {
  std::string s = "/* Tabelas de retenção na fonte de IRS, 2024 */\r\nSET SQL DIALECT 3;\r\n\r\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == at) s += statement + "\r\n";
    s += Insert(rows[i]) + "\r\n";
  }
  return QByteArray::fromStdString(s);
}

// 350 rows of the year with the file's commit after every 100, and at its end a row whose id
// repeats one of them: it fails after the third commit, at line 307.
QByteArray EveryHundred(const std::string& commit) {
  std::string s = "/* Tabelas de retenção na fonte de IRS, 2024 */\r\nSET SQL DIALECT 3;\r\n\r\n";
  for (int i = 0; i < 350; ++i) {
    if (i > 0 && i % 100 == 0) s += commit + "\r\n";
    if (i == 300) s += Insert({1000, 2024, 1, "Repetida", "1.00", "0.0000"}) + "\r\n";
    s += Insert({1000 + i, 2024, 1, "Escalão", std::to_string(i + 1) + ".00", "0.1000"}) + "\r\n";
  }
  return QByteArray::fromStdString(s);
}

// Every row of the table, as "id|year|table|name|limit|rate", by year and id.
QByteArrayList Rows(const TestDatabase& db) {
  return TableRows(db, "ID_IRS_IRS || '|' || AA_CIVIL_IRS || '|' || NR_TABELA || '|' || COALESCE(DS_TABELA, '') || "
                       "'|' || VL_LIMITE || '|' || TX_MARGINAL");
}

// Empties the table and puts the other year's row and, when asked, the year's old rows in.
void ResetRows(const TestDatabase& db, bool withOldRows) {
  std::vector<Row> rows = {Other};
  if (withOldRows) rows.insert(rows.end(), OldRows.begin(), OldRows.end());
  ResetTable(db, rows);
}

QString StandardError(const QString& text) { return AppTitle() + "|critical|OK|default OK|escape OK|" + text; }

// A table without a unique key, as the host application's may be: two copies of a script fit.
const std::vector<std::string> SchemaWithoutKey = {
    "CREATE TABLE IRS_TABELAS (ID_IRS_IRS INTEGER NOT NULL, AA_CIVIL_IRS INTEGER NOT NULL, "
    "NR_TABELA SMALLINT NOT NULL, DS_TABELA VARCHAR(60), VL_LIMITE NUMERIC(15,2), TX_MARGINAL NUMERIC(7,4))",
    Schema[1]};

// The lines of a database error text whose message lines are known to the letter (a file's path
// among them), as the database layer passes it on: past 255 bytes, cut to 250 and marked.
QStringList CutIscError(const QString& code, const QStringList& messageLines) {
  QByteArray text = ("ISC ERROR CODE:" + code + "\r\n\r\nISC ERROR MESSAGE:\r\n").toUtf8();
  for (const QString& m : messageLines) text += m.toUtf8() + "\r\n";
  if (text.size() > 255) text = text.left(250) + "(...)";
  return QString::fromUtf8(text).split(QStringLiteral("\r\n"));
}

// Another program holding an embedded database open: isql, attached until it ends.
class HeldDatabase {
 public:
  explicit HeldDatabase(const std::string& path) {
    FIsql.setProcessChannelMode(QProcess::MergedChannels);
    FIsql.start("isql-fb", {"-q", "-user", "SYSDBA", QString::fromStdString(path)});
    FIsql.write("SELECT 'ligado' FROM RDB$DATABASE;\n");
    QElapsedTimer waited;
    waited.start();
    while (!FOutput.contains("ligado") && waited.elapsed() < 30000) {
      FIsql.waitForReadyRead(1000);
      FOutput += FIsql.readAll();
    }
    if (!FOutput.contains("ligado")) QFAIL(qPrintable("waited 30 s for isql-fb to open the database: " + FOutput));
  }
  ~HeldDatabase() {
    FIsql.write("QUIT;\n");
    FIsql.closeWriteChannel();
    if (!FIsql.waitForFinished(10000)) FIsql.kill();
    FIsql.waitForFinished(10000);
  }

 private:
  QProcess FIsql;
  QByteArray FOutput;
};

const QString HeldHint =
    "A Base de Dados está aberta noutro programa, e o Firebird embutido (sem servidor) só a deixa abrir a um "
    "programa de cada vez. Feche o programa que a tem aberta (a aplicação principal, outra janela \"Actualizar "
    "Tabelas de IRS\", um irs-load ou sql-run em curso, ou um servidor Firebird que use este ficheiro) e tente de "
    "novo.";
QStringList HeldError() {
  return IscError("335544344", {"I/O error during \"lock\" operation for file \".*\"",
                                "Database already opened with engine instance, incompatible with current"});
}
QString PasswordHint(bool set) {
  return QString("A palavra-passe do utilizador SYSDBA vem da variável de ambiente ISC_PASSWORD, ") +
         (set ? "e o servidor recusou a que lá está" : "que não está definida") +
         ". O ficheiro LEIA-ME explica como a definir.";
}
// The server named as the settings give it ("host/port"), which did not answer or refused.
QString UnreachableHint(const std::string& host, int port) {
  return "O servidor \"" + QString::fromStdString(host) + "\", na porta " + QString::number(port) +
         ", não respondeu ou recusou a ligação. Verifique que o servidor Firebird está a funcionar nesse computador, "
         "que o nome e a porta do servidor estão certos e que a rede (ou a VPN) chega até ele.";
}
QStringList RefusedError(const std::string& host) {
  return IscError("335544721",
                  {"Unable to complete network request to host \"" + QRegularExpression::escape(QString::fromStdString(host)) +
                       "\"\\.",
                   "Failed to establish a connection\\."});
}
const QStringList LoginError =
    IscError("335544472", {"Your user name and password are not defined\\. Ask your database administrator to set "
                           "up a Firebird login\\."});

// ISC_PASSWORD as given (null: unset) while it lives, then as it was.
class PasswordAs {
 public:
  explicit PasswordAs(const char* password) : FWas(qgetenv("ISC_PASSWORD")), FWasSet(qEnvironmentVariableIsSet("ISC_PASSWORD")) {
    if (password)
      qputenv("ISC_PASSWORD", password);
    else
      qunsetenv("ISC_PASSWORD");
  }
  ~PasswordAs() {
    if (FWasSet)
      qputenv("ISC_PASSWORD", FWas);
    else
      qunsetenv("ISC_PASSWORD");
  }

 private:
  QByteArray FWas;
  bool FWasSet;
};

}  // namespace

class TestYearLoad : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TestDatabase> FDb;

  // One press of "&Aplicar" on a window that passed its start-up test; the boxes answered in
  // turn. Returns the log lines the load added.
  struct Press {
    QStringList Boxes;
    QStringList Log;
    bool ApplyEnabledDuringLoad = false;
  };
  static Press PressApply(TestForm& form, const QStringList& answers, const QString& removeFile = {}) {
    Press press;
    const QStringList before = LogLines(form);
    form.IB_Script.OnStatement = [&](TIB_Script*, std::string&, bool&) {
      // An idle update in the middle of the run must leave the action disabled.
      form.ActionList1.UpdateActions();
      press.ApplyEnabledDuringLoad = press.ApplyEnabledDuringLoad || form.actApply.isEnabled();
    };
    Answerer answerer(form, answers);
    answerer.RemoveFile = removeFile;
    QTest::mouseClick(&form.Button2, Qt::LeftButton);
    form.IB_Script.OnStatement = nullptr;
    press.Boxes = answerer.Seen;
    press.ApplyEnabledDuringLoad = press.ApplyEnabledDuringLoad || answerer.ApplyEnabledInBox;
    press.Log = LogLines(form).mid(before.size());
    return press;
  }

  // The server's error, then the line of the file where the failing statement starts.
  static QStringList FailingScriptError(int line) {
    return IscError("335544665", {"violation of PRIMARY or UNIQUE KEY constraint \"[^\"]+\" on table \"IRS_TABELAS\"",
                                  "Problematic key value is \\(\"ID_IRS_IRS\" = 11\\)"}) +
           QStringList{FailedAt(line, "INSERT INTO V_IRS \\(ID_IRS_IRS, AA_CIVIL_IRS, NR_TABELA, D\\.\\.\\.")};
  }

 private slots:
  void initTestCase() {
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal));
    FDb = std::make_unique<TestDatabase>(Schema);
  }

  // One load from the press to the rows afterwards.
  void load_data() {
    QTest::addColumn<QString>("yearText");
    QTest::addColumn<bool>("oldRows");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QByteArrayList>("rows");
    QTest::addColumn<bool>("enabledAfter");  // through the window only
    QTest::addColumn<Through>("through");
    const QByteArrayList other = {Text(Other)};
    const QByteArrayList old = other + Texts(OldRows);
    const QByteArrayList loaded = other + Texts(NewRows);

    const QStringList loadedLog = LoadLines(true) + QStringList{LoadedLine(3, 3)};
    QTest::newRow("no rows: no question, the script runs")
        << Year << false << Script(NewRows) << QStringList{"OK"} << QStringList{Success()}
        << LoadLines(false) + QStringList{LoadedLine(3, 3)} << loaded << true << Window;
    QTest::newRow("rows, Sim clicked: deleted, then loaded")
        << Year << true << Script(NewRows) << QStringList{"&Sim", "OK"} << QStringList{Confirm(), Success()}
        << loadedLog << loaded << true << Window;
    QTest::newRow("rows, Enter answers the default, Sim")
        << Year << true << Script(NewRows) << QStringList{"Enter", "Enter"}
        << QStringList{Confirm(), Success()} << loadedLog << loaded << true << Window;
    QTest::newRow("rows, Não: given up, the log says so")
        << Year << true << Script(NewRows) << QStringList{"&Não"} << QStringList{Confirm()}
        << QStringList{NotReplaced} << old << true << Unit;
    QTest::newRow("rows, Escape: given up") << Year << true << Script(NewRows) << QStringList{"Escape"}
                                            << QStringList{Confirm()} << QStringList{NotReplaced} << old << true
                                            << Window;
    QTest::newRow("rows, the box closed: given up")
        << Year << true << Script(NewRows) << QStringList{"Close"} << QStringList{Confirm()}
        << QStringList{NotReplaced} << old << true << Window;
    QTest::newRow("rows, Sim, the script fails in its middle: all rolled back, the old count logged")
        << Year << true << FailingScript() << QStringList{"&Sim", "OK"} << QStringList{Confirm(), Failure()}
        << LoadLines(true) + FailingScriptError(6) + QStringList{HoldsLine(2)} << old << true << Unit;
    QTest::newRow("no rows, the script fails: none of its rows stay")
        << Year << false << FailingScript() << QStringList{"OK"} << QStringList{Failure()}
        << LoadLines(false) + FailingScriptError(6) + QStringList{HoldsLine(0)} << other << true << Unit;
    QTest::newRow("the file removed while the question is up: the lines read and checked are loaded")
        << Year << true << Script(NewRows) << QStringList{"rm:&Sim", "OK"} << QStringList{Confirm(), Success()}
        << loadedLog << loaded << false << Window;
    // No statement to run: refused before the year's rows are counted or their delete asked.
    QTest::newRow("empty script, rows: refused before the question")
        << Year << true << QByteArray() << QStringList{"OK"} << QStringList{Plain(NoStatement)}
        << QStringList{NoStatement} << old << true << Window;
    // The file in one code page: every line end read, the bytes stored as written.
    const QByteArray nao = "N\xe3o";
    QTest::newRow("line ends and bytes: stored as written in a column without character set")
        << Year << false << LineEndsScript().replace("Não", nao) << QStringList{"OK"} << QStringList{Success()}
        << LoadLines(false) + QStringList{LoadedLine(2, 2)}
        << other + QByteArrayList{Text(Win1252Row), Text(Utf8Row).replace("Não", nao)} << true << Unit;
    QTest::newRow("UTF-8 letters and a Windows-1252 byte in one file: refused with the byte's line")
        << Year << false << LineEndsScript() << QStringList{"OK"} << QStringList{Refusal("O ficheiro IRS2024.sql não pode ser carregado: na linha 2, há bytes que não são UTF-8 num "
                       "ficheiro que está em UTF-8 (texto noutra codificação, por exemplo Windows-1252, escrito com "
                       "outro editor); guarde o ficheiro todo em UTF-8.")}
        << QStringList{"O ficheiro IRS2024.sql não pode ser carregado: na linha 2, há bytes que não são UTF-8 num "
                       "ficheiro que está em UTF-8 (texto noutra codificação, por exemplo Windows-1252, escrito com "
                       "outro editor); guarde o ficheiro todo em UTF-8."}
        << other << true << Window;
    QTest::newRow("a NUL byte: refused with its line before anything is counted")
        << Year << true << LineEndsScript(true) << QStringList{"OK"} << QStringList{Failure()}
        << QStringList{"O ficheiro \"IRS2024.sql\" contém um byte nulo (NUL) na linha 6: não é um ficheiro de texto."}
        << old << true << Unit;

    // The script ends or starts transactions itself: asked before anything is deleted.
    const std::vector<Row> failing = {NewRows[0], NewRows[1], {11, 2024, 1, "Repetida", "1.00", "0.0000"}};
    // A file that changes no structure: its COMMITs wait for the load's own, unasked.
    QTest::newRow("COMMIT after two rows, then an error: held, the year as it was")
        << Year << true << ScriptWith(failing, 2, "COMMIT;") << QStringList{"&Sim", "OK"}
        << QStringList{Confirm(), Failure()}
        << QStringList{HeldLine(6)} + LoadLines(true) + FailingScriptError(7) + QStringList{HoldsLine(2)}
        << old << true << Window;
    QTest::newRow("COMMIT WORK every 100 rows, an error after the third: the year as it was, no question")
        << Year << true << EveryHundred("COMMIT WORK;") << QStringList{"&Sim", "OK"}
        << QStringList{Confirm(), Failure()}
        << QStringList{HeldLine(104)} + LoadLines(true) +
               IscError("335544665", {"violation of PRIMARY or UNIQUE KEY constraint \"[^\"]+\" on table \"IRS_TABELAS\"",
                                      "Problematic key value is \\(\"ID_IRS_IRS\" = 1000\\)"}) +
               QStringList{FailedAt(307, "INSERT INTO V_IRS \\(ID_IRS_IRS, AA_CIVIL_IRS, NR_TABELA, D\\.\\.\\."),
                           HoldsLine(2)}
        << old << true << Unit;
    QTest::newRow("COMMIT RETAIN every 100 rows, an error after the third: the same")
        << Year << true << EveryHundred("commit retain;") << QStringList{"&Sim", "OK"}
        << QStringList{Confirm(), Failure()}
        << QStringList{HeldLine(104)} + LoadLines(true) +
               IscError("335544665", {"violation of PRIMARY or UNIQUE KEY constraint \"[^\"]+\" on table \"IRS_TABELAS\"",
                                      "Problematic key value is \\(\"ID_IRS_IRS\" = 1000\\)"}) +
               QStringList{FailedAt(307, "INSERT INTO V_IRS \\(ID_IRS_IRS, AA_CIVIL_IRS, NR_TABELA, D\\.\\.\\."),
                           HoldsLine(2)}
        << old << true << Window;
    // A COMMIT in a file that also changes the structure: asked, and no is the default.
    const auto structureQuestion = [](const QString& create) { return Lasting("COMMIT", 5, create, 4); };
    const auto structureLog = [](const QString& create) { return LastingLog("COMMIT", 5, create, 4); };
    QTest::newRow("CREATE TABLE, COMMIT, rows, Enter: no is the default, nothing changes")
        << Year << true << ScriptWith(NewRows, 0, "CREATE TABLE T_NUNCA (A INTEGER);\r\nCOMMIT;")
        << QStringList{"Enter"} << QStringList{structureQuestion("CREATE TABLE T_NUNCA (A INTEGER)")}
        << structureLog("CREATE TABLE T_NUNCA (A INTEGER)") + QStringList{NotLoaded} << old << true << Window;
    QTest::newRow("CREATE TABLE, COMMIT, then an error, Sim: the box says what stayed")
        << Year << true << ScriptWith(failing, 0, "CREATE TABLE T_FICA (A INTEGER);\r\nCOMMIT;")
        << QStringList{"&Sim", "&Sim", "OK"}
        << QStringList{structureQuestion("CREATE TABLE T_FICA (A INTEGER)"), Confirm(),
                       Failure() + "\nParte do carregamento ficou gravada: o ficheiro IRS2024.sql gravou por si até à "
                                   "linha 5, e o ano 2024 tem agora 0 registos na Tabela de IRS."}
        << structureLog("CREATE TABLE T_FICA (A INTEGER)") + LoadLines(true) + FailingScriptError(8) +
               QStringList{HoldsLine(0)}
        << other << true << Window;
    QTest::newRow("commit work in lower case after a comment: held, the file loaded whole")
        << Year << true << ScriptWith(NewRows, 1, "-- every 1000 rows\r\n  commit  work ;")
        << QStringList{"&Sim", "OK"} << QStringList{Confirm(), Success()}
        << QStringList{HeldLine(6)} + LoadLines(true) + QStringList{LoadedLine(3, 3)} << loaded << true << Unit;
    QTest::newRow("ROLLBACK RETAINING behind a block comment, the box closed: nothing changes")
        << Year << true << ScriptWith(NewRows, 2, "/* undo */ Rollback Retaining;") << QStringList{"Close"}
        << QStringList{Lasting("Rollback Retaining", 6, "", 0)}
        << LastingLog("Rollback Retaining", 6, "", 0) + QStringList{NotLoaded} << old << true << Unit;
    QTest::newRow("SET TRANSACTION, Escape: nothing changes")
        << Year << false << ScriptWith(NewRows, 0, "SET TRANSACTION READ WRITE WAIT;") << QStringList{"Escape"}
        << QStringList{Lasting("SET TRANSACTION READ WRITE WAIT", 4, "", 0)}
        << LastingLog("SET TRANSACTION READ WRITE WAIT", 4, "", 0) + QStringList{NotLoaded} << other << true << Unit;
    QTest::newRow("ROLLBACK TO SAVEPOINT stays in the load's transaction: no question")
        << Year << false
        << ScriptWith({NewRows[0], NewRows[1], {13, 2024, 9, "Desfeita", "1.00", "0.0000"}, NewRows[2]}, 2,
                      "SAVEPOINT S1;") + "ROLLBACK TO SAVEPOINT S1;\r\n"
        << QStringList{"OK"} << QStringList{Success()}
        << LoadLines(false) + QStringList{LoadedLine(6, 2)} << other + Texts(std::vector<Row>{NewRows[0], NewRows[1]}) << true << Unit;
  }
  void load() {
    QFETCH(QString, yearText);
    QFETCH(bool, oldRows);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, log);
    QFETCH(QByteArrayList, rows);
    QFETCH(bool, enabledAfter);
    QFETCH(Through, through);
    ResetRows(*FDb, oldRows);
    TempPrefix prefix(NoSettings, UserHive("cpLocal", FDb->Path(), ""));
    const QString file = "IRS" + yearText + ".sql";
    WriteFile(file, script);
    if (QTest::currentTestFailed()) return;
    if (through == Unit) {
      TLoadComponents parts;
      parts.Connection.SetPath(FDb->Path());
      const UnitLoad load = RunUnitLoad(parts, AppTitle(), yearText, answers, QDir::current().absoluteFilePath(file));
      CompareLines(load.Boxes, boxes);
      if (QTest::currentTestFailed()) return;
      CompareLines(load.Log, log);
      if (QTest::currentTestFailed()) return;
      QCOMPARE(Rows(*FDb), rows);
      QVERIFY(load.LeftClean);
      return;
    }
    TestForm form;
    QVERIFY(form.ConnectionOk());
    form.dxAno.SetText(yearText.toStdString());
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY(form.Button2.isEnabled());

    const Press press = PressApply(form, answers, QDir::current().absoluteFilePath(file));
    CompareLines(press.Boxes, boxes);
    if (QTest::currentTestFailed()) return;
    CompareLines(press.Log, log);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(!press.ApplyEnabledDuringLoad, "\"&Aplicar\" was enabled during the load");
    QCOMPARE(Rows(*FDb), rows);
    QVERIFY(!form.IB_Conn.Connected());
    QVERIFY(!form.IBTxn.InTransaction());
    // Enabled again if the rule allows it.
    RunIdle(50);
    QCOMPARE(form.Button2.isEnabled(), enabledAfter);
  }

  // The year's file is read and checked before anything is counted: what is no regular file
  // never enables "&Aplicar" and never blocks; nothing is deleted and the failure box follows.
  void preflight_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("error");
    const QString name = "O ficheiro \"IRS2024.sql\" ";
    QTest::newRow("a FIFO") << "fifo" << false << name + "não é um ficheiro regular: é um FIFO (pipe).";
    QTest::newRow("a folder") << "folder" << false << name + "não é um ficheiro regular: é uma pasta.";
    QTest::newRow("a link to a device") << "device" << false << name + "não é um ficheiro regular: é um dispositivo.";
    QTest::newRow("one byte over the bound") << "large" << true
                                             << name + "tem 1073741825 bytes; o máximo é 1073741824 bytes.";
    QTest::newRow("a read error") << "unreadable" << true << "~Erro ao ler o ficheiro \"IRS2024\\.sql\"\\. .+";
  }
  void preflight() {
    QFETCH(QString, kind);
    QFETCH(bool, enabled);
    QFETCH(QString, error);
    ResetRows(*FDb, true);
    TempPrefix prefix(NoSettings, UserHive("cpLocal", FDb->Path(), ""));
    const char* const file = "IRS2024.sql";
    if (kind == "fifo") QCOMPARE(mkfifo(file, 0644), 0);
    if (kind == "folder") QVERIFY(QDir().mkdir(file));
    if (kind == "device") QCOMPARE(symlink("/dev/zero", file), 0);
    if (kind == "large") {
      WriteFile(file, Script(NewRows));
      QCOMPARE(truncate(file, (off_t(1) << 30) + 1), 0);  // sparse: nothing written
    }
    // Regular by its status, but reading it at offset 0 fails (EIO).
    if (kind == "unreadable") QCOMPARE(symlink("/proc/self/mem", file), 0);
    LoadForm form;
    QVERIFY(form.ConnectionOk());
    form.dxAno.SetText("2024");
    form.ActionList1.UpdateActions();
    QCOMPARE(form.actApply.isEnabled(), enabled);

    const QStringList before = LogLines(form);
    Answerer answerer(form, {"OK"});
    form.LoadYearTable();
    CompareLines(answerer.Seen, {Failure()});
    CompareLines(LogLines(form).mid(before.size()), {error});
    QCOMPARE(Rows(*FDb), QByteArrayList{Text(Other)} + Texts(OldRows));
    QVERIFY(!form.IB_Conn.Connected());
  }

  // However the window is closed during a load, the log says at once that it closes when the
  // load ends; the load ends, its box is shown, then the window closes.
  void closedDuringTheLoad_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("\"&Fechar\" clicked") << "button";
    QTest::newRow("Alt+F") << "shortcut";
    QTest::newRow("the title bar's close, through the window system") << "window";
  }
  void closedDuringTheLoad() {
    QFETCH(QString, how);
    ResetRows(*FDb, false);
    TempPrefix prefix(NoSettings, UserHive("cpLocal", FDb->Path(), ""));
    WriteFile("IRS2024.sql", Script(NewRows));
    LoadForm form;
    form.dxAno.SetText("2024");
    ShowActive(form);
    QTRY_VERIFY(form.Button2.isEnabled());
    int items = 0;
    bool visibleAfterClose = false;
    QString lastLineAfterClose;
    form.IB_Script.OnStatement = [&](TIB_Script*, std::string&, bool&) {
      if (++items != 2 && items != 3) return;  // asked twice: answered once
      if (how == "button")
        QTest::mouseClick(&form.Button1, Qt::LeftButton);
      else if (how == "shortcut")
        QTest::keyClick(&form, Qt::Key_F, Qt::AltModifier);
      else {
        QCloseEvent close;
        QCoreApplication::sendEvent(form.windowHandle(), &close);
      }
      visibleAfterClose = form.isVisible();
      if (items == 2) lastLineAfterClose = LogLines(form).last();
    };
    Answerer answerer(form, {"OK"});
    QTest::mouseClick(&form.Button2, Qt::LeftButton);
    form.IB_Script.OnStatement = nullptr;
    QCOMPARE(items, 4);
    QVERIFY(visibleAfterClose);
    const QString closing = "O carregamento continua; a janela fecha-se quando terminar.";
    // The shortcut's key, sent by the test, reaches the action only once the load has ended.
    if (how != "shortcut") {
      QCOMPARE(lastLineAfterClose, closing);
      const QStringList log = LogLines(form);
      QCOMPARE(log.count(closing), 1);
      QCOMPARE(log.indexOf(closing), log.indexOf("A carregar ficheiro IRS2024.sql") + 1);
    }
    CompareLines(answerer.Seen, {Success()});
    QCOMPARE(Rows(*FDb), QByteArrayList{Text(Other)} + Texts(NewRows));
    QTRY_VERIFY(!form.isVisible());
  }

  // A load that lasts more than a second shows "n de N instruções" in the title, at most once
  // a second, then names each step after the run; the title is the window's again for the
  // outcome's box. The window's name comes last, for a title bar too narrow for all of it.
  void progressInTheTitle() {
    ResetRows(*FDb, false);
    TempPrefix prefix(NoSettings, UserHive("cpLocal", FDb->Path(), ""));
    WriteFile("IRS2024.sql", Script(NewRows));
    LoadForm form;
    form.dxAno.SetText("2024");
    ShowActive(form);
    QTRY_VERIFY(form.Button2.isEnabled());
    QStringList titles;
    test_support::FakePaceClock clock;
    form.IB_Script.OnStatement = [&](TIB_Script*, std::string&, bool&) {
      titles << form.windowTitle();
      if (titles.size() == 2) clock.Advance(std::chrono::milliseconds(1100));  // the first INSERT takes a while
      if (titles.size() == 3) clock.Advance(std::chrono::milliseconds(999));   // the second less than a second
    };
    QStringList changes;
    QObject::connect(&form, &QWidget::windowTitleChanged, [&](const QString& title) { changes << title; });
    Answerer answerer(form, {"OK"});
    QTest::mouseClick(&form.Button2, Qt::LeftButton);
    form.IB_Script.OnStatement = nullptr;
    CompareLines(answerer.Seen, {Success()});
    const QString caption = QStringLiteral("Actualizar Tabelas de IRS");
    const QString progress = QStringLiteral("1 de 3 instruções — ") + caption;
    QCOMPARE(titles, (QStringList{caption, caption, progress, progress}));
    QCOMPARE(changes, (QStringList{progress, "A verificar o que o ficheiro deixou — " + caption,
                                   "A gravar o ano 2024 — " + caption, "A contar os registos do ano 2024 — " + caption,
                                   caption}));
    QCOMPARE(answerer.FormTitles, QStringList{caption});
    QCOMPARE(form.windowTitle(), caption);
  }

  // Two windows on one server load the same year at once, into a table without a unique key:
  // the second waits for the first's reservation, gives up with its message, and the year ends
  // with one copy; loaded again afterwards, it still holds one.
  void twoLoadsAtOnce() {
    QSKIP_IF_NO_TCP_SERVER(Access::Tcp);
    const std::string host = test_support::TcpHost();
    TestDatabase db(SchemaWithoutKey, Access::Tcp);
    ResetRows(db, false);
    TempPrefix prefix(NoSettings, NoSettings);
    WriteFile("IRS2024.sql", Script(NewRows));
    TLoadComponents first;
    TLoadComponents second;
    for (TLoadComponents* parts : {&first, &second}) {
      parts->Connection.SetProtocol(cpTCP_IP);
      parts->Connection.SetServer(host);
      parts->Connection.SetPath(db.Path());
    }

    UnitLoad meanwhile;
    bool started = false;
    first.Script.OnStatement = [&](TIB_Script*, std::string&, bool&) {
      if (started) return;
      started = true;
      meanwhile = RunUnitLoad(second, AppTitle(), Year, {"OK"}, {}, 1);
    };
    const UnitLoad load = RunUnitLoad(first, AppTitle(), Year, {"OK"});
    first.Script.OnStatement = nullptr;
    CompareLines(meanwhile.Boxes, {Failure()});
    CompareLines(load.Boxes, {Success()});
    CompareLines(meanwhile.Log,
                 QStringList{"A Tabela de IRS está reservada noutra ligação à Base de Dados; a aguardar até 1 s que "
                             "fique livre."} +
                     IscError("335544510", {"lock time-out on wait transaction"}).mid(0, 4) +
                     QStringList{"A Tabela de IRS continua reservada noutra ligação a esta base de dados: outra carga "
                                 "(noutra janela, noutro posto ou um irs-load), talvez à espera da resposta do seu "
                                 "operador, ou a aplicação principal com alterações por gravar nestas tabelas. Tente "
                                 "de novo quando essa carga terminar, ou depois de gravar ou fechar o que estiver "
                                 "aberto na aplicação principal; nada foi alterado."});
    QVERIFY(meanwhile.LeftClean && load.LeftClean);
    QCOMPARE(meanwhile.Result.Failure, TLoadFailure::lfBusy);
    const QByteArrayList once = QByteArrayList{Text(Other)} + Texts(NewRows);
    QCOMPARE(Rows(db), once);

    const UnitLoad again = RunUnitLoad(second, AppTitle(), Year, {"&Sim", "OK"}, {}, 1);
    CompareLines(again.Boxes, {Confirm(), Success()});
    QCOMPARE(Rows(db), once);
  }

  // The file's letters reach each column as written: valid UTF-8 goes out as UTF8, anything
  // else as WIN1252; a column of no character set (or OCTETS) gets the file's bytes; a letter
  // the column cannot hold is the server's error, and the old rows stay.
  void characterSets_data() {
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QByteArray>("stored");  // empty: refused with this server's line
    QTest::addColumn<QString>("error");
    const QByteArray utf8 = "Região Autónoma dos Açores";
    const QByteArray win1252 = "Regi\xe3o Aut\xf3noma dos A\xe7ores";
    QTest::newRow("UTF-8 file, WIN1252 column") << utf8 << "NOTA_WIN" << win1252 << QString();
    QTest::newRow("Windows-1252 file, UTF8 column") << win1252 << "NOTA_UTF8" << utf8 << QString();
    QTest::newRow("UTF-8 file, column without character set") << utf8 << "NOTA_NONE" << utf8 << QString();
    QTest::newRow("Windows-1252 file, column without character set") << win1252 << "NOTA_NONE" << win1252 << QString();
    QTest::newRow("UTF-8 file, OCTETS column") << utf8 << "NOTA_OCTETS" << utf8 << QString();
    QTest::newRow("Windows-1252 file, OCTETS column") << win1252 << "NOTA_OCTETS" << win1252 << QString();
    QTest::newRow("a letter WIN1252 lacks: refused") << QByteArray("Łódź") << "NOTA_WIN" << QByteArray()
                                                     << "Cannot transliterate character between character sets";
    // The server would make a byte that Windows-1252 leaves undefined a NUL character.
    QTest::newRow("a byte Windows-1252 leaves undefined, UTF8 column: refused")
        << QByteArray("A\xe7ores \x81") << "NOTA_UTF8" << QByteArray() << "Malformed string";
  }
  void characterSets() {
    QFETCH(QByteArray, written);
    QFETCH(QString, column);
    QFETCH(QByteArray, stored);
    QFETCH(QString, error);
    std::vector<std::string> schema = Schema;
    schema.push_back(
        "CREATE TABLE IRS_TEXTOS (ID INTEGER NOT NULL, NOTA_WIN VARCHAR(60) CHARACTER SET WIN1252, NOTA_UTF8 "
        "VARCHAR(60) CHARACTER SET UTF8, NOTA_NONE VARCHAR(60) CHARACTER SET NONE, NOTA_OCTETS VARCHAR(60) CHARACTER "
        "SET OCTETS)");
    TestDatabase db(schema);
    ResetRows(db, true);
    TempPrefix prefix(NoSettings, UserHive("cpLocal", db.Path(), ""));
    // The whole file in the code page of the text written: the rows' names too.
    const QByteArray rows = IsValidUtf8(written.toStdString()) ? Script(NewRows) : QString(Script(NewRows)).toLatin1();
    WriteFile("IRS2024.sql",
              rows + "INSERT INTO IRS_TEXTOS (ID, " + column.toLatin1() + ") VALUES (1, '" + written + "');\r\n");
    TLoadComponents parts;
    parts.Connection.SetPath(db.Path());
    const UnitLoad press = RunUnitLoad(parts, AppTitle(), Year, {"&Sim", "OK"});
    QVERIFY(press.LeftClean);
    const TVariant value = db.Query("SELECT " + column.toStdString() + " FROM IRS_TEXTOS WHERE ID = 1");
    if (stored.isEmpty()) {
      CompareLines(press.Boxes, {Confirm(), Failure()});
      QVERIFY2(press.Log.contains(error), qPrintable(press.Log.join('\n')));
      QCOMPARE(Rows(db), QByteArrayList{Text(Other)} + Texts(OldRows));
      QVERIFY(std::holds_alternative<std::monostate>(value));
      return;
    }
    CompareLines(press.Boxes, {Confirm(), Success()});
    const std::string* text = std::get_if<std::string>(&value);
    QVERIFY(text);
    QCOMPARE(QByteArray::fromStdString(*text).toHex(' '), stored.toHex(' '));
  }

  // A failed load leaves the rows, so pressing again with a corrected file asks again; the
  // log keeps both loads.
  void failedThenCorrected() {
    ResetRows(*FDb, true);
    TempPrefix prefix(NoSettings, UserHive("cpLocal", FDb->Path(), ""));
    WriteFile("IRS2024.sql", FailingScript());
    if (QTest::currentTestFailed()) return;
    TestForm form;
    form.dxAno.SetText("2024");
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY(form.Button2.isEnabled());
    const QStringList startup = LogLines(form);

    const Press first = PressApply(form, {"&Sim", "OK"});
    CompareLines(first.Boxes, {Confirm(), Failure()});
    if (QTest::currentTestFailed()) return;
    QCOMPARE(Rows(*FDb), QByteArrayList{Text(Other)} + Texts(OldRows));

    WriteFile("IRS2024.sql", Script(NewRows));
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY(form.Button2.isEnabled());
    const Press second = PressApply(form, {"&Sim", "OK"});
    CompareLines(second.Boxes, {Confirm(), Success()});
    if (QTest::currentTestFailed()) return;
    QCOMPARE(Rows(*FDb), QByteArrayList{Text(Other)} + Texts(NewRows));

    CompareLines(LogLines(form), startup + LoadLines(true) + FailingScriptError(6) + QStringList{HoldsLine(2)} +
                                     LoadLines(true) + QStringList{LoadedLine(3, 3)});
  }

  // The operator edits the year while the script runs: the success box still names the
  // year that was loaded.
  void yearEditedDuringTheRun() {
    ResetRows(*FDb, false);
    TempPrefix prefix(NoSettings, UserHive("cpLocal", FDb->Path(), ""));
    WriteFile("IRS2024.sql", Script(NewRows));
    if (QTest::currentTestFailed()) return;
    TestForm form;
    form.dxAno.SetText("2024");
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY(form.Button2.isEnabled());
    form.dxAno.setFocus();
    bool typed = false;
    form.IB_Script.OnStatement = [&](TIB_Script*, std::string&, bool&) {
      if (typed) return;
      typed = true;
      form.dxAno.selectAll();
      QTest::keyClicks(&form.dxAno, "2023");
    };
    Answerer answerer(form, {"OK"});
    QTest::mouseClick(&form.Button2, Qt::LeftButton);
    form.IB_Script.OnStatement = nullptr;
    QVERIFY(typed);
    QCOMPARE(QString::fromStdString(form.dxAno.Text()), QStringLiteral("2023"));
    CompareLines(answerer.Seen, {Success()});
    if (QTest::currentTestFailed()) return;
    QCOMPARE(Rows(*FDb), QByteArrayList{Text(Other)} + Texts(NewRows));
  }

  // The database cannot be reached at the load although the start-up test passed: the
  // connect error and the box, no question.
  void unreachable_data() {
    QTest::addColumn<bool>("tcp");
    QTest::newRow("embedded: the database file removed") << false;
    QTest::newRow("TCP: the server stopped") << true;
  }
  void unreachable() {
    QFETCH(bool, tcp);
    const Access access = tcp ? Access::Tcp : Access::Embedded;
    QSKIP_IF_NO_TCP_SERVER(access);
    TestDatabase db(Schema, access);
    ResetRows(db, true);
    std::unique_ptr<TcpRelay> relay;
    if (tcp) relay = std::make_unique<TcpRelay>(test_support::TcpAddress(), test_support::TcpPort());
    const int port = relay ? relay->Port() : 0;
    TempPrefix prefix(NoSettings, tcp ? UserHive("cpTCP_IP", db.Path(),
                                                 test_support::TcpAddress() + "/" + std::to_string(relay->Port()))
                                      : UserHive("cpLocal", db.Path(), ""));
    WriteFile("IRS2024.sql", Script(NewRows));
    if (QTest::currentTestFailed()) return;
    TestForm form;
    QVERIFY(form.ConnectionOk());
    form.dxAno.SetText("2024");
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY(form.Button2.isEnabled());

    const std::string moved = db.Path() + ".fora";
    if (tcp)
      relay.reset();  // its port closed: the server as good as stopped
    else
      std::filesystem::rename(db.Path(), moved);
    const Press press = PressApply(form, {"OK"});
    CompareLines(press.Boxes, {Failure()});
    if (tcp)
      CompareLines(press.Log, RefusedError(test_support::TcpAddress()) +
                                  QStringList{UnreachableHint(test_support::TcpAddress(), port) +
                                              " Nada foi alterado na Tabela de IRS."});
    else
      CompareLines(press.Log, CutIscError("335544344", {"I/O error during \"open\" operation for file \"" +
                                                            QString::fromStdString(db.Path()) + "\"",
                                                        "Error while trying to open file", "No such file or directory"}));
    if (!tcp) std::filesystem::rename(moved, db.Path());
    if (QTest::currentTestFailed()) return;  // only now: the next tests need the file back
    QCOMPARE(Rows(db), QByteArrayList{Text(Other)} + Texts(OldRows));
    QVERIFY(!form.IB_Conn.Connected());
  }

  // The connection is cut in the middle of the script: the statement's error, one failure
  // message, nothing else told; the server has undone the delete and the rows the script had inserted. One by
  // one, the second INSERT is the first request after the cut. Batched, both INSERTs join one
  // batch, the first request after the cut; its error goes unseen, and the first INSERT, run
  // again alone, is the statement that fails.
  void connectionLostDuringTheRun_data() {
    QTest::addColumn<bool>("oneByOne");
    QTest::addColumn<QStringList>("error");
    QTest::addColumn<int>("line");
    QTest::newRow("one by one") << true << IscError("335544726", {"Error reading data from the connection\\."}) << 5;
    QTest::newRow("batched") << false << IscError("335544727", {"Error writing data to the connection\\."}) << 4;
  }
  void connectionLostDuringTheRun() {
    QFETCH(bool, oneByOne);
    QFETCH(QStringList, error);
    QFETCH(int, line);
    QSKIP_IF_NO_TCP_SERVER(Access::Tcp);
    TestDatabase db(Schema, Access::Tcp);
    ResetRows(db, true);
    TcpRelay relay(test_support::TcpAddress(), test_support::TcpPort());
    TempPrefix prefix(NoSettings, NoSettings);
    WriteFile("IRS2024.sql", Script(NewRows));
    if (QTest::currentTestFailed()) return;
    TLoadComponents parts;
    parts.Connection.SetProtocol(cpTCP_IP);
    parts.Connection.SetServer(test_support::TcpAddress() + "/" + std::to_string(relay.Port()));
    parts.Connection.SetPath(db.Path());

    // Items: the SET command, the first INSERT, then the cut before the second.
    parts.Script.SetOneByOne(oneByOne);
    int items = 0;
    parts.Script.OnStatement = [&](TIB_Script*, std::string&, bool&) {
      if (++items == 3) relay.Cut();
    };
    const UnitLoad load = RunUnitLoad(parts, AppTitle(), Year, {"&Sim", "OK", "OK"});
    parts.Script.OnStatement = nullptr;
    CompareLines(load.Boxes, {Confirm(), Failure()});
    if (QTest::currentTestFailed()) return;
    CompareLines(load.Log,
                 LoadLines(true) + error +
                     QStringList{FailedAt(line, "INSERT INTO V_IRS .*"), "Não foi possível contar de novo os registos do ano 2024:"} +
                     IscError("335544727", {"Error writing data to the connection\\."}));
    if (QTest::currentTestFailed()) return;
    QVERIFY(load.LeftClean);
    QCOMPARE(load.Result.Outcome, TLoadOutcome::loFailed);
    QCOMPARE(Rows(db), QByteArrayList{Text(Other)} + Texts(OldRows));
  }

  // Failures of the client below the window. A rollback that fails on the failure path does
  // not hide the error that stopped the load; a disconnect that fails at the very end goes
  // to the standard error box after a success, to the log after a failure, and "&Aplicar" is
  // enabled again.
  void clientFaults_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QByteArrayList>("rows");
    const QStringList lost = IscError("335544741", {"connection lost to database"});
    QTest::newRow("the rollback fails after the script failed")
        << "rollback" << FailingScript() << QStringList{Confirm(), Failure()}
        << LoadLines(true) + FailingScriptError(6) + lost + QStringList{HoldsLine(2)}
        << (QByteArrayList{Text(Other)} + Texts(OldRows));
    QTest::newRow("the disconnect fails after the success box")
        << "detach" << Script(NewRows)
        << QStringList{Confirm(), Success(),
                       StandardError("ISC ERROR CODE:335544741\n\nISC ERROR MESSAGE:\n"
                                     "connection lost to database\n")}
        << LoadLines(true) + QStringList{LoadedLine(3, 3)} << (QByteArrayList{Text(Other)} + Texts(NewRows));
    QStringList disconnectLost = lost;
    disconnectLost[0] = "Erro ao desligar da Base de Dados: " + disconnectLost[0];
    QTest::newRow("the disconnect fails after the failure box: a log line, no second box")
        << "detach" << FailingScript() << QStringList{Confirm(), Failure()}
        << LoadLines(true) + FailingScriptError(6) + QStringList{HoldsLine(2)} + disconnectLost
        << (QByteArrayList{Text(Other)} + Texts(OldRows));
  }
  void clientFaults() {
    QFETCH(QString, fault);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, log);
    QFETCH(QByteArrayList, rows);
    ResetRows(*FDb, true);
    TempPrefix prefix(NoSettings, UserHive("cpLocal", FDb->Path(), ""));
    WriteFile("IRS2024.sql", script);
    if (QTest::currentTestFailed()) return;
    auto client = std::make_shared<FbClient>();
    client->Load();
    TestForm form(client);
    QVERIFY(form.ConnectionOk());
    form.dxAno.SetText("2024");
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY(form.Button2.isEnabled());

    // The real call does its work; then the status says the connection was lost.
    static decltype(&::isc_rollback_transaction) realRollback;
    static decltype(&::isc_detach_database) realDetach;
    static const auto lost = [](ISC_STATUS* status) {
      status[0] = isc_arg_gds;
      status[1] = isc_lost_db_connection;
      status[2] = isc_arg_end;
      return status[1];
    };
    realRollback = client->isc_rollback_transaction;
    realDetach = client->isc_detach_database;
    if (fault == "rollback")
      client->isc_rollback_transaction = [](ISC_STATUS* status, isc_tr_handle* tr) -> ISC_STATUS {
        realRollback(status, tr);
        return lost(status);
      };
    else
      client->isc_detach_database = [](ISC_STATUS* status, isc_db_handle* db) -> ISC_STATUS {
        realDetach(status, db);
        return lost(status);
      };

    const Press press = PressApply(form, {"&Sim", "OK", "OK"});
    client->isc_rollback_transaction = realRollback;
    client->isc_detach_database = realDetach;
    CompareLines(press.Boxes, boxes);
    if (QTest::currentTestFailed()) return;
    CompareLines(press.Log, log);
    if (QTest::currentTestFailed()) return;
    QVERIFY(!form.IB_Conn.Connected());
    QCOMPARE(Rows(*FDb), rows);
    RunIdle(50);
    QVERIFY(form.Button2.isEnabled());
  }

  // Each failure named for the kind the load's callers act on (nothing tried, held by another
  // program, the load's own work), the common ones with what to do in Portuguese.
  void failureKinds_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("kind");
    QTest::newRow("the file missing") << "no file" << int(TLoadFailure::lfSetup);
    QTest::newRow("the database file missing") << "no database" << int(TLoadFailure::lfSetup);
    QTest::newRow("the embedded database open in another program") << "held" << int(TLoadFailure::lfBusy);
    QTest::newRow("TCP, no password") << "no password" << int(TLoadFailure::lfSetup);
    QTest::newRow("TCP, a wrong password") << "wrong password" << int(TLoadFailure::lfSetup);
    QTest::newRow("a file the pre-flight refuses") << "refused" << int(TLoadFailure::lfScript);
    QTest::newRow("a failing statement") << "failing" << int(TLoadFailure::lfScript);
  }
  void failureKinds() {
    QFETCH(QString, fault);
    QFETCH(int, kind);
    const bool tcp = fault.endsWith("password");
    if (tcp && test_support::TcpHost().empty()) QSKIP("TABELAS_TCP_HOST not set: no server for this run");
    const Access access = tcp ? Access::Tcp : Access::Embedded;
    TestDatabase db(Schema, access);
    ResetRows(db, true);
    const QString file = QDir::current().absoluteFilePath("IRS2024.sql");
    QFile::remove(file);
    if (fault != "no file")
      WriteFile("IRS2024.sql", fault == "failing"   ? FailingScript()
                               : fault == "refused" ? ScriptWith(NewRows, 0, "CREATE DATABASE 'x.fdb';")
                                                    : Script(NewRows));
    if (QTest::currentTestFailed()) return;
    TLoadComponents parts;
    db.Configure(parts.Connection, access);
    if (fault == "no database") parts.Connection.SetPath(db.Path() + ".nao-existe");
    std::unique_ptr<HeldDatabase> held;
    if (fault == "held") held = std::make_unique<HeldDatabase>(db.Path());
    if (QTest::currentTestFailed()) return;
    std::unique_ptr<PasswordAs> password;
    if (tcp) password = std::make_unique<PasswordAs>(fault == "no password" ? nullptr : "errada");
    const UnitLoad load = RunUnitLoad(parts, AppTitle(), Year, {"&Sim", "OK"});
    password.reset();
    QCOMPARE(int(load.Result.Failure), kind);
    QCOMPARE(load.Result.Outcome, TLoadOutcome::loFailed);
    QVERIFY(load.LeftClean);
    const QString nothing = " Nada foi alterado na Tabela de IRS.";
    if (fault == "no file")
      CompareLines(load.Log, {"Não é possível abrir o ficheiro \"" + file +
                              "\". O ficheiro não existe nessa pasta, ou a pasta não existe."});
    if (fault == "held") CompareLines(load.Log, HeldError() + QStringList{HeldHint + nothing});
    if (tcp) CompareLines(load.Log, LoginError + QStringList{PasswordHint(fault == "wrong password") + nothing});
    if (QTest::currentTestFailed()) return;
    if (fault != "refused") CompareLines(load.Boxes.mid(fault == "failing" ? 1 : 0), {Failure()});
    if (QTest::currentTestFailed()) return;
    held.reset();
    QCOMPARE(Rows(db), QByteArrayList{Text(Other)} + Texts(OldRows));
  }

  // The start-up test names what to do after the line the start-up logs for the same two faults.
  void startUpHints_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("the embedded database open in another program") << "held";
    QTest::newRow("TCP, no password") << "no password";
    QTest::newRow("TCP, the server refusing") << "refused";
  }
  void startUpHints() {
    QFETCH(QString, fault);
    const bool tcp = fault != "held";
    if (tcp && test_support::TcpHost().empty()) QSKIP("TABELAS_TCP_HOST not set: no server for this run");
    TestDatabase db(Schema, tcp ? Access::Tcp : Access::Embedded);
    // Port 1: nothing listens there.
    TempPrefix prefix(NoSettings, fault == "refused" ? UserHive("cpTCP_IP", db.Path(), "127.0.0.1/1")
                                  : tcp              ? UserHive("cpTCP_IP", db.Path(), test_support::TcpHost())
                                                     : UserHive("cpLocal", db.Path(), ""));
    std::unique_ptr<HeldDatabase> held;
    if (!tcp) held = std::make_unique<HeldDatabase>(db.Path());
    if (QTest::currentTestFailed()) return;
    std::unique_ptr<PasswordAs> password;
    if (fault == "no password") password = std::make_unique<PasswordAs>(nullptr);
    TestForm form;
    password.reset();
    QVERIFY(!form.ConnectionOk());
    const QStringList log = LogLines(form);
    const QStringList error = fault == "refused" ? RefusedError("127.0.0.1") : tcp ? LoginError : HeldError();
    const QString hint = fault == "refused" ? UnreachableHint("127.0.0.1", 1) : tcp ? PasswordHint(false) : HeldHint;
    QVERIFY2(log.size() > error.size() + 1, qPrintable(log.join('\n')));
    CompareLines(log.mid(log.size() - error.size() - 2), error + QStringList{"Erro de ligação á Base de Dados.", hint});
  }

  // SIGTERM (the session ending) during a load: the load stops and is rolled back, the stop is
  // logged with no box, and the window closes. Last: the stop request stays for the process.
  void sigtermDuringTheLoadClosesTheWindow() {
    ResetRows(*FDb, true);
    TempPrefix prefix(NoSettings, UserHive("cpLocal", FDb->Path(), ""));
    WriteFile("IRS2024.sql", Script(NewRows));
    if (QTest::currentTestFailed()) return;
    InstallStopRequest(false);
    TestForm form;
    form.dxAno.SetText("2024");
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY(form.Button2.isEnabled());
    const QStringList before = LogLines(form);
    bool signalled = false;
    form.IB_Script.OnStatement = [&](TIB_Script*, std::string&, bool&) {
      if (signalled) return;
      signalled = true;
      ::kill(::getpid(), SIGTERM);
    };
    Answerer answerer(form, {"&Sim"});
    QTest::mouseClick(&form.Button2, Qt::LeftButton);
    form.IB_Script.OnStatement = nullptr;
    QVERIFY(signalled);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 10000);
    CompareLines(answerer.Seen, {Confirm()});
    if (QTest::currentTestFailed()) return;
    // The stop once, right after the loading line, and nothing of a failure.
    CompareLines(LogLines(form).mid(before.size()),
                 LoadLines(true) + QStringList{"A carga foi interrompida pelo sinal 15 (SIGTERM, o pedido para "
                                                     "terminar) antes de ser gravada; nada foi alterado na Tabela de "
                                                     "IRS."});
    if (QTest::currentTestFailed()) return;
    QVERIFY(!form.IB_Conn.Connected());
    QCOMPARE(Rows(*FDb), QByteArrayList{Text(Other)} + Texts(OldRows));
  }
};

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  fixture::UnansweredBoxes unanswered;
  TestYearLoad test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_yearload.moc"
