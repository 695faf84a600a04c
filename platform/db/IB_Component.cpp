// Session services and the component base.
#include "platform/db/IB_Component.h"

#include <algorithm>
#include <cstdio>

// Provides the services that database components share: nested busy state, exception display,
// timer ticks in turn and error hooks. A component picks its session when constructed, and
// PreparedChanged adds it to the timer list or removes it as its wish for ticks changes. The list
// holds plain pointers, so each component unregisters in its destructor, and the session has to
// outlive its components.
TIB_Session::~TIB_Session() = default;

void TIB_Session::ProcessMessages() {
  if (!OnProcessMessages) return;
  try {
    OnProcessMessages();
  } catch (const std::exception& e) {
    ShowException(e);
  }
}

void TIB_Session::ShowException(const std::exception& e) {
  if (OnShowException)
    OnShowException(e);
  else
    std::fprintf(stderr, "%s\n", e.what());
}

void TIB_Session::BeginBusy(bool AllowYield) {
  // Only the outermost level decides: BeginBusy(false) inside BeginBusy(true) leaves yielding
  // allowed and fires no event.
  if (FBusyLevel++ == 0) {
    FBusyAllowYield = AllowYield;
    if (BusyCursor && OnBusyChanged) OnBusyChanged(true);
  }
}

void TIB_Session::EndBusy() {
  // A surplus EndBusy is ignored, so the count cannot go negative.
  if (FBusyLevel == 0) return;
  if (--FBusyLevel == 0 && BusyCursor && OnBusyChanged) OnBusyChanged(false);
}

void TIB_Session::PreparedChanged(TIB_Component& component) {
  const bool wanted = component.WantsTimerTicks() && !component.IsInternal();
  const auto it = std::find(FTimerList.begin(), FTimerList.end(), &component);
  if (wanted && it == FTimerList.end())
    FTimerList.push_back(&component);
  else if (!wanted && it != FTimerList.end())
    FTimerList.erase(it);
}

bool TIB_Session::InTimerList(const TIB_Component* component) const {
  return std::find(FTimerList.begin(), FTimerList.end(), component) != FTimerList.end();
}

bool TIB_Session::TimerTick() {
  if (FTimerList.empty()) return false;
  // Three components are ticked 0, 1, 2, 0; the wrap also covers a list that has shrunk since the
  // last tick.
  if (FNextTick >= FTimerList.size()) FNextTick = 0;
  TIB_Component* c = FTimerList[FNextTick++];
  bool done = true, more = false, bad = false;
  c->SysTimerTick(done, more, bad);
  return more;
}

void TIB_Session::DoHandleError(TObject* Sender, int ERRCODE, TStrings& ErrorMessage, TStrings& ErrorCodes,
                                int SQLCODE, TStrings& SQLMessage, TStrings& SQL, bool& RaiseException) {
  if (OnError) OnError(Sender, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
}

void TIB_Session::Unregister(TIB_Component* component) {
  FTimerList.erase(std::remove(FTimerList.begin(), FTimerList.end(), component), FTimerList.end());
}

TIB_Session& DefaultSession() {
  static TIB_Session session;
  return session;
}

// The session is the one given, else the owner's, else the default, so FSession is never null.
TIB_Component::TIB_Component(TIB_Component* AOwner, TIB_Session* ASession)
    : FOwner(AOwner), FSession(ASession ? ASession : AOwner ? &AOwner->Session() : &DefaultSession()) {}

TIB_Component::~TIB_Component() { FSession->Unregister(this); }

void TIB_Component::DoHandleError(TObject* Sender, int ERRCODE, TStrings& ErrorMessage, TStrings& ErrorCodes,
                                  int SQLCODE, TStrings& SQLMessage, TStrings& SQL, bool& RaiseException) {
  if (OnError) OnError(Sender, ERRCODE, ErrorMessage, ErrorCodes, SQLCODE, SQLMessage, SQL, RaiseException);
}

void TIB_Component::SysTimerTick(bool&, bool&, bool&) {}
