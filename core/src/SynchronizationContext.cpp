/*
 * Keeps one context pointer per thread, null until set; it is not owned and must outlive its use.
 */
#include <Halyard/Core/SynchronizationContext.h>

namespace Halyard::Core {

namespace {
thread_local SynchronizationContext* t_current = nullptr;
}

SynchronizationContext* SynchronizationContext::Current() { return t_current; }
void SynchronizationContext::SetSynchronizationContext(SynchronizationContext* context) { t_current = context; }

}  // namespace Halyard::Core
