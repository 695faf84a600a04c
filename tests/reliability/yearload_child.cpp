// yearload-child: the real window on the offscreen platform, driven by commands on standard
// input and reporting what it does as marker lines on standard output, for the fault tests.
//
//   yearload-child YEAR [--hold]
//
// The settings come from the Wine prefix named by WINEPREFIX, the script file from the working
// directory, as for the program itself. Commands, one a line: "apply" presses "&Aplicar",
// "quit" closes the window. Markers, one a line, written unbuffered:
//   ready 0|1           the window is up; 1 when the connection test passed
//   log TEXT            a line of the log pane
//   box TITLE|TEXT      a message box (line breaks in TEXT as \n and \r); the confirmation is
//                       answered "&Sim", every other box "OK"; with --hold only once the line
//                       "go" has come on standard input
//   stmt N              the script's Nth item is about to run
//   executed            the script run has ended, before the window commits
//   txn open|ended      the load's transaction changed its state (after a commit: ended)
//   loaded              "&Aplicar" has returned
//   disabled            "apply" came while "&Aplicar" was disabled
//   bye                 the window closed
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <QMessageBox>
#include <QSocketNotifier>
#include <QTextBlock>

#include "app/TApplication.h"
#include "app/unMain.h"
#include "support/ModalBoxAnswerer.h"

namespace {

void Emit(const std::string& line) {
  std::string out = line + "\n";
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(3);  // the parent is gone
    p += n;
    left -= size_t(n);
  }
}

std::string Escaped(const QString& text) {
  std::string s;
  for (char c : text.toStdString()) {
    if (c == '\n')
      s += "\\n";
    else if (c == '\r')
      s += "\\r";
    else if (c == '\\')
      s += "\\\\";
    else
      s += c;
  }
  return s;
}

// Reports the log's lines as they are written: a line is complete once the next begins or,
// for the last one, once it holds text (AddLog writes a line's text at once).
class LogReporter {
 public:
  explicit LogReporter(QPlainTextEdit& memo) : FMemo(memo) {
    QObject::connect(&memo, &QPlainTextEdit::textChanged, [this] { Report(false); });
  }
  void Report(bool all) {
    QTextDocument* doc = FMemo.document();
    const int count = doc->blockCount();
    if (count == 1 && doc->isEmpty()) return;
    for (; FDone < count; ++FDone) {
      const QString text = doc->findBlockByNumber(FDone).text();
      if (FDone == count - 1 && !all && text.isEmpty()) break;
      Emit("log " + text.toStdString());
    }
  }

 private:
  QPlainTextEdit& FMemo;
  int FDone = 0;
};

// The window with the components this driver watches and presses.
class TChildForm : public TfrmMain {
 public:
  using TfrmMain::ActionList1;
  using TfrmMain::Button2;
  using TfrmMain::dxAno;
  using TfrmMain::IB_Script;
  using TfrmMain::IBTxn;
  using TfrmMain::Memo1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--hold")) {
    Emit("usage: yearload-child YEAR [--hold]");
    return 2;
  }
  const std::string year = argv[1];
  const bool hold = argc == 3;
  TApplication application(argc, argv);
  TChildForm form;
  frmMain = &form;
  LogReporter log(form.Memo1);
  log.Report(true);
  form.dxAno.SetText(year);
  form.show();

  long statements = 0;
  form.IB_Script.OnStatement = [&](TIB_Script*, std::string&, bool&) { Emit("stmt " + std::to_string(++statements)); };
  form.IB_Script.AfterExecute = [&](TObject*) { Emit("executed"); };
  form.IBTxn.OnStateChanged = [&](TObject*) { Emit(form.IBTxn.InTransaction() ? "txn open" : "txn ended"); };

  // Every modal box is answered as the test's operator would.
  fixture::ModalBoxAnswerer boxes(
      [&](QMessageBox& box) {
        log.Report(true);
        Emit("box " + Escaped(box.windowTitle()) + "|" + Escaped(box.text()));
        // Standard input is not watched during a load: the line is read here, waiting for it.
        for (char c = 0; hold && c != '\n';)
          if (::read(STDIN_FILENO, &c, 1) <= 0) break;
        if (!fixture::ModalBoxAnswerer::ClickButton(box, QStringLiteral("&Sim")))
          fixture::ModalBoxAnswerer::ClickButton(box, QStringLiteral("OK"));
      },
      2);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input.setEnabled(false);
      form.close();
      return;
    }
    pending.append(buffer, size_t(n));
    size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      const std::string command = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (command == "apply") {
        form.ActionList1.UpdateActions();
        if (!form.Button2.isEnabled()) {
          Emit("disabled");
          continue;
        }
        input.setEnabled(false);
        statements = 0;
        form.Button2.click();
        log.Report(true);
        Emit("loaded");
        input.setEnabled(true);
      } else if (command == "quit") {
        form.close();
      }
    }
  });

  Emit(std::string("ready ") + (form.ConnectionOk() ? "1" : "0"));
  const int status = application.exec();
  log.Report(true);
  Emit("bye");
  return status;
}
