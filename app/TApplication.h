// The application object: the exception display, message processing, the busy cursor and the message boxes.
#pragma once

#include <exception>
#include <string>

#include <QApplication>

class QWidget;
class TIB_Session;

enum class TMsgIcon { None, Warning, Error };
// YesNoDefaultNo: the same two buttons, "&Não" the default (Enter answers No).
enum class TMsgButtons { OK, YesNo, YesNoDefaultNo };
enum TModalResult { mrNone, mrOk, mrYes, mrNo };

// Qt's own code is not built to carry exceptions, so every handler of ours catches at its
// boundary and calls ShowException; notify() is the last line for anything that slips through.
class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Not set by the program: the executable's file name without its extension.
  static QString Title();

  // The standard error box: the exception's message, an error icon, one OK button.
  static void ShowException(const std::exception& e);

  // Handles every message waiting in the queue.
  static void ProcessMessages();

  // Every message box goes through here: a real modal box, titled caption (the
  // application's title when empty). Text is UTF-8. Yes/No: "&Sim" is the default (for
  // YesNoDefaultNo "&Não"), "&Não" answers Escape and closing; the result is the button pressed.
  static TModalResult MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                                 TMsgIcon icon, TMsgButtons buttons);
  // A box's text as it shows it: each line break (CR LF, LF CR, a lone CR or LF) one LF, so that
  // a text looks the same on every platform.
  static QString BoxText(const std::string& text);

  // Wires a session's services to the toolkit: message processing (at most once per
  // TEventPump::DefaultInterval: a script's yield comes after every statement), the
  // exception display, a wait cursor while busy.
  static void WireSession(TIB_Session& session);
};
