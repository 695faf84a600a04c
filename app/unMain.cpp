// The main window: its design, the log, start-up with the settings and the connection test, the year load, closing.
#include "app/unMain.h"

#include <filesystem>
#include <system_error>

#include <QDate>
#include <QDir>
#include <QFont>
#include <QScrollBar>
#include <QTextCursor>

#include "platform/core/SysUtils.h"
#include "platform/db/IB_LockFolder.h"
#include "platform/registry/LocalDatabasePath.h"
#include "platform/registry/Registry.h"

TfrmMain* frmMain = nullptr;

namespace {

constexpr QSize DesignedClient(426, 199);
constexpr int Panel1Height = 41;

const char* const SettingsKey = "\\Software\\Nordel\\Lumara\\Módulos\\V\\BaseDados";

// The year is always a bound parameter, never part of the text.
const char* const CountStatement = "SELECT COUNT(ID_IRS_IRS) FROM V_IRS WHERE AA_CIVIL_IRS = ?";
const char* const DeleteStatement = "DELETE FROM V_IRS WHERE AA_CIVIL_IRS = ?";

// The row count as a whole number.
int64_t CountValue(const TVariant& value) {
  if (const int64_t* whole = std::get_if<int64_t>(&value)) return *whole;
  throw EConvertError("A contagem de registos não é um número inteiro");
}

// A file (not a folder) of that name exists; a relative name is looked up in the working directory.
bool FileExists(const std::string& name) {
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::path(name), ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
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
  IB_Conn.SetSQLDialect(3);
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
  try {
    LoadYearTable();
  } catch (...) {
    FLoading = false;
    actApply.setEnabled(true);
    TApplication::ProcessMessages();
    throw;
  }
  FLoading = false;
  actApply.setEnabled(true);
  TApplication::ProcessMessages();
  TApplication::ProcessMessages();
}

void TfrmMain::actApplyUpdate(TObject*) {
  // Modal boxes and the script's yields reach the idle update too; it must not enable the
  // action in the middle of a load.
  if (FLoading) return;
  actApply.setEnabled(FConnectionOk && FileExists("IRS" + dxAno.Text() + ".sql"));
  ExplainApply();
}

void TfrmMain::ExplainApply() {
  QString reason;
  if (!FConnectionOk) {
    reason = QStringLiteral("O teste de ligação à Base de Dados falhou no arranque; veja o registo.");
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

  try {
    IB_Conn.Connect();
    if (IBTxn.InTransaction()) IBTxn.Rollback();
    IBTxn.StartTransaction();
    const int32_t year = StrToInt(yearText);
    const int64_t count = CountValue(RunSQL(CountStatement, year));
    bool load = true;
    if (count > 0) {
      const std::string question = Format(
          "Existem registos na Tabela de IRS referentes a %s. Se continuar estes registos vão sobrepostos.",
          {yearText}) + "\n\rDeseja continuar?";
      if (MessageBox(question, "Aviso", TMsgIcon::Warning, TMsgButtons::YesNo) == mrYes) {
        AddLog(Format("A eliminar registos da Tabela de IRS referentes a %s", {yearText}));
        RunSQL(DeleteStatement, year);
        AddLog("Registos eliminados com sucesso.");
      } else {
        load = false;
      }
    }
    if (load) {
      const std::string fileName = "IRS" + yearText + ".sql";
      AddLog("A carregar ficheiro " + fileName);
      IB_Script.SetSQL(LoadLinesFromFile(fileName));
      IB_Script.Execute();
      if (IBTxn.InTransaction()) IBTxn.Commit();
      MessageBox("A Tabela de IRS do ano " + yearText + " foi inserida com sucesso.", std::string(), TMsgIcon::None,
                 TMsgButtons::OK);
    }
  } catch (const std::exception& e) {
    // A rollback that fails too (a lost connection) must not hide the error that stopped the load.
    std::string rollbackError;
    try {
      if (IBTxn.InTransaction()) IBTxn.Rollback();
    } catch (const std::exception& r) {
      rollbackError = r.what();
    }
    AddLog(e.what());
    if (!rollbackError.empty()) AddLog(rollbackError);
    MessageBox("Erro ao actualizar a Tabela de IRS.", std::string(), TMsgIcon::None, TMsgButtons::OK);
  }
  disconnectLast.armed = false;
  IB_Conn.Disconnect();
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
    // Never chosen for the operator: two lock folders on one database file corrupt it.
    if (IsLockFolderError(e))
      AddLog("O Firebird embutido não consegue usar a pasta de bloqueios " + EngineLockFolder() +
             ". Para uma base de dados só sua, defina FIREBIRD_LOCK com uma pasta sua antes de iniciar o "
             "programa; para uma base de dados partilhada, peça que o seu utilizador seja acrescentado ao "
             "grupo firebird.");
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
