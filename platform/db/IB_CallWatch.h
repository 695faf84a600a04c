// The bound on every call of the database layer to the server: a call that has had no answer
// within the connection's bound, or that the program asks to abandon, is abandoned (the client
// closes its side of the connection), and its caller gets EIB_CallAbandoned.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/db/IB_Errors.h"

// A call the watch abandoned. The message says what was waited for and for how long; the
// connection is closed by then, and the server rolls back what the transaction had not committed.
class EIB_CallAbandoned : public EIB_Error {
 public:
  EIB_CallAbandoned(std::string message, bool asked, std::chrono::milliseconds waited = {}, const char* origin = "")
      : EIB_Error(std::move(message)), FAsked(asked), FWaited(waited), FOrigin(origin) {}
  // Abandoned because the program asked (AbandonCurrentCall), not because the bound ran out.
  bool Asked() const noexcept { return FAsked; }
  // How long the call had waited for its answer when it was abandoned.
  std::chrono::milliseconds Waited() const noexcept { return FWaited; }
  // The client call abandoned (a literal: "isc_attach_database", ...); "" when not known.
  const char* Origin() const noexcept { return FOrigin; }

 private:
  bool FAsked;
  std::chrono::milliseconds FWaited;
  const char* FOrigin;
};

// One per connection. What the client can know of a server at work: nothing while a call is
// out (the remote protocol sends nothing back before the answer, and the call holds the
// connection); so "the server is known to be working" is the program's to say, by raising the
// bound around a call it knows to be long. The bound is measured from the call's start.
//
// Abandoning: fb_cancel_operation(fb_cancel_abort) on the attachment, from the watch's thread
// (or the thread that asks). On a TCP attachment the client shuts its socket down, so a call
// blocked reading from a link that stopped answering returns at once ("Error reading data
// from the connection"), and every later call on that attachment fails at once. An attachment
// still being made has no handle to cancel: there the bound goes to the attach itself
// (isc_dpb_connect_timeout, TIB_Connection::Connect).
class TIB_CallWatch {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds DefaultBound{60000};

  TIB_CallWatch() = default;
  ~TIB_CallWatch();  // ends the thread; never throws
  TIB_CallWatch(const TIB_CallWatch&) = delete;
  TIB_CallWatch& operator=(const TIB_CallWatch&) = delete;

  // 0: no bound. Thread-safe; a call already out gets the new bound too.
  std::chrono::milliseconds Bound() const;
  void SetBound(std::chrono::milliseconds bound);

  // Abandons the call that is out now, at once; nothing when none is. Thread-safe.
  void AbandonCurrentCall();
  // While on, the call out and every call that starts are abandoned at once, as AbandonCurrentCall
  // would: a call that begins just after another thread looked is not missed. Thread-safe.
  void SetAbandonEveryCall(bool on);
  bool CallInProgress() const noexcept { return FCall.load() != 0; }
  // A call on this attachment was abandoned: its work is gone with the connection, and what a
  // rollback of it answers (an embedded attachment says "connection shutdown") changes nothing.
  bool Abandoned() const noexcept { return FAbandoned.load(); }

  // The layer's side. Start runs the thread (before the attach), Stop ends it (after the
  // detach); Attached gives the call that cancels on the attachment (fb_cancel_operation with
  // fb_cancel_abort; it must not throw), Detached takes it back.
  using TCancel = std::function<void()>;
  void Start();
  void Stop() noexcept;
  void Attached(TCancel cancel);
  void Detached();

  // One call to the server, watched from its construction to End.
  class TCall {
   public:
    TCall(TIB_CallWatch& watch, const char* origin) noexcept;
    ~TCall();
    TCall(const TCall&) = delete;
    TCall& operator=(const TCall&) = delete;
    // The call returned. EIB_CallAbandoned when the watch abandoned it, whatever the client
    // answered (a network error, as a rule).
    void End();

   private:
    TIB_CallWatch& FWatch;
    bool FEnded = false;
  };

 private:
  // The call out: its start in nanoseconds of TClock, even and never 0; the lowest bit marks
  // it abandoned. 0: no call.
  static uint64_t Stamp(TClock::time_point t) noexcept;
  static TClock::time_point StartOf(uint64_t call) noexcept;
  bool Abandon(uint64_t call, bool asked);
  void WaitForCancel() noexcept;
  [[noreturn]] void RaiseAbandoned();
  void Run();

  std::atomic<uint64_t> FCall{0};
  std::atomic<const char*> FOrigin{""};
  std::atomic<bool> FAbandoned{false};
  std::atomic<bool> FAbandonEvery{false};

  mutable std::mutex FMutex;
  std::condition_variable FWake;
  std::condition_variable FCancelDone;
  std::chrono::milliseconds FBound{DefaultBound};
  TCancel FCancel;  // empty: no attachment to cancel on
  bool FStopping = false;
  bool FCancelling = false;
  // The last abandoned call.
  const char* FAbandonedOrigin = "";
  TClock::duration FAbandonedAfter{};
  bool FAbandonedAsked = false;
  bool FAbandonedWithoutHandle = false;
  std::thread FThread;
};
