// Actions and their idle update.
#include "app/TActionList.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QThread>

#include "app/TApplication.h"

// Keeps actions and their buttons in step with the program's state. Each action enters its list on
// construction and leaves it on destruction. The list updates its actions just before the event
// loop waits, and any resulting QAction change refreshes the bound buttons, whose clicks trigger
// Execute.
TAction::TAction(TActionList& list, const QString& caption) : QAction(caption, &list), FList(&list) {
  list.Add(*this);
  connect(this, &QAction::triggered, this, &TAction::Execute);
}

TAction::~TAction() {
  if (FList) FList->Remove(*this);
}

void TAction::Execute() {
  try {
    if (isEnabled() && OnExecute) OnExecute(this);
  } catch (const std::exception& e) {
    TApplication::ShowException(e);
  }
}

void TAction::Update() {
  try {
    if (OnUpdate) OnUpdate(this);
  } catch (const std::exception& e) {
    TApplication::ShowException(e);
  }
}

void TAction::Bind(QAbstractButton& button) {
  auto show = [this, &button] {
    button.setText(text());
    button.setEnabled(isEnabled());
  };
  show();
  // The button is the connection's context, so destroying it also drops this lambda and its
  // captured reference.
  connect(this, &QAction::changed, &button, show);
  connect(&button, &QAbstractButton::clicked, this, &QAction::trigger);
}

TActionList::TActionList(QObject* parent) : QObject(parent) {
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TActionList::UpdateActions);
}

TActionList::~TActionList() {
  // Remaining actions are QObject children, deleted after FActions is gone; a null FList keeps
  // them from calling Remove.
  for (TAction* action : FActions) action->FList = nullptr;
}

void TActionList::Add(TAction& action) { FActions.push_back(&action); }

void TActionList::Remove(TAction& action) {
  FActions.erase(std::remove(FActions.begin(), FActions.end(), &action), FActions.end());
}

void TActionList::UpdateActions() {
  // An error box opened by Update runs its own event loop, whose idle moment would re-enter here.
  if (FUpdating) return;
  FUpdating = true;
  for (TAction* action : FActions) action->Update();
  FUpdating = false;
}
