// The embedded engine's lock folder unusable: the start-up test fails and the log says what to
// do. A process of its own: the engine reads FIREBIRD_LOCK once, when it is first loaded.
#include <QTemporaryDir>
#include <QTest>

#include "app/TApplication.h"
#include "support/WindowFixture.h"

using namespace fixture;

class TestLockFolder : public QObject {
  Q_OBJECT

 private slots:
  // A lock folder below a regular file stops root too. The hint names the folder; the
  // lock folder itself is left as the operator set it.
  void lockFolderHint() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.path() + "/ficheiro");
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QByteArray lockFolder = (dir.path() + "/ficheiro/bloqueios").toUtf8();
    qputenv("FIREBIRD_LOCK", lockFolder);
    const std::string db = (dir.path() + "/base.fdb").toStdString();
    TempPrefix prefix(Hive("\\\\Machine", ""),
                      Hive(UserRoot, SettingsSection("cpLocal", db.c_str(), "")));
    TestForm form;
    QVERIFY(!form.ConnectionOk());
    const QStringList log = LogLines(form);
    const QString hint = "O Firebird embutido não consegue usar a pasta de bloqueios " + QString(lockFolder) +
                         ". Para uma base de dados só sua, defina FIREBIRD_LOCK com uma pasta sua antes de iniciar "
                         "o programa; para uma base de dados partilhada, peça que o seu utilizador seja acrescentado "
                         "ao grupo firebird.";
    QVERIFY2(log.size() >= 3, qPrintable(log.join('\n')));
    QCOMPARE(log.last(), hint);
    QCOMPARE(log[log.size() - 2], QStringLiteral("Erro de ligação á Base de Dados."));
    QVERIFY2(log.contains(QStringLiteral("operating system directive access failed")), qPrintable(log.join('\n')));
    QCOMPARE(qgetenv("FIREBIRD_LOCK"), lockFolder);
  }
};

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  fixture::UnansweredBoxes unanswered;
  TestLockFolder test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_lockfolder.moc"
