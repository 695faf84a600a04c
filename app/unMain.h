// The main window TfrmMain: the log, the year field, the two actions and the database components.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QFileSystemWatcher>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "app/TActionList.h"
#include "app/TApplication.h"
#include "app/TPlacement.h"
#include "app/TSpinEdit.h"
#include "platform/db/IBO_Query.h"
#include "platform/db/IB_Component.h"
#include "platform/db/IB_Connection.h"
#include "platform/db/IB_Transaction.h"
#include "script/IB_Script.h"
#include "script/ScriptCheck.h"

class FbClient;
class TRegistry;

class TfrmMain : public QWidget {
  Q_OBJECT

 public:
  // Creates the components and runs FormCreate, which tests the connection. client: the
  // client library the connection uses (null: the default one).
  explicit TfrmMain(std::shared_ptr<FbClient> client = nullptr, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // True once the start-up connection test has passed.
  bool ConnectionOk() const { return FConnectionOk; }

 private:
  // Declared first so that it outlives the components that use it.
  TIB_Session FSession;

 protected:
  // The components, in the designed order; the tests reach them through a subclass.
  QFrame Panel1;
  QFrame Panel2;
  TSpinEdit dxAno;
  QFrame Bevel1;
  QPushButton Button1;
  QPushButton Button2;
  TActionList ActionList1;
  TAction actApply;
  TAction actClose;
  TIB_Script IB_Script;
  TIB_Transaction IBTxn;
  TIB_Connection IB_Conn;
  TIBOQuery qryTemp;
  QPlainTextEdit Memo1;

  void AddLog(const std::string& text);
  static TIB_Protocol ProtocolFromText(const std::string& text);
  void LoadSettings();
  // Runs one statement on qryTemp with the year bound to its parameter: the first column of
  // the first row of a SELECT, null for any other statement.
  TVariant RunSQL(const std::string& statement, int32_t year);
  // Replaces the year's rows of V_IRS by its script file; reports and catches its own errors.
  void LoadYearTable();
  // Every message box of the window goes through here.
  TModalResult MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon,
                          TMsgButtons buttons);

 private:
  void FormCreate();
  void actCloseExecute(TObject* Sender);
  void actApplyExecute(TObject* Sender);
  void actApplyUpdate(TObject* Sender);

  // The constructor's outline.
  void DesignLayout();
  void DesignActions();
  void DesignDatabase();
  void WatchWorkingDirectory();

  // The tooltip of "&Aplicar" and the year field: why the action is off, empty when it is on.
  void ExplainApply();
  // Why a year text cannot be loaded (no whole number, or outside the field's range); empty
  // when it can.
  std::string YearProblem(const std::string& yearText) const;
  // After the settings lines: which key (and file) the settings were looked for in.
  void LogSettingsLocation(const TRegistry& registry);

  TPlacement FFormPlacement;
  TPlacement FPanel1Placement;
  TPlacement FPanel2Placement;
  // Wake the idle update when the working directory changes, and now and then anyway.
  QFileSystemWatcher FDirectoryWatcher;
  QTimer FUpdatePoll;
  bool FLogStarted = false;
  bool FConnectionOk = false;
  // A load runs: the idle update keeps "&Aplicar" disabled until it has ended.
  bool FLoading = false;

  // The year load's safeguards: the script read and checked first, the rows counted again
  // after it, the tables reserved, the character set of the file, closing held back.
 protected:
  // Seconds a load waits for another load of the same database before it gives up.
  int YearLockTimeout = 10;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool ConfirmScriptStatements(const std::string& fileName, const TScriptCheck& check);
  void StartLoadTransaction();
  void RunScript(int64_t statements);
  // Rows per year (none: rows without a year), the load's year left out.
  using TYearCounts = std::map<std::optional<int64_t>, int64_t>;
  TYearCounts CountOtherYears(int32_t year);
  std::optional<int64_t> CheckOutcome(int32_t year, const std::string& yearText, const std::string& fileName,
                                      const TYearCounts& before, bool scriptCommits);
  void ReportCommitted(int32_t year, const std::string& yearText, int64_t rows, double seconds);
  std::optional<int64_t> RecountYear(int32_t year, const std::string& yearText, std::string* errorText = nullptr);
  std::string DisplayText(const std::exception& e) const;
  std::string DisplayText(const std::string& scriptText) const;
  void ResetLoadSettings();
  int64_t FStatementsRun = 0;  // statements handed to the runner so far, for the progress
  bool FCloseAfterLoad = false;
};

// The one window, created at start-up as the main form.
extern TfrmMain* frmMain;
