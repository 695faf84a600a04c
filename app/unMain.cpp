// The main window: its design, the log, start-up with the settings and the connection test, the year load, closing.
#include "app/unMain.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QScrollBar>
#include <QTextCursor>

#include "platform/core/ScriptFile.h"
#include "platform/core/SysUtils.h"
#include "platform/core/CodePage.h"
#include "platform/db/IB_Errors.h"
#include "platform/db/IB_LockFolder.h"
#include "platform/registry/LocalDatabasePath.h"
#include "platform/registry/Registry.h"
#include "script/ScriptCheck.h"
#include "script/StatementKind.h"

TfrmMain* frmMain = nullptr;

namespace {

constexpr QSize DesignedClient(426, 199);
constexpr int Panel1Height = 41;

const char* const SettingsKey = "\\Software\\Nordel\\Lumara\\Módulos\\V\\BaseDados";

// The year is always a bound parameter, never part of the text.
const char* const CountStatement = "SELECT COUNT(ID_IRS_IRS) FROM V_IRS WHERE AA_CIVIL_IRS = ?";
const char* const DeleteStatement = "DELETE FROM V_IRS WHERE AA_CIVIL_IRS = ?";
// The other years' rows per year, as one text "year=rows,..." ("-" for rows without a year).
const char* const OtherYearsStatement =
    "SELECT CAST(LIST(COALESCE(CAST(AA_CIVIL_IRS AS VARCHAR(20)), '-') || '=' || N) AS VARCHAR(32000) CHARACTER SET "
    "ASCII) FROM (SELECT AA_CIVIL_IRS, COUNT(ID_IRS_IRS) AS N FROM V_IRS WHERE AA_CIVIL_IRS IS DISTINCT FROM ? "
    "GROUP BY AA_CIVIL_IRS)";

// The connection's SQL dialect as designed; a script's SET SQL DIALECT ends with its load.
constexpr int DesignedDialect = 3;

// A load the window undoes because of what the script left: its message is the box's text.
class ELoadRefused : public Exception {
 public:
  using Exception::Exception;
};

// What the rollback of a load leaves behind: a script that commits by itself keeps that.
std::string AfterRollback(bool scriptCommits) {
  return scriptCommits ? "foi desfeito o que o ficheiro não gravou por si" : "nada foi alterado";
}

// A whole number of the per-year text; EConvertError for anything else.
int64_t WholeNumber(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    throw EConvertError("A contagem de registos por ano não é válida: " + std::string(text));
  return value;
}

// The row count as a whole number.
int64_t CountValue(const TVariant& value) {
  if (const int64_t* whole = std::get_if<int64_t>(&value)) return *whole;
  throw EConvertError("A contagem de registos não é um número inteiro");
}

const char* const Caption = "Actualizar Tabelas de IRS";

// The load reserves the view, which reserves its base tables: a second load of the same
// database waits for the first, then gives up.
const char* const ReservedView = "V_IRS";

// What to do when the embedded engine cannot use its lock folder. The folder is never chosen
// for the operator: two lock folders on one database file corrupt it.
std::string LockFolderHint() {
  return "O Firebird embutido não consegue usar a pasta de bloqueios " + EngineLockFolder() +
         ". Para uma base de dados só sua, defina FIREBIRD_LOCK com uma pasta sua antes de iniciar o "
         "programa; para uma base de dados partilhada, peça que o seu utilizador seja acrescentado ao "
         "grupo firebird.";
}

// "1 registo", "2 registos"; the same for statements.
std::string Counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A lock that another transaction holds: isc_deadlock, isc_lock_conflict, isc_lock_timeout.
bool IsLockConflict(const EIB_ISCError& e) {
  for (const std::string& code : e.Info().ErrorCodes)
    if (code == "335544336" || code == "335544345" || code == "335544510") return true;
  return false;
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

void TfrmMain::DesignDatabase() {
  IBTxn.SetIB_Connection(&IB_Conn);
  IBTxn.AutoCommit = false;
  IB_Conn.SetSQLDialect(DesignedDialect);
  IB_Conn.Username = "SYSDBA";
  IB_Conn.LocalPathResolver = LocalDatabasePathResolver();
  IB_Script.SetIB_Connection(&IB_Conn);
  IB_Script.SetIB_Transaction(&IBTxn);
  qryTemp.SetIB_Connection(&IB_Conn);
  qryTemp.SetIB_Transaction(&IBTxn);
}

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
  actApply.setEnabled(FConnectionOk && dxAno.ValueInRange(yearText) && ScriptFileExists("IRS" + yearText + ".sql"));
  ExplainApply();
}

void TfrmMain::ExplainApply() {
  QString reason;
  if (!FConnectionOk) {
    reason = QStringLiteral("O teste de ligação à Base de Dados falhou no arranque; veja o registo.");
  } else if (const std::string problem = YearProblem(dxAno.Text()); !problem.empty()) {
    reason = QString::fromStdString(problem);
  } else if (!actApply.isEnabled()) {
    const QString fileName = QString::fromStdString("IRS" + dxAno.Text() + ".sql");
    const QString folder = QDir::toNativeSeparators(QDir::currentPath());
    std::error_code ec;
    const bool exists = std::filesystem::exists(std::filesystem::path(fileName.toStdString()), ec);
    reason = exists ? QStringLiteral("%1, na pasta %2, não é um ficheiro que se possa carregar.").arg(fileName, folder)
                    : QStringLiteral("Não existe o ficheiro %1 na pasta %2.").arg(fileName, folder);
  }
  if (Button2.toolTip() == reason) return;
  Button2.setToolTip(reason);
  dxAno.setToolTip(reason);
}

std::string TfrmMain::YearProblem(const std::string& yearText) const {
  if (dxAno.ValueInRange(yearText)) return std::string();
  const std::string range = "um número inteiro de " + std::to_string(dxAno.MinValue()) + " a " +
                            std::to_string(dxAno.MaxValue());
  if (yearText.empty()) return "Escreva o ano a carregar: " + range + ".";
  return "O ano \"" + yearText + "\" não é válido: tem de ser " + range + ".";
}

// However the window is closed during a load (the button, its shortcut, the title bar, the
// session ending), the load runs to its end and shows its box first.
void TfrmMain::closeEvent(QCloseEvent* event) {
  if (FLoading) {
    FCloseAfterLoad = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

TVariant TfrmMain::RunSQL(const std::string& statement, int32_t year) {
  TVariant result;
  qryTemp.Close();
  qryTemp.SetSQLText(statement);
  qryTemp.SetParamAsInteger(0, year);
  struct CloseQuery {
    TIBOQuery& query;
    ~CloseQuery() { query.Close(); }
  } closeQuery{qryTemp};
  if (UpperCase(statement.substr(0, 6)) == "SELECT") {
    qryTemp.Open();
    result = qryTemp.FieldValue(0);
  } else {
    qryTemp.ExecSQL();
  }
  return result;
}

void TfrmMain::LoadYearTable() {
  // The year text as the load started: the operator may edit the field while the script
  // runs, and the success box must name the year that was loaded.
  const std::string yearText = dxAno.Text();
  struct ResetLast {
    TfrmMain& form;
    ~ResetLast() { form.ResetLoadSettings(); }
  } resetLast{*this};
  struct DisconnectLast {
    TIB_Connection& connection;
    bool armed = true;
    // Reached only when the work above throws something the failure path does not catch.
    ~DisconnectLast() {
      if (!armed) return;
      try {
        connection.Disconnect();
      } catch (...) {
      }
    }
  } disconnectLast{IB_Conn};

  std::optional<int32_t> year;
  const std::string fileName = "IRS" + yearText + ".sql";
  bool scriptRan = false;
  bool scriptCommits = false;
  bool checking = false;
  try {
    // The action is off for such a text, but a shortcut or a caller may still get here.
    if (const std::string problem = YearProblem(yearText); !problem.empty()) throw Exception(problem);
    // Read and checked whole before anything is counted or deleted; these are the lines run.
    TScriptFile file = ReadScriptFile(fileName);
    const TScriptCheck check = CheckScript(file);
    IB_Conn.CharSet = check.CharSet;
    // What the file commits or changes in the structure stays whatever the window undoes.
    scriptCommits = check.Control.Line != 0 || check.Structure.Line != 0;
    bool load = !scriptCommits || ConfirmScriptStatements(fileName, check);

    TYearCounts otherYears;
    if (load) {
      IBTxn.ReservedForWrite = {ReservedView};
      IBTxn.LockTimeout = YearLockTimeout;
      IB_Conn.Connect();
      if (IBTxn.InTransaction()) IBTxn.Rollback();
      year = StrToInt(yearText);
      StartLoadTransaction();
      const int64_t count = CountValue(RunSQL(CountStatement, *year));
      otherYears = CountOtherYears(*year);
      if (count > 0) {
        const std::string question = Format(
            "Existem registos na Tabela de IRS referentes a %s. Se continuar estes registos vão sobrepostos.",
            {yearText}) + "\n\rDeseja continuar?";
        if (MessageBox(question, "Aviso", TMsgIcon::Warning, TMsgButtons::YesNo) == mrYes) {
          AddLog(Format("A eliminar registos da Tabela de IRS referentes a %s", {yearText}));
          RunSQL(DeleteStatement, *year);
          AddLog("Registos eliminados com sucesso.");
        } else {
          load = false;
        }
      }
    }
    if (load) {
      AddLog("A carregar ficheiro " + fileName);
      QElapsedTimer clock;
      clock.start();
      IB_Script.SetSQLText(std::move(file.Text));  // the file's lines, held as the one text read
      scriptRan = true;
      RunScript(check.Statements);
      scriptRan = false;
      IB_Conn.SetSQLDialect(DesignedDialect);  // the checks are the window's statements
      checking = true;
      const std::optional<int64_t> rows = CheckOutcome(*year, yearText, fileName, otherYears, scriptCommits);
      checking = false;
      if (rows) {
        if (IBTxn.InTransaction()) IBTxn.Commit();
        ReportCommitted(*year, yearText, *rows, double(clock.elapsed()) / 1000.0);
      }
    }
  } catch (const std::exception& e) {
    // A rollback that fails too (a lost connection) must not hide the error that stopped the load.
    std::string rollbackError;
    try {
      if (IBTxn.InTransaction()) IBTxn.Rollback();
    } catch (const std::exception& r) {
      rollbackError = DisplayText(r);
    }
    AddLog(DisplayText(e));
    // The server counts lines within the statement; the operator needs the file's.
    if (scriptRan && IB_Script.StatementLine() > 0)
      AddLog("A instrução que falhou começa na linha " + std::to_string(IB_Script.StatementLine()) + " do ficheiro " +
             fileName + ": " + DisplayText(OneLine(IB_Script.StatementFirstLine(), IB_Conn.CharSet == "UTF8")));
    const bool refused = dynamic_cast<const ELoadRefused*>(&e) != nullptr;
    if (checking && !refused)
      AddLog("Não foi possível verificar o que o ficheiro " + fileName + " deixou na Tabela de IRS; " +
             AfterRollback(scriptCommits) + ".");
    if (IsLockFolderError(e)) AddLog(LockFolderHint());
    if (!rollbackError.empty()) AddLog(rollbackError);
    // What the year holds now: the script's own COMMITs are not undone by the rollback.
    if (year && IB_Conn.Connected())
      if (const std::optional<int64_t> now = RecountYear(*year, yearText))
        AddLog("O ano " + yearText + " tem agora " + Counted(*now, "registo", "registos") + " na Tabela de IRS.");
    MessageBox(refused ? std::string(e.what()) : "Erro ao actualizar a Tabela de IRS.", std::string(), TMsgIcon::None,
               TMsgButtons::OK);
  }
  disconnectLast.armed = false;
  IB_Conn.Disconnect();
}

// The file commits, or changes the database's structure, by itself: asked once, before the
// delete, with the first statement of each kind and its line.
bool TfrmMain::ConfirmScriptStatements(const std::string& fileName, const TScriptCheck& check) {
  const auto first = [&](const TScriptStatementRef& ref) {
    return "a primeira é \"" + ToUtf8(ref.Text, check.CharSet) + "\", na linha " + std::to_string(ref.Line);
  };
  std::vector<std::string> kinds;
  if (check.Control.Line != 0) {
    AddLog("O ficheiro " + fileName + " contém instruções de controlo de transacções; " + first(check.Control) + ".");
    kinds.push_back("instruções de controlo de transacções (" + first(check.Control) + ")");
  }
  if (check.Structure.Line != 0) {
    AddLog("O ficheiro " + fileName + " contém instruções que alteram a estrutura da base de dados; " +
           first(check.Structure) + ".");
    kinds.push_back("instruções que alteram a estrutura da base de dados (" + first(check.Structure) + ")");
  }
  std::string question = "O ficheiro " + fileName + " contém " + kinds.front() +
                         (kinds.size() > 1 ? " e " + kinds.back() : std::string()) + ".\n";
  if (check.Control.Line != 0) {
    const std::string line = std::to_string(check.Control.Line);
    question += "Se ocorrer um erro depois da linha " + line +
                ", o que o ficheiro já tiver gravado não pode ser desfeito.\n";
  }
  if (check.Structure.Line != 0)
    question += "As alterações da estrutura ficam gravadas com a Tabela de IRS e podem afectar a aplicação que usa "
                "esta base de dados.\n";
  return MessageBox(question + "Deseja continuar?", "Aviso", TMsgIcon::Warning, TMsgButtons::YesNo) == mrYes;
}

// Starts the load's transaction on the server at once: a reservation held by another load
// shows here, after the wait, with a message of its own.
void TfrmMain::StartLoadTransaction() {
  IBTxn.StartTransaction();
  try {
    IBTxn.StartServerTransaction();
  } catch (const EIB_ISCError& e) {
    if (!IsLockConflict(e)) throw;
    throw Exception("A Tabela de IRS está a ser actualizada por outra carga nesta base de dados (noutra janela ou "
                    "noutro posto). Tente de novo quando essa carga terminar.\r\n" + std::string(e.what()));
  }
}

// Executes the script; a load that lasts shows its progress in the title.
void TfrmMain::RunScript(int64_t statements) {
  FStatementsRun = 0;
  struct Restore {
    TfrmMain& form;
    TIB_ScriptStatementEvent handler;
    QString title;
    bool shown = false;
    ~Restore() {
      form.IB_Script.OnStatement = std::move(handler);
      if (shown) form.setWindowTitle(title);
    }
  } restore{*this, IB_Script.OnStatement, windowTitle()};
  QElapsedTimer clock;
  clock.start();
  qint64 lastShown = 0;
  IB_Script.OnStatement = [this, &restore, &clock, &lastShown, statements](TIB_Script* Sender, std::string& Statement,
                                                                            bool& SkipIt) {
    if (restore.handler) restore.handler(Sender, Statement, SkipIt);
    if (!SkipIt && IsStatement(Statement, IB_Script.Command())) ++FStatementsRun;  // the one under way
    if (clock.elapsed() - lastShown < 1000) return;
    lastShown = clock.elapsed();
    restore.shown = true;
    setWindowTitle(QString::fromUtf8(Caption) + QStringLiteral(" — ") + QString::number(FStatementsRun) +
                   QStringLiteral(" de ") + QString::number(statements) + QStringLiteral(" instruções"));
  };
  IB_Script.Execute();
}

// The other years' rows, counted in the load's transaction.
TfrmMain::TYearCounts TfrmMain::CountOtherYears(int32_t year) {
  TYearCounts counts;
  const TVariant value = RunSQL(OtherYearsStatement, year);
  const std::string* text = std::get_if<std::string>(&value);
  if (!text) return counts;  // no other year has rows
  for (size_t start = 0; start <= text->size();) {
    size_t end = text->find(',', start);
    if (end == std::string::npos) end = text->size();
    const std::string_view entry(text->data() + start, end - start);
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) throw EConvertError("A contagem de registos por ano não é válida: " + *text);
    const std::string_view key = entry.substr(0, equals);
    counts[key == "-" ? std::nullopt : std::optional<int64_t>(WholeNumber(key))] = WholeNumber(entry.substr(equals + 1));
    start = end + 1;
  }
  return counts;
}

// What the script left, in the load's transaction before anything is committed: the year
// must hold rows (ELoadRefused otherwise), and a change to the other years' counts needs the
// operator's Yes ("&Não" is the default and undoes the load). The year's rows; none when the
// load was undone.
std::optional<int64_t> TfrmMain::CheckOutcome(int32_t year, const std::string& yearText, const std::string& fileName,
                                              const TYearCounts& before, bool scriptCommits) {
  const int64_t rows = CountValue(RunSQL(CountStatement, year));
  if (rows == 0)
    throw ELoadRefused("O ficheiro " + fileName + " não deixou nenhum registo do ano " + yearText +
                       " na Tabela de IRS; " + AfterRollback(scriptCommits) + ".");
  const TYearCounts after = CountOtherYears(year);
  std::vector<std::string> changes;
  TYearCounts all = before;
  all.insert(after.begin(), after.end());
  for (const auto& [key, unused] : all) {
    const auto was = before.find(key);
    const auto now = after.find(key);
    const int64_t from = was == before.end() ? 0 : was->second;
    const int64_t to = now == after.end() ? 0 : now->second;
    if (from != to)
      changes.push_back((key ? std::to_string(*key) : std::string("sem ano")) + ": " + std::to_string(from) + " → " +
                        std::to_string(to));
  }
  if (changes.empty()) return rows;

  constexpr size_t Shown = 10;
  std::string list;
  for (size_t i = 0; i < changes.size() && i < Shown; ++i) list += changes[i] + "\n";
  if (changes.size() > Shown) list += "(e mais " + std::to_string(changes.size() - Shown) + " anos)\n";
  AddLog("O ficheiro " + fileName + " alterou os registos de outros anos na Tabela de IRS (registos antes → depois):");
  for (const std::string& change : changes) AddLog(change);
  const std::string question = "O ficheiro " + fileName +
                               " alterou os registos de outros anos na Tabela de IRS (registos antes → depois):\n" +
                               list + "Se continuar, estas alterações ficam gravadas com o ano " + yearText +
                               ".\nDeseja continuar?";
  if (MessageBox(question, "Aviso", TMsgIcon::Warning, TMsgButtons::YesNoDefaultNo) == mrYes) return rows;
  IBTxn.Rollback();
  AddLog("A carga do ficheiro " + fileName + " não foi gravada; " + AfterRollback(scriptCommits) + ".");
  return std::nullopt;
}

// After the commit: success only when the year, counted again, holds what the check before
// the commit found; otherwise the box says what is known.
void TfrmMain::ReportCommitted(int32_t year, const std::string& yearText, int64_t rows, double seconds) {
  std::string error;
  const std::optional<int64_t> now = RecountYear(year, yearText, &error);
  if (now && *now == rows) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", seconds);
    std::string timeText = time;
    std::replace(timeText.begin(), timeText.end(), '.', ',');
    AddLog("Carregadas " + Counted(IB_Script.StatementsExecuted(), "instrução", "instruções") + "; o ano " + yearText +
           " tem agora " + Counted(*now, "registo", "registos") + " (" + timeText + " s).");
    MessageBox("A Tabela de IRS do ano " + yearText + " foi inserida com sucesso.", std::string(), TMsgIcon::None,
               TMsgButtons::OK);
    return;
  }
  std::string text = "A Tabela de IRS do ano " + yearText + " foi gravada, mas não foi possível confirmá-la: ";
  if (now) {
    const std::string counts = "antes de gravar o ano tinha " + Counted(rows, "registo", "registos") +
                               " e contado de novo tem " + Counted(*now, "registo", "registos") + ".";
    AddLog("A Tabela de IRS do ano " + yearText + " foi gravada; " + counts);
    text += counts;
  } else {
    text += "os registos do ano não puderam ser contados de novo.\n" + error;
  }
  MessageBox(text, std::string(), TMsgIcon::Warning, TMsgButtons::OK);
}

// The year's rows counted again in a transaction of their own; a failure is logged (and given in
// errorText), not raised.
std::optional<int64_t> TfrmMain::RecountYear(int32_t year, const std::string& yearText, std::string* errorText) {
  IBTxn.ReservedForWrite.clear();
  IBTxn.LockTimeout = 0;
  try {
    if (IBTxn.InTransaction()) IBTxn.Rollback();
    IBTxn.StartTransaction();
    const int64_t count = CountValue(RunSQL(CountStatement, year));
    IBTxn.Commit();
    return count;
  } catch (const std::exception& e) {
    try {
      if (IBTxn.InTransaction()) IBTxn.Rollback();
    } catch (...) {
    }
    AddLog("Não foi possível contar de novo os registos do ano " + yearText + ":");
    AddLog(DisplayText(e));
    if (errorText) *errorText = DisplayText(e);
    return std::nullopt;
  }
}

// The server's texts come in the connection's character set; the log shows UTF-8.
std::string TfrmMain::DisplayText(const std::exception& e) const {
  if (dynamic_cast<const EIB_ISCError*>(&e)) return ToUtf8(e.what(), IB_Conn.CharSet);
  return e.what();
}

// A piece of the script as the log shows it: in the file's character set, UTF-8 in the log.
std::string TfrmMain::DisplayText(const std::string& scriptText) const {
  return ToUtf8(scriptText, IB_Conn.CharSet);
}

// Nothing of one load's settings carries over to the next, or to anything else.
void TfrmMain::ResetLoadSettings() {
  IB_Conn.CharSet.clear();
  IB_Conn.SetSQLDialect(DesignedDialect);
  IBTxn.ReservedForWrite.clear();
  IBTxn.LockTimeout = 0;
}

void TfrmMain::AddLog(const std::string& text) {
  QTextCursor cursor(Memo1.document());
  cursor.movePosition(QTextCursor::End);
  size_t start = 0;
  for (size_t i = 0;; ++i) {
    const bool end = i == text.size();
    if (!end && text[i] != '\r' && text[i] != '\n') continue;
    if (FLogStarted) cursor.insertBlock();
    FLogStarted = true;
    cursor.insertText(QString::fromUtf8(text.data() + start, qsizetype(i - start)));
    if (end) break;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // The last line in view from its start: a long line must not leave the view scrolled sideways.
  cursor.movePosition(QTextCursor::StartOfBlock);
  Memo1.setTextCursor(cursor);
  Memo1.ensureCursorVisible();
  Memo1.horizontalScrollBar()->setValue(0);
  Memo1.verticalScrollBar()->setValue(Memo1.verticalScrollBar()->maximum());
}

TIB_Protocol TfrmMain::ProtocolFromText(const std::string& text) {
  if (text.size() < 5) return cpLocal;
  switch (text[4]) {
    case 'P': return cpTCP_IP;
    case 't': return cpNetBEUI;
    case 'v': return cpNovell;
    default: return cpLocal;
  }
}

void TfrmMain::LoadSettings() {
  FConnectionOk = false;
  std::unique_ptr<TRegistry> Registry;
  try {
    Registry = std::make_unique<TRegistry>();
    Registry->SetRootKey(TRootKey::HKEY_LOCAL_MACHINE);
    if (!Registry->KeyExists("\\Software\\Nordel")) Registry->SetRootKey(TRootKey::HKEY_CURRENT_USER);
    if (Registry->KeyExists("\\Software\\Nordel\\Tavio"))
      Registry->MoveKey("\\Software\\Nordel\\Tavio", "\\Software\\Nordel\\Lumara", true);
    if (Registry->OpenKey(SettingsKey, false)) {
      IB_Conn.SetProtocol(ProtocolFromText(Registry->ReadString("Protocolo")));
      IB_Conn.SetPath(Registry->ReadString("Caminho"));
      IB_Conn.SetServer(Registry->ReadString("Servidor"));
    }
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
    if (IsLockFolderError(e)) AddLog(LockFolderHint());
  }
  if (!Registry->HasCurrentKey()) LogSettingsLocation(*Registry);
}

void TfrmMain::LogSettingsLocation(const TRegistry& registry) {
  const std::string file = registry.Location();
  AddLog("As configurações foram procuradas na chave " + registry.KeyName(SettingsKey) +
         (file.empty() ? std::string(".") : " do ficheiro " + file + "."));
}

TModalResult TfrmMain::MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon,
                                  TMsgButtons buttons) {
  return TApplication::MessageBox(this, text, caption, icon, buttons);
}
