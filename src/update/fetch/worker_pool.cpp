/*
 * Runs one callable on several Win32 threads at once and returns when all that started have ended.
 * Each thread reads its Work through a pointer into a local vector, which the final wait keeps
 * alive.
 */
#include "update/fetch/worker_pool.h"

#include <windows.h>

#include <vector>

#include "base/handles.h"
#include "base/log.h"
#include "base/wintext.h"

namespace {

struct Work {
  const std::function<void(int)>* body;
  int index;
};

DWORD WINAPI workerThread(void* param) {
  const Work* work = static_cast<const Work*>(param);
  (*work->body)(work->index);
  return 0;
}

}  // namespace

void runWorkers(int count, const std::function<void(int worker)>& body) {
  // Sized before any thread starts: growing it later could move elements that running threads
  // point at.
  std::vector<Work> work(static_cast<size_t>(count > 0 ? count : 0));
  std::vector<UniqueHandle> handles;
  for (int i = 0; i < count; ++i) {
    work[static_cast<size_t>(i)] = Work{&body, i};
    UniqueHandle h(CreateThread(nullptr, 0, &workerThread, &work[static_cast<size_t>(i)], 0, nullptr));
    if (!h)
      logPrintf("CreateThread failed: %s", errorText(GetLastError()).c_str());
    else
      handles.push_back(std::move(h));
  }
  if (handles.empty() && count > 0) body(0);
  for (const UniqueHandle& h : handles) WaitForSingleObject(h.get(), INFINITE);
}
