// WIRING POINT: built only while the platform layer (src/platform with
// platform/process_requests.h) is not part of the tree. The tray front then
// has no stop or address-update requests from other processes; "&Exit" and
// the end of the session still stop it. Once the platform layer is merged,
// CMake builds process_request_thread.cpp instead and this file can go.
#include "tray/process_request_thread.h"

namespace voxhall::tray {

struct ProcessRequestThread::Sources {};

ProcessRequestThread::ProcessRequestThread() = default;

ProcessRequestThread::~ProcessRequestThread() { Stop(); }

void ProcessRequestThread::Start(HWND) {}

void ProcessRequestThread::Stop() {}

}  // namespace voxhall::tray
