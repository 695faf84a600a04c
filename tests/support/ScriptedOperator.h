// The year load's person for tests that drive the unit: answers given in turn, everything the
// load says recorded as the window would show it (its boxes one line each, its log line by line).
#pragma once

#include <QDate>
#include <QFile>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include "app/TApplication.h"
#include "load/YearLoad.h"

namespace fixture {

// The log's lines of one text, cut as the window's log cuts it: CR LF, LF or CR each end a line,
// and a text that ends with a break leaves an empty line.
inline QStringList LogTextLines(const std::string& text) {
  QStringList lines;
  size_t start = 0;
  for (size_t i = 0;; ++i) {
    const bool end = i == text.size();
    if (!end && text[i] != '\r' && text[i] != '\n') continue;
    lines << QString::fromUtf8(text.data() + start, qsizetype(i - start));
    if (end) break;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return lines;
}

// Answers: "&Sim" yes; "&Não", "Escape", "Close" no; "Enter" the question's default; "OK" is
// taken by a message; "rm:" before an answer first removes RemoveFile. Records each question as
// "Aviso|warning|&Sim,&Não|default B|escape &Não|text" and each message as
// "TITLE|no icon (or warning)|OK|default OK|escape OK|text", the window's boxes for them (the
// text's line breaks as a box shows them).
class ScriptedOperator : public TLoadOperator {
 public:
  ScriptedOperator(QString title, QStringList answers) : FTitle(std::move(title)), FAnswers(std::move(answers)) {}
  QStringList Boxes;
  QStringList Lines;  // the log
  QString RemoveFile;
  int64_t LastDone = -1;  // the last progress reported while running; -1: none
  bool ProgressEnded = false;

  bool Ask(TLoadQuestion, const std::string& text, bool defaultYes) override {
    Boxes << QStringLiteral("Aviso|warning|&Sim,&Não|default ") + (defaultYes ? "&Sim" : "&Não") +
                 "|escape &Não|" + TApplication::BoxText(text);
    QString answer = Next();
    if (answer.startsWith("rm:")) {
      QFile::remove(RemoveFile);
      answer = answer.mid(3);
    }
    if (answer == "Enter") return defaultYes;
    return answer == "&Sim";
  }
  void Log(const std::string& line) override { Lines << LogTextLines(line); }
  void Progress(int64_t done, int64_t, bool running) override {
    if (running)
      LastDone = done;
    else
      ProgressEnded = true;
  }
  void Tell(const std::string& text, bool warning) override {
    Boxes << FTitle + "|" + (warning ? "warning" : "no icon") + "|OK|default OK|escape OK|" +
                 TApplication::BoxText(text);
    Next();
  }

 private:
  QString Next() { return FAnswers.isEmpty() ? QStringLiteral("Close") : FAnswers.takeFirst(); }
  QString FTitle;
  QStringList FAnswers;
};

// Which front a table's row goes through: the real window, or the unit with scripted answers.
enum Through { Window, Unit };

// One load through the unit on the components given (their database set by the caller).
struct UnitLoad {
  QStringList Boxes;
  QStringList Log;
  TYearLoadResult Result;
  bool LeftClean = false;  // disconnected, no transaction, the settings as designed
};
inline UnitLoad RunUnitLoad(TLoadComponents& parts, const QString& title, const QString& yearText,
                            const QStringList& answers, const QString& removeFile = {}, int lockTimeout = 10) {
  ScriptedOperator person(title, answers);
  person.RemoveFile = removeFile;
  TYearLoadOptions options;
  options.YearText = yearText.toStdString();
  options.MaxYear = QDate::currentDate().year();
  options.LockTimeout = lockTimeout;
  UnitLoad load;
  {
    TYearLoad unit(parts.Parts(), options, person);
    load.Result = unit.Run();
  }
  load.Boxes = person.Boxes;
  load.Log = person.Lines;
  load.LeftClean = !parts.Connection.Connected() && !parts.Transaction.InTransaction() &&
                   parts.Connection.SQLDialect() == 3 && parts.Connection.CharSet.empty() &&
                   parts.Transaction.ReservedForWrite.empty() && person.ProgressEnded ==
                   (person.LastDone >= 0);
  return load;
}

}  // namespace fixture

Q_DECLARE_METATYPE(fixture::Through)
