// The action list: actions with execute and update handlers, updated whenever the application is idle.
#pragma once

#include <vector>

#include <QAction>
#include <QObject>

#include "platform/core/TObject.h"

class QAbstractButton;
class QTimer;
class TActionList;

// An action: its caption and enabled state show on the buttons bound to it.
class TAction : public QAction, public TObject {
  Q_OBJECT

 public:
  TAction(TActionList& list, const QString& caption);
  ~TAction() override;

  TNotifyEvent OnExecute;
  TNotifyEvent OnUpdate;

  // Fires OnExecute (the action must be enabled); an exception goes to the exception display.
  void Execute();
  // Fires OnUpdate when assigned; an exception goes to the exception display.
  void Update();

  // The button shows the caption and the enabled state; a click executes the action.
  void Bind(QAbstractButton& button);

 private:
  friend class TActionList;
  TActionList* FList;
};

// Runs every action's update at each idle moment of the event loop (before it waits),
// and on Update() for callers that know the state changed.
class TActionList : public QObject {
  Q_OBJECT

 public:
  explicit TActionList(QObject* parent = nullptr);
  ~TActionList() override;

  void Add(TAction& action);
  void Remove(TAction& action);
  void UpdateActions();

 private:
  std::vector<TAction*> FActions;
  bool FUpdating = false;
};
