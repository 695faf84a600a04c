// The main window as the operator meets it: design, anchors, tab order, the year field, the log,
// the error box for an escaped exception, and the rule that enables "&Aplicar".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <QAbstractSpinBox>
#include <QClipboard>
#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>

#include "support/WindowFixture.h"
#include "app/TApplication.h"
#include "platform/core/TEventPump.h"
#include "support/FakePaceClock.h"
#include "support/TestDatabase.h"

using namespace fixture;

namespace {

// Read once at start-up and used for the expected values, the script names and the upper limit of
// the year field.
const int CurrentYear = QDate::currentDate().year();
const QString Year = QString::number(CurrentYear);

// Settings that pass the connection test: the local protocol on a real database.
std::string ReadySettings(const std::string& dbPath) {
  return Hive(UserRoot, SettingsSection("cpLocal", dbPath.c_str(), ""));
}
// A hive without keys, used for either file. As user.reg it leaves the form without a database
// path, so the connection test fails and "&Aplicar" stays disabled; tests that don't need the
// database use it that way.
const std::string NoSettings = Hive("\\\\Machine", "");

// Its check leaves only the helper: callers test QTest::currentTestFailed() after the call.
void Touch(const QString& name) {
  // An empty file is enough, since enabling the button depends on the file being there. The name
  // is relative, so the file lands in the working directory, where the form looks for it.
  QFile f(name);
  QVERIFY(f.open(QIODevice::WriteOnly));
}

// Shows the window and gives it the focus, as on a desktop.
// Its checks leave only the helper: callers test QTest::currentTestFailed() after the call.
void ShowActive(QWidget& w) {
  // Focus, Tab and shortcuts work only in an active window, and a window system may show and
  // activate it some time later. Hence the two waits before a test sends keys.
  w.show();
  QApplication::setActiveWindow(&w);
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QVERIFY(QTest::qWaitForWindowActive(&w));
}

// Asks the style where it draws an arrow of the field, in the field's own coordinates, so that a
// test can click it. The option must describe the field as it is drawn: another frame or button
// style would move the rectangle and the click could miss.
QRect SpinButtonRect(TSpinEdit& edit, QStyle::SubControl which) {
  QStyleOptionSpinBox opt;
  opt.initFrom(&edit);
  opt.rect = edit.rect();
  opt.subControls = QStyle::SC_All;
  opt.buttonSymbols = QAbstractSpinBox::UpDownArrows;
  // Both directions are marked as enabled whatever the current value, because only the position
  // matters here.
  opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  opt.frame = true;
  return edit.style()->subControlRect(QStyle::CC_SpinBox, &opt, which, &edit);
}

// Throws from its event handler, as a faulty handler would.
class Thrower : public QObject {
 public:
  // Only QEvent::User throws; other events keep their normal handling. A test can send the event
  // directly or post it to the queue.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw Exception("Erro dentro de um tratador");
    return QObject::event(e);
  }
};

}  // namespace

// The tests share one database, but each makes its own prefix and form. The order is fixed: first
// the prefix, then any script file the test needs at start-up, then the form, which tests the
// connection while being constructed.
class TestWindow : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<test_support::TestDatabase> FDb;
  std::string DbPath() const { return FDb->Path(); }

 private slots:
  void initTestCase() {
    // Portuguese has the comma as its decimal separator. The year field's key filter depends on
    // it: the typing row expects ',' to be kept and '.' to be dropped.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal));
    FDb = std::make_unique<test_support::TestDatabase>();
  }

  // Positions and sizes at the designed client size, and the design's fixed settings.
  void designedWindow() {
    // The machine's hive is empty, so the settings come from the user's.
    TempPrefix prefix(NoSettings, ReadySettings(DbPath()));
    TestForm form;
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    // Positions are relative to the parent panel. The panels fill the height, 158 + 41 = 199.
    // "&Fechar" ends at 342 + 75 = 417, as does the log at 8 + 409, which leaves 9 pixels to the
    // window's right edge.
    QCOMPARE(form.size(), QSize(426, 199));
    QCOMPARE(form.windowTitle(), QStringLiteral("Actualizar Tabelas de IRS"));
    QCOMPARE(form.font().pixelSize(), 11);
    QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form.Panel1.geometry(), QRect(0, 158, 426, 41));
    QCOMPARE(form.Panel2.geometry(), QRect(0, 0, 426, 158));
    QCOMPARE(form.dxAno.geometry(), QRect(8, 8, 65, 22));
    QCOMPARE(form.Bevel1.geometry(), QRect(8, 6, 409, 2));
    QCOMPARE(form.Button1.geometry(), QRect(342, 14, 75, 25));
    QCOMPARE(form.Button2.geometry(), QRect(8, 14, 75, 25));
    QCOMPARE(form.Memo1.geometry(), QRect(8, 36, 409, 116));
    // The geometry checked above means something only with the right parent: at y = 14 in Panel1
    // the button is at 158 + 14 = 172 in the window.
    QCOMPARE(form.Button1.parentWidget(), &form.Panel1);
    QCOMPARE(form.Memo1.parentWidget(), &form.Panel2);
    QCOMPARE(form.Button1.text(), QStringLiteral("&Fechar"));
    QCOMPARE(form.Button2.text(), QStringLiteral("&Aplicar"));
    // Neither button may be a default one, or Enter elsewhere in the window could press it.
    for (QPushButton* b : {&form.Button1, &form.Button2}) {
      QVERIFY(!b->isDefault());
      QVERIFY(!b->autoDefault());
    }
    QVERIFY(form.Memo1.isReadOnly());
    QCOMPARE(form.Memo1.lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form.Memo1.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.Memo1.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // FormCreate: the year and its range.
    QCOMPARE(QString::fromStdString(form.dxAno.Text()), Year);
    QCOMPARE(form.dxAno.MinValue(), 0);
    QCOMPARE(form.dxAno.MaxValue(), CurrentYear);
    // Enter in the log types nothing into it.
    const QString before = form.Memo1.toPlainText();
    form.Memo1.setFocus();
    QTest::keyClicks(&form.Memo1, "abc");
    QTest::keyClick(&form.Memo1, Qt::Key_Return);
    QCOMPARE(form.Memo1.toPlainText(), before);
  }

  // The log grows with the window, "&Fechar" keeps its distance to the right edge.
  void anchorsAfterResize_data() {
    QTest::addColumn<QSize>("client");
    // One size above and one below the design, so that the offsets are tested with both signs.
    QTest::newRow("larger") << QSize(600, 300);
    QTest::newRow("smaller") << QSize(300, 170);
  }
  void anchorsAfterResize() {
    QFETCH(QSize, client);
    TempPrefix prefix(NoSettings, NoSettings);
    TestForm form;
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    form.resize(client);
    // The new size may arrive only after the window system has answered, so it is waited for.
    QTRY_COMPARE(form.size(), client);
    // The difference from the designed 426 x 199. For 600 x 300, dw = 174 and dh = 101: the log
    // becomes 583 x 217 and "&Fechar" moves to x = 516. For 300 x 170, dw = -126 and dh = -29: the
    // log is 283 x 87 and the button is at x = 216.
    const int dw = client.width() - 426, dh = client.height() - 199;
    QCOMPARE(form.Panel1.geometry(), QRect(0, client.height() - 41, client.width(), 41));
    QCOMPARE(form.Panel2.geometry(), QRect(0, 0, client.width(), client.height() - 41));
    QCOMPARE(form.Bevel1.geometry(), QRect(8, 6, 409 + dw, 2));
    // Only x moves: Panel1 keeps its height of 41 and follows the bottom edge itself, so y inside
    // it stays 14.
    QCOMPARE(form.Button1.geometry(), QRect(342 + dw, 14, 75, 25));
    QCOMPARE(form.Button2.geometry(), QRect(8, 14, 75, 25));
    QCOMPARE(form.dxAno.geometry(), QRect(8, 8, 65, 22));
    QCOMPARE(form.Memo1.geometry(), QRect(8, 36, 409 + dw, 116 + dh));
  }

  // Tab goes "&Fechar", "&Aplicar", the year, the log, and round again.
  void tabOrder() {
    TempPrefix prefix(NoSettings, ReadySettings(DbPath()));
    // Tab skips disabled widgets. "&Aplicar" takes part in the round only with a passed connection
    // test and a script for the current year.
    Touch("IRS" + Year + ".sql");
    if (QTest::currentTestFailed()) return;
    TestForm form;
    QVERIFY(form.ConnectionOk());
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    // The button is enabled by an update that runs from the event loop, not at once.
    QTRY_VERIFY(form.Button2.isEnabled());
    form.Button1.setFocus();
    // Starting from "&Fechar", the four steps end there again, which covers the wrap from the log
    // back to the first button.
    const std::vector<QWidget*> expected = {&form.Button2, &form.dxAno, &form.Memo1, &form.Button1};
    for (QWidget* next : expected) {
      // Each key goes to the widget that has the focus at that moment, so a wrong step shows at
      // the place where it happens.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
  }

  // The year field: stepping within 0 .. the current year, the range check on leaving,
  // and the key filter.
  void yearField_data() {
    QTest::addColumn<QString>("start");
    // The action is a word, or "Type:" or "Paste:" followed by the text to enter.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("expected");
    // One above the field's maximum, for the rows that start out of range.
    const QString next = QString::number(CurrentYear + 1);
    QTest::newRow("Up steps by one") << "2000" << "Up" << "2001";
    QTest::newRow("Down steps by one") << "2000" << "Down" << "1999";
    QTest::newRow("Up at the current year stays") << Year << "Up" << Year;
    QTest::newRow("Down at 0 stays") << "0" << "Down" << "0";
    // The step would lead further out of range, so the result is cut to the maximum.
    QTest::newRow("Up from a later year gives the current year") << next << "Up" << Year;
    // "2024-1" cannot be read as a number, so the step counts from the minimum: 0 + 1 = 1.
    QTest::newRow("Up from a text that is no number starts at the minimum") << "2024-1" << "Up" << "1";
    QTest::newRow("button up") << "2000" << "ButtonUp" << "2001";
    QTest::newRow("button down") << "2000" << "ButtonDown" << "1999";
    QTest::newRow("leaving with a later year") << next << "Leave" << Year;
    QTest::newRow("leaving with a negative number") << "-5" << "Leave" << "0";
    QTest::newRow("leaving with a year in range") << "1999" << "Leave" << "1999";
    // A value in range is left as typed: the sign is not removed.
    QTest::newRow("leaving with a signed year in range") << "+2000" << "Leave" << "+2000";
    // The range check corrects numbers only. Text it cannot read stays, and applyEnabling shows
    // that such a year keeps "&Aplicar" disabled.
    QTest::newRow("leaving with text that is no number") << "2024-1" << "Leave" << "2024-1";
    // Above 2147483647 the text no longer fits a 32-bit integer, so it counts as unreadable and is
    // not cut to the current year.
    QTest::newRow("leaving with a number beyond 32 bits") << "99999999999" << "Leave" << "99999999999";
    // From "1a2.3,4+-x 5" the letters, the point and the blank are dropped: 1, 2, 3, the comma, 4,
    // +, - and 5 remain. The filter looks at single characters, not at whether the result is a
    // number.
    QTest::newRow("typing keeps digits, signs, the decimal separator") << "" << "Type:1a2.3,4+-x 5" << "123,4+-5";
    QTest::newRow("Enter is refused") << "2001" << "Enter" << "2001";
    // The filter works on typed keys, so text from the clipboard passes it.
    QTest::newRow("pasted text is not filtered") << "" << "Paste:ab 12" << "ab 12";
  }
  void yearField() {
    QFETCH(QString, start);
    QFETCH(QString, action);
    QFETCH(QString, expected);
    TempPrefix prefix(NoSettings, NoSettings);
    TestForm form;
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    TSpinEdit& edit = form.dxAno;
    edit.SetText(start.toStdString());
    edit.setFocus();
    QTRY_VERIFY(edit.hasFocus());
    if (action == "Up") {
      QTest::keyClick(&edit, Qt::Key_Up);
    } else if (action == "Down") {
      QTest::keyClick(&edit, Qt::Key_Down);
    } else if (action.startsWith("Button")) {
      // Clicks the middle of the arrow, where the style places it.
      const QRect r = SpinButtonRect(edit, action == "ButtonUp" ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown);
      QTest::mouseClick(&edit, Qt::LeftButton, {}, r.center());
    } else if (action == "Leave") {
      // Tab moves the focus on, and losing the focus is what starts the range check. The wait
      // makes sure that has happened before the text is compared.
      QTest::keyClick(&edit, Qt::Key_Tab);
      QTRY_VERIFY(!edit.hasFocus());
    } else if (action.startsWith("Type:")) {
      // Selected first, so that the typed text replaces what was there.
      edit.selectAll();
      QTest::keyClicks(&edit, action.mid(5));
    } else if (action == "Enter") {
      bool reachedWindow = false;
      // Qt passes a key press that a widget does not accept on to its parents. The spy watches the
      // panel and the form, so a key press seen there means the field let Enter through. It
      // returns false and so changes nothing in the handling.
      struct Spy : QObject {
        bool* seen;
        explicit Spy(bool* s) : seen(s) {}
        bool eventFilter(QObject*, QEvent* e) override {
          if (e->type() == QEvent::KeyPress) *seen = true;
          return false;
        }
      } spy(&reachedWindow);
      form.Panel2.installEventFilter(&spy);
      form.installEventFilter(&spy);
      QTest::keyClick(&edit, Qt::Key_Return);
      // The Enter key of the numeric pad has its own key code and needs its own check.
      QTest::keyClick(&edit, Qt::Key_Enter, Qt::KeypadModifier);
      QVERIFY2(!reachedWindow, "Enter went on to the window");
    } else if (action.startsWith("Paste:")) {
      QGuiApplication::clipboard()->setText(action.mid(6));
      edit.selectAll();
      QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(QString::fromStdString(edit.Text()), expected);
  }

  // Alt+letter is a shortcut or nothing: never a letter in the year field, whether the
  // shortcut's action is enabled, disabled or missing; Up still steps the number afterwards.
  void altLettersNeverTypeIntoTheYear_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("actionsEnabled");
    // "&Aplicar" is disabled in every row, as the settings are missing. The flag decides only
    // whether "&Fechar" is disabled as well.
    QTest::newRow("Alt+A, \"&Aplicar\" disabled") << "a" << true;
    QTest::newRow("Alt+A and Alt+F, both actions disabled") << "af" << false;
    QTest::newRow("Alt with letters no shortcut has") << "xyzq" << true;
    QTest::newRow("Alt with a digit") << "1" << true;
  }
  void altLettersNeverTypeIntoTheYear() {
    QFETCH(QString, keys);
    QFETCH(bool, actionsEnabled);
    TempPrefix prefix(NoSettings, NoSettings);
    TestForm form;
    ShowActive(form);
    // Updates the actions now instead of waiting for the event loop to go idle, so the next check
    // sees the final state.
    form.ActionList1.UpdateActions();
    QVERIFY(!form.actApply.isEnabled());
    // Without this, Alt+F would close the window, and the row would not test a shortcut whose
    // action is disabled.
    if (!actionsEnabled) form.actClose.setEnabled(false);
    TSpinEdit& edit = form.dxAno;
    edit.SetText("2000");
    edit.setFocus();
    QTRY_VERIFY(edit.hasFocus());
    for (QChar c : keys) QTest::keyClick(&edit, c.toLatin1(), Qt::AltModifier);
    QCOMPARE(QString::fromStdString(edit.Text()), QStringLiteral("2000"));
    // No shortcut has closed the window on the way.
    QVERIFY(form.isVisible());
    // The field must still work after the refused keys: one step from 2000 gives 2001.
    QTest::keyClick(&edit, Qt::Key_Up);
    QCOMPARE(QString::fromStdString(edit.Text()), QStringLiteral("2001"));
  }

  // Each new line shows from its start, at the bottom: a long line before it leaves no
  // sideways scroll behind, nor does a long line itself.
  void logShowsLineStartsAtTheBottom() {
    TempPrefix prefix(NoSettings, NoSettings);
    TestForm form;
    ShowActive(form);
    QScrollBar* across = form.Memo1.horizontalScrollBar();
    QScrollBar* down = form.Memo1.verticalScrollBar();
    // 400 letters are far wider than the log, whose designed width is 409 pixels.
    const std::string longLine = "Column unknown " + std::string(400, 'X') + " fim";
    // Thirty lines overflow the height of the log, so that it has something to scroll vertically.
    for (int i = 0; i < 30; ++i) form.AddLog("linha " + std::to_string(i));
    // Three cases in order: a long line, a short one right after it, and a long one with a final
    // break, which adds an empty line below.
    for (const std::string& line : {longLine, std::string("curta"), longLine + "\r\n"}) {
      form.AddLog(line);
      // Lets pending layout and scrolling finish before the scroll bars are read.
      QApplication::processEvents();
      // Without a range to scroll, a value of 0 would prove nothing; the vertical check below has
      // the same guard.
      QVERIFY2(across->maximum() > 0, "the long line does not reach past the view");
      QCOMPARE(across->value(), 0);
      QVERIFY(down->maximum() > 0);
      QCOMPARE(down->value(), down->maximum());
    }
  }

  // AddLog: breaks inside a text make several lines, a final break an empty one; what
  // was there stays; bytes that are not UTF-8 still show.
  void addLog_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one line") << QByteArray("Uma linha") << QStringList{"Uma linha"};
    // An empty text is still one line, not nothing.
    QTest::newRow("empty text") << QByteArray("") << QStringList{""};
    QTest::newRow("CR LF inside") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("CR and LF alone") << QByteArray("a\rb\nc") << QStringList{"a", "b", "c"};
    // Only CR LF counts as a pair here. In a message box LF CR is a single break too, as
    // boxLineBreaks shows.
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    // The CR LF after "x" ends that line and leaves an empty one, so the list closes with "".
    QTest::newRow("final CR LF leaves an empty line") << QByteArray("ISC ERROR CODE:1\r\n\r\nISC ERROR MESSAGE:\r\nx\r\n")
                                                    << QStringList{"ISC ERROR CODE:1", "", "ISC ERROR MESSAGE:", "x", ""};
    QTest::newRow("accents") << QByteArray("Configurações á") << QStringList{"Configurações á"};
    // The literal is split before the "b", which would otherwise be read as another hex digit of
    // \xfe. The expected text comes from the same bytes through fromUtf8, which puts replacement
    // characters for the invalid ones.
    QTest::newRow("invalid UTF-8") << QByteArray("a\xff\xfe" "b\xc3") << QStringList{QString::fromUtf8("a\xff\xfe" "b\xc3")};
  }
  void addLog() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);
    TempPrefix prefix(NoSettings, NoSettings);
    TestForm form;
    // The start-up has already written to the log. Those lines must stay in front, unchanged.
    const QStringList before = LogLines(form);
    QVERIFY(!before.isEmpty());
    form.AddLog(text.toStdString());
    // The line after it shows that each call starts a new line, and that a final break leaves
    // exactly one empty line rather than joining the next text to it.
    form.AddLog("depois");
    QCOMPARE(LogLines(form), before + lines + QStringList{"depois"});
  }

  // A box that nobody answers does not hold the test for ever: past its bound it fails the test
  // and is closed.
  void unansweredBoxEndsWithinItsBound() {
    TempPrefix prefix(NoSettings, NoSettings);
    TestForm form;
    // A guard with a short bound, created before the box, because MessageBox returns only when the
    // box is closed.
    UnansweredBoxes unanswered(300);
    QElapsedTimer elapsed;
    elapsed.start();
    // Applies to the next check that runs, which is the guard's failure while the box is open. A
    // check placed in between would use it up, and the real failure would then count.
    QEXPECT_FAIL("", "the box is answered by nobody", Continue);
    const TModalResult result = form.MessageBox("Ninguém responde", "Aviso", TMsgIcon::Warning, TMsgButtons::YesNo);
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed()) + " ms"));
    // A box closed by the guard must not pass for consent.
    QVERIFY(result != mrYes);
  }

  // A box shows every kind of line break as one: the same text looks the same on every platform.
  void boxLineBreaks_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    // LF CR is one break here, so the question follows directly on the next line.
    QTest::newRow("LF CR") << QByteArray("sobrepostos.\n\rDeseja continuar?") << "sobrepostos.\nDeseja continuar?";
    QTest::newRow("CR LF") << QByteArray("A\r\nB") << "A\nB";
    QTest::newRow("CR alone") << QByteArray("A\rB") << "A\nB";
    // Each CR LF pair is one break, so four characters become two.
    QTest::newRow("two breaks, each CR LF") << QByteArray("A\r\n\r\nB") << "A\n\nB";
    QTest::newRow("two LF, an empty line kept") << QByteArray("A\n\nB") << "A\n\nB";
    // A break at the end is kept, not trimmed.
    QTest::newRow("a break at the end") << QByteArray("A\n\r") << "A\n";
  }
  void boxLineBreaks() {
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    TempPrefix prefix(NoSettings, NoSettings);
    TestForm form;
    // Must exist before the box opens: the call below is modal and comes back only after something
    // has pressed a button. It also records what the box showed.
    BoxAnswerer answer("&Não");
    form.MessageBox(text.toStdString(), "Aviso", TMsgIcon::Warning, TMsgButtons::YesNo);
    // Exactly one box, checked before its entry is read.
    QCOMPARE(answer.Seen.size(), size_t(1));
    QCOMPARE(answer.Seen[0].Text, shown);
  }

  // An exception escaping a handler shows the standard error box; the window stays open.
  void escapedExceptionShowsErrorBox() {
    TempPrefix prefix(NoSettings, ReadySettings(DbPath()));
    Touch("IRS" + Year + ".sql");
    if (QTest::currentTestFailed()) return;
    TestForm form;
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY(form.Button2.isEnabled());
    // Kept for the comparison at the end: the error box must leave no trace in the log.
    const QStringList log = LogLines(form);
    {
      // Each of the two cases has its own answerer in its own scope, so the count of boxes starts
      // again from zero.
      BoxAnswerer answer("OK");
      // Replaces the action's real work, so that the click runs into the exception without loading
      // anything.
      form.actApply.OnExecute = [](TObject*) { throw Exception("Falhou de propósito"); };
      // Returns only after the handler has ended and the box has been answered, so the record can
      // be read at once.
      QTest::mouseClick(&form.Button2, Qt::LeftButton);
      QCOMPARE(answer.Seen.size(), size_t(1));
      // The title is the application's name, here that of the test program.
      QCOMPARE(answer.Seen[0].Title, QStringLiteral("test_window"));
      QCOMPARE(answer.Seen[0].Text, QStringLiteral("Falhou de propósito"));
      QCOMPARE(answer.Seen[0].Icon, QMessageBox::Critical);
      QCOMPARE(answer.Seen[0].Buttons, QStringList{"OK"});
    }
    {
      BoxAnswerer answer("OK");
      // The second way in: an exception from the event handler of a plain object, with no action
      // or button involved.
      Thrower thrower;
      QEvent event(QEvent::User);
      // sendEvent delivers at once and does not take ownership, so the event can live on the
      // stack.
      QCoreApplication::sendEvent(&thrower, &event);
      QCOMPARE(answer.Seen.size(), size_t(1));
      QCOMPARE(answer.Seen[0].Text, QStringLiteral("Erro dentro de um tratador"));
      QCOMPARE(answer.Seen[0].Icon, QMessageBox::Critical);
    }
    QVERIFY(form.isVisible());
    QCOMPARE(LogLines(form), log);
    // The failed handler has not left the action blocked.
    QTRY_VERIFY(form.Button2.isEnabled());
  }

  // The window's session on Qt: a wait cursor while busy (counted), pending messages
  // processed, an exception of a handler shown in the error box and not let through.
  void sessionServices() {
    TempPrefix prefix(NoSettings, NoSettings);
    TestForm form;
    TIB_Session& session = form.IB_Conn.Session();
    // Connection, transaction and query share one session that belongs to the window and is not
    // the global default, so busy state and message handling apply to the three together.
    QCOMPARE(&form.IBTxn.Session(), &session);
    QCOMPARE(&form.qryTemp.Session(), &session);
    QVERIFY(&session != &DefaultSession());

    QVERIFY(QApplication::overrideCursor() == nullptr);
    // The calls nest: after two begins, the first EndBusy must leave the cursor in place and the
    // second must remove it.
    session.BeginBusy(true);
    session.BeginBusy(false);
    QVERIFY(QApplication::overrideCursor() != nullptr);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    session.EndBusy();
    QVERIFY(QApplication::overrideCursor() != nullptr);
    session.EndBusy();
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // From here on time moves only through Advance, so the limit on message processing can be
    // tested to the millisecond without waiting. The first ProcessMessages call works at once.
    test_support::FakePaceClock clock;
    bool ran = false;
    // A queued call runs only when messages are processed, which makes the flag show whether
    // ProcessMessages did so.
    QMetaObject::invokeMethod(&form, [&] { ran = true; }, Qt::QueuedConnection);
    session.ProcessMessages();
    QVERIFY(ran);
    // A script yields after every statement: within the interval the messages wait.
    ran = false;
    QMetaObject::invokeMethod(&form, [&] { ran = true; }, Qt::QueuedConnection);
    session.ProcessMessages();
    QVERIFY(!ran);
    // One millisecond short of the interval, messages still wait; the next Advance completes it
    // and the queued call runs.
    clock.Advance(TEventPump::DefaultInterval - std::chrono::milliseconds(1));
    session.ProcessMessages();
    QVERIFY(!ran);
    clock.Advance(std::chrono::milliseconds(1));
    session.ProcessMessages();
    QVERIFY(ran);

    BoxAnswerer answer("OK");
    Thrower thrower;
    // A posted event is deleted by Qt after delivery, so it has to come from new, unlike the one
    // sent directly in the test above.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // The interval began again with the last processing; without this step the call below would
    // leave the event in the queue.
    clock.Advance(TEventPump::DefaultInterval);
    session.ProcessMessages();
    QCOMPARE(answer.Seen.size(), size_t(1));
    QCOMPARE(answer.Seen[0].Text, QStringLiteral("Erro dentro de um tratador"));
  }

  // "&Aplicar": enabled exactly while the test passed and IRS<year text>.sql exists here.
  void applyEnabling_data() {
    QTest::addColumn<bool>("ready");
    // A plain name makes an empty file, "DIR:name" a folder and "LINK:name>target" a symbolic
    // link; an empty text makes nothing.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("year");
    QTest::addColumn<bool>("enabled");
    // The tooltip of the button and the year field; %DIR% is the working directory.
    QTest::addColumn<QString>("reason");
    const QString own = "IRS" + Year + ".sql";
    const QString failed = "O teste de ligação à Base de Dados falhou no arranque; veja o registo.";
    // arg() fills in %1 only; %DIR% stays for applyEnabling to replace.
    const QString missing = "Não existe o ficheiro %1 na pasta %DIR%.";
    // The file is there, yet the reason given is the connection: the failed test comes before the
    // question of the file.
    QTest::newRow("test failed, file present") << false << own << Year << false << failed;
    QTest::newRow("test passed, file absent") << true << QString() << Year << false << missing.arg(own);
    QTest::newRow("test passed, file present") << true << own << Year << true << QString();
    QTest::newRow("test passed, another year's file") << true << "IRS2020.sql" << Year << false << missing.arg(own);
    QTest::newRow("year typed to the file's year") << true << "IRS2020.sql" << "2020" << true << QString();
    QTest::newRow("year typed away from the file") << true << own << "2020" << false << missing.arg("IRS2020.sql");
    // A file named after the text exists, so only the check of the year itself can keep the button
    // disabled.
    QTest::newRow("a year text that is no number, with its file")
        << true << "IRS2024-1.sql" << "2024-1" << false
        << "O ano \"2024-1\" não é válido: tem de ser um número inteiro de 0 a " + Year + ".";
    // The name exists in this row but cannot be loaded, so looking for the name alone would not be
    // enough.
    QTest::newRow("a folder of that name")
        << true << "DIR:" + own << Year << false << own + ", na pasta %DIR%, não é um ficheiro que se possa carregar.";
    // The link's target is its own name, so following it never reaches a file.
    QTest::newRow("a link to itself")
        << true << "LINK:" + own + ">" + own << Year << false
        << own + ", na pasta %DIR%, é uma ligação simbólica em ciclo: leva de volta a si mesma e a nenhum ficheiro.";
    QTest::newRow("a link to a missing file")
        << true << "LINK:" + own + ">gone.sql" << Year << false
        << own + ", na pasta %DIR%, é uma ligação simbólica para um ficheiro que não existe.";
  }
  void applyEnabling() {
    QFETCH(bool, ready);
    QFETCH(QString, file);
    QFETCH(QString, year);
    QFETCH(bool, enabled);
    QFETCH(QString, reason);
    TempPrefix prefix(NoSettings, ready ? ReadySettings(DbPath()) : NoSettings);
    // The file, folder or link is made before the form, so that it is already there when the form
    // first looks.
    if (file.startsWith("DIR:"))
      QVERIFY(QDir().mkdir(file.mid(4)));
    else if (file.startsWith("LINK:"))
      QVERIFY(QFile::link(file.section('>', 1), file.mid(5).section('>', 0, 0)));
    else if (!file.isEmpty())
      Touch(file);
    if (QTest::currentTestFailed()) return;
    TestForm form;
    QCOMPARE(form.ConnectionOk(), ready);
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    // The year is typed as an operator would, through the key filter. The check after it makes
    // sure the text arrived whole, so that a wrong button state is not blamed on a lost key.
    if (year != Year) {
      form.dxAno.setFocus();
      form.dxAno.selectAll();
      QTest::keyClicks(&form.dxAno, year);
      QCOMPARE(QString::fromStdString(form.dxAno.Text()), year);
    }
    // The state and the tooltips are set when the event loop goes idle, so it gets time to do so.
    RunIdle(100);
    QCOMPARE(form.Button2.isEnabled(), enabled);
    QCOMPARE(form.actApply.isEnabled(), enabled);
    // The message shows the folder in the notation of the platform.
    reason.replace("%DIR%", QDir::toNativeSeparators(QDir::currentPath()));
    // Button and year field give the same reason; it is empty while the action is enabled.
    QCOMPARE(form.Button2.toolTip(), reason);
    QCOMPARE(form.dxAno.toolTip(), reason);
  }

  // A script file that appears or goes while the window sits idle (the loop blocked,
  // nothing else to do) changes the button without any input.
  void applyFollowsTheFileWhileIdle() {
    TempPrefix prefix(NoSettings, ReadySettings(DbPath()));
    TestForm form;
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    // No blinking text cursor either, which would wake the loop now and then.
    QApplication::setCursorFlashTime(0);
    // Brings the window to rest in its disabled state, so that the change below can come only from
    // the file.
    RunIdle(100);
    QVERIFY(!form.Button2.isEnabled());
    // Built here as an absolute path, so that the threads need nothing but the standard library.
    const std::string file = (QDir::currentPath() + "/IRS" + Year + ".sql").toStdString();
    {
      // The file is made from another thread after a pause, when the loop is already blocked. The
      // thread sends the window nothing, so the form has to notice the file by itself.
      std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Opening the temporary stream creates an empty file, and its destruction at the end of
        // the statement closes it.
        std::ofstream{file};
      });
      const bool enabled = WaitForChange(form.actApply, [&] { return form.Button2.isEnabled(); });
      // Joined before the check: a failing QVERIFY returns at once, and destroying a thread that
      // has not been joined ends the program.
      later.join();
      QVERIFY(enabled);
    }
    {
      // The same in the other direction: removing the file must disable the button again.
      std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::remove(file.c_str());
      });
      const bool disabled = WaitForChange(form.actApply, [&] { return !form.Button2.isEnabled(); });
      later.join();
      QVERIFY(disabled);
    }
    // The blink time holds for the whole application, so it is set back for the tests that follow.
    QApplication::setCursorFlashTime(1000);
  }

  // "&Fechar" closes the window.
  void closeButtonClosesTheWindow() {
    TempPrefix prefix(NoSettings, NoSettings);
    TestForm form;
    ShowActive(form);
    if (QTest::currentTestFailed()) return;
    QTest::mouseClick(&form.Button1, Qt::LeftButton);
    // Hidden, but the application goes on, because main turns off quitting with the last window.
    QVERIFY(!form.isVisible());
  }
};

// As the windows are closed one after another, the application must survive the last one. The
// guard is created before the tests, so that a box no test expects cannot block the run;
// unansweredBoxEndsWithinItsBound adds a second one with a shorter bound.
int main(int argc, char** argv) {
  TApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  fixture::UnansweredBoxes unanswered;
  TestWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"
