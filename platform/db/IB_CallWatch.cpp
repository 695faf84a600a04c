// TIB_CallWatch: the call's stamp, the thread that waits for the bound, the abandon and its message.
#include "platform/db/IB_CallWatch.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// What the caller waited for, named by the client call.
const char* WaitedFor(const char* origin) {
  static const struct {
    const char* origin;
    const char* what;
  } kNames[] = {
      {"isc_attach_database", "the attachment to the database"},
      {"isc_detach_database", "the detach from the database"},
      {"isc_database_info", "the database's details"},
      {"isc_start_multiple", "the start of a transaction"},
      {"isc_commit_transaction", "the commit"},
      {"isc_commit_retaining", "the commit"},
      {"isc_rollback_transaction", "the rollback"},
      {"isc_dsql_allocate_statement", "a statement handle"},
      {"isc_dsql_prepare", "the preparation of a statement"},
      {"isc_dsql_describe", "the description of a statement"},
      {"isc_dsql_describe_bind", "the description of a statement"},
      {"isc_dsql_execute", "the execution of a statement"},
      {"isc_dsql_execute_immediate", "the execution of a statement"},
      {"isc_dsql_exec_immed2", "the execution of a statement"},
      {"isc_dsql_fetch", "a row of a query"},
      {"isc_dsql_free_statement", "the release of a statement"},
      {"isc_dsql_sql_info", "the type of a statement"},
  };
  for (const auto& name : kNames)
    if (std::strcmp(name.origin, origin) == 0) return name.what;
  // A name missing from the table stands for itself, so the message still tells which call was
  // waited for.
  return origin;
}

// Seconds as the messages show them: "60 s", "2.5 s".
std::string Seconds(std::chrono::duration<double> d) {
  char text[32];
  const double s = d.count();
  // Tenths appear just for a fraction below ten seconds: 2.5 gives "2.5 s", 60 gives "60 s", 12.7
  // gives "13 s".
  if (s >= 10 || s == static_cast<double>(static_cast<long long>(s)))
    std::snprintf(text, sizeof text, "%.0f s", s);
  else
    std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

bool IsCommit(const char* origin) {
  return std::strcmp(origin, "isc_commit_transaction") == 0 || std::strcmp(origin, "isc_commit_retaining") == 0;
}

}  // namespace

TIB_CallWatch::~TIB_CallWatch() { Stop(); }

// Clearing the lowest bit leaves it free for the abandoned mark, and setting the next one keeps
// the stamp from being 0, which means no call. The start moves by 2 ns at most: 1000 and 1001 both
// become 1002.
uint64_t TIB_CallWatch::Stamp(TClock::time_point t) noexcept {
  const auto ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  return (ns & ~uint64_t(1)) | 2;
}

TIB_CallWatch::TClock::time_point TIB_CallWatch::StartOf(uint64_t call) noexcept {
  return TClock::time_point(std::chrono::duration_cast<TClock::duration>(
      std::chrono::nanoseconds(static_cast<int64_t>(call & ~uint64_t(1)))));
}

std::chrono::milliseconds TIB_CallWatch::Bound() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FBound;
}

void TIB_CallWatch::SetBound(std::chrono::milliseconds bound) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // A negative bound becomes 0, the one value that Run takes as no bound.
    FBound = bound.count() > 0 ? bound : std::chrono::milliseconds(0);
  }
  // Run may be asleep on the old bound, or without limit when that was 0. Once awake it counts
  // from the call's own start: a call out for 20 s whose bound drops to 10 s is abandoned at once.
  FWake.notify_all();
}

void TIB_CallWatch::AbandonCurrentCall() {
  const uint64_t call = FCall.load();
  if (call != 0 && (call & 1) == 0) Abandon(call, true);
}

// The flag is set before the call is read and a call is stamped before the flag is read
// (sequentially consistent both): one side sees the other.
void TIB_CallWatch::SetAbandonEveryCall(bool on) {
  FAbandonEvery.store(on);
  if (on) AbandonCurrentCall();
}

void TIB_CallWatch::Start() {
  std::lock_guard<std::mutex> lock(FMutex);
  // Assigning over a thread that is still joinable would end the program, so a second Start leaves
  // the running one alone.
  if (FThread.joinable()) return;
  FStopping = false;
  FThread = std::thread([this] { Run(); });
}

void TIB_CallWatch::Stop() noexcept {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (!FThread.joinable()) return;
    FStopping = true;
  }
  FWake.notify_all();
  // Joined with the mutex released: Run needs it to wake, see FStopping and return.
  FThread.join();
}

void TIB_CallWatch::Attached(TCancel cancel) {
  std::lock_guard<std::mutex> lock(FMutex);
  FCancel = std::move(cancel);
  FAbandoned = false;
}

void TIB_CallWatch::Detached() {
  std::lock_guard<std::mutex> lock(FMutex);
  FCancel = nullptr;
}

// Marks the call abandoned unless it has ended or changed meanwhile, then cancels on the
// attachment outside the lock (the client may take its time); End waits for that.
bool TIB_CallWatch::Abandon(uint64_t call, bool asked) {
  TCancel cancel;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // The exchange succeeds only while FCall still holds this very stamp, so a call that has
    // ended, or the next one, is not cancelled by mistake. Marking the call and raising
    // FCancelling under one lock means that a caller who finds the mark also finds the cancel
    // pending and waits for it.
    if (FCancelling || !FCall.compare_exchange_strong(call, call | 1)) return false;
    FAbandonedOrigin = FOrigin.load();
    FAbandonedAfter = TClock::now() - StartOf(call);
    FAbandonedAsked = asked;
    FAbandonedWithoutHandle = !FCancel;
    // During an attach there is nothing to cancel on: the call is marked, but no attachment counts
    // as abandoned.
    FAbandoned = static_cast<bool>(FCancel);
    FCancelling = true;
    // A copy, because Detached may empty FCancel while the cancel runs unlocked.
    cancel = FCancel;
  }
  if (cancel) cancel();
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FCancelling = false;
  }
  FCancelDone.notify_all();
  return true;
}

// The wait without the exception, for the TCall destructor, which must not throw.
void TIB_CallWatch::WaitForCancel() noexcept {
  std::unique_lock<std::mutex> lock(FMutex);
  FCancelDone.wait(lock, [this] { return !FCancelling; });
}

void TIB_CallWatch::RaiseAbandoned() {
  std::string message;
  bool asked;
  std::chrono::milliseconds waited;
  const char* origin;
  {
    // The record of the abandoned call and FBound are read under the lock, after the cancel has
    // finished; the exception is thrown once the lock is released.
    std::unique_lock<std::mutex> lock(FMutex);
    FCancelDone.wait(lock, [this] { return !FCancelling; });
    asked = FAbandonedAsked;
    origin = FAbandonedOrigin;
    waited = std::chrono::duration_cast<std::chrono::milliseconds>(FAbandonedAfter);
    const std::string what = WaitedFor(FAbandonedOrigin);
    const std::string after = Seconds(FAbandonedAfter);
    if (FAbandonedWithoutHandle) {
      message = asked ? "The program gave up waiting for " + what + " after " + after + "."
                      : "No answer from the server within " + Seconds(FBound) + " while waiting for " + what +
                            ": the attempt was given up.";
    } else {
      message = asked ? "The program abandoned the call to the server after " + after + " of waiting for " + what
                      : "No answer from the server within " + Seconds(FBound) + " while waiting for " + what +
                            ": the call was abandoned";
      message += "; the connection was closed and the server rolls back the transaction's uncommitted work.";
      if (IsCommit(FAbandonedOrigin)) message += " Whether the commit reached the server is not known.";
    }
  }
  throw EIB_CallAbandoned(std::move(message), asked, waited, origin);
}

// Holds the mutex except while waiting or abandoning, and reads the call and bound afresh after
// each wake, so a spurious wake does no harm. With a 60 s bound, a call that starts 10 s into an
// idle wait is seen at 60 s and then waited for until 70 s.
void TIB_CallWatch::Run() {
  std::unique_lock<std::mutex> lock(FMutex);
  while (!FStopping) {
    const uint64_t call = FCall.load();
    const std::chrono::milliseconds bound = FBound;
    if (call == 0 || (call & 1) != 0 || bound.count() == 0) {
      // Idle: a call that starts now is seen at the next wake, one bound from now at the latest,
      // and then waited for until its own deadline.
      if (bound.count() == 0)
        FWake.wait(lock);
      else
        FWake.wait_for(lock, bound);
      continue;
    }
    const TClock::time_point deadline = StartOf(call) + bound;
    if (TClock::now() < deadline) {
      FWake.wait_until(lock, deadline);
      continue;
    }
    // Abandon takes the same mutex, which is not recursive. Its answer is not needed: the next
    // round finds the call marked, ended or replaced.
    lock.unlock();
    Abandon(call, false);
    lock.lock();
  }
}

TIB_CallWatch::TCall::TCall(TIB_CallWatch& watch, const char* origin) noexcept : FWatch(watch) {
  // Stored before the stamp: whoever reads the stamp from FCall then also sees the origin that
  // belongs to it, which is why relaxed order is enough here.
  FWatch.FOrigin.store(origin, std::memory_order_relaxed);
  const uint64_t call = Stamp(TClock::now());
  FWatch.FCall.store(call);
  if (FWatch.FAbandonEvery.load()) FWatch.Abandon(call, true);
}

TIB_CallWatch::TCall::~TCall() {
  if (FEnded) return;
  // Reached without End, as when an exception unwinds: the call is taken back and a cancel still
  // running is waited for, so that it does not outlast the call.
  if (FWatch.FCall.exchange(0) & 1) FWatch.WaitForCancel();
}

void TIB_CallWatch::TCall::End() {
  FEnded = true;
  // The exchange settles the race with Abandon: either the mark is already there and this throws,
  // or FCall is 0 and Abandon's own exchange fails.
  if (FWatch.FCall.exchange(0) & 1) FWatch.RaiseAbandoned();
}
