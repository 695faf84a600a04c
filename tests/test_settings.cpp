// The settings procedure on a real window and a real database: the registry root, the legacy
// move, the three settings, the log lines and the connection test's outcome.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "support/WindowFixture.h"
#include "app/TApplication.h"
#include "load/DatabaseSettings.h"
#include "platform/db/FbClient.h"
#include "platform/registry/Registry.h"
#include "support/TestDatabase.h"

using namespace fixture;

namespace {

// Expected lines: "%DB%" stands for the database's path; "~re" matches one line by a
// regular expression; "..." matches any number of lines.
bool Matches(QStringList actual, const QStringList& expected, QString& why) {
  qsizetype a = 0;
  for (qsizetype e = 0; e < expected.size(); ++e) {
    const QString& want = expected[e];
    if (want == "...") {
      // Lazily: find the first position from which the rest matches.
      const QStringList rest = expected.mid(e + 1);
      // The bound includes actual.size(): a "..." at the end leaves an empty rest, which matches
      // only an empty remainder, so the loop must be able to reach that position.
      for (qsizetype from = a; from <= actual.size(); ++from) {
        // Why a single attempt failed says little, so it is dropped; when all positions fail, one
        // message for the whole wildcard is given instead.
        QString ignored;
        if (Matches(actual.mid(from), rest, ignored)) return true;
      }
      why = "nothing after line " + QString::number(a) + " matches the rest";
      return false;
    }
    // Must come before actual[a] is read: with fewer lines than patterns the index would run past
    // the list.
    if (a >= actual.size()) {
      why = "missing line " + QString::number(a) + ": " + want;
      return false;
    }
    // The expression is anchored at both ends, so it has to cover the whole line. Lines without
    // "~" are compared literally, so dots, brackets and backslashes in messages and paths need no
    // escaping.
    const bool ok = want.startsWith('~') ? QRegularExpression("^" + want.mid(1) + "$").match(actual[a]).hasMatch()
                                         : actual[a] == want;
    if (!ok) {
      // Line numbers in the reasons count from 0.
      why = "line " + QString::number(a) + ": \"" + actual[a] + "\", expected \"" + want + "\"";
      return false;
    }
    ++a;
  }
  // Lines left over are a failure too: the expected list describes the whole log, unless a "..."
  // allows for more.
  if (a != actual.size()) {
    why = "extra line " + QString::number(a) + ": " + actual[a];
    return false;
  }
  return true;
}

// What follows the settings lines when the connection test passes. Failing cases share the first
// of the two lines and then spell out their own.
const QStringList SuccessTail = {"A Ligar á Base de Dados", "Teste de ligação á Base de Dados concluido com sucesso"};

// Keeps %PREFIX% as a marker, because the prefix's path is known only once a test has made it.
// Each user fills it in on its own copy, as replace() changes the string in place.
const QString UnmappedDrive = "A unidade D: do caminho \"D:\\Dados\\X.FDB\" não está mapeada no prefixo do Wine: "
                              "em \"%PREFIX%/dosdevices\" não há nenhuma ligação \"d:\" que leve a uma pasta.";

// Where the settings were looked for: the key under the root, and the root's hive file.
QString Location(const QString& root, const QString& hive) {
  // Root and hive go together: HKEY_LOCAL_MACHINE with system.reg, HKEY_CURRENT_USER with
  // user.reg. The result still holds %PREFIX%, which the caller has to replace.
  return "As configurações foram procuradas na chave " + root +
         "\\Software\\Nordel\\Lumara\\Módulos\\V\\BaseDados do ficheiro %PREFIX%/" + hive + ".";
}

// The texts are shown as the registry stores them, not as interpreted. An empty value still gives
// its line, ending in the blank after the dash: "Servidor - ".
QStringList SettingsLines(const QString& protocolo, const QString& caminho, const QString& servidor) {
  return {"Configurações da ligação:", "Protocolo - " + protocolo, "Caminho - " + caminho, "Servidor - " + servidor};
}

}  // namespace

// Each test writes the registry files of a temporary prefix first and creates the form afterwards:
// the form loads its settings and tests the connection while it is being constructed, so its log
// is complete by the next statement. Anything the form should find must therefore exist before
// that line.
class TestSettings : public QObject {
  Q_OBJECT

 private:
  // One database for all tests, created by initTestCase, which Qt Test runs before the other
  // slots.
  std::unique_ptr<test_support::TestDatabase> FDb;

 private slots:
  void initTestCase() { FDb = std::make_unique<test_support::TestDatabase>(); }

  // The stored protocol text: only its fifth character decides.
  void protocolFromText_data() {
    // Among the rows, 'P' in fifth place gives TCP/IP, 't' NetBEUI and 'v' Novell; the others give
    // the local protocol. In "cpTCP_IP" the characters are c, p, T, C, P, so the fifth is 'P'.
    // Case counts: 'T' and 'V' fall back to local.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("protocol");
    QTest::newRow("cpLocal") << "cpLocal" << int(cpLocal);
    QTest::newRow("cpNetBEUI") << "cpNetBEUI" << int(cpNetBEUI);
    QTest::newRow("cpTCP_IP") << "cpTCP_IP" << int(cpTCP_IP);
    QTest::newRow("cpNovell") << "cpNovell" << int(cpNovell);
    QTest::newRow("CPTCP_IP: fifth is P") << "CPTCP_IP" << int(cpTCP_IP);
    QTest::newRow("TCP/IP: fifth is I") << "TCP/IP" << int(cpLocal);
    QTest::newRow("cpnetbeui: fifth is t") << "cpnetbeui" << int(cpNetBEUI);
    QTest::newRow("CPNETBEUI: fifth is T") << "CPNETBEUI" << int(cpLocal);
    QTest::newRow("cpNOVELL: fifth is V") << "cpNOVELL" << int(cpLocal);
    // Shorter than five characters: there is no fifth one to look at, and the result is the local
    // protocol.
    QTest::newRow("four characters") << "cpTC" << int(cpLocal);
    QTest::newRow("abc") << "abc" << int(cpLocal);
    QTest::newRow("empty") << "" << int(cpLocal);
    QTest::newRow("xxxxP and more") << "xxxxPyz" << int(cpTCP_IP);
  }
  void protocolFromText() {
    QFETCH(QString, text);
    QFETCH(int, protocol);
    QCOMPARE(int(ProtocolFromText(text.toStdString())), protocol);
  }

  // LoadSettings as the operator sees it in the log, for each state of the registry.
  void loadSettings_data() {
    // The first two columns are the full contents of system.reg and user.reg. Paths appear as
    // markers such as %DB%, which loadSettings replaces in the hives and in the expected log
    // alike.
    QTest::addColumn<QString>("systemReg");
    QTest::addColumn<QString>("userReg");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("ok");

    // The building blocks of the rows: "machine" and "user" are hives without keys, and "ok" is a
    // section with working settings that can be appended to either.
    const QString ok = QString::fromStdString(SettingsSection("cpLocal", "%DB%", ""));
    const QString machine = QString::fromStdString(Hive(MachineRoot, ""));
    const QString user = QString::fromStdString(Hive(UserRoot, ""));

    QTest::newRow("settings under the user's root")
        << machine << user + ok << SettingsLines("cpLocal", "%DB%", "") + SuccessTail << true;
    QTest::newRow("settings under the machine's root")
        << machine + ok << user << SettingsLines("cpLocal", "%DB%", "") + SuccessTail << true;
    // The machine's key here is Outro, not the settings key: having Nordel under the machine's
    // root is enough to choose that root. The good settings of the user are then passed over, the
    // path reads empty and the connection test fails.
    QTest::newRow("the machine has Nordel: the user's settings are not seen")
        << machine + QString::fromStdString("\n" + KeyLine("Software\\\\Nordel\\\\Outro") + "\"X\"=\"1\"\n")
        << user + ok
        << SettingsLines("", "", "") + QStringList{"A Ligar á Base de Dados", "DatabaseName cannot be blank",
                                                  "Erro de ligação á Base de Dados.",
                                                  Location("HKEY_LOCAL_MACHINE", "system.reg")}
        << false;
    // With no Nordel key under the machine's root, the user's root is the one searched, as the
    // last line shows.
    QTest::newRow("no settings key")
        << machine << user
        << SettingsLines("", "", "") + QStringList{"A Ligar á Base de Dados", "DatabaseName cannot be blank",
                                                  "Erro de ligação á Base de Dados.",
                                                  Location("HKEY_CURRENT_USER", "user.reg")}
        << false;
    // The wrong type ends the loading early: the expected log has neither the settings lines nor
    // the start of a connection test.
    QTest::newRow("a value that is not text")
        << machine
        << user + QString::fromStdString("\n" + KeyLine(SettingsKey) +
                                         "\"Caminho\"=dword:00000001\n\"Protocolo\"=\"cpLocal\"\n")
        << QStringList{"Tipo de dados inválido para 'Caminho'", "Erro ao carregar configurações da Base de Dados.",
                       Location("HKEY_CURRENT_USER", "user.reg")}
        << false;
    // The fifth character of "TCP/IP" is 'I', so the connection is local and succeeds although the
    // server is given as "nenhum". The log still shows the stored text, not the protocol in use.
    QTest::newRow("the log shows the protocol as stored")
        << machine << user + QString::fromStdString(SettingsSection("TCP/IP", "%DB%", "nenhum"))
        << SettingsLines("TCP/IP", "%DB%", "nenhum") + SuccessTail << true;
    // str(2) is how the hive file marks an expandable string. %HOST% becomes %COMPUTERNAME% in the
    // hive and in the expected log, so the row fails if the variable is expanded on the way.
    QTest::newRow("an expandable string is taken as stored")
        << machine
        << user + QString::fromStdString("\n" + KeyLine(SettingsKey) +
                                         "\"Caminho\"=str(2):\"%DB%\"\n\"Servidor\"=str(2):\"%HOST%\"\n")
        << SettingsLines("", "%DB%", "%HOST%") + SuccessTail << true;
    // Without a protocol text the local protocol applies, so the path alone is enough to connect.
    QTest::newRow("a missing value reads empty")
        << machine << user + QString::fromStdString(SettingsSection(nullptr, "%DB%", nullptr))
        << SettingsLines("", "%DB%", "") + SuccessTail << true;
    // The client library words part of this error, so the row fixes only the headings, a numeric
    // code and a line naming the file. No line about the searched key follows, since the settings
    // themselves were found.
    QTest::newRow("a wrong path")
        << machine << user + QString::fromStdString(SettingsSection("cpLocal", "%DIR%/nao-existe.fdb", ""))
        << SettingsLines("cpLocal", "%DIR%/nao-existe.fdb", "") +
               QStringList{"A Ligar á Base de Dados", "~ISC ERROR CODE:\\d+", "", "ISC ERROR MESSAGE:",
                           "...", "~.*nao-existe\\.fdb.*", "...", "", "Erro de ligação á Base de Dados."}
        << false;
    // Refused with a text of its own and no ISC lines, unlike a path that reaches the database
    // library.
    QTest::newRow("drive letter, colon, no backslash")
        << machine << user + QString::fromStdString(SettingsSection("cpLocal", "C:data", ""))
        << SettingsLines("cpLocal", "C:data", "") +
               QStringList{"A Ligar á Base de Dados", "Invalid connection path", "Erro de ligação á Base de Dados."}
        << false;
    // Backslashes are doubled once for C++ and once for the hive file, so four in the source are
    // one in the value read. The expected log has the single form.
    QTest::newRow("a drive-letter path through the prefix's dosdevices")
        << machine << user + QString::fromStdString(SettingsSection("cpLocal", "C:\\\\Dados\\\\%DBNAME%", ""))
        << SettingsLines("cpLocal", "C:\\Dados\\%DBNAME%", "") + SuccessTail << true;
    // loadSettings links only c: under dosdevices, so D: leads nowhere.
    QTest::newRow("a drive the prefix does not map")
        << machine << user + QString::fromStdString(SettingsSection("cpLocal", "D:\\\\Dados\\\\X.FDB", ""))
        << SettingsLines("cpLocal", "D:\\Dados\\X.FDB", "") + QStringList{"A Ligar á Base de Dados", UnmappedDrive,
                                                                        "Erro de ligação á Base de Dados."}
        << false;
  }
  void loadSettings() {
    QFETCH(QString, systemReg);
    QFETCH(QString, userReg);
    QFETCH(QStringList, log);
    QFETCH(bool, ok);
    const QString db = QString::fromStdString(FDb->Path());
    // Takes its text by value, because replace() edits in place and the fetched data must stay as
    // it is. %PREFIX% is left alone here: the prefix is created from the filled hives, so its path
    // does not exist yet.
    auto fill = [&](QString s) {
      return s.replace("%DB%", db).replace("%DBNAME%", QFileInfo(db).fileName()).replace("%DIR%", QDir::tempPath())
          .replace("%HOST%", "%COMPUTERNAME%");
    };
    TempPrefix prefix(fill(systemReg).toStdString(), fill(userReg).toStdString());
    // C: of the prefix holds the database in \Dados.
    QDir(prefix.Path()).mkpath("drive_c/Dados");
    // The folders and links must be in place before the form is created, which already tries the
    // connection.
    QDir(prefix.Path()).mkpath("dosdevices");
    // The target is relative to the folder holding the link, so from dosdevices "../drive_c" is
    // the prefix's own drive_c.
    QVERIFY(QFile::link("../drive_c", prefix.Path() + "/dosdevices/c:"));
    QVERIFY(QFile::link(db, prefix.Path() + "/drive_c/Dados/" + QFileInfo(db).fileName()));

    TestForm form;
    QStringList expected;
    for (const QString& line : log) expected << fill(line).replace("%PREFIX%", prefix.Path());
    QString why;
    QVERIFY2(Matches(LogLines(form), expected, why),
             qPrintable(why + "\nlog:\n" + LogLines(form).join('\n')));
    QCOMPARE(form.ConnectionOk(), ok);
    // The connection test leaves no open connection behind, whether it passed or failed.
    QVERIFY(!form.IB_Conn.Connected());
  }

  // Only the legacy key: it is moved with its values and sub-keys, then read from its new place.
  void legacyKeyIsMoved() {
    const std::string db = FDb->Path();
    // The legacy tree has a default value ("@"), a named value, the settings and a sub-key
    // unrelated to them, so that a partial move is noticed. The hive file writes the "ó" of
    // Módulos as the escape \x00f3.
    const std::string legacy =
        "\n" + KeyLine("Software\\\\Nordel\\\\Tavio") + "@=\"predefinido\"\n\"Versao\"=\"7\"\n" + "\n" +
        KeyLine("Software\\\\Nordel\\\\Tavio\\\\M\\x00f3dulos\\\\V\\\\BaseDados") + "\"Caminho\"=\"" + db +
        "\"\n\"Protocolo\"=\"cpLocal\"\n\"Servidor\"=\"\"\n" + "\n" +
        KeyLine("Software\\\\Nordel\\\\Tavio\\\\Outro\\\\Fundo") + "\"n\"=dword:0000002a\n";
    // A neighbour outside Nordel, which the move must not touch.
    const std::string other = "\n" + KeyLine("Software\\\\Outra\\\\Coisa") + "\"a\"=\"b\"\n";
    TempPrefix prefix(Hive(MachineRoot, ""), Hive(UserRoot, legacy + other));
    TestForm form;
    QVERIFY2(form.ConnectionOk(), qPrintable(LogLines(form).join('\n')));
    // The log is the same as with settings already in the current place: the move adds no line.
    QCOMPARE(LogLines(form), SettingsLines("cpLocal", QString::fromStdString(db), "") + SuccessTail);

    // Looks at the registry after the form has done its work, while the temporary prefix still
    // exists.
    TRegistry reg;
    reg.SetRootKey(TRootKey::HKEY_CURRENT_USER);
    QVERIFY(!reg.KeyExists("\\Software\\Nordel\\Tavio"));
    QVERIFY(reg.KeyExists("\\Software\\Nordel\\Lumara\\Outro\\Fundo"));
    QVERIFY(reg.KeyExists("\\Software\\Outra\\Coisa"));
    QVERIFY(reg.OpenKey("\\Software\\Nordel\\Lumara", false));
    // An empty name reads the key's default value, written as "@" in the hive.
    QCOMPARE(reg.ReadString(""), std::string("predefinido"));
    QCOMPARE(reg.ReadString("Versao"), std::string("7"));
  }

  // Both keys: the legacy one stays as it is and the current one is used.
  void bothKeysLeaveTheLegacyKey() {
    // The legacy path leads to no file, so a connection that passes can only have used the current
    // key.
    const std::string legacy = "\n" + KeyLine("Software\\\\Nordel\\\\Tavio\\\\M\\x00f3dulos\\\\V\\\\BaseDados") +
                               "\"Caminho\"=\"/nao/existe.fdb\"\n";
    const std::string hive = Hive(UserRoot, legacy + SettingsSection("cpLocal", FDb->Path().c_str(), ""));
    TempPrefix prefix(Hive(MachineRoot, ""), hive);
    TestForm form;
    QVERIFY2(form.ConnectionOk(), qPrintable(LogLines(form).join('\n')));
    // Compares the whole file, so any rewriting of the hive fails the test, not only a lost key.
    QCOMPARE(prefix.Read("user.reg"), hive);
  }

  // A value that is not text: the settings applied before it stay applied.
  void settingsBeforeAFailureStayApplied() {
    // The protocol is good and the path is binary data, so loading fails at the path, after the
    // protocol has been applied.
    const std::string section = "\n" + KeyLine(SettingsKey) + "\"Protocolo\"=\"cpTCP_IP\"\n\"Caminho\"=hex:01,02\n";
    TempPrefix prefix(Hive(MachineRoot, ""), Hive(UserRoot, section));
    TestForm form;
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    QCOMPARE(LogLines(form), (QStringList{"Tipo de dados inválido para 'Caminho'",
                                          "Erro ao carregar configurações da Base de Dados.",
                                          Location("HKEY_CURRENT_USER", "user.reg").replace("%PREFIX%", prefix.Path())}));
    QCOMPARE(form.IB_Conn.Protocol(), cpTCP_IP);
    QVERIFY(!form.ConnectionOk());
  }

  // No client library on the machine: the attach fails with the library's error.
  void clientLibraryMissing() {
    TempPrefix prefix(Hive(MachineRoot, ""), Hive(UserRoot, SettingsSection("cpLocal", FDb->Path().c_str(), "")));
    // The client gets a library name that cannot be found. The settings are good, so the missing
    // library alone makes the test fail.
    TestForm form(std::make_shared<FbClient>(std::vector<std::string>{"libnao-existe-fbclient.so"}));
    const QStringList expected =
        SettingsLines("cpLocal", QString::fromStdString(FDb->Path()), "") +
        QStringList{"A Ligar á Base de Dados", "Firebird/Interbase Client DLL is not installed",
                    "Erro de ligação á Base de Dados."};
    QCOMPARE(LogLines(form), expected);
    QVERIFY(!form.ConnectionOk());
  }

  // An unmapped drive is refused before the client library is even loaded: no request can
  // have left for a host "D".
  void unmappedDriveBeforeTheClient() {
    TempPrefix prefix(Hive(MachineRoot, ""), Hive(UserRoot, SettingsSection("cpLocal", "D:\\\\Dados\\\\X.FDB", "")));
    // Two faults at once, the drive and the library: the log names the drive, which proves the
    // path is checked first.
    TestForm form(std::make_shared<FbClient>(std::vector<std::string>{"libnao-existe-fbclient.so"}));
    const QStringList expected =
        SettingsLines("cpLocal", "D:\\Dados\\X.FDB", "") +
        QStringList{"A Ligar á Base de Dados", QString(UnmappedDrive).replace("%PREFIX%", prefix.Path()),
                    "Erro de ligação á Base de Dados."};
    QCOMPARE(LogLines(form), expected);
    QVERIFY(!form.ConnectionOk());
  }

  // A FIFO in place of user.reg is a settings error at start-up, never a window that does not appear.
  void fifoInPlaceOfTheUserHive() {
    TempPrefix prefix(Hive(MachineRoot, ""), "");
    const QString hive = prefix.Path() + "/user.reg";
    // The prefix has already written a normal user.reg, and mkfifo fails if the name is taken.
    QVERIFY(QFile::remove(hive));
    // Opening a FIFO for reading blocks until something opens it for writing, and nothing here
    // does. The form must therefore recognise it before a blocking open.
    QVERIFY(::mkfifo(QFile::encodeName(hive).constData(), 0600) == 0);
    TestForm form;
    QCOMPARE(LogLines(form), (QStringList{"Não é possível ler o ficheiro de registo \"" + hive +
                                              "\": é um pipe com nome (FIFO), não um ficheiro normal.",
                                          "Erro ao carregar configurações da Base de Dados.",
                                          Location("HKEY_CURRENT_USER", "user.reg").replace("%PREFIX%", prefix.Path())}));
    QVERIFY(!form.ConnectionOk());
  }

  // TCP/IP against the real server on this machine, when the test run provides one.
  void tcpToTheServer() {
    // Comes first, so that without a server the test is skipped before it sets anything up.
    QSKIP_IF_NO_TCP_SERVER(test_support::Access::Tcp);
    const QByteArray host = qgetenv("TABELAS_TCP_HOST");
    TempPrefix prefix(Hive(MachineRoot, ""),
                      Hive(UserRoot, SettingsSection("cpTCP_IP", FDb->Path().c_str(), host.constData())));
    TestForm form;
    QCOMPARE(LogLines(form), SettingsLines("cpTCP_IP", QString::fromStdString(FDb->Path()), host) + SuccessTail);
    QVERIFY(form.ConnectionOk());
  }
};

// A main of its own, because the form runs under TApplication, which must exist before any window.
// Closing a window must not end the application, as later tests go on using it. The guard against
// unanswered boxes lives for the whole run.
int main(int argc, char** argv) {
  TApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  fixture::UnansweredBoxes unanswered;
  TestSettings test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_settings.moc"
