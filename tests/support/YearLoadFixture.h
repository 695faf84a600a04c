// What the year-load window tests share: the table's rows read back, the settings hives, the
// boxes and log lines a load of 2024 shows, an answerer that records the real boxes as lines, and
// the comparison of lines.
#pragma once

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <QByteArrayList>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include "support/ModalBoxAnswerer.h"
#include "support/ScriptedOperator.h"
#include "support/TestDatabase.h"
#include "support/WindowFixture.h"
#include "support/WineHiveText.h"

namespace fixture {

// The title of the window's boxes: the test program's name. Each test program defines it.
QString AppTitle();

// Every row of IRS_TABELAS as the text expression row gives it (its fields joined by '|'), by
// year and id; list: the type the rows are gathered as (a character set may follow the length).
inline QByteArrayList TableRows(const test_support::TestDatabase& db, const std::string& row,
                                const std::string& list = "VARCHAR(8000)") {
  const TVariant value = db.Query("SELECT CAST(LIST(R, ASCII_CHAR(10)) AS " + list + ") FROM (SELECT " + row +
                                  " AS R FROM IRS_TABELAS ORDER BY AA_CIVIL_IRS, ID_IRS_IRS)");
  const std::string* text = std::get_if<std::string>(&value);
  if (!text) return {};
  return QByteArray::fromStdString(*text).split('\n');
}

// The texts of the rows, as the test's Text(row) gives each.
template <class Row>
QByteArrayList Texts(const std::vector<Row>& rows) {
  QByteArrayList list;
  for (const Row& r : rows) list << Text(r);
  return list;
}

// Empties the table and inserts the rows, as the test's Insert(row) writes each.
template <class Row>
void ResetTable(const test_support::TestDatabase& db, const std::vector<Row>& rows) {
  std::vector<std::string> statements = {"DELETE FROM IRS_TABELAS"};
  for (const Row& r : rows) statements.push_back(Insert(r));
  db.Execute(statements);
}

inline std::string UserHive(const char* protocolo, const std::string& caminho, const std::string& servidor) {
  return Hive(UserRoot, SettingsSection(protocolo, caminho.c_str(), servidor.c_str()));
}
inline const std::string NoSettings = Hive(MachineRoot, "");

// Shows the window and makes it active. Its checks leave only the helper: callers test
// QTest::currentTestFailed() after the call.
inline void ShowActive(QWidget& w) {
  w.show();
  QApplication::setActiveWindow(&w);
  QVERIFY(QTest::qWaitForWindowExposed(&w));
}

// The window with the load's own members reachable.
class LoadForm : public TestForm {
 public:
  explicit LoadForm(std::shared_ptr<FbClient> client = nullptr) : TestForm(std::move(client)) {}
  using TfrmMain::LoadYearTable;
};

// The boxes of a load of 2024, one line each: "title|icon|buttons|default B|escape B|text".
inline QString Plain(const QString& text) { return AppTitle() + "|no icon|OK|default OK|escape OK|" + text; }
inline QString Confirm() {
  return "Aviso|warning|&Sim,&Não|default &Sim|escape &Não|Existem registos na Tabela de IRS referentes a 2024. Se "
         "continuar estes registos vão sobrepostos.\nDeseja continuar?";
}
inline QString Success() { return Plain("A Tabela de IRS do ano 2024 foi inserida com sucesso."); }
inline QString Failure() { return Plain("Erro ao actualizar a Tabela de IRS."); }
// A refusal before anything is touched, as its box shows it.
inline QString Refusal(const QString& text) { return Plain(text + "\nNada foi alterado na Tabela de IRS."); }

// The question before anything is deleted when the file commits or changes the structure by
// itself, and the log lines before it; a statement of no kind is given as "".
inline QString Lasting(const QString& control, int controlLine, const QString& structure, int structureLine) {
  const auto first = [](const QString& text, int line) {
    return "a primeira é \"" + text + "\", na linha " + QString::number(line);
  };
  QStringList kinds;
  if (!control.isEmpty()) kinds << "instruções de controlo de transacções (" + first(control, controlLine) + ")";
  if (!structure.isEmpty())
    kinds << "instruções que alteram a estrutura da base de dados (" + first(structure, structureLine) + ")";
  QString text = "Aviso|warning|&Sim,&Não|default &Não|escape &Não|O ficheiro IRS2024.sql contém " + kinds.join(" e ") +
                 ".\n";
  if (!control.isEmpty())
    text += "Se ocorrer um erro depois da linha " + QString::number(controlLine) +
            ", o que o ficheiro já tiver gravado não pode ser desfeito.\n";
  if (!structure.isEmpty())
    text += "As alterações da estrutura ficam gravadas com a Tabela de IRS e podem afectar a aplicação que usa esta "
            "base de dados.\n";
  return text + "Deseja continuar?";
}
inline QStringList LastingLog(const QString& control, int controlLine, const QString& structure, int structureLine) {
  QStringList lines;
  if (!control.isEmpty())
    lines << "O ficheiro IRS2024.sql contém instruções de controlo de transacções; a primeira é \"" + control +
                 "\", na linha " + QString::number(controlLine) + ".";
  if (!structure.isEmpty())
    lines << "O ficheiro IRS2024.sql contém instruções que alteram a estrutura da base de dados; a primeira é \"" +
                 structure + "\", na linha " + QString::number(structureLine) + ".";
  return lines;
}

// The log lines of a load of 2024: the delete when asked, then the file.
inline QStringList LoadLines(bool withDelete) {
  QStringList lines;
  if (withDelete) lines << "A eliminar registos da Tabela de IRS referentes a 2024" << "Registos eliminados com sucesso.";
  lines << "A carregar ficheiro IRS2024.sql";
  return lines;
}
// A file with COMMITs and no structure change: they wait for the load's own commit.
inline QString HeldLine(int line) {
  return "O ficheiro IRS2024.sql tem COMMIT na linha " + QString::number(line) +
         "; o carregamento grava tudo de uma vez, no fim.";
}
// Where the script failed: the line of the file and the statement's first line (a pattern).
inline QString FailedAt(int line, const QString& statement) {
  return "~A instrução que falhou começa na linha " + QString::number(line) + " do ficheiro IRS2024\\.sql: " + statement;
}
inline const QString NotReplaced =
    "Os registos do ano 2024 não foram substituídos; nada foi alterado na Tabela de IRS.";
// The file's own commits or structure changes declined.
inline const QString NotLoaded = "O ficheiro IRS2024.sql não foi carregado; nada foi alterado na Tabela de IRS.";
inline const QString NoStatement =
    "O ficheiro IRS2024.sql não tem nenhuma instrução para executar (está vazio ou só tem comentários); nada foi "
    "alterado.";

// The lines of a database error text: its code, the server's message lines (one regular
// expression each), for the window's own statements the statement, and the empty line its
// final CR LF leaves.
inline QStringList IscError(const QString& code, const QStringList& messageLines, bool statement = false) {
  QStringList lines = {"ISC ERROR CODE:" + code, "", "ISC ERROR MESSAGE:"};
  for (const QString& m : messageLines) lines << "~" + m;
  if (statement) lines << "STATEMENT:" << "~SELECT .*";
  return lines << "";
}

// Compares lines; an expected line starting with "~" is a regular expression for one line.
// Its checks leave only the helper: callers test QTest::currentTestFailed() after the call.
inline void CompareLines(const QStringList& actual, const QStringList& expected) {
  for (qsizetype i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    const QString got = i < actual.size() ? actual[i] : QStringLiteral("<none>");
    const QString want = i < expected.size() ? expected[i] : QStringLiteral("<none>");
    const bool same =
        i < actual.size() && i < expected.size() &&
        (want.startsWith('~')
             ? QRegularExpression("^(?:" + want.mid(1) + ")$", QRegularExpression::DotMatchesEverythingOption)
                   .match(got)
                   .hasMatch()
             : got == want);
    if (!same)
      QFAIL(qPrintable("line " + QString::number(i) + ": \"" + got + "\", expected \"" + want + "\"\nall lines:\n" +
                       actual.join('\n')));
  }
}

// Answers the real modal boxes in turn: a button's text clicks it; "Enter", "Escape" press the
// key; "Close" (also once the answers run out) closes the box; "rm:" before an answer first
// removes the file named by RemoveFile. Records each box as "title|icon|buttons|default
// B|escape B|text"; given the window, also its title while each box is up and whether
// "&Aplicar" was enabled then.
class Answerer {
 public:
  explicit Answerer(QStringList answers, TestForm* form = nullptr)
      : FForm(form), FAnswers(std::move(answers)), FAnswerer([this](QMessageBox& box) { Answer(box); }) {}
  Answerer(TestForm& form, QStringList answers) : Answerer(std::move(answers), &form) {}
  QStringList Seen;
  QString RemoveFile;
  bool ApplyEnabledInBox = false;
  QStringList FormTitles;

 private:
  void Answer(QMessageBox& box) {
    if (FForm) {
      FormTitles << FForm->windowTitle();
      ApplyEnabledInBox = ApplyEnabledInBox || FForm->actApply.isEnabled() || FForm->Button2.isEnabled();
    }
    QStringList buttons;
    for (QAbstractButton* b : box.buttons()) buttons << b->text();
    const auto text = [](QAbstractButton* b) { return b ? b->text() : QStringLiteral("none"); };
    Seen << box.windowTitle() + "|" + IconName(box.icon()) + "|" + buttons.join(',') + "|default " +
                text(box.defaultButton()) + "|escape " + text(box.escapeButton()) + "|" + box.text();
    QString answer = FAnswers.isEmpty() ? QStringLiteral("Close") : FAnswers.takeFirst();
    if (answer.startsWith("rm:")) {
      QFile::remove(RemoveFile);
      answer = answer.mid(3);
    }
    if (answer == "Enter")
      QTest::keyClick(&box, Qt::Key_Return);
    else if (answer == "Escape")
      QTest::keyClick(&box, Qt::Key_Escape);
    else if (answer == "Close")
      box.close();
    else
      ModalBoxAnswerer::ClickButton(box, answer);
  }
  TestForm* FForm;
  QStringList FAnswers;
  ModalBoxAnswerer FAnswerer;
};

}  // namespace fixture
