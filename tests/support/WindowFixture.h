// Shared fixtures of the window tests: a Wine-style prefix with hives, a window with its
// protected operations reachable, an answerer of real modal boxes, waiting in a real event loop.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/unMain.h"
#include "support/ModalBoxAnswerer.h"
#include "support/WineHiveText.h"

namespace fixture {

// A temporary Wine prefix, made WINEPREFIX while it lives; the working directory is its
// "work" folder, so that the window's script files are looked up there.
class TempPrefix {
 public:
  TempPrefix(const std::string& systemReg, const std::string& userReg) {
    FOldPrefix = qgetenv("WINEPREFIX");
    FOldDir = QDir::currentPath();
    Write("system.reg", systemReg);
    Write("user.reg", userReg);
    QDir(FDir.path()).mkpath("work");
    qputenv("WINEPREFIX", FDir.path().toUtf8());
    QDir::setCurrent(WorkDir());
  }
  ~TempPrefix() {
    QDir::setCurrent(FOldDir);
    if (FOldPrefix.isNull())
      qunsetenv("WINEPREFIX");
    else
      qputenv("WINEPREFIX", FOldPrefix);
  }
  QString Path() const { return FDir.path(); }
  QString WorkDir() const { return FDir.path() + "/work"; }
  std::string Read(const char* name) const {
    QFile f(FDir.path() + "/" + name);
    f.open(QIODevice::ReadOnly);
    return f.readAll().toStdString();
  }
  void Write(const char* name, const std::string& text) const {
    QFile f(FDir.path() + "/" + name);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text.data(), qint64(text.size()));
  }

 private:
  QTemporaryDir FDir;
  QByteArray FOldPrefix;
  QString FOldDir;
};

// The window's widget or action of that name; a name that is not there fails the test at once.
template <class T>
T& Named(QObject& form, const char* name) {
  T* found = form.findChild<T*>(QString::fromLatin1(name));
  if (!found) qFatal("The window has no %s named %s", T::staticMetaObject.className(), name);
  return *found;
}

// The window with its widgets and actions found by their names, and the database components
// and the log operation, which are no widgets, opened to the tests.
class TestForm : public TfrmMain {
 public:
  explicit TestForm(std::shared_ptr<FbClient> client = nullptr, QWidget* parent = nullptr)
      : TfrmMain(std::move(client), parent),
        Panel1(Named<QFrame>(*this, "Panel1")),
        Panel2(Named<QFrame>(*this, "Panel2")),
        dxAno(Named<TSpinEdit>(*this, "dxAno")),
        Bevel1(Named<QFrame>(*this, "Bevel1")),
        Button1(Named<QPushButton>(*this, "Button1")),
        Button2(Named<QPushButton>(*this, "Button2")),
        ActionList1(Named<TActionList>(*this, "ActionList1")),
        actApply(Named<TAction>(*this, "actApply")),
        actClose(Named<TAction>(*this, "actClose")),
        Memo1(Named<QPlainTextEdit>(*this, "Memo1")) {}
  QFrame& Panel1;
  QFrame& Panel2;
  TSpinEdit& dxAno;
  QFrame& Bevel1;
  QPushButton& Button1;
  QPushButton& Button2;
  TActionList& ActionList1;
  TAction& actApply;
  TAction& actClose;
  QPlainTextEdit& Memo1;
  using TfrmMain::IB_Script;
  using TfrmMain::IBTxn;
  using TfrmMain::IB_Conn;
  using TfrmMain::qryTemp;
  using TfrmMain::AddLog;
  using TfrmMain::MessageBox;
};

// The log as lines, as the operator sees them.
inline QStringList LogLines(const TestForm& form) {
  if (form.Memo1.document()->isEmpty() && form.Memo1.document()->blockCount() == 1) return {};
  return form.Memo1.toPlainText().split(u'\n');
}

// A message box that nobody answers fails the running test once it has been up for timeoutMs,
// naming the box, and is closed, so that the test waiting in its modal loop goes on. One in each
// window test program's main; a test may add one with a shorter bound.
class UnansweredBoxes : public QObject {
 public:
  explicit UnansweredBoxes(int timeoutMs = 30000) : FTimeoutMs(timeoutMs) {
    connect(&FTimer, &QTimer::timeout, this, [this] { Check(); });
    FTimer.start(std::min(100, timeoutMs / 4 + 1));
  }

 private:
  void Check() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
      FBox = nullptr;
      return;
    }
    if (box != FBox) {
      FBox = box;
      FSince.start();
      return;
    }
    if (FSince.elapsed() < FTimeoutMs) return;
    const QString what = "waited " + QString::number(FTimeoutMs) + " ms for an answer to the box \"" +
                         box->windowTitle() + "\": " + box->text();
    FBox = nullptr;
    box->reject();
    QTest::qFail(qPrintable(what), __FILE__, __LINE__);
  }

  int FTimeoutMs;
  QTimer FTimer;
  QPointer<QMessageBox> FBox;
  QElapsedTimer FSince;
};

// Runs a real event loop until pred holds after a change of the action, or the time is up.
// The test sets no timer of its own that would wake the loop: the program must wake itself.
inline bool WaitForChange(QAction& action, const std::function<bool()>& pred, int timeoutMs = 5000) {
  if (pred()) return true;
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(&action, &QAction::changed, &loop, [&] {
    if (pred()) loop.quit();
  });
  deadline.start(timeoutMs);
  loop.exec();
  return pred();
}

// Runs a real event loop for a while, without any input.
inline void RunIdle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Writes the file whole in the working folder. Its checks leave only the helper: callers test
// QTest::currentTestFailed() after the call.
inline void WriteFile(const QString& name, const QByteArray& bytes) {
  QFile f(name);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(bytes), bytes.size());
}

// A box's icon as the tests' expectations name it.
inline QString IconName(QMessageBox::Icon icon) {
  switch (icon) {
    case QMessageBox::NoIcon: return "no icon";
    case QMessageBox::Warning: return "warning";
    case QMessageBox::Critical: return "critical";
    default: return "icon " + QString::number(int(icon));
  }
}

// The log lines of a load of 2024: the success line (a pattern: its time varies) and what the
// year holds after a failure.
inline QString LoadedLine(int statements, int rows) {
  return "~Carregadas " + QString::number(statements) + (statements == 1 ? " instrução" : " instruções") +
         "; o ano 2024 tem agora " + QString::number(rows) + (rows == 1 ? " registo" : " registos") +
         " \\(\\d+,\\d s\\)\\.";
}
inline QString HoldsLine(int rows) {
  return "O ano 2024 tem agora " + QString::number(rows) + (rows == 1 ? " registo" : " registos") + " na Tabela de IRS.";
}

// What a message box showed.
struct BoxSeen {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QStringList Buttons;
};

// Answers every real modal message box that appears while it lives by clicking the
// button with the given text, and records what each box showed.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(QString button)
      : FButton(std::move(button)), FAnswerer([this](QMessageBox& box) { Answer(box); }) {}
  std::vector<BoxSeen> Seen;

 private:
  void Answer(QMessageBox& box) {
    BoxSeen seen{box.windowTitle(), box.text(), box.icon(), {}};
    for (QAbstractButton* b : box.buttons()) seen.Buttons << b->text();
    Seen.push_back(seen);
    ModalBoxAnswerer::ClickButton(box, FButton);
  }
  QString FButton;
  ModalBoxAnswerer FAnswerer;
};

}  // namespace fixture
