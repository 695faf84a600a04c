// The main window TfrmMain: the log, the year field, the two actions and the database components.
#pragma once

#include <memory>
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
#include "load/YearLoad.h"
#include "script/IB_Script.h"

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
  // The components, in the designed order; each widget and action is named as here.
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
  void LoadSettings();
  // Replaces the year's rows of V_IRS by its script file (the load, load/YearLoad.h), answering
  // its questions with the boxes and writing its lines to the log; reports and catches its own errors.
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
  // The components the load works with.
  TYearLoadParts LoadParts();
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

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The load's person: the boxes, the log and the title's progress.
  class TLoadAnswers;
  bool FCloseAfterLoad = false;
};

// The one window, created at start-up as the main form.
extern TfrmMain* frmMain;
