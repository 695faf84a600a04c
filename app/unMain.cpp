// The main window: its design, the log, start-up with the settings and the connection test, the year load, closing.
#include "app/unMain.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QFont>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTextCursor>

#include "load/DatabaseSettings.h"
#include "platform/core/PaceClock.h"
#include "platform/core/ScriptFile.h"
#include "platform/core/StopRequest.h"
#include "platform/core/SysUtils.h"
#include "platform/db/IB_LockFolder.h"
#include "platform/registry/Registry.h"

TfrmMain* frmMain = nullptr;

namespace {

constexpr QSize DesignedClient(426, 199);
constexpr int Panel1Height = 41;

const char* const Caption = "Actualizar Tabelas de IRS";

// A stop request (SIGTERM: the session ending) closes the window: a box the load has open is
// closed as answered no, a load under way stops (TYearLoad) and the window closes after it.
void WatchStopRequest(QWidget& form) {
  if (StopRequestDescriptor() < 0) return;
  auto* notifier = new QSocketNotifier(StopRequestDescriptor(), QSocketNotifier::Read, &form);
  QObject::connect(notifier, &QSocketNotifier::activated, &form, [notifier, &form] {
    notifier->setEnabled(false);
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
    form.close();
  });
}

}  // namespace

TfrmMain::TfrmMain(std::shared_ptr<FbClient> client, QWidget* parent)
    : QWidget(parent),
      Panel1(this),
      Panel2(this),
      dxAno(&Panel2),
      Bevel1(&Panel1),
      Button1(&Panel1),
      Button2(&Panel1),
      ActionList1(this),
      actApply(ActionList1, QStringLiteral("&Aplicar")),
      actClose(ActionList1, QStringLiteral("&Fechar")),
      IB_Script(nullptr, &FSession),
      IBTxn(nullptr, &FSession),
      IB_Conn(nullptr, &FSession),
      qryTemp(nullptr, &FSession),
      Memo1(&Panel2),
      FFormPlacement(*this, DesignedClient),
      FPanel1Placement(Panel1, QSize(DesignedClient.width(), Panel1Height)),
      FPanel2Placement(Panel2, QSize(DesignedClient.width(), DesignedClient.height() - Panel1Height)) {
  TApplication::WireSession(FSession);
  if (client) IB_Conn.SetClient(std::move(client));
  DesignLayout();
  DesignActions();
  DesignDatabase();
  WatchWorkingDirectory();
  WatchStopRequest(*this);
  try {
    FormCreate();
  } catch (const std::exception& e) {
    TApplication::ShowException(e);
  }
  // The first paint already shows the actions as the idle update will.
  ActionList1.UpdateActions();
}

// The components go in reverse order of declaration; the connection's destructor detaches.
TfrmMain::~TfrmMain() {
  if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::DesignLayout() {
  setWindowTitle(QStringLiteral("frmMain"));
  const std::pair<QObject*, const char*> names[] = {
      {&Panel1, "Panel1"}, {&Panel2, "Panel2"}, {&dxAno, "dxAno"}, {&Bevel1, "Bevel1"}, {&Button1, "Button1"},
      {&Button2, "Button2"}, {&ActionList1, "ActionList1"}, {&actApply, "actApply"}, {&actClose, "actClose"},
      {&Memo1, "Memo1"}};
  for (const auto& [object, name] : names) object->setObjectName(QString::fromLatin1(name));
  QFont font(QStringLiteral("Tahoma"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);
  setBackgroundRole(QPalette::Window);
  resize(DesignedClient);

  Panel1.setFrameShape(QFrame::NoFrame);
  FFormPlacement.Align(Panel1, TAlign::alBottom, Panel1Height);
  Panel2.setFrameShape(QFrame::NoFrame);
  FFormPlacement.Align(Panel2, TAlign::alClient);

  dxAno.SetMinValue(0);
  dxAno.SetMaxValue(0);
  dxAno.SetValue(0);
  FPanel2Placement.Anchor(dxAno, QRect(8, 8, 65, 22), akLeft | akTop);

  Bevel1.setFrameShape(QFrame::HLine);
  Bevel1.setFrameShadow(QFrame::Sunken);
  FPanel1Placement.Anchor(Bevel1, QRect(8, 6, 409, 2), akLeft | akTop | akRight);

  for (QPushButton* button : {&Button1, &Button2}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  FPanel1Placement.Anchor(Button1, QRect(342, 14, 75, 25), akTop | akRight);
  FPanel1Placement.Anchor(Button2, QRect(8, 14, 75, 25), akLeft | akTop);

  Memo1.setReadOnly(true);
  Memo1.setUndoRedoEnabled(false);
  Memo1.setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Memo1.setTabChangesFocus(true);
  Memo1.setFocusPolicy(Qt::StrongFocus);
  FPanel2Placement.Anchor(Memo1, QRect(8, 36, 409, 116), akLeft | akTop | akRight | akBottom);

  setTabOrder(&Button1, &Button2);
  setTabOrder(&Button2, &dxAno);
  setTabOrder(&dxAno, &Memo1);
}

void TfrmMain::DesignActions() {
  actClose.OnExecute = [this](TObject* Sender) { actCloseExecute(Sender); };
  actClose.Bind(Button1);
  actApply.OnExecute = [this](TObject* Sender) { actApplyExecute(Sender); };
  actApply.OnUpdate = [this](TObject* Sender) { actApplyUpdate(Sender); };
  actApply.Bind(Button2);
}

void TfrmMain::DesignDatabase() { WireLoadParts(LoadParts()); }

TYearLoadParts TfrmMain::LoadParts() { return {IB_Conn, IBTxn, IB_Script, qryTemp}; }

// The year's file may appear or go at any time; "&Aplicar" follows without the operator's help.
void TfrmMain::WatchWorkingDirectory() {
  connect(&dxAno, &TSpinEdit::Changed, &ActionList1, &TActionList::UpdateActions);
  FDirectoryWatcher.addPath(QDir::currentPath());
  connect(&FDirectoryWatcher, &QFileSystemWatcher::directoryChanged, &ActionList1, &TActionList::UpdateActions);
  FUpdatePoll.setInterval(1000);
  connect(&FUpdatePoll, &QTimer::timeout, &ActionList1, &TActionList::UpdateActions);
  FUpdatePoll.start();
}

void TfrmMain::FormCreate() {
  setWindowTitle(QStringLiteral("Actualizar Tabelas de IRS"));
  const int year = StrToInt(QDate::currentDate().toString(QStringLiteral("yyyy")).toStdString());
  dxAno.SetMaxValue(year);
  dxAno.SetText(std::to_string(year));
  LoadSettings();
}

void TfrmMain::actCloseExecute(TObject*) { close(); }

void TfrmMain::actApplyExecute(TObject*) {
  actApply.setEnabled(false);
  FLoading = true;
  TApplication::ProcessMessages();
  // A close asked for during the load is carried out once it has ended, after its last box.
  const auto closeIfAsked = [this] {
    if (!FCloseAfterLoad) return;
    FCloseAfterLoad = false;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  };
  try {
    LoadYearTable();
  } catch (...) {
    FLoading = false;
    actApply.setEnabled(true);
    TApplication::ProcessMessages();
    closeIfAsked();
    throw;
  }
  FLoading = false;
  actApply.setEnabled(true);
  TApplication::ProcessMessages();
  TApplication::ProcessMessages();
  closeIfAsked();
}

void TfrmMain::actApplyUpdate(TObject*) {
  // Modal boxes and the script's yields reach the idle update too; it must not enable the
  // action in the middle of a load.
  if (FLoading) return;
  const std::string yearText = dxAno.Text();
  actApply.setEnabled(FConnectionOk && dxAno.ValueInRange(yearText) && ScriptFileExists(YearFileName(yearText)));
  ExplainApply();
}

void TfrmMain::ExplainApply() {
  QString reason;
  if (!FConnectionOk) {
    reason = QStringLiteral("O teste de ligação à Base de Dados falhou no arranque; veja o registo.");
  } else if (const std::string problem = YearProblem(dxAno.Text()); !problem.empty()) {
    reason = QString::fromStdString(problem);
  } else if (!actApply.isEnabled()) {
    const QString fileName = QString::fromStdString(YearFileName(dxAno.Text()));
    const QString folder = QDir::toNativeSeparators(QDir::currentPath());
    const std::filesystem::path path(fileName.toStdString());
    std::error_code ec;
    const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
    const bool exists = std::filesystem::exists(path, ec);
    if (link && ec == std::errc::too_many_symbolic_link_levels)
      reason = QStringLiteral("%1, na pasta %2, é uma ligação simbólica em ciclo: leva de volta a si mesma e a "
                              "nenhum ficheiro.")
                   .arg(fileName, folder);
    else if (link && !exists)
      reason = QStringLiteral("%1, na pasta %2, é uma ligação simbólica para um ficheiro que não existe.")
                   .arg(fileName, folder);
    else if (exists)
      reason = QStringLiteral("%1, na pasta %2, não é um ficheiro que se possa carregar.").arg(fileName, folder);
    else
      reason = QStringLiteral("Não existe o ficheiro %1 na pasta %2.").arg(fileName, folder);
  }
  if (Button2.toolTip() == reason) return;
  Button2.setToolTip(reason);
  dxAno.setToolTip(reason);
}

std::string TfrmMain::YearProblem(const std::string& yearText) const {
  return ::YearProblem(yearText, dxAno.MinValue(), dxAno.MaxValue());
}

// However the window is closed during a load (the button, its shortcut, the title bar, the
// session ending), the log says at once that it closes later; the load runs to its end and
// shows its box first.
void TfrmMain::closeEvent(QCloseEvent* event) {
  if (FLoading) {
    // On a stop request the load stops and says so itself.
    if (!FCloseAfterLoad && !StopRequested()) AddLog("O carregamento continua; a janela fecha-se quando terminar.");
    FCloseAfterLoad = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

// The load's questions as warning boxes, its outcome as the final box, its lines in the log.
// The title shows how far the load is, its own name last so that a narrow title bar cuts that:
// the statements done, at most once a second once the run has lasted, then each step after it.
class TfrmMain::TLoadAnswers : public TLoadOperator {
 public:
  TLoadAnswers(TfrmMain& form, std::string yearText)
      : FForm(form), FYearText(std::move(yearText)), FTitle(form.windowTitle()) {}
  ~TLoadAnswers() override { RestoreTitle(); }

  bool Ask(TLoadQuestion, const std::string& text, bool defaultYes) override {
    if (StopRequested()) return false;  // the program is ending: no new box
    return FForm.MessageBox(text, "Aviso", TMsgIcon::Warning,
                            defaultYes ? TMsgButtons::YesNo : TMsgButtons::YesNoDefaultNo) == mrYes;
  }
  void Log(const std::string& line) override { FForm.AddLog(line); }
  void Progress(int64_t done, int64_t total, bool running) override {
    if (!running) return;  // the steps after the run, or the outcome, take the title over
    const TPaceClock::time_point now = TPaceClock::Now();
    if (!FStarted) {
      FStarted = true;
      FLastShown = now;
    }
    if (now - FLastShown < std::chrono::seconds(1)) return;
    FLastShown = now;
    ShowTitle(QString::number(done) + QStringLiteral(" de ") + QString::number(total) + QStringLiteral(" instruções"));
  }
  void Step(TLoadStep step) override {
    ShowTitle(QString::fromStdString(StepText(step, FYearText)));
    // A step is one call to the server that may last: the new title must reach the screen first.
    TApplication::ProcessMessages();
  }
  void Tell(const std::string& text, bool warning) override {
    RestoreTitle();
    // The program is ending: no box would be answered, and the window goes with its log.
    if (StopRequested()) {
      FForm.AddLog(text);
      std::fprintf(stderr, "%s\n", text.c_str());
      return;
    }
    FForm.MessageBox(text, std::string(), warning ? TMsgIcon::Warning : TMsgIcon::None, TMsgButtons::OK);
  }

 private:
  void ShowTitle(const QString& what) {
    FShown = true;
    FForm.setWindowTitle(what + QStringLiteral(" — ") + QString::fromUtf8(Caption));
  }
  void RestoreTitle() {
    if (FShown) FForm.setWindowTitle(FTitle);
    FShown = false;
  }

  TfrmMain& FForm;
  std::string FYearText;
  QString FTitle;
  bool FStarted = false;
  TPaceClock::time_point FLastShown{};
  bool FShown = false;
};

void TfrmMain::LoadYearTable() {
  // The year text as the load started: the operator may edit the field while the script
  // runs, and the success box must name the year that was loaded.
  TYearLoadOptions options;
  options.YearText = dxAno.Text();
  options.MinYear = dxAno.MinValue();
  options.MaxYear = dxAno.MaxValue();
  TLoadAnswers answers(*this, options.YearText);
  TYearLoad(LoadParts(), std::move(options), answers).Run();
}

void TfrmMain::AddLog(const std::string& text) {
  QTextCursor cursor(Memo1.document());
  cursor.movePosition(QTextCursor::End);
  for (const std::string& line : ShownLines(text, TShownBreaks::sbLog)) {
    if (FLogStarted) cursor.insertBlock();
    FLogStarted = true;
    cursor.insertText(QString::fromUtf8(line.data(), qsizetype(line.size())));
  }
  // The last line in view from its start: a long line must not leave the view scrolled sideways.
  cursor.movePosition(QTextCursor::StartOfBlock);
  Memo1.setTextCursor(cursor);
  Memo1.ensureCursorVisible();
  Memo1.horizontalScrollBar()->setValue(0);
  Memo1.verticalScrollBar()->setValue(Memo1.verticalScrollBar()->maximum());
  // On the screen now: a call to the server may hold the thread next (a load's wait for the table).
  Memo1.viewport()->repaint();
}

void TfrmMain::LoadSettings() {
  FConnectionOk = false;
  std::unique_ptr<TRegistry> Registry;
  try {
    Registry = std::make_unique<TRegistry>();
    ApplyDatabaseSettings(*Registry, IB_Conn);
  } catch (const std::exception& e) {
    AddLog(e.what());
    AddLog("Erro ao carregar configurações da Base de Dados.");
    if (Registry) LogSettingsLocation(*Registry);
    return;
  }
  try {
    AddLog("Configurações da ligação:");
    AddLog("Protocolo - " + Registry->ReadString("Protocolo"));
    AddLog("Caminho - " + Registry->ReadString("Caminho"));
    AddLog("Servidor - " + Registry->ReadString("Servidor"));
    AddLog("A Ligar á Base de Dados");
    IB_Conn.Connect();
    AddLog("Teste de ligação á Base de Dados concluido com sucesso");
    IB_Conn.Disconnect();
    FConnectionOk = true;
  } catch (const std::exception& e) {
    AddLog(e.what());
    AddLog("Erro de ligação á Base de Dados.");
    if (const std::string hint = ConnectionHint(e, IB_Conn); !hint.empty()) AddLog(hint);
  }
  if (!Registry->HasCurrentKey()) LogSettingsLocation(*Registry);
}

void TfrmMain::LogSettingsLocation(const TRegistry& registry) {
  const std::string file = registry.Location();
  AddLog("As configurações foram procuradas na chave " + registry.KeyName(DatabaseSettingsKey) +
         (file.empty() ? std::string(".") : " do ficheiro " + file + "."));
}

TModalResult TfrmMain::MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon,
                                  TMsgButtons buttons) {
  return TApplication::MessageBox(this, text, caption, icon, buttons);
}
