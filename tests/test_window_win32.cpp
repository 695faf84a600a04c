// The window's start-up on Windows (under Wine when cross-built): the settings read from the
// real registry, in the view the program has, and the connection test on a machine without
// the Firebird client.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <vector>

#include "app/TApplication.h"
#include "platform/db/FbClient.h"
#include "platform/registry/Registry.h"
#include "support/WindowFixture.h"

using namespace fixture;

namespace {

// <windows.h> makes the names of TRootKey's values macros: they are taken before it.
constexpr TRootKey kUserRoot = TRootKey::HKEY_CURRENT_USER;

}  // namespace

#include <windows.h>
// The window's MessageBox, not the Win32 macro.
#undef MessageBox

namespace {

const QString kSettingsKey = QStringLiteral("Software\\Nordel\\Lumara\\Módulos\\V\\BaseDados");

struct TValue {
  QString Name;
  DWORD Type;
  QString Text;  // a string type's text; a DWORD's number
};

// Writes a key with its values in the program's view of the registry (this test is built
// like the program).
void WriteKey(HKEY root, const QString& key, const std::vector<TValue>& values) {
  HKEY handle = nullptr;
  QCOMPARE(RegCreateKeyExW(root, reinterpret_cast<const wchar_t*>(key.utf16()), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &handle, nullptr),
           LONG(ERROR_SUCCESS));
  for (const TValue& v : values) {
    const DWORD number = v.Text.toULong();
    const BYTE* data = v.Type == REG_DWORD ? reinterpret_cast<const BYTE*>(&number)
                                           : reinterpret_cast<const BYTE*>(v.Text.utf16());
    const DWORD size = v.Type == REG_DWORD ? sizeof number : DWORD((v.Text.size() + 1) * sizeof(wchar_t));
    QCOMPARE(RegSetValueExW(handle, reinterpret_cast<const wchar_t*>(v.Name.utf16()), 0, v.Type, data, size),
             LONG(ERROR_SUCCESS));
  }
  RegCloseKey(handle);
}

void RemoveMakersKeys() {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Nordel");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Nordel");
}

QStringList SettingsLines(const QString& protocolo, const QString& caminho, const QString& servidor) {
  return {"Configurações da ligação:", "Protocolo - " + protocolo, "Caminho - " + caminho, "Servidor - " + servidor};
}

const QStringList kNoClient = {"A Ligar á Base de Dados", "Firebird/Interbase Client DLL is not installed",
                               "Erro de ligação á Base de Dados."};
// Where the settings were looked for: the key under the root (the Win32 store names no file).
QString Location(const QString& root) {
  return "As configurações foram procuradas na chave " + root + "\\Software\\Nordel\\Lumara\\Módulos\\V\\BaseDados.";
}
const QStringList kBlank = {"A Ligar á Base de Dados", "DatabaseName cannot be blank", "Erro de ligação á Base de Dados."};

}  // namespace

Q_DECLARE_METATYPE(std::vector<TValue>)

namespace {

const std::vector<TValue> kSettings = {{"Protocolo", REG_SZ, "cpTCP_IP"},
                                       {"Caminho", REG_SZ, "C:\\Dados\\EMPRESA.FDB"},
                                       {"Servidor", REG_SZ, "servidor-bd"}};

}  // namespace

class TestWindowWin32 : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir FWork;
  QString FOldDir;

 private slots:
  // The working folder holds the year's script: "&Aplicar" still needs the connection test.
  void initTestCase() {
    QVERIFY(FWork.isValid());
    FOldDir = QDir::currentPath();
    QDir::setCurrent(FWork.path());
    QFile script("IRS" + QDate::currentDate().toString("yyyy") + ".sql");
    QVERIFY(script.open(QIODevice::WriteOnly));
  }
  void cleanupTestCase() { QDir::setCurrent(FOldDir); }
  void init() { RemoveMakersKeys(); }
  void cleanup() { RemoveMakersKeys(); }

  // What the operator sees in the log for each state of the registry; the client is never there.
  void loadSettings_data() {
    QTest::addColumn<bool>("machine");  // the settings under HKEY_LOCAL_MACHINE, else the user's
    QTest::addColumn<bool>("otherProduct");  // the maker's key under HKEY_LOCAL_MACHINE for another product
    QTest::addColumn<std::vector<TValue>>("values");
    QTest::addColumn<QStringList>("log");

    const QStringList read = SettingsLines("cpTCP_IP", "C:\\Dados\\EMPRESA.FDB", "servidor-bd");
    QTest::newRow("settings under the user's root") << false << false << kSettings << read + kNoClient;
    QTest::newRow("settings under the machine's root") << true << false << kSettings << read + kNoClient;
    QTest::newRow("the machine has Nordel: the user's settings are not seen")
        << false << true << kSettings << SettingsLines("", "", "") + kBlank + QStringList{Location("HKEY_LOCAL_MACHINE")};
    QTest::newRow("no settings key") << false << false << std::vector<TValue>{}
                                 << SettingsLines("", "", "") + kBlank + QStringList{Location("HKEY_CURRENT_USER")};
    QTest::newRow("a value that is not text")
        << false << false << std::vector<TValue>{{"Protocolo", REG_SZ, "cpLocal"}, {"Caminho", REG_DWORD, "1"}}
        << QStringList{"Tipo de dados inválido para 'Caminho'", "Erro ao carregar configurações da Base de Dados.",
                       Location("HKEY_CURRENT_USER")};
    QTest::newRow("an expandable string is taken as stored")
        << true << false
        << std::vector<TValue>{{"Caminho", REG_EXPAND_SZ, "%SystemDrive%\\Dados\\EMPRESA.FDB"},
                               {"Servidor", REG_EXPAND_SZ, "%COMPUTERNAME%"}}
        << SettingsLines("", "%SystemDrive%\\Dados\\EMPRESA.FDB", "%COMPUTERNAME%") + kNoClient;
    QTest::newRow("drive letter, colon, no backslash")
        << false << false << std::vector<TValue>{{"Protocolo", REG_SZ, "cpLocal"}, {"Caminho", REG_SZ, "C:data"}}
        << SettingsLines("cpLocal", "C:data", "") +
               QStringList{"A Ligar á Base de Dados", "Invalid connection path", "Erro de ligação á Base de Dados."};
  }
  void loadSettings() {
    QFETCH(bool, machine);
    QFETCH(bool, otherProduct);
    QFETCH(std::vector<TValue>, values);
    QFETCH(QStringList, log);
    if (otherProduct) WriteKey(HKEY_LOCAL_MACHINE, "Software\\Nordel\\Outro", {{"Instalado", REG_DWORD, "1"}});
    if (!values.empty()) WriteKey(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kSettingsKey, values);

    TestForm form;
    QCOMPARE(LogLines(form), log);
    QVERIFY(!form.ConnectionOk());
    QVERIFY(!form.IB_Conn.Connected());
    QVERIFY(!form.actApply.isEnabled());
  }

  // The window as it opens: caption and year; only the legacy key: moved, then read.
  void legacyKeyIsMovedAndRead() {
    WriteKey(HKEY_CURRENT_USER, "Software\\Nordel\\Tavio", {{"", REG_SZ, "predefinido"}});
    WriteKey(HKEY_CURRENT_USER, "Software\\Nordel\\Tavio\\Módulos\\V\\BaseDados", kSettings);
    WriteKey(HKEY_CURRENT_USER, "Software\\Nordel\\Tavio\\Outro\\Fundo", {{"n", REG_DWORD, "42"}});
    TestForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Actualizar Tabelas de IRS"));
    QCOMPARE(QString::fromStdString(form.dxAno.Text()), QDate::currentDate().toString("yyyy"));
    QCOMPARE(LogLines(form), SettingsLines("cpTCP_IP", "C:\\Dados\\EMPRESA.FDB", "servidor-bd") + kNoClient);

    TRegistry reg;
    reg.SetRootKey(kUserRoot);
    QVERIFY(!reg.KeyExists("\\Software\\Nordel\\Tavio"));
    QVERIFY(reg.KeyExists("\\Software\\Nordel\\Lumara\\Outro\\Fundo"));
    QVERIFY(reg.OpenKey("\\Software\\Nordel\\Lumara", false));
    QCOMPARE(reg.ReadString(""), std::string("predefinido"));
  }

  // The replace question's break (LF then CR) shows as one line break, as on Linux: no stray
  // space before "Deseja continuar?".
  void questionBreakAsOnLinux() {
    BoxAnswerer answer("&Não");
    TApplication::MessageBox(nullptr, "sobrepostos.\n\rDeseja continuar?", "Aviso", TMsgIcon::Warning,
                             TMsgButtons::YesNo);
    QCOMPARE(answer.Seen.size(), size_t(1));
    QCOMPARE(answer.Seen[0].Text, QStringLiteral("sobrepostos.\nDeseja continuar?"));
  }

  // A client of the other bitness beside the program's files: the log says so.
  void clientOfTheOtherBitness() {
    QVERIFY(QFile::copy(TABELAS_OTHER_BITNESS_DLL, "fbclient.dll"));
    WriteKey(HKEY_CURRENT_USER, kSettingsKey, kSettings);
    TestForm form;
    QFile::remove("fbclient.dll");
    const QStringList lines = LogLines(form);
    QCOMPARE(lines.size(), 7);
    const QString own = sizeof(void*) == 8 ? "64" : "32", other = sizeof(void*) == 8 ? "32" : "64";
    QVERIFY2(lines[5].startsWith("Firebird/Interbase Client DLL is not installed ('") &&
                 lines[5].endsWith("fbclient.dll' é uma biblioteca de " + other + " bits; este programa é de " + own +
                                   " bits e precisa do cliente Firebird de " + own + " bits)"),
             qPrintable(lines[5]));
    QCOMPARE(lines[6], QStringLiteral("Erro de ligação á Base de Dados."));
  }
};

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  TestWindowWin32 test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_window_win32.moc"
