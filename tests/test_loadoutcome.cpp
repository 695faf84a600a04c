// What a load leaves is checked before the commit, and what its file says is obeyed: loads on a
// real window (offscreen) and a real database, each box answered by the test, the log, the
// boxes and the rows checked afterwards.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <QDate>
#include <QRegularExpression>
#include <QTest>

#include "support/ModalBoxAnswerer.h"
#include "support/YearLoadFixture.h"
#include "app/TApplication.h"
#include "platform/db/FbClient.h"
#include "support/ScriptedOperator.h"
#include "support/TestDatabase.h"

using namespace fixture;
using test_support::TestDatabase;

QString fixture::AppTitle() { return QStringLiteral("test_loadoutcome"); }

namespace {

// Read once at start-up. The year-range rows build both the allowed range and the first refused
// year from it: in 2025 they would expect "de 0 a 2025" and try 2026.
const int CurrentYear = QDate::currentDate().year();

// A column with a character set, so that what the file's bytes meant is what is stored.
const std::vector<std::string> Schema = {
    "CREATE TABLE IRS_TABELAS (ID_IRS_IRS INTEGER NOT NULL PRIMARY KEY, AA_CIVIL_IRS INTEGER NOT NULL, "
    "DS_TABELA VARCHAR(60) CHARACTER SET UTF8, TX_MARGINAL NUMERIC(7,4))",
    "CREATE VIEW V_IRS AS SELECT ID_IRS_IRS, AA_CIVIL_IRS, DS_TABELA, TX_MARGINAL FROM IRS_TABELAS"};

// One value gives both the INSERT a script runs and the text its stored row is compared with, so
// Rate is kept as text. It needs four decimals ("0.1450") to equal what the NUMERIC(7,4) column
// returns, unless Text is given the stored form separately.
struct Row {
  int Id;
  int YearValue;
  std::string Name;  // UTF-8
  std::string Rate;  // as the script writes it
};

// Name goes between the quotes as it stands, so a name with an apostrophe would end the literal
// early. Rate is left unquoted, so that "1/3" reaches the server as an expression and not as a
// string.
std::string Insert(const Row& r) {
  return "INSERT INTO V_IRS (ID_IRS_IRS, AA_CIVIL_IRS, DS_TABELA, TX_MARGINAL) VALUES (" + std::to_string(r.Id) +
         ", " + std::to_string(r.YearValue) + ", '" + r.Name + "', " + r.Rate + ");";
}

// A row as Rows gives it; rate: as stored (a script may write an expression).
QByteArray Text(const Row& r, const std::string& rate = {}) {
  return QByteArray::fromStdString(std::to_string(r.Id) + "|" + std::to_string(r.YearValue) + "|" + r.Name + "|" +
                                   (rate.empty() ? r.Rate : rate));
}

// Other years, which no load of 2024 may change unasked; the year's rows before a load; the
// rows of the year's file.
const std::vector<Row> Others = {{100, 2023, "Não casado", "0.1450"},
                                 {101, 2023, "Casado, único titular", "0.1300"},
                                 {200, 2025, "Não casado", "0.1250"}};
const std::vector<Row> OldRows = {{1, 2024, "Não casado", "0.0000"}, {2, 2024, "Casado, dois titulares", "0.1300"}};
// A row of the year that another connection adds.
const Row AddedRow = {13, 2024, "Acrescentada por outro posto", "0.0000"};
// Three rows, which is where the 3s in the expected "loaded" lines come from. The accents in the
// names matter to the character set cases: a wrongly decoded file stores different text.
const std::vector<Row> NewRows = {{10, 2024, "Pensões - Não casado", "0.0000"},
                                  {11, 2024, "Pensões - Casado, único titular", "0.1650"},
                                  {12, 2024, "Pensões - Casado, dois titulares", "0.2200"}};

// Lines ended by CR LF: a header comment, then head, the rows' INSERTs, then tail.
std::string ScriptText(const std::string& head, const std::vector<Row>& rows, const std::string& tail = {}) {
  std::string s = "/* Tabelas de retenção na fonte de IRS, 2024 */\r\n" + head;
  for (const Row& r : rows) s += Insert(r) + "\r\n";
  return s + tail;
}
// The same text as bytes, in the UTF-8 of these sources; the cases for other encodings convert the
// result of ScriptText instead.
QByteArray Script(const std::string& head, const std::vector<Row>& rows, const std::string& tail = {}) {
  return QByteArray::fromStdString(ScriptText(head, rows, tail));
}

// The Portuguese letters of these texts in code page 850 and in Windows-1252.
QByteArray Cp850(const std::string& utf8) {
  // Only the accented letters listed here are translated. Another one would fall through to
  // toLatin1 below and leave a file of mixed encodings, so a new test text with a further accent
  // needs its entry added first.
  static const std::vector<std::pair<QString, char>> Letters = {
      {"ã", '\xc6'}, {"õ", '\xe4'}, {"ç", '\x87'}, {"ú", '\xa3'}, {"ó", '\xa2'},
      {"é", '\x82'}, {"á", '\xa0'}, {"í", '\xa1'}, {"ê", '\x88'}, {"â", '\x83'}};
  QByteArray out;
  for (const QChar c : QString::fromStdString(utf8)) {
    const auto at = std::find_if(Letters.begin(), Letters.end(), [&](const auto& l) { return l.first == c; });
    if (at != Letters.end())
      out += at->second;
    else
      out += c.toLatin1();
  }
  return out;
}
// Latin-1 and Windows-1252 agree on the accented letters used here; they differ only in the range
// 0x80 to 0x9F, so a text with a dash or a euro sign could not be converted this way.
QByteArray Win1252(const std::string& utf8) { return QString::fromStdString(utf8).toLatin1(); }

// Every row of the table, "id|year|name|rate", by year and id.
QByteArrayList Rows(const TestDatabase& db) {
  return TableRows(db, "ID_IRS_IRS || '|' || AA_CIVIL_IRS || '|' || COALESCE(DS_TABELA, '') || '|' || TX_MARGINAL",
                   "VARCHAR(8000) CHARACTER SET UTF8");
}

void ResetRows(const TestDatabase& db, bool withOldRows) {
  std::vector<Row> rows = Others;
  if (withOldRows) rows.insert(rows.end(), OldRows.begin(), OldRows.end());
  ResetTable(db, rows);
}

// The loads reach the database embedded, or over TCP when TABELAS_LOAD_ACCESS is "tcp" (the test
// command runs the table so against each server version).
test_support::Access LoadAccess() {
  // Asked again at each use: the test database, the registry text and the unit loads all take
  // their access from here and so agree. Anything but exactly "tcp", "TCP" included, means
  // embedded.
  const char* access = std::getenv("TABELAS_LOAD_ACCESS");
  return access && std::string(access) == "tcp" ? test_support::Access::Tcp : test_support::Access::Embedded;
}

std::string UserHive(const std::string& path) {
  if (LoadAccess() == test_support::Access::Tcp)
    return fixture::UserHive("cpTCP_IP", path, test_support::TcpHost());
  return fixture::UserHive("cpLocal", path, "");
}

// NoRow for a file whose rows were all for other years.
QString ForOtherYears(const QString& years);
const QString NoRow = "O ficheiro IRS2024.sql não deixou nenhum registo do ano 2024 na Tabela de IRS; nada foi alterado.";
QString ForOtherYears(const QString& years) {
  return "O ficheiro IRS2024.sql não deixou nenhum registo do ano 2024 na Tabela de IRS (os seus registos eram de " +
         years + "); nada foi alterado.";
}
// The question after the script when other years' counts changed; "&Não" is the default.
QString OthersChanged(const QStringList& changes) {
  return "Aviso|warning|&Sim,&Não|default &Não|escape &Não|O ficheiro IRS2024.sql alterou os registos de outros anos "
         "na Tabela de IRS (registos antes → depois):\n" +
         changes.join('\n') + "\nSe continuar, estas alterações ficam gravadas com o ano 2024.\nDeseja continuar?";
}
QStringList OthersChangedLog(const QStringList& changes) {
  return QStringList{"O ficheiro IRS2024.sql alterou os registos de outros anos na Tabela de IRS (registos antes → "
                     "depois):"} +
         changes;
}

// The pre-flight's refusal: before anything is counted or deleted.
QString Refused(int line, const QString& reason) {
  return "O ficheiro IRS2024.sql não pode ser carregado: na linha " + QString::number(line) + ", " + reason + ".";
}
QString RefusedBox(int line, const QString& reason) { return Refusal(Refused(line, reason)); }

}  // namespace

class TestLoadOutcome : public QObject {
  Q_OBJECT

 private:
  // One database shared by all the tests except rowsWithNulls, which makes its own. Nothing is
  // restored at the end of a test, so each one starts by setting the rows it needs.
  std::unique_ptr<TestDatabase> FDb;

  // What one press of the shortcut led to. Log holds only the lines added since the press, not
  // those the window wrote when it opened.
  struct Press {
    bool Loaded = false;  // the load started and ended
    QStringList Boxes;
    QStringList Log;
  };
  // Alt+A while the year field has the focus (typed text is not brought into the range
  // before the shortcut), the boxes answered. The button's mnemonic clicks it a moment later:
  // waits for the load to start and end, or, when none is expected, long enough for one.
  static Press PressApply(LoadForm& form, const QStringList& answers, bool expectLoad = true) {
    Press press;
    // Only the number of lines matters here: the press's own lines are those after this many,
    // which relies on the log growing at its end.
    const QStringList before = LogLines(form);
    bool started = false;
    // The load is followed through the action's enabled state: disabled means it began, enabled
    // again after that means it ended. The changed signal also comes for other properties, so
    // being enabled counts only once started is set.
    const QMetaObject::Connection watch = QObject::connect(&form.actApply, &QAction::changed, [&] {
      if (!form.actApply.isEnabled())
        started = true;
      else if (started)
        press.Loaded = true;
    });
    // In place before the key is pressed, so that the first box already finds its answer.
    Answerer answerer(answers);
    QTest::keyClick(&form.dxAno, Qt::Key_A, Qt::AltModifier);
    if (expectLoad) {
      // qFail is called directly because QFAIL contains a plain return, which does not compile in
      // a function that returns a Press. The failure is recorded and the function goes on to
      // collect the boxes and the log.
      if (!QTest::qWaitFor([&] { return press.Loaded; }, 20000))
        QTest::qFail(started ? "waited 20 s for the load to end (\"&Aplicar\" enabled again)"
                             : "waited 20 s for the load to start and end",
                     __FILE__, __LINE__);
    } else
      static_cast<void>(QTest::qWaitFor([&] { return started; }, 500));
    // The lambda refers to local variables of this call, while the form lives on; left connected,
    // the next change of the action would write to variables that no longer exist.
    QObject::disconnect(watch);
    // A load that merely began counts as well, so a case that expects none fails even if the load
    // had not ended within its half second of waiting.
    press.Loaded = press.Loaded || started;
    press.Boxes = answerer.Seen;
    press.Log = LogLines(form).mid(before.size());
    return press;
  }

  // A window on the test database, shown, the year typed into its field.
  static void Open(LoadForm& form, const QString& yearText) {
    QVERIFY(form.ConnectionOk());
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    form.dxAno.setFocus();
    QTRY_VERIFY(form.dxAno.hasFocus());
    form.dxAno.selectAll();
    QTest::keyClicks(&form.dxAno, yearText);
    QCOMPARE(QString::fromStdString(form.dxAno.Text()), yearText);
  }

  // A window whose client library's entry points a test replaces, in a prefix of its own.
  struct FaultableWindow {
    explicit FaultableWindow(const TestDatabase& db) : Prefix(NoSettings, UserHive(db.Path())) {}
    TempPrefix Prefix;
    std::shared_ptr<FbClient> Client;
    std::unique_ptr<LoadForm> Form;
  };
  // The rows reset, with the year's old rows or without, the file IRS2024.sql written, then the
  // window made with a client library of its own and open on 2024, "&Aplicar" enabled. Its
  // checks leave only the helper: callers test QTest::currentTestFailed() after the call.
  void OpenFaultable(FaultableWindow& window, bool withOldRows, const QByteArray& script) const {
    ResetRows(*FDb, withOldRows);
    WriteFile("IRS2024.sql", script);
    if (QTest::currentTestFailed()) return;
    window.Client = std::make_shared<FbClient>();
    window.Client->Load();
    window.Form = std::make_unique<LoadForm>(window.Client);
    Open(*window.Form, "2024");
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY(window.Form->actApply.isEnabled());
  }

  // What no load may leave behind: the connection closed, its settings as designed.
  static void CheckNothingCarriedOver(LoadForm& form) {
    // A file can switch the dialect or the character set with SET SQL DIALECT and SET NAMES. The
    // connection has to be back at dialect 3 and an empty character set afterwards, or the next
    // load in the same window would start from the previous file's settings.
    QVERIFY(!form.IB_Conn.Connected());
    QVERIFY(!form.IBTxn.InTransaction());
    QCOMPARE(form.IB_Conn.SQLDialect(), 3);
    QCOMPARE(QString::fromStdString(form.IB_Conn.CharSet), QString());
  }

 private slots:
  // Runs once, before the other tests. The locale is set before any window or load exists, so
  // texts formatted with the default locale do not depend on the machine's settings.
  void initTestCase() {
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal));
    FDb = std::make_unique<TestDatabase>(Schema, LoadAccess());
  }

  // One load of 2024 from the press to the rows afterwards.
  void situations_data() {
    QTest::addColumn<bool>("oldRows");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QByteArrayList>("rows");
    QTest::addColumn<Through>("through");
    const QByteArrayList others = Texts(Others);
    const auto with = [&](const std::vector<Row>& year) {
      QByteArrayList all = {Text(Others[0]), Text(Others[1])};
      all += Texts(year);
      return all << Text(Others[2]);
    };
    const QByteArrayList old = with(OldRows);
    const QByteArrayList loaded = with(NewRows);

    // No statement to run: refused before the replace question.
    QTest::newRow("an empty file, rows: refused before the question")
        << true << QByteArray() << QStringList{"OK"} << QStringList{Plain(NoStatement)} << QStringList{NoStatement}
        << old << Window;
    QTest::newRow("comments only, no rows: refused")
        << false << QByteArray("/* IRS 2024 */\r\n-- nada por agora\r\n") << QStringList{"OK"}
        << QStringList{Plain(NoStatement)} << QStringList{NoStatement} << others << Unit;
    // The file leaves the year without rows: undone, the year keeps what it had, the years of its rows named.
    std::vector<Row> lastYear = NewRows;
    for (Row& r : lastYear) r.YearValue = 2023;
    QTest::newRow("last year's file under this year's name: refused, no second copy of 2023")
        << true << Script("SET SQL DIALECT 3;\r\n", lastYear) << QStringList{"&Sim", "OK"}
        << QStringList{Confirm(), Plain(ForOtherYears("2023"))}
        << LoadLines(true) + QStringList{ForOtherYears("2023"), HoldsLine(2)} << old << Unit;

    // The file changes other years: asked, "&Não" the default.
    const QStringList gone = {"2023: 2 → 0", "2025: 1 → 0"};
    const QByteArray deleteAll = Script("DELETE FROM V_IRS;\r\n", NewRows);
    const QString notSaved = "A carga do ficheiro IRS2024.sql não foi gravada; nada foi alterado.";
    QTest::newRow("DELETE FROM V_IRS first, Não: undone")
        << true << deleteAll << QStringList{"&Sim", "&Não"} << QStringList{Confirm(), OthersChanged(gone)}
        << LoadLines(true) + OthersChangedLog(gone) + QStringList{notSaved} << old << Unit;
    QTest::newRow("DELETE FROM V_IRS first, Enter answers the default Não")
        << true << deleteAll << QStringList{"&Sim", "Enter"} << QStringList{Confirm(), OthersChanged(gone)}
        << LoadLines(true) + OthersChangedLog(gone) + QStringList{notSaved} << old << Window;
    QTest::newRow("DELETE FROM V_IRS first, Sim: the operator's choice is committed")
        << true << deleteAll << QStringList{"&Sim", "&Sim", "OK"}
        << QStringList{Confirm(), OthersChanged(gone), Success()}
        << LoadLines(true) + OthersChangedLog(gone) + QStringList{LoadedLine(4, 3)} << Texts(NewRows) << Window;
    const Row added = {300, 2026, "Ano seguinte", "0.1000"};
    QTest::newRow("a row of another year added, no rows, Não: undone")
        << false << Script("", NewRows, Insert(added) + "\r\n") << QStringList{"&Não"}
        << QStringList{OthersChanged({"2026: 0 → 1"})}
        << LoadLines(false) + OthersChangedLog({"2026: 0 → 1"}) + QStringList{notSaved} << others << Unit;

    // The file changes the structure: asked first; a check that cannot run undoes the load.
    const QString kept = "foi desfeito o que o ficheiro não gravou por si";
    QTest::newRow("DROP VIEW V_IRS after the rows, Sim: the check cannot run, undone, the view kept")
        << true << Script("", NewRows, "DROP VIEW V_IRS;\r\n") << QStringList{"&Sim", "&Sim", "OK"}
        << QStringList{Lasting("", 0, "DROP VIEW V_IRS", 5), Confirm(), Failure()}
        << LastingLog("", 0, "DROP VIEW V_IRS", 5) + LoadLines(true) +
               IscError("335544569", {"Dynamic SQL Error", "SQL error code = -204", "Table unknown", "V_IRS",
                                      "At line 1, column \\d+"},
                        true) +
               QStringList{"Não foi possível verificar o que o ficheiro IRS2024.sql deixou na Tabela de IRS; " + kept + ".",
                           HoldsLine(2)}
        << old << Unit;
    QTest::newRow("COMMIT and CREATE TABLE: one question, Não: nothing changes")
        << true << Script("CREATE TABLE IRS_NOTAS (NOTA VARCHAR(20));\r\nCOMMIT;\r\n", NewRows)
        << QStringList{"&Não"} << QStringList{Lasting("COMMIT", 3, "CREATE TABLE IRS_NOTAS (NOTA VARCHAR(20))", 2)}
        << LastingLog("COMMIT", 3, "CREATE TABLE IRS_NOTAS (NOTA VARCHAR(20))", 2) + QStringList{NotLoaded}
        << old << Window;
    // The pre-flight names the line the runner would: behind SET TERM, a comment and CR LF.
    QTest::newRow("COMMIT behind SET TERM and a comment: held, its line is the runner's")
        << true << QByteArray("SET TERM ^ ;\r\n-- nota\r\nCOMMIT^\r\nSET TERM ; ^\r\n") + Script("", NewRows)
        << QStringList{"&Sim", "OK"} << QStringList{Confirm(), Success()}
        << QStringList{HeldLine(3)} + LoadLines(true) + QStringList{LoadedLine(3, 3)}
        << loaded << Unit;
    QTest::newRow("a failing CREATE behind SET TERM and a comment: the question and the error name line 3")
        << false << QByteArray("SET TERM ^ ;\r\n-- nota\r\nCREATE TABLE V_IRS (X INTEGER)^\r\n")
        << QStringList{"&Sim", "OK"} << QStringList{Lasting("", 0, "CREATE TABLE V_IRS (X INTEGER)", 3), Failure()}
        << LastingLog("", 0, "CREATE TABLE V_IRS (X INTEGER)", 3) + LoadLines(false) +
               IscError("335544351", {"unsuccessful metadata update", "CREATE TABLE V_IRS failed", ".*V_IRS.*"}) +
               QStringList{"A instrução que falhou começa na linha 3 do ficheiro IRS2024.sql: CREATE TABLE V_IRS (X "
                           "INTEGER)^",
                           HoldsLine(0)}
        << others << Unit;

    // A statement that would leave the load's attachment: refused before anything is counted.
    QTest::newRow("CREATE DATABASE: refused with its line, no file made")
        << true << Script("CREATE DATABASE 'NOVA.FDB';\r\n", NewRows) << QStringList{"OK"}
        << QStringList{RefusedBox(2, "a instrução \"CREATE DATABASE 'NOVA.FDB'\" cria, abre ou elimina uma ligação a uma "
                                  "base de dados, e a carga só trabalha na base de dados a que está ligada")}
        << QStringList{Refused(2, "a instrução \"CREATE DATABASE 'NOVA.FDB'\" cria, abre ou elimina uma ligação a uma "
                                  "base de dados, e a carga só trabalha na base de dados a que está ligada")}
        << old << Unit;

    // SET SQL DIALECT applies to the statements after it: 1/3 is 0.3333 in dialect 1.
    const std::vector<Row> thirds = {{10, 2024, "Um terço", "1/3"}, {11, 2024, "Dois terços", "2/3"}};
    QTest::newRow("SET SQL DIALECT 1: 1/3 stored as in isql")
        << false << Script("SET SQL DIALECT 1;\r\n", thirds) << QStringList{"OK"} << QStringList{Success()}
        << LoadLines(false) + QStringList{LoadedLine(2, 2)}
        << QByteArrayList{Text(Others[0]), Text(Others[1]), Text(thirds[0], "0.3333"), Text(thirds[1], "0.6667"),
                          Text(Others[2])} << Unit;

    // The character set is what the file says, else what its bytes show.
    const std::string rowsText = ScriptText("", NewRows);
    QTest::newRow("UTF-8 with a byte-order mark")
        << true << QByteArray("\xef\xbb\xbf") + Script("", NewRows) << QStringList{"&Sim", "OK"}
        << QStringList{Confirm(), Success()} << LoadLines(true) + QStringList{LoadedLine(3, 3)} << loaded << Unit;
    QTest::newRow("Windows-1252, loaded as before")
        << true << Win1252(rowsText) << QStringList{"&Sim", "OK"} << QStringList{Confirm(), Success()}
        << LoadLines(true) + QStringList{LoadedLine(3, 3)} << loaded << Unit;
    QTest::newRow("code page 850 with SET NAMES DOS850")
        << true << Cp850(ScriptText("SET NAMES DOS850;\r\n", NewRows)) << QStringList{"&Sim", "OK"}
        << QStringList{Confirm(), Success()} << LoadLines(true) + QStringList{LoadedLine(3, 3)} << loaded << Unit;
    QTest::newRow("code page 850 without SET NAMES: refused, SET NAMES DOS850 named")
        << true << Cp850(rowsText) << QStringList{"OK"}
        << QStringList{RefusedBox(1, "o texto está na página de código 850 (a da consola do Windows) e não em "
                                  "Windows-1252: \"retenção\" seria carregado como \"reten‡Æo\". Para o carregar, "
                                  "acrescente SET NAMES DOS850; no início do ficheiro, antes da primeira instrução (ou "
                                  "SET NAMES WIN1252; se o ficheiro estiver de facto em Windows-1252)")}
        << QStringList{Refused(1, "o texto está na página de código 850 (a da consola do Windows) e não em "
                                  "Windows-1252: \"retenção\" seria carregado como \"reten‡Æo\". Para o carregar, "
                                  "acrescente SET NAMES DOS850; no início do ficheiro, antes da primeira instrução (ou "
                                  "SET NAMES WIN1252; se o ficheiro estiver de facto em Windows-1252)")}
        << old << Window;
    QTest::newRow("UTF-8 with one Windows-1252 line: refused with that line")
        << true << Script("", NewRows) + Win1252(Insert({13, 2024, "Pensões - Viúvo", "0.0000"}) + "\r\n")
        << QStringList{"OK"}
        << QStringList{RefusedBox(5, "há bytes que não são UTF-8 num ficheiro que está em UTF-8 (texto noutra codificação, "
                                  "por exemplo Windows-1252, escrito com outro editor); guarde o ficheiro todo em UTF-8")}
        << QStringList{Refused(5, "há bytes que não são UTF-8 num ficheiro que está em UTF-8 (texto noutra codificação, "
                                  "por exemplo Windows-1252, escrito com outro editor); guarde o ficheiro todo em UTF-8")}
        << old << Unit;

    QTest::newRow("a file that keeps to its year: no question")
        << true << Script("SET SQL DIALECT 3;\r\n", NewRows) << QStringList{"&Sim", "OK"}
        << QStringList{Confirm(), Success()} << LoadLines(true) + QStringList{LoadedLine(3, 3)} << loaded << Unit;
  }
  void situations() {
    QFETCH(bool, oldRows);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, log);
    QFETCH(QByteArrayList, rows);
    QFETCH(Through, through);
    ResetRows(*FDb, oldRows);
    TempPrefix prefix(NoSettings, UserHive(FDb->Path()));
    WriteFile("IRS2024.sql", script);
    if (QTest::currentTestFailed()) return;
    const auto checkDatabase = [&] {
      QCOMPARE(Rows(*FDb), rows);
      QCOMPARE(FDb->QueryInt("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN ('V_IRS', 'IRS_NOTAS')"),
               1);
      QCOMPARE(QDir().entryList(QDir::Files), QStringList{"IRS2024.sql"});
    };
    if (through == Unit) {
      TLoadComponents parts;
      FDb->Configure(parts.Connection, LoadAccess());
      const UnitLoad load = RunUnitLoad(parts, AppTitle(), "2024", answers);
      CompareLines(load.Boxes, boxes);
      if (QTest::currentTestFailed()) return;
      CompareLines(load.Log, log);
      if (QTest::currentTestFailed()) return;
      QVERIFY(load.LeftClean);
      checkDatabase();
      return;
    }
    LoadForm form;
    Open(form, "2024");
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY(form.actApply.isEnabled());

    const Press press = PressApply(form, answers);
    QVERIFY(press.Loaded);
    CompareLines(press.Boxes, boxes);
    if (QTest::currentTestFailed()) return;
    CompareLines(press.Log, log);
    if (QTest::currentTestFailed()) return;
    CheckNothingCarriedOver(form);
    checkDatabase();
  }

  // The load's one value: how it ended, the question that stopped it, the year's rows before
  // and after, and whether the file's own commits stayed; a front end decides by it alone.
  void result_data() {
    // The three integer columns use -1 for "has no value", so that an optional left empty can be
    // told from a count of 0.
    QTest::addColumn<bool>("oldRows");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("declinedAt");  // -1: none
    QTest::addColumn<int>("before");      // -1: not counted
    QTest::addColumn<int>("after");       // -1: not counted again
    QTest::addColumn<bool>("scriptCommitted");
    QTest::addColumn<QString>("message");
    // Its ID 11 is also that of the second of the NewRows, so a script holding both fails on the
    // primary key at this row.
    const Row repeated = {11, 2024, "Repetida", "0.0000"};
    const QByteArray failing = Script("", {NewRows[0], NewRows[1], repeated});
    const QString failure = "Erro ao actualizar a Tabela de IRS.";
    QTest::newRow("loaded, confirmed") << false << Script("", NewRows) << QStringList{"OK"} << int(TLoadOutcome::loLoaded)
                                       << -1 << 0 << 3 << false << "A Tabela de IRS do ano 2024 foi inserida com sucesso.";
    // Declined after the count but before anything is deleted: the two rows were counted, and
    // nothing had to be counted again.
    QTest::newRow("the replace question, no") << true << Script("", NewRows) << QStringList{"&Não"}
                                              << int(TLoadOutcome::loDeclined) << int(TLoadQuestion::lqReplace) << 2
                                              << -1 << false << QString();
    // Unlike the replace question, this one comes before the year is counted, so there is no
    // number of rows before the load either.
    QTest::newRow("the file's own ROLLBACK, no") << true << Script("ROLLBACK;\r\n", NewRows) << QStringList{"&Não"}
                                               << int(TLoadOutcome::loDeclined) << int(TLoadQuestion::lqLasting) << -1
                                               << -1 << false << QString();
    QTest::newRow("other years changed, no")
        << true << Script("DELETE FROM V_IRS;\r\n", NewRows) << QStringList{"&Sim", "&Não"}
        << int(TLoadOutcome::loDeclined) << int(TLoadQuestion::lqOtherYears) << 2 << -1 << false << QString();
    // The DELETE matches nothing but is a statement, so the file is not refused as empty. The load
    // itself removed the old rows and none came in their place; it is undone, and the second count
    // finds the two again.
    QTest::newRow("no row of the year left: refused")
        << true << QByteArray("DELETE FROM V_IRS WHERE 1 = 0;\r\n") << QStringList{"&Sim", "OK"}
                                                      << int(TLoadOutcome::loRefused) << -1 << 2 << 2 << false << NoRow;
    QTest::newRow("a statement fails: rolled back") << true << failing << QStringList{"&Sim", "OK"}
                                                    << int(TLoadOutcome::loFailed) << -1 << 2 << 2 << false << failure;
    // Without a structure change the file's COMMIT is held back, so the failing INSERT after it
    // still undoes everything, the deletion of the old rows included.
    QTest::newRow("a statement fails after the file's COMMIT: held, rolled back whole")
        << true << Script("", {NewRows[0], NewRows[1]}, "COMMIT;\r\n" + Insert(repeated) + "\r\n")
        << QStringList{"&Sim", "OK"} << int(TLoadOutcome::loFailed) << -1 << 2 << 2 << false << failure;
    QTest::newRow("a statement fails after a structure change's COMMIT: what it committed stays, the box says so")
        << true
        << Script("CREATE TABLE IRS_FICA (A INTEGER);\r\n", {NewRows[0], NewRows[1]},
                  "COMMIT;\r\n" + Insert(repeated) + "\r\n")
        << QStringList{"&Sim", "&Sim", "OK"} << int(TLoadOutcome::loFailed) << -1 << 2 << 2 << true
        << failure + "\nParte do carregamento ficou gravada: o ficheiro IRS2024.sql gravou por si até à linha 5, e o "
                     "ano 2024 tem agora 2 registos na Tabela de IRS.";
    QTest::newRow("refused by the pre-flight: nothing counted")
        << true << Script("CREATE DATABASE 'NOVA.FDB';\r\n", NewRows) << QStringList{"OK"}
        << int(TLoadOutcome::loFailed) << -1 << -1 << -1 << false
        << "O ficheiro IRS2024.sql não pode ser carregado: na linha 2, a instrução \"CREATE DATABASE 'NOVA.FDB'\" cria, "
           "abre ou elimina uma ligação a uma base de dados, e a carga só trabalha na base de dados a que está "
           "ligada.\nNada foi alterado na Tabela de IRS.";
  }
  void result() {
    QFETCH(bool, oldRows);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, answers);
    QFETCH(int, outcome);
    QFETCH(int, declinedAt);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(bool, scriptCommitted);
    QFETCH(QString, message);
    ResetRows(*FDb, oldRows);
    TempPrefix prefix(NoSettings, NoSettings);
    WriteFile("IRS2024.sql", script);
    if (QTest::currentTestFailed()) return;
    TLoadComponents parts;
    FDb->Configure(parts.Connection, LoadAccess());
    const UnitLoad load = RunUnitLoad(parts, AppTitle(), "2024", answers);
    const TYearLoadResult& r = load.Result;
    // Turns a count that was never made into the -1 of the table.
    const auto count = [](const std::optional<int64_t>& n) { return n ? int(*n) : -1; };
    QCOMPARE(int(r.Outcome), outcome);
    QCOMPARE(r.DeclinedAt ? int(*r.DeclinedAt) : -1, declinedAt);
    QCOMPARE(count(r.RowsBefore), before);
    QCOMPARE(count(r.RowsAfter), after);
    QCOMPARE(r.ScriptCommitted, scriptCommitted);
    // In each of these cases the load is confirmed exactly when it ended as loaded; a load that is
    // committed but not confirmed is the subject of afterTheCommit.
    QCOMPARE(r.Confirmed, r.Outcome == TLoadOutcome::loLoaded);
    QCOMPARE(QString::fromStdString(r.Message), message);
    if (r.Outcome == TLoadOutcome::loLoaded) QCOMPARE(r.Statements, int64_t(3));
    QVERIFY(load.LeftClean);
    // Checks the reported count against the table itself. Where the load did not count again,
    // nothing may have changed, so the year still holds what ResetRows gave it: two rows or none.
    QCOMPARE(FDb->QueryInt("SELECT COUNT(*) FROM IRS_TABELAS WHERE AA_CIVIL_IRS = 2024"),
             after >= 0 ? after : (oldRows ? 2 : 0));
  }

  // A table whose rows may lack a year or an ID: the counts count the ID, rows without a year are
  // a year of their own ("sem ano"), before and after the run and in the refusal.
  void rowsWithNulls() {
    // A table of its own, because both columns are NOT NULL in the shared one.
    TestDatabase db({"CREATE TABLE IRS_NULOS (ID_IRS_IRS INTEGER, AA_CIVIL_IRS INTEGER)",
                     "CREATE VIEW V_IRS AS SELECT ID_IRS_IRS, AA_CIVIL_IRS FROM IRS_NULOS"},
                    LoadAccess());
    // Takes the values as SQL text, so that "NULL" can stand for a missing ID or year. The
    // statement has no terminator here, for Execute; insert adds the semicolon and line end a
    // script file needs.
    const auto row = [](const char* id, const char* year) {
      return std::string("INSERT INTO V_IRS (ID_IRS_IRS, AA_CIVIL_IRS) VALUES (") + id + ", " + year + ")";
    };
    const auto insert = [&](const char* id, const char* year) { return row(id, year) + ";\r\n"; };
    const std::vector<std::string> before = {"DELETE FROM IRS_NULOS", row("1", "NULL"), row("2", "2023"),
                                             row("NULL", "2023"), row("3", "2024"), row("NULL", "2024")};
    TempPrefix prefix(NoSettings, NoSettings);
    TLoadComponents parts;
    db.Configure(parts.Connection, LoadAccess());
    // One row has no year before the load and the file adds IDs 11 and 12 without one, so the
    // count goes from 1 to 3. The year 2023 is untouched and not listed.
    const QStringList changed = {"sem ano: 1 → 3"};

    db.Execute(before);
    WriteFile("IRS2024.sql", QByteArray::fromStdString(insert("10", "2024") + insert("NULL", "2024") +
                                                       insert("11", "NULL") + insert("12", "NULL")));
    const UnitLoad loaded = RunUnitLoad(parts, AppTitle(), "2024", {"&Sim", "&Sim", "OK"});
    CompareLines(loaded.Boxes, {Confirm(), OthersChanged(changed), Success()});
    // Four statements ran, but the year counts one row: of the two added for 2024, the one whose
    // ID is NULL is not counted.
    CompareLines(loaded.Log, LoadLines(true) + OthersChangedLog(changed) + QStringList{LoadedLine(4, 1)});
    // Two rows of 2024 were there, ID 3 and one without an ID; again only the first counts.
    QCOMPARE(loaded.Result.RowsBefore.value_or(-1), int64_t(1));
    QCOMPARE(loaded.Result.RowsAfter.value_or(-1), int64_t(1));
    QVERIFY(loaded.Result.Confirmed);

    // The first load was committed, so the five starting rows are put back before the second.
    db.Execute(before);
    WriteFile("IRS2024.sql", QByteArray::fromStdString(insert("10", "2023") + insert("11", "NULL")));
    const UnitLoad refused = RunUnitLoad(parts, AppTitle(), "2024", {"&Sim", "OK"});
    // The rows without a year are named first, ahead of the numbered years.
    const QString message = ForOtherYears("sem ano, 2023");
    CompareLines(refused.Boxes, {Confirm(), Plain(message)});
    QCOMPARE(refused.Result.Outcome, TLoadOutcome::loRefused);
    // All five starting rows are back, those without an ID or a year included; COUNT(*) sees them
    // where a count of the ID would not.
    QCOMPARE(db.QueryInt("SELECT COUNT(*) FROM IRS_NULOS", LoadAccess()), 5);
  }

  // A year text outside 0 .. the current year, or no whole number, never loads, though its
  // file is there: "&Aplicar" is off with the reason, its shortcut does nothing, and the load
  // itself refuses the text before anything is read or counted.
  void yearOutsideTheField_data() {
    QTest::addColumn<QString>("yearText");
    QTest::addColumn<QString>("reason");  // empty: a year that loads
    const QString range = "um número inteiro de 0 a " + QString::number(CurrentYear);
    const QString next = QString::number(CurrentYear + 1);
    QTest::newRow("the next year") << next << "O ano \"" + next + "\" não é válido: tem de ser " + range + ".";
    QTest::newRow("-1") << "-1" << "O ano \"-1\" não é válido: tem de ser " + range + ".";
    QTest::newRow("40000") << "40000" << "O ano \"40000\" não é válido: tem de ser " + range + ".";
    QTest::newRow("beyond 32 bits") << "99999999999" << "O ano \"99999999999\" não é válido: tem de ser " + range + ".";
    QTest::newRow("no whole number") << "2024-1" << "O ano \"2024-1\" não é válido: tem de ser " + range + ".";
    QTest::newRow("a year in range loads the same way") << "2024" << QString();
  }
  void yearOutsideTheField() {
    QFETCH(QString, yearText);
    QFETCH(QString, reason);
    ResetRows(*FDb, false);
    TempPrefix prefix(NoSettings, UserHive(FDb->Path()));
    std::vector<Row> rows = NewRows;
    for (Row& r : rows) r.YearValue = yearText.toInt();
    WriteFile("IRS" + yearText + ".sql", Script("", reason.isEmpty() ? rows : NewRows));
    if (QTest::currentTestFailed()) return;
    LoadForm form;
    Open(form, yearText);
    if (QTest::currentTestFailed()) return;
    RunIdle(50);
    QCOMPARE(form.actApply.isEnabled(), reason.isEmpty());
    QCOMPARE(form.Button2.toolTip(), reason);
    QCOMPARE(form.dxAno.toolTip(), reason);

    const Press press = PressApply(form, {"OK"}, reason.isEmpty());
    QCOMPARE(press.Loaded, reason.isEmpty());
    if (reason.isEmpty()) {
      CompareLines(press.Boxes, {Success()});
      QCOMPARE(Rows(*FDb).size(), qsizetype(Others.size() + NewRows.size()));
      return;
    }
    CompareLines(press.Boxes, {});
    CompareLines(press.Log, {});
    QVERIFY(form.dxAno.hasFocus());
    QCOMPARE(QString::fromStdString(form.dxAno.Text()), yearText);

    const QStringList before = LogLines(form);
    Answerer answerer({"OK"});
    form.LoadYearTable();
    CompareLines(answerer.Seen, {Failure()});
    CompareLines(LogLines(form).mid(before.size()), {reason});
    QCOMPARE(Rows(*FDb), Texts(Others));
    CheckNothingCarriedOver(form);
  }

  // After the commit, success only when the year counted again holds what the check before
  // the commit found; otherwise the box says the table was committed but not confirmed.
  void afterTheCommit_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("log");
    const QString committed = "A Tabela de IRS do ano 2024 foi gravada, mas não foi possível confirmá-la: ";
    const QString counts = "antes de gravar o ano tinha 3 registos e contado de novo tem 4 registos.";
    QTest::newRow("the recount fails")
        << "recount fails"
        << "~" + QRegularExpression::escape(AppTitle() + "|warning|OK|default OK|escape OK|" + committed +
                                            "os registos do ano não puderam ser contados de novo.\n") +
               "ISC ERROR CODE:335544741\n\nISC ERROR MESSAGE:\nconnection lost to database\n.*"
        << LoadLines(false) + QStringList{"Não foi possível contar de novo os registos do ano 2024:"} +
               IscError("335544741", {"connection lost to database"}, true);
    QTest::newRow("another connection adds a row of the year at once")
        << "row added" << AppTitle() + "|warning|OK|default OK|escape OK|" + committed + counts
        << LoadLines(false) + QStringList{"A Tabela de IRS do ano 2024 foi gravada; " + counts};
  }
  void afterTheCommit() {
    QFETCH(QString, fault);
    QFETCH(QString, box);
    QFETCH(QStringList, log);
    FaultableWindow window(*FDb);
    OpenFaultable(window, false, Script("", NewRows));
    if (QTest::currentTestFailed()) return;
    const std::shared_ptr<FbClient> client = window.Client;
    LoadForm& form = *window.Form;

    // The real commit does its work; then the fault, once.
    static decltype(&::isc_commit_transaction) realCommit;
    static decltype(&::isc_dsql_prepare) realPrepare;
    static bool failNextPrepare;
    static const TestDatabase* addTo;
    realCommit = client->isc_commit_transaction;
    realPrepare = client->isc_dsql_prepare;
    failNextPrepare = false;
    addTo = fault == "row added" ? FDb.get() : nullptr;
    client->isc_commit_transaction = [](ISC_STATUS* status, isc_tr_handle* tr) -> ISC_STATUS {
      const ISC_STATUS result = realCommit(status, tr);
      if (addTo)
        addTo->Execute({Insert({13, 2024, "Acrescentada por outro posto", "0.0000"})});
      else
        failNextPrepare = true;
      addTo = nullptr;
      return result;
    };
    client->isc_dsql_prepare = [](ISC_STATUS* status, isc_tr_handle* tr, isc_stmt_handle* stmt, unsigned short length,
                                  const ISC_SCHAR* text, unsigned short dialect, XSQLDA* sqlda) -> ISC_STATUS {
      if (!failNextPrepare) return realPrepare(status, tr, stmt, length, text, dialect, sqlda);
      failNextPrepare = false;
      status[0] = isc_arg_gds;
      status[1] = isc_lost_db_connection;
      status[2] = isc_arg_end;
      return status[1];
    };
    const Press press = PressApply(form, {"OK"});
    client->isc_commit_transaction = realCommit;
    QVERIFY(press.Loaded);
    client->isc_dsql_prepare = realPrepare;
    CompareLines(press.Boxes, {box});
    if (QTest::currentTestFailed()) return;
    CompareLines(press.Log, log);
    if (QTest::currentTestFailed()) return;
    // The load is committed whatever the recount found.
    QCOMPARE(FDb->QueryInt("SELECT COUNT(*) FROM IRS_TABELAS WHERE AA_CIVIL_IRS = 2024 AND ID_IRS_IRS < 13"), 3);
    CheckNothingCarriedOver(form);
  }

  // The commit's answer lost (the connection reset under it), after the server committed or
  // before: the window finds out on a new connection which, and shows the success box with
  // one more line, or the failure box with nothing changed.
  void lostCommitAnswer_data() {
    QTest::addColumn<bool>("landed");
    QTest::addColumn<bool>("added");  // another connection adds a row of the year at once
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QByteArrayList>("rows");
    // Every row, by year and id, with these of 2024.
    const auto withYear = [](const std::vector<Row>& year) {
      std::vector<Row> all = {Others[0], Others[1]};
      all.insert(all.end(), year.begin(), year.end());
      all.push_back(Others[2]);
      return Texts(all);
    };
    const QStringList lost = IscError("335544726", {"Error reading data from the connection\\."}) +
                             QStringList{"A ligação à Base de Dados foi interrompida durante a gravação: não se sabe "
                                         "se a gravação chegou a ser feita.",
                                         "A verificar numa nova ligação à Base de Dados se o ano 2024 foi gravado."};
    const QString committed = "A Tabela de IRS do ano 2024 foi inserida com sucesso.\nA resposta do servidor à gravação "
                              "perdeu-se; o ano 2024 foi verificado depois, numa nova ligação, e tem o que a carga "
                              "gravou (%1 registos).";
    const QString notCommitted = "Erro ao actualizar a Tabela de IRS.\nA resposta do servidor à gravação perdeu-se; "
                                 "verificado depois, numa nova ligação, o ano 2024 tem o que tinha antes da carga (2 "
                                 "registos): a gravação não foi feita e nada foi alterado.";
    const QStringList notCommittedLog = LoadLines(true) + lost + QStringList{"O ano 2024 tem agora 2 registos na Tabela de IRS."};
    QTest::newRow("committed") << true << false << Script("", NewRows) << QStringList{Confirm(), Plain(committed.arg(3))}
                               << LoadLines(true) + lost + QStringList{LoadedLine(3, 3)} << withYear(NewRows);
    QTest::newRow("not committed") << false << false << Script("", NewRows) << QStringList{Confirm(), Plain(notCommitted)}
                                   << notCommittedLog << withYear(OldRows);
    // A corrected file: the same rows, their rates swapped. The count cannot tell it apart.
    const std::vector<Row> swapped = {{1, 2024, "Não casado", "0.1300"}, {2, 2024, "Casado, dois titulares", "0.0000"}};
    QTest::newRow("rates swapped, committed") << true << false << Script("", swapped)
                                              << QStringList{Confirm(), Plain(committed.arg(2))}
                                              << LoadLines(true) + lost + QStringList{LoadedLine(2, 2)}
                                              << withYear(swapped);
    QTest::newRow("rates swapped, not committed") << false << false << Script("", swapped)
                                                  << QStringList{Confirm(), Plain(notCommitted)} << notCommittedLog
                                                  << withYear(OldRows);
    // Neither what the year held nor what the load left: not known, and said so.
    std::vector<Row> added = NewRows;
    added.push_back(AddedRow);
    QTest::newRow("committed, and a row added at once")
        << true << true << Script("", NewRows)
        << QStringList{Confirm(),
                       AppTitle() + "|warning|OK|default OK|escape OK|Não se sabe se a Tabela de IRS do ano 2024 foi "
                                    "gravada: a resposta do servidor à gravação perdeu-se e o ano não tem agora nem os "
                                    "registos de antes da carga nem os que a carga deixava: outra ligação pode tê-lo "
                                    "alterado entretanto.\nAntes da carga o ano tinha 2 registos e a carga deixava-o "
                                    "com 3 registos; numa nova ligação tem agora 4 registos.\nVerifique na aplicação "
                                    "os registos do ano 2024; se não forem os do ficheiro IRS2024.sql, carregue-o de "
                                    "novo."}
        << LoadLines(true) + lost << withYear(added);
  }
  void lostCommitAnswer() {
    QFETCH(bool, landed);
    QFETCH(bool, added);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, log);
    QFETCH(QByteArrayList, rows);
    FaultableWindow window(*FDb);
    OpenFaultable(window, true, script);
    if (QTest::currentTestFailed()) return;
    const std::shared_ptr<FbClient> client = window.Client;
    LoadForm& form = *window.Form;

    // The load's commit, done or not, then answered as by a connection reset under it; the
    // commits after it as they are.
    static decltype(&::isc_commit_transaction) realCommit;
    static bool commit;
    static bool faulted;
    static const TestDatabase* addTo;
    realCommit = client->isc_commit_transaction;
    commit = landed;
    faulted = false;
    addTo = added ? FDb.get() : nullptr;
    client->isc_commit_transaction = [](ISC_STATUS* status, isc_tr_handle* tr) -> ISC_STATUS {
      if (faulted) return realCommit(status, tr);
      faulted = true;
      if (commit) realCommit(status, tr);
      if (addTo) addTo->Execute({Insert(AddedRow)});
      status[0] = isc_arg_gds;
      status[1] = isc_net_read_err;
      status[2] = isc_arg_end;
      return status[1];
    };
    const Press press = PressApply(form, {"&Sim", "OK"});
    client->isc_commit_transaction = realCommit;
    QVERIFY(press.Loaded);
    CompareLines(press.Log, log);
    if (QTest::currentTestFailed()) return;
    CompareLines(press.Boxes, boxes);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(Rows(*FDb), rows);
    CheckNothingCarriedOver(form);
  }

  // The answer to the file's own COMMIT lost (a file let commit by itself): the window's warning
  // says that what that COMMIT did is not known, never that the file committed up to its line.
  // The COMMIT is answered as by a connection reset under it, without being done.
  void ownCommitAnswerLost() {
    ResetRows(*FDb, true);
    TempPrefix prefix(NoSettings, UserHive(FDb->Path()));
    WriteFile("IRS2024.sql", Script("CREATE TABLE IRS_NOTAS (NOTA VARCHAR(20));\r\n", NewRows, "COMMIT;\r\n"));
    if (QTest::currentTestFailed()) return;
    auto client = std::make_shared<FbClient>();
    client->Load();
    LoadForm form(client);
    Open(form, "2024");
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY(form.actApply.isEnabled());
    static decltype(&::isc_dsql_execute_immediate) realImmediate;
    realImmediate = client->isc_dsql_execute_immediate;
    client->isc_dsql_execute_immediate = [](ISC_STATUS* status, isc_db_handle* db, isc_tr_handle* tr,
                                            unsigned short length, const ISC_SCHAR* text, unsigned short dialect,
                                            const XSQLDA* sqlda) -> ISC_STATUS {
      if (std::string_view(text, length ? length : std::strlen(text)) != "COMMIT")
        return realImmediate(status, db, tr, length, text, dialect, sqlda);
      status[0] = isc_arg_gds;
      status[1] = isc_net_read_err;
      status[2] = isc_arg_end;
      return status[1];
    };
    const Press press = PressApply(form, {"&Sim", "&Sim", "OK"});
    client->isc_dsql_execute_immediate = realImmediate;
    QVERIFY(press.Loaded);
    const QString create = "CREATE TABLE IRS_NOTAS (NOTA VARCHAR(20))";
    CompareLines(press.Log, LastingLog("COMMIT", 6, create, 2) + LoadLines(true) +
                                IscError("335544726", {"Error reading data from the connection\\."}));
    if (QTest::currentTestFailed()) return;
    CompareLines(press.Boxes,
                 {Lasting("COMMIT", 6, create, 2), Confirm(),
                  AppTitle() + "|warning|OK|default OK|escape OK|Não se sabe o que ficou gravado na Tabela de IRS do "
                               "ano 2024: a resposta do servidor ao COMMIT da linha 6 do ficheiro IRS2024.sql "
                               "perdeu-se (a ligação à Base de Dados foi interrompida), pelo que o que veio antes dele "
                               "pode ter sido gravado ou não; nada depois dele foi executado.\nVerifique na aplicação "
                               "os registos do ano 2024; se não forem os do ficheiro IRS2024.sql, carregue-o de novo."});
    if (QTest::currentTestFailed()) return;
    // Not done: the server rolled the whole load back.
    std::vector<Row> old = Others;
    old.insert(old.begin() + 2, OldRows.begin(), OldRows.end());
    QCOMPARE(Rows(*FDb), Texts(old));
    CheckNothingCarriedOver(form);
  }
};

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  // The tests open and close one window after another; by default, closing the last one would ask
  // the application to quit while tests are still to run.
  app.setQuitOnLastWindowClosed(false);
  fixture::UnansweredBoxes unanswered;
  // Declared after the application, so the test object and its database are gone before the
  // application is.
  TestLoadOutcome test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_loadoutcome.moc"
