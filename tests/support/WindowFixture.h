// Shared fixtures of the window tests: a Wine-style prefix with hives, a window with its
// protected operations reachable, an answerer of real modal boxes, waiting in a real event loop.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QAction>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include "app/unMain.h"

namespace fixture {

// The hive line of a key: Wine's escaped path and a time stamp.
inline std::string KeyLine(const std::string& escapedPath) { return "[" + escapedPath + "] 1700000000\n"; }

// Settings key as Wine writes it: "ó" is \x00f3, four digits because a hex digit follows.
inline const std::string SettingsKey = "Software\\\\Nordel\\\\Lumara\\\\M\\x00f3dulos\\\\V\\\\BaseDados";

// A hive text with the header Wine writes, followed by the given sections.
inline std::string Hive(const std::string& root, const std::string& sections) {
  return "WINE REGISTRY Version 2\n;; All keys relative to " + root + "\n\n#arch=win64\n\n" + sections;
}

// The settings section with the three values (a value left out when its text is null).
inline std::string SettingsSection(const char* protocolo, const char* caminho, const char* servidor) {
  std::string s = "\n" + KeyLine(SettingsKey) + "#time=1d9a1b2c3d4e5f6\n";
  if (caminho) s += std::string("\"Caminho\"=\"") + caminho + "\"\n";
  if (protocolo) s += std::string("\"Protocolo\"=\"") + protocolo + "\"\n";
  if (servidor) s += std::string("\"Servidor\"=\"") + servidor + "\"\n";
  return s;
}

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

// The window with its components and protected operations opened to the tests.
class TestForm : public TfrmMain {
 public:
  using TfrmMain::TfrmMain;
  using TfrmMain::Panel1;
  using TfrmMain::Panel2;
  using TfrmMain::dxAno;
  using TfrmMain::Bevel1;
  using TfrmMain::Button1;
  using TfrmMain::Button2;
  using TfrmMain::ActionList1;
  using TfrmMain::actApply;
  using TfrmMain::actClose;
  using TfrmMain::IB_Script;
  using TfrmMain::IBTxn;
  using TfrmMain::IB_Conn;
  using TfrmMain::qryTemp;
  using TfrmMain::Memo1;
  using TfrmMain::AddLog;
  using TfrmMain::MessageBox;
  using TfrmMain::ProtocolFromText;
};

// The log as lines, as the operator sees them.
inline QStringList LogLines(const TestForm& form) {
  if (form.Memo1.document()->isEmpty() && form.Memo1.document()->blockCount() == 1) return {};
  return form.Memo1.toPlainText().split(u'\n');
}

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

// What a message box showed.
struct BoxSeen {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QStringList Buttons;
};

// Answers every real modal message box that appears while it lives by clicking the
// button with the given text, and records what each box showed.
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(QString button) : FButton(std::move(button)) {
    connect(&FTimer, &QTimer::timeout, this, [this] { Answer(); });
    FTimer.start(10);
  }
  std::vector<BoxSeen> Seen;

 private:
  void Answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    BoxSeen seen{box->windowTitle(), box->text(), box->icon(), {}};
    QAbstractButton* target = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      seen.Buttons << b->text();
      if (b->text() == FButton) target = b;
    }
    Seen.push_back(seen);
    if (target)
      target->click();
    else
      box->reject();
  }
  QString FButton;
  QTimer FTimer;
};

}  // namespace fixture
