// The component base of the database layer, its events, and the session services it calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/SysUtils.h"
#include "platform/core/TObject.h"

// Fired for a database error before it is raised; a handler may clear RaiseException.
using TIB_ErrorEvent =
    std::function<void(TObject* Sender, int ERRCODE, TStrings& ErrorMessage, TStrings& ErrorCodes, int SQLCODE,
                       TStrings& SQLMessage, TStrings& SQL, bool& RaiseException)>;

class TIB_Component;

// The services the components share: message processing, busy indication,
// the timer list, the error handler of last resort and the exception display.
// The application wires the hooks to its toolkit; unset hooks do nothing.
class TIB_Session {
 public:
  TIB_Session() = default;
  TIB_Session(const TIB_Session&) = delete;
  TIB_Session& operator=(const TIB_Session&) = delete;
  ~TIB_Session();

  std::function<void()> OnProcessMessages;                     // handle every message waiting
  std::function<void(const std::exception&)> OnShowException;  // the application's exception display
  std::function<void(bool Busy)> OnBusyChanged;                // first begin (true), last end (false)
  TIB_ErrorEvent OnError;
  bool BusyCursor = true;  // show the busy indication while busy

  // Processes pending messages; an exception from a handler goes to ShowException.
  void ProcessMessages();
  void ShowException(const std::exception& e);

  // Counted busy indication.
  void BeginBusy(bool AllowYield);
  void EndBusy();
  int BusyLevel() const { return FBusyLevel; }
  bool BusyAllowYield() const { return FBusyAllowYield; }

  // The component's prepared state changed: it is in the timer list exactly while
  // it asks for ticks and is not internal.
  void PreparedChanged(TIB_Component& component);
  bool InTimerList(const TIB_Component* component) const;
  const std::vector<TIB_Component*>& TimerList() const { return FTimerList; }
  // Gives the next component of the timer list one tick; answers whether it wants more work.
  bool TimerTick();

  void DoHandleError(TObject* Sender, int ERRCODE, TStrings& ErrorMessage, TStrings& ErrorCodes, int SQLCODE,
                     TStrings& SQLMessage, TStrings& SQL, bool& RaiseException);

  // Called by a component's destructor.
  void Unregister(TIB_Component* component);

 private:
  std::vector<TIB_Component*> FTimerList;
  size_t FNextTick = 0;
  int FBusyLevel = 0;
  bool FBusyAllowYield = false;
};

// The session of components created without one of their own.
TIB_Session& DefaultSession();

// Base of every database component: owner, session, error event, busy indication, timer.
class TIB_Component : public TObject {
 public:
  explicit TIB_Component(TIB_Component* AOwner = nullptr, TIB_Session* ASession = nullptr);
  ~TIB_Component() override;
  TIB_Component(const TIB_Component&) = delete;
  TIB_Component& operator=(const TIB_Component&) = delete;

  TIB_Session& Session() const { return *FSession; }
  TIB_Component* Owner() const { return FOwner; }
  // Owned by a component that marks its owned components internal.
  bool IsInternal() const { return FOwner != nullptr && FOwner->FOwnedComponentsInternal; }

  std::string Name;
  int Tag = 0;
  TIB_ErrorEvent OnError;

  // The error handler: fires OnError when assigned.
  virtual void DoHandleError(TObject* Sender, int ERRCODE, TStrings& ErrorMessage, TStrings& ErrorCodes,
                             int SQLCODE, TStrings& SQLMessage, TStrings& SQL, bool& RaiseException);

  // Timer query: whether this component takes part in the session's ticks.
  virtual bool WantsTimerTicks() const { return false; }
  // Timer tick; the three flags report done, more work wanted, ended badly.
  virtual void SysTimerTick(bool& Done, bool& MoreWork, bool& EndedBadly);

 protected:
  void SetOwnedComponentsInternal(bool value) { FOwnedComponentsInternal = value; }
  void BeginBusy(bool AllowYield) { FSession->BeginBusy(AllowYield); }
  void EndBusy() { FSession->EndBusy(); }
  void PreparedStateChanged() { FSession->PreparedChanged(*this); }

 private:
  TIB_Component* FOwner;
  TIB_Session* FSession;
  bool FOwnedComponentsInternal = false;
};
