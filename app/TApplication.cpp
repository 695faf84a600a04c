// The application's services on Qt: exception display, message processing, busy cursor, message boxes.
#include "app/TApplication.h"

#include <cstdio>

#include <QCursor>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "platform/core/StopRequest.h"
#include "platform/core/SysUtils.h"
#include "platform/core/TEventPump.h"
#include "platform/db/IB_Component.h"

// Shows exceptions that escape event handlers as error boxes, and lends a database session the
// same display, event processing and a wait cursor. notify() and the session's exception callback
// both end in ShowException, which opens its box through MessageBox, and that passes the text
// through BoxText. The services are static and keep no state here, but boxes and cursors need the
// application object to exist first.
TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(Exception("Erro desconhecido."));
  }
  // The receiver's own answer was lost with the exception, so the event counts as handled.
  return true;
}

QString TApplication::Title() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

void TApplication::ShowException(const std::exception& e) {
  // The program is ending on a stop request (SIGTERM): no box would be answered.
  if (StopRequested()) {
    std::fprintf(stderr, "%s\n", e.what());
    return;
  }
  try {
    MessageBox(nullptr, e.what(), std::string(), TMsgIcon::Error, TMsgButtons::OK);
  } catch (...) {
    // The box itself failed (out of memory); nothing is left to show it with.
  }
}

// User input is included, so handlers can run again inside the caller; TfrmMain sets FLoading and
// disables its action before calling this.
void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

TModalResult TApplication::MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                                      TMsgIcon icon, TMsgButtons buttons) {
  QMessageBox box(parent);
  box.setWindowTitle(caption.empty() ? Title() : QString::fromUtf8(caption.data(), qsizetype(caption.size())));
  box.setText(BoxText(text));
  // Without this, Qt could take markup in an exception's message for rich text.
  box.setTextFormat(Qt::PlainText);
  switch (icon) {
    case TMsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case TMsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case TMsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
  }
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  QPushButton* ok = nullptr;
  if (buttons != TMsgButtons::OK) {
    yes = box.addButton(QStringLiteral("&Sim"), QMessageBox::YesRole);
    no = box.addButton(QStringLiteral("&Não"), QMessageBox::NoRole);
    box.setDefaultButton(buttons == TMsgButtons::YesNoDefaultNo ? no : yes);
    box.setEscapeButton(no);
  } else {
    ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
  }
  box.exec();
  const QAbstractButton* pressed = box.clickedButton();
  // Null must be tested first: in an OK box yes and no are null too, so a null pressed would match
  // yes and return mrYes.
  if (pressed == nullptr) return yes ? mrNo : mrOk;
  if (pressed == yes) return mrYes;
  if (pressed == no) return mrNo;
  return mrOk;
}

QString TApplication::BoxText(const std::string& text) {
  const TStrings lines = ShownLines(text, TShownBreaks::sbMessage);
  std::string shown = lines.front();
  // Starts at 1 so that breaks stand only between lines: three lines get two.
  for (size_t i = 1; i < lines.size(); ++i) shown += "\n" + lines[i];
  return QString::fromUtf8(shown.data(), qsizetype(shown.size()));
}

void TApplication::WireSession(TIB_Session& session) {
  session.OnProcessMessages = TEventPump(TEventPump::DefaultInterval, [] { ProcessMessages(); });
  session.OnShowException = [](const std::exception& e) { ShowException(e); };
  session.OnBusyChanged = [](bool busy) {
    // Qt stacks override cursors, so each true needs its own false; two trues and one false leave
    // the wait cursor showing.
    if (busy)
      QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
      QApplication::restoreOverrideCursor();
  };
}
