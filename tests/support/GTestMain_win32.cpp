// The Windows test programs' main. GoogleTest's per-thread values (a SCOPED_TRACE's stack, for
// one) start a thread that waits for the end of the thread owning them; a process that ends while
// that thread is still there sometimes dies under Wine, after the tests passed. So the tests run
// on a thread of their own and, once it has ended, the process waits for the threads GoogleTest
// started to end too before it returns the tests' result.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// The live threads of this process, by a snapshot; -1 when none could be taken.
int threadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return -1;
  struct Closer {
    HANDLE handle;
    ~Closer() { CloseHandle(handle); }
  } closer{snapshot};
  const DWORD self = GetCurrentProcessId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self)
      ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const int before = threadCount();
  int result = 1;
  std::thread tests([&] {
    testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  });
  tests.join();

  // Each watcher ends once it has seen its thread end: the test thread's at once, those of
  // threads a test started (and joined) already. A test that leaves a thread of its own behind
  // keeps the count up: past the bound the process ends all the same.
  constexpr auto bound = std::chrono::seconds(5);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int now = threadCount();
  while (before >= 0 && now > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = threadCount();
  }
  if (before >= 0 && now > before) {
    std::fprintf(stderr, "%s: waited %lld s for the tests' threads to end (%d of them left)\n",
                 argc > 0 ? argv[0] : "test", static_cast<long long>(bound.count()), now - before);
  }
  return result;
}
