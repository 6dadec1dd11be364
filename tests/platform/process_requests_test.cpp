// Requests sent to our own process arrive through Next(), each as what it
// asks for; Interrupt() ends a waiting Next() and no other; a process that
// does not exist is not asked.
#include "platform/process_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace voxhall::platform {
namespace {

using namespace std::chrono_literals;

// What another process does to ask, by the means it has on this platform.
struct Source {
  const char* name;
  void (*send)();
  ProcessRequest expected;
};

#ifdef _WIN32
void SetNamedEvent(const wchar_t* what) {
  const std::wstring name = std::wstring(L"Local\\VoxhallServer.") + what + L"." +
                            std::to_wstring(GetCurrentProcessId());
  const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr) << "no event named after the process";
  SetEvent(event);
  CloseHandle(event);
}
const Source kSources[] = {
    {"stop event", [] { SetNamedEvent(L"Stop"); }, ProcessRequest::Exit},
    {"update event", [] { SetNamedEvent(L"UpdateIps"); }, ProcessRequest::UpdateIps},
};
#else
const Source kSources[] = {
    {"SIGINT", [] { ::kill(::getpid(), SIGINT); }, ProcessRequest::Exit},
    {"SIGTERM", [] { ::kill(::getpid(), SIGTERM); }, ProcessRequest::Exit},
    {"SIGUSR1", [] { ::kill(::getpid(), SIGUSR1); }, ProcessRequest::UpdateIps},
    {"SIGHUP", [] { ::kill(::getpid(), SIGHUP); }, ProcessRequest::Reload},
};
#endif

TEST(ProcessRequestsTest, EachSourceArrivesAsItsRequest) {
  ProcessRequests requests;
  for (const Source& source : kSources) {
    source.send();
    EXPECT_EQ(requests.Next(), source.expected) << source.name;
  }
}

TEST(ProcessRequestsTest, SendProcessRequestReachesOurOwnProcess) {
  ProcessRequests requests;
  for (ProcessRequest request : {ProcessRequest::Exit, ProcessRequest::UpdateIps}) {
    ASSERT_TRUE(SendProcessRequest(CurrentProcessId(), request));
    EXPECT_EQ(requests.Next(), request);
  }
  // A request sent while nobody waits is kept for the next wait.
  ASSERT_TRUE(SendProcessRequest(CurrentProcessId(), ProcessRequest::UpdateIps));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(requests.Next(), ProcessRequest::UpdateIps);
}

TEST(ProcessRequestsTest, SendProcessRequestRefusesWhatCannotBeAsked) {
  ProcessRequests requests;
  // No such process (pids are far below this on both systems).
  EXPECT_FALSE(SendProcessRequest(0x7FFFFFF0u, ProcessRequest::Exit));
  EXPECT_FALSE(SendProcessRequest(CurrentProcessId(), ProcessRequest::Interrupted));
#ifdef _WIN32
  EXPECT_FALSE(SendProcessRequest(CurrentProcessId(), ProcessRequest::Reload));
#endif
}

TEST(ProcessRequestsTest, InterruptEndsAWaitingNextOnceAndRequestsStillArriveAfter) {
  ProcessRequests requests;
  auto waiting = std::async(std::launch::async, [&] { return requests.Next(); });
  // Whether the thread is already waiting or not, the interrupt reaches it.
  std::this_thread::sleep_for(50ms);
  requests.Interrupt();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "Next() did not return";
  EXPECT_EQ(waiting.get(), ProcessRequest::Interrupted);

  // An interrupt given before the wait ends the next wait, and only that one.
  requests.Interrupt();
  EXPECT_EQ(requests.Next(), ProcessRequest::Interrupted);
  ASSERT_TRUE(SendProcessRequest(CurrentProcessId(), ProcessRequest::UpdateIps));
  EXPECT_EQ(requests.Next(), ProcessRequest::UpdateIps);
}

}  // namespace
}  // namespace voxhall::platform
